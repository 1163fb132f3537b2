#pragma once
// What a second start of the program tells the running instance: its arguments and working
// folder, as one JSON line {"argv": [...], "cwd": "..."}.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace zanvo::desktop {

struct SecondStart {
    std::vector<std::string> argv;
    std::string cwd;
};

std::string encode_second_start(const std::vector<std::string>& argv, const std::string& cwd);
// The message of a later start, read from another process: an error unless bytes are exactly
// one such object (both keys, nothing else, texts only). Pure: no state, no input but bytes.
Result<SecondStart> decode_second_start(std::string_view bytes);

// The guard's name: one instance per user and per data folder, since two instances on one
// folder would fight over the web view's storage.
std::string instance_name(std::string_view identifier, uid_t uid,
                          const std::optional<std::filesystem::path>& data_dir);

}  // namespace zanvo::desktop
