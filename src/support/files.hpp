#pragma once
// The per-user data folder and files that must never be seen half-written.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace zanvo {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> system_env(const char* name);

// The local application-data folder: LOCALAPPDATA when set and absolute, else XDG_DATA_HOME
// when absolute, else HOME + "/.local/share" when HOME is absolute; nothing otherwise.
std::optional<std::filesystem::path> local_data_dir(const EnvLookup& env = system_env);

// Writes bytes to temp (same folder as target), flushes them to disk, then renames over target.
// On any failure the temporary file is removed and target is left as it was.
Status write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp,
                         std::string_view bytes);

// Reads a regular file of at most max_bytes bytes; a larger, missing or unreadable file fails,
// and so does anything that is not a regular file (a FIFO, a device, a folder, a symbolic link)
// without waiting on it.
Result<std::string> read_file_capped(const std::filesystem::path& file, std::size_t max_bytes);

// Reads fd until its end or until limit bytes have arrived, whichever is first; interrupted
// reads are retried. A caller capping at N passes N + 1 to tell "exactly N" from "more".
Result<std::string> read_fd_up_to(int fd, std::size_t limit);

}  // namespace zanvo
