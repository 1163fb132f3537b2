/*
 * Starts real shell and `sleep` children through `SystemProcesses` and real threads through
 * `ThreadPoolRuntime`, then judges both by what can be seen from outside: piped output, exit
 * status, `/proc` entries, thread ids and futures. Most process tests describe a script with `sh`
 * and let `run_and_read` spawn it, drain its output and reap it; the others hold the child
 * themselves to write, signal or drop it. The runtime tests pass promises into tasks and wait on
 * the futures with a limit, so a stuck pool mostly shows as a failed check. Some process tests
 * change this process's environment, signal state or descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/process.hpp"
#include "host/runtime.hpp"

namespace zanvo::host {
namespace {

// Pipes standard output alone; a test that needs the other two streams sets them on the returned
// spec before it spawns.
ProcessSpec sh(const std::string& script) {
    ProcessSpec s;
    s.program = "/bin/sh";
    s.args = {"-c", script};
    s.out = Stdio::Pipe;
    return s;
}

// Reads before it waits: a child that fills the pipe blocks until someone reads, so waiting first
// could hang. A failed spawn gives an empty string and a failed read gives a marker text, so
// either one also breaks the caller's comparison.
std::string run_and_read(SystemProcesses& p, const ProcessSpec& spec) {
    auto child = p.spawn(spec);
    EXPECT_TRUE(child.ok()) << (child ? "" : child.error());
    if (!child) return {};
    auto out = (*child)->read_stdout(1 << 20);
    EXPECT_TRUE((*child)->wait().ok());
    return out ? *out : std::string("<read failed>");
}

TEST(Processes, PipedStreamsCarryBytesBothWays) {
    SystemProcesses p;
    auto spec = sh("read line; echo \"got:$line\"; echo oops >&2; exit 3");
    spec.in = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto child = p.spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    // The line end is what lets the shell's `read` return; without it the child would wait until
    // its input is closed.
    ASSERT_TRUE((*child)->write_stdin("hello\n").ok());
    (*child)->close_stdin();
    EXPECT_EQ(*(*child)->read_stdout(100), "got:hello\n");
    EXPECT_EQ(*(*child)->read_stderr(100), "oops\n");
    auto st = (*child)->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->code, 3);
    EXPECT_FALSE(st->success());
    // Streams that were not piped cannot be used.
    EXPECT_FALSE(p.spawn(sh("true")).value()->write_stdin("x").ok());
}

TEST(Processes, NullStandardInputReadsNothing) {
    SystemProcesses p;
    // `cat` has to meet the end of input at once. If the child had inherited an open terminal
    // here, the test would hang instead of printing `end`.
    EXPECT_EQ(run_and_read(p, sh("cat; echo end")), "end\n");
}

TEST(Processes, EnvironmentChangesAndWorkingFolder) {
    ::setenv("ZANVO_TEST_KEEP", "kept", 1);
    ::setenv("ZANVO_TEST_DROP", "present", 1);
    SystemProcesses p;
    // `${VAR-unset}` without a colon gives `unset` only for a variable that does not exist. One
    // that was merely emptied would print nothing, so this tells removal from blanking.
    auto spec = sh("echo \"$ZANVO_TEST_KEEP|${ZANVO_TEST_DROP-unset}|$ZANVO_TEST_NEW|$(pwd)\"");
    // No value means remove the variable from the child's environment, while a string adds or
    // replaces it. A variable not named here is inherited, as ZANVO_TEST_KEEP shows.
    spec.env["ZANVO_TEST_DROP"] = std::nullopt;
    spec.env["ZANVO_TEST_NEW"] = "new value";
    spec.cwd = "/tmp";
    EXPECT_EQ(run_and_read(p, spec), "kept|unset|new value|/tmp\n");
    // An environment entry is split at its first `=`, so `BAD=NAME` would reach the child as `BAD`
    // with the value `NAME=x`. The spawn has to refuse it.
    spec.env["BAD=NAME"] = "x";
    EXPECT_FALSE(p.spawn(spec).ok());
}

TEST(Processes, ChildInheritsNoDescriptorAndDefaultSignals) {
    // A descriptor opened without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the child's own standard streams and exist there anyway, so the leak
    // check needs a higher number.
    ASSERT_GE(leaked, 3);
    struct sigaction old {};
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    // Both ignored signals and the blocked mask survive fork and exec, so the child has default
    // handling only if the spawn resets them. One signal is ignored and another blocked to test
    // the two separately.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    SystemProcesses p;
    // `$$` is the shell itself, whereas `/proc/self` in the second command is `grep`, which
    // inherits its signal state from the shell.
    auto spec = sh("[ -e /proc/$$/fd/" + std::to_string(leaked) +
                   " ] && echo leaked || echo clean; grep -E '^Sig(Ign|Blk)' /proc/self/status");
    const std::string out = run_and_read(p, spec);
    ::close(leaked);
    ::sigaction(SIGPIPE, &old, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    // `clean` and its line end are six characters; what follows is one name and one hexadecimal
    // mask per line.
    EXPECT_EQ(out.substr(0, 6), "clean\n") << out;
    // Neither SIGPIPE (13) ignored nor SIGUSR1 (10) blocked in the child.
    std::istringstream lines(out.substr(6));
    std::string name, mask;
    while (lines >> name >> mask) {
        // Signal n is bit n - 1 of the mask: SIGPIPE, 13, is 0x1000 and SIGUSR1, 10, is 0x200.
        const unsigned long long bits = std::stoull(mask, nullptr, 16);
        EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << name;
        EXPECT_EQ(bits & (1ull << (SIGUSR1 - 1)), 0u) << name;
    }
}

TEST(Processes, ANewSessionLeavesThisProcessGroup) {
    SystemProcesses p;
    // Fields 5 and 6 of the child's stat: its process group and session.
    auto spec = sh("set -- $(sed 's/.*) //' /proc/self/stat); echo $3 $4");
    // `sed` cuts everything up to the closing bracket of the command name, so the process state
    // becomes `$1`, the parent `$2`, the group `$3` and the session `$4`.
    for (const bool own : {false, true}) {
        spec.new_session = own;
        std::istringstream out(run_and_read(p, spec));
        pid_t group = 0, session = 0;
        out >> group >> session;
        // Without a new session the ids must equal this process's, and with one they must differ;
        // comparing with `!own` covers both rounds.
        EXPECT_EQ(group == ::getpgrp(), !own) << own;
        EXPECT_EQ(session == ::getsid(0), !own) << own;
    }
}

TEST(Processes, TerminateWaitAndIsRunning) {
    SystemProcesses p;
    ProcessSpec spec;
    spec.program = "sleep";  // found on PATH
    spec.args = {"30"};
    auto child = p.spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE((*child)->is_running());
    ASSERT_TRUE((*child)->terminate().ok());
    auto st = (*child)->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->signal, SIGTERM);
    // A child ended by a signal has no exit code, so the two fields exclude each other here.
    EXPECT_FALSE(st->code);
    EXPECT_FALSE((*child)->is_running());
    // Once reaped, the pid is no longer ours to signal.
    EXPECT_FALSE((*child)->terminate().ok());
    EXPECT_FALSE((*child)->kill().ok());
    // A second wait has no process left to collect, so it must give the status kept from the
    // first.
    EXPECT_EQ((*child)->wait()->signal, SIGTERM);
}

TEST(Processes, ProgramThatCannotStartFails) {
    SystemProcesses p;
    ProcessSpec spec;
    spec.program = "/nonexistent/zanvo-program";
    // Each failure has to come from `spawn` itself and not as a later exit status: a missing path,
    // a name absent from PATH and an empty name.
    EXPECT_FALSE(p.spawn(spec).ok());
    spec.program = "zanvo-no-such-program-on-path";
    EXPECT_FALSE(p.spawn(spec).ok());
    spec.program = "";
    EXPECT_FALSE(p.spawn(spec).ok());
}

TEST(Processes, ADroppedChildKeepsRunningAndIsReaped) {
    const auto marker = std::filesystem::temp_directory_path() / ("zanvo-proc-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    SystemProcesses p;
    pid_t pid = 0;
    {
        auto child = p.spawn(sh("sleep 0.3; echo done > '" + marker.string() + "'"));
        ASSERT_TRUE(child.ok());
        // The handle goes away at the end of this block while the script is still sleeping, so the
        // pid is kept for the `/proc` check.
        pid = (*child)->pid();
    }
    // Not killed: it finishes its work; and then not left as a zombie.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(marker));
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    // A zombie still has its `/proc` entry, so the entry vanishing shows the child was reaped. The
    // limit is 100 rounds of 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(proc));
    std::filesystem::remove(marker);
}

TEST(Processes, CurrentExecutable) {
    SystemProcesses p;
    auto exe = p.current_exe();
    ASSERT_TRUE(exe.ok());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "host_tests");
}

TEST(Runtime, TasksRunOnWorkersAndBlockingWorkHasItsOwnThreads) {
    ThreadPoolRuntime rt(1, 4);
    // The one worker waits for a blocking job: only a separate pool can run that job. The
    // promises are shared with the tasks so none is destroyed while a task still signals it.
    auto worker_id = std::make_shared<std::promise<std::thread::id>>();
    auto blocking_done = std::make_shared<std::promise<void>>();
    auto worker_done = std::make_shared<std::promise<void>>();
    auto id = worker_id->get_future();
    // Shared because both the worker task and the test thread wait for the same result.
    auto done = blocking_done->get_future().share();
    auto finished = worker_done->get_future();
    rt.spawn([&rt, worker_id, blocking_done, worker_done, done] {
        worker_id->set_value(std::this_thread::get_id());
        rt.spawn_blocking([blocking_done] { blocking_done->set_value(); });
        done.wait();
        worker_done->set_value();
    });
    EXPECT_NE(id.get(), std::this_thread::get_id());
    // If blocking jobs ran on the one worker, it would be waiting for a job queued behind itself,
    // and this wait would run out.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Runtime, AnIdleBlockingThreadNeverSwallowsAWorkersWakeUp) {
    ThreadPoolRuntime rt(1, 4);
    auto warm = std::make_shared<std::promise<void>>();
    auto warmed = warm->get_future();
    rt.spawn_blocking([warm] { warm->set_value(); });
    warmed.wait();
    // The blocking thread now lingers idle; every task must still reach the worker.
    for (int i = 0; i < 50; ++i) {
        auto ran = std::make_shared<std::promise<void>>();
        auto f = ran->get_future();
        rt.spawn([ran] { ran->set_value(); });
        // Waiting for each task before queuing the next makes every round depend on its own
        // wake-up; in a batch, a later wake-up could hide a lost one.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << i;
    }
}

TEST(Runtime, ManyTasksAllRunAndAThrowingTaskIsDropped) {
    ThreadPoolRuntime rt(4, 4);
    std::atomic<int> n{0};
    std::mutex m;
    std::condition_variable cv;
    // Queued ahead of the counted tasks, so the exception must neither end the process nor take
    // its worker away.
    rt.spawn([] { throw std::runtime_error("dropped"); });
    for (int i = 0; i < 200; ++i)
        rt.spawn([&] {
            if (++n == 200) cv.notify_all();
        });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return n == 200; }));
}

TEST(Runtime, ShutdownWaitsOnlyAsLongAsAllowed) {
    auto rt = std::make_unique<ThreadPoolRuntime>(2, 2);
    std::promise<void> started, release;
    auto release_f = release.get_future().share();
    rt->spawn([&, release_f] {
        started.set_value();
        release_f.wait();
    });
    started.get_future().wait();
    std::atomic<bool> queued_ran{false};
    // One task is still held, so the 50 ms run out and the answer is false. The task is not
    // stopped, and shutdown can be called again to wait further.
    EXPECT_FALSE(rt->shutdown(std::chrono::milliseconds(50)));
    rt->spawn([&] { queued_ran = true; });  // refused after shutdown
    release.set_value();
    EXPECT_TRUE(rt->shutdown(std::chrono::seconds(5)));
    // Means something only after the successful shutdown: with two workers, one was free to run
    // the task had it been accepted.
    EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace zanvo::host
