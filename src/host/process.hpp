#pragma once
// Child processes. A child gets only the standard streams asked for: no other descriptor of this
// process reaches it, and every signal starts with its default disposition and unblocked.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace zanvo::host {

enum class Stdio { Null, Pipe, Inherit };

struct ProcessSpec {
    // A path, or a bare name searched on PATH.
    std::string program;
    std::vector<std::string> args;  // without the program itself
    Stdio in = Stdio::Null, out = Stdio::Null, err = Stdio::Null;
    // Environment changes on top of this process's environment: a value sets the variable,
    // nothing removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> cwd;
    // A session of its own: a signal to this process's group (a terminal's Ctrl-C) misses it.
    bool new_session = false;
};

struct ExitStatus {
    std::optional<int> code;    // normal exit
    std::optional<int> signal;  // ended by this signal
    bool success() const { return code && *code == 0; }
};

// Thread-compatible: one thread at a time per child.
class Child {
public:
    // A child that was neither waited for nor detached keeps running and is reaped in the
    // background; it is never killed here.
    virtual ~Child() = default;
    virtual pid_t pid() const = 0;
    // Writes all bytes to the child's standard input (Stdio::Pipe only).
    virtual Status write_stdin(std::string_view bytes) = 0;
    virtual void close_stdin() = 0;
    // Reads the child's standard output (Stdio::Pipe only) until it closes or max_bytes arrived.
    virtual Result<std::string> read_stdout(std::size_t max_bytes) = 0;
    virtual Result<std::string> read_stderr(std::size_t max_bytes) = 0;
    virtual Status terminate() = 0;  // SIGTERM
    virtual Status kill() = 0;       // SIGKILL
    virtual Result<ExitStatus> wait() = 0;
    // The exit status when the child has ended, without blocking.
    virtual Result<std::optional<ExitStatus>> try_wait() = 0;
    bool is_running() {
        auto r = try_wait();
        return r.ok() && !r.value().has_value();
    }
};

class Processes {
public:
    virtual ~Processes() = default;
    virtual Result<std::unique_ptr<Child>> spawn(const ProcessSpec& spec) = 0;
    // This executable (/proc/self/exe), for starting another role of the program.
    virtual Result<std::filesystem::path> current_exe() = 0;
};

// Processes of this system (posix_spawn).
class SystemProcesses final : public Processes {
public:
    Result<std::unique_ptr<Child>> spawn(const ProcessSpec& spec) override;
    Result<std::filesystem::path> current_exe() override;
};

}  // namespace zanvo::host
