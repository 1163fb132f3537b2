/*
 * Spawning creates a shared state object kept both by the child handed to the caller and by the
 * children list. The test scripts output and exit through that state, while the child's methods
 * write input and signals back into it. Because ownership is shared, the test can still inspect
 * the state after the caller destroys the child. URL opening is recorded separately.
 */
#pragma once
// Processes that never start: each spawn is recorded and gets a child the test controls.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/opener.hpp"
#include "host/process.hpp"

namespace zanvo::fakes {

struct FakeChildState {
    host::ProcessSpec spec;
    std::string stdin_bytes;
    bool stdin_closed = false;
    std::string stdout_bytes, stderr_bytes;
    // With end_on_signal false, terminate() followed by kill() leaves 15, 9 here and exit stays
    // unset.
    std::vector<int> signals;  // SIGTERM, SIGKILL as sent
    std::optional<host::ExitStatus> exit;  // set by the test (or by a signal when end_on_signal)
    bool end_on_signal = true;
    bool destroyed = false;
};

class FakeChild final : public host::Child {
public:
    FakeChild(std::shared_ptr<FakeChildState> s, pid_t pid) : s_(std::move(s)), pid_(pid) {}
    ~FakeChild() override { s_->destroyed = true; }
    pid_t pid() const override { return pid_; }
    Status write_stdin(std::string_view bytes) override {
        if (s_->stdin_closed) return fail("standard input closed");
        s_->stdin_bytes.append(bytes);
        return {};
    }
    void close_stdin() override { s_->stdin_closed = true; }
    // Reading copies from the front and consumes nothing: with "abcdef" and max 4, each call
    // returns "abcd" until the test changes the string.
    Result<std::string> read_stdout(std::size_t max) override { return s_->stdout_bytes.substr(0, max); }
    Result<std::string> read_stderr(std::size_t max) override { return s_->stderr_bytes.substr(0, max); }
    Status terminate() override { return signal(15); }
    Status kill() override { return signal(9); }
    Result<host::ExitStatus> wait() override {
        // Waiting does not block, so the exit must be set beforehand, by the test or by a signal.
        if (!s_->exit) return fail("fake child still running: set its exit first");
        return *s_->exit;
    }
    Result<std::optional<host::ExitStatus>> try_wait() override { return s_->exit; }

private:
    Status signal(int sig) {
        if (s_->exit) return fail("process has ended");
        s_->signals.push_back(sig);
        // The exit carries the signal and no exit code; later signals then fail and are not
        // recorded.
        if (s_->end_on_signal) s_->exit = host::ExitStatus{std::nullopt, sig};
        return {};
    }
    std::shared_ptr<FakeChildState> s_;
    pid_t pid_;
};

class FakeProcesses final : public host::Processes {
public:
    Result<std::unique_ptr<host::Child>> spawn(const host::ProcessSpec& spec) override {
        // Recorded before the failure check, so a refused spawn adds a spec but no child and uses
        // no pid; the indexes of specs and children can then differ.
        specs.push_back(spec);
        if (fail_spawn) return fail("cannot start " + spec.program);
        auto state = std::make_shared<FakeChildState>();
        state->spec = spec;
        children.push_back(state);
        return std::unique_ptr<host::Child>(std::make_unique<FakeChild>(state, next_pid++));
    }
    Result<std::filesystem::path> current_exe() override { return exe; }

    std::vector<host::ProcessSpec> specs;
    std::vector<std::shared_ptr<FakeChildState>> children;
    bool fail_spawn = false;
    pid_t next_pid = 4242;
    std::filesystem::path exe = "/opt/zanvo/zanvo-chat";
};

class FakeOpener final : public host::Opener {
public:
    Status open(const std::string& url) override {
        opened.push_back(url);
        if (fail_open) return fail("opener failed");
        return {};
    }
    std::vector<std::string> opened;
    bool fail_open = false;
};

}  // namespace zanvo::fakes
