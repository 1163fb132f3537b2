/*
 * Picks the per-user data folder from the environment, replaces files by way of a temporary one,
 * and reads files up to a size limit. Failures to read or write come back as Status or Result
 * values with a short text. read_file_capped checks and prepares the descriptor, then leaves the
 * reading to read_fd_up_to, while UniqueFd closes each descriptor opened here on every return
 * path.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/fd.hpp"

namespace zanvo {

namespace fs = std::filesystem;

std::optional<std::string> system_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> local_data_dir(const EnvLookup& env) {
    auto absolute = [](const std::optional<std::string>& v) {
        return v && !v->empty() && fs::path(*v).is_absolute();
    };
    // An empty or relative value is passed over, not an error: LOCALAPPDATA=data falls through to
    // XDG_DATA_HOME.
    if (auto v = env("LOCALAPPDATA"); absolute(v)) return fs::path(*v);
    if (auto v = env("XDG_DATA_HOME"); absolute(v)) return fs::path(*v);
    if (auto v = env("HOME"); absolute(v)) return fs::path(*v) / ".local" / "share";
    return std::nullopt;
}

Status write_file_atomic(const fs::path& target, const fs::path& temp, std::string_view bytes) {
    {
        UniqueFd f(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (f.fd < 0) return fail(errno_text("cannot create temporary file"));
        std::size_t done = 0;
        // write may take fewer bytes than asked: of 10 with 4 taken, the next call starts at
        // offset 4.
        while (done < bytes.size()) {
            ssize_t w = ::write(f.fd, bytes.data() + done, bytes.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                // Taken before unlink, which may overwrite errno.
                auto e = errno_text("cannot write temporary file");
                ::unlink(temp.c_str());
                return fail(e);
            }
            done += static_cast<std::size_t>(w);
        }
        if (::fsync(f.fd) != 0) {
            auto e = errno_text("cannot flush temporary file");
            ::unlink(temp.c_str());
            return fail(e);
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto e = errno_text("cannot replace file");
        ::unlink(temp.c_str());
        return fail(e);
    }
    // Syncing the folder makes the new name itself last through a crash; a bare file name has no
    // parent path, so "." is opened.
    UniqueFd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);  // best effort: the rename itself already happened
    return {};
}

Result<std::string> read_file_capped(const fs::path& file, std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; the type is
    // checked on the open descriptor, so nothing can be swapped in between.
    UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0) return fail(errno_text("cannot open file"));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text("cannot read file"));
    // The cap holds on bytes read, not on st_size, so a file that grows meanwhile is caught too:
    // with max_bytes 10, an 11th byte means failure.
    auto out = read_fd_up_to(f.fd, max_bytes + 1);
    if (out && out->size() > max_bytes) return fail("file too large");
    return out;
}

Result<std::string> read_fd_up_to(int fd, std::size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("cannot read file"));
        }
        if (r == 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

}  // namespace zanvo
