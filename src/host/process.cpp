/*
 * Starts child processes with posix_spawn and wraps each in an object that owns its pid and the
 * parent's pipe ends. spawn records what the child must do to its descriptors, directory and
 * signals, builds the argument and environment arrays, and starts the program. The returned object
 * then moves bytes through the pipes, sends signals and collects the exit status. Its methods
 * share one fact, whether the pid has been reaped, since the pid is usable only until then.
 */
#include "host/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/fd.hpp"

extern char** environ;

namespace zanvo::host {

namespace {

// Frees the action list however spawn returns. Actions are only recorded in this process; the
// child runs them in the order they were added.
struct SpawnActions {
    posix_spawn_file_actions_t a;
    SpawnActions() { posix_spawn_file_actions_init(&a); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
};
struct SpawnAttr {
    posix_spawnattr_t a;
    SpawnAttr() { posix_spawnattr_init(&a); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

// Fills at most one field: exit(3) gives code 3 and no signal, while death by SIGKILL gives signal
// 9 and no code, so success() is false for both.
ExitStatus decode(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

// Blocks until max_bytes have arrived or the stream ends. With max_bytes 100000 the first read
// asks for 65536 and, if that is filled, the next for 34464. An error drops what was gathered
// before it.
Result<std::string> read_fd(int fd, std::size_t max_bytes) {
    if (fd < 0) return fail("stream not piped");
    std::string out;
    char buf[65536];
    while (out.size() < max_bytes) {
        const auto want = std::min(sizeof buf, max_bytes - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text("read", errno));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
        : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

    ~PosixChild() override {
        if (reaped_) return;
        // Leave it running; only collect its exit status so it never lingers as a zombie.
        std::thread([pid = pid_] {
            // The thread works on its own copy of the pid, because this object may be gone long
            // before the child ends.
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    pid_t pid() const override { return pid_; }

    Status write_stdin(std::string_view bytes) override {
        if (in_.fd < 0) return fail("standard input not piped");
        while (!bytes.empty()) {
            // write may take only part of the bytes, so the loop drops what was taken and goes on;
            // a failure can come after some have already reached the pipe.
            const ssize_t n = ::write(in_.fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno_text("write", errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    void close_stdin() override { in_.reset(); }
    Result<std::string> read_stdout(std::size_t max_bytes) override { return read_fd(out_.fd, max_bytes); }
    Result<std::string> read_stderr(std::size_t max_bytes) override { return read_fd(err_.fd, max_bytes); }

    Status terminate() override { return signal(SIGTERM); }
    Status kill() override { return signal(SIGKILL); }

    Result<ExitStatus> wait() override {
        // A second waitpid on a reaped child would fail, so later calls answer from the stored
        // status.
        if (reaped_) return *status_;
        int st = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) return fail(errno_text("waitpid", errno));
        reaped_ = true;
        status_ = decode(st);
        return *status_;
    }

    Result<std::optional<ExitStatus>> try_wait() override {
        if (reaped_) return std::optional<ExitStatus>(status_);
        int st = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &st, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r < 0) return fail(errno_text("waitpid", errno));
        // WNOHANG makes waitpid return 0 while the child still runs; the empty optional says so,
        // and is_running relies on it.
        if (r == 0) return std::optional<ExitStatus>{};
        reaped_ = true;
        status_ = decode(st);
        return std::optional<ExitStatus>(status_);
    }

private:
    Status signal(int sig) {
        // Once reaped the pid may belong to someone else.
        if (reaped_) return fail("process has ended");
        if (::kill(pid_, sig) != 0) return fail(errno_text("kill", errno));
        return {};
    }

    pid_t pid_;
    UniqueFd in_, out_, err_;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
};

// Pipe ends for the parent are close-on-exec, so no later child inherits them.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));
    return std::pair<UniqueFd, UniqueFd>{UniqueFd(p[0]), UniqueFd(p[1])};
}

// Names in spec.env are skipped in the first loop, so an override never sits beside the inherited
// value. From A=1 and B=2, with A set to 9 and B to nothing, both inherited entries are dropped
// and only A=9 is added.
std::vector<std::string> build_env(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        const std::string name(kv.substr(0, eq));
        if (spec.env.count(name)) continue;
        env.emplace_back(kv);
    }
    for (const auto& [name, value] : spec.env)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

}  // namespace

Result<std::unique_ptr<Child>> SystemProcesses::spawn(const ProcessSpec& spec) {
    if (spec.program.empty()) return fail("no program");
    // The first '=' ends the name in an environment entry: name A=B with value c would become
    // A=B=c, which sets A to B=c.
    for (const auto& [name, value] : spec.env)
        if (name.empty() || name.find('=') != std::string::npos) return fail("invalid environment name");

    SpawnActions actions;
    // The child ends close when spawn returns. If this process kept a write end open, reading the
    // child's output would never reach end of file.
    UniqueFd parent_in, parent_out, parent_err, child_in, child_out, child_err;
    auto setup = [&](Stdio mode, int target, UniqueFd& parent, UniqueFd& child,
                     bool child_reads) -> Status {
        switch (mode) {
            case Stdio::Inherit:
                return {};
            case Stdio::Null:
                if (posix_spawn_file_actions_addopen(&actions.a, target, "/dev/null",
                                                     child_reads ? O_RDONLY : O_WRONLY, 0) != 0)
                    return fail("spawn: cannot open /dev/null");
                return {};
            case Stdio::Pipe: {
                auto p = make_pipe();
                if (!p) return fail(p.error());
                if (child_reads) {
                    child = std::move(p->first);
                    parent = std::move(p->second);
                } else {
                    parent = std::move(p->first);
                    child = std::move(p->second);
                }
                // dup2 onto the standard descriptor clears close-on-exec on the copy.
                if (posix_spawn_file_actions_adddup2(&actions.a, child.fd, target) != 0)
                    return fail("spawn: cannot attach pipe");
                return {};
            }
        }
        return {};
    };
    if (auto s = setup(spec.in, 0, parent_in, child_in, true); !s) return fail(s.error());
    if (auto s = setup(spec.out, 1, parent_out, child_out, false); !s) return fail(s.error());
    if (auto s = setup(spec.err, 2, parent_err, child_err, false); !s) return fail(s.error());
    // Descriptors opened elsewhere without close-on-exec must not leak either.
    if (posix_spawn_file_actions_addclosefrom_np(&actions.a, 3) != 0) return fail("spawn: closefrom");
    // Takes effect before the program is executed, so a relative spec.program containing a slash
    // is looked up from cwd.
    if (spec.cwd && posix_spawn_file_actions_addchdir_np(&actions.a, spec.cwd->c_str()) != 0)
        return fail("spawn: chdir");

    // Ignored signals and the blocked mask both survive exec, so they have to be reset through the
    // child's attributes.
    SpawnAttr attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr.a, &all);
    posix_spawnattr_setsigmask(&attr.a, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr.a, flags);

    std::vector<std::string> argv_s;
    argv_s.push_back(spec.program);
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    // These pointers lead into argv_s, so it must be complete before the loop and unchanged until
    // the spawn call; envp depends on env_s in the same way.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawnp searches PATH of this process for a bare name, as execvp does.
    pid_t pid = 0;
    const int rc = spec.program.find('/') == std::string::npos
                       ? posix_spawnp(&pid, spec.program.c_str(), &actions.a, &attr.a, argv.data(), envp.data())
                       : posix_spawn(&pid, spec.program.c_str(), &actions.a, &attr.a, argv.data(), envp.data());
    if (rc != 0) return fail(errno_text("cannot start " + spec.program, rc));
    return std::unique_ptr<Child>(
        std::make_unique<PosixChild>(pid, std::move(parent_in), std::move(parent_out), std::move(parent_err)));
}

// Returns the link's target and not the link, since /proc/self names a different process once a
// child opens it.
Result<std::filesystem::path> SystemProcesses::current_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find this executable: " + ec.message());
    return p;
}

}  // namespace zanvo::host
