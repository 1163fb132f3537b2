// The push receiver role of the executable: the real system behind receive_push_stream.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "context/deploy_settings.hpp"
#include "host/runtime.hpp"
#include "lib/roles.hpp"
#include "push/push_toast.hpp"
#include "push/storage.hpp"
#include "push/system_notifications.hpp"
#include "push_stream/receiver.hpp"
#include "push_stream/receiver_loop.hpp"
#include "push_stream/receiver_memory.hpp"

namespace zanvo {

namespace {

// How long an ending receiver waits for a notification still being shown before it withdraws;
// the main process gives a stopped receiver 2 s before it kills it.
constexpr std::chrono::milliseconds kWithdrawLimit{1500};

// SIGTERM (how the main process stops the receiver it started) ends the loop like a new
// generation does, so the receiver can withdraw its notifications before it goes. The signal
// is blocked in every thread and taken by sigwait on a thread of its own.
class TermWatch {
public:
    explicit TermWatch(push::Loop& loop) : loop_(loop) {
        thread_ = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            int sig = 0;
            while (sigwait(&set, &sig) != 0) {
            }
            std::lock_guard lock(m_);
            if (!ended_) loop_.quit(0);
        });
    }
    ~TermWatch() {
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        // Wakes the sigwait when no SIGTERM came; one that comes meanwhile is taken there too.
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    push::Loop& loop_;
    std::mutex m_;
    bool ended_ = false;
    std::thread thread_;
};

void block_term() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int receive() {
    // A server that goes away must surface as a failed write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // A mostly idle process with a few helper threads: one heap is enough.
    ::mallopt(M_ARENA_MAX, 1);

    auto start = push::read_start_from_stdin();
    if (!start) return 0;
    if (!push::consent_matches(*start)) return 0;
    // What a receiver killed in the middle of a click left behind.
    push::remove_stale_temporaries(start->dir);
    // Before any thread starts, so that every thread inherits it; until here SIGTERM simply ends
    // the process, which has shown nothing yet.
    block_term();

    auto loop = push::CurlLoop::create();
    if (!loop) return 0;
    // Its one worker stays idle; the blocking pool shows one notification at a time.
    host::ThreadPoolRuntime runtime(1, 1);
    auto notifications = push::open_system_notifications();
    const auto toast = push::system_push_toast_deps(notifications.get());

    push::ReceiverDeps deps;
    deps.loop = loop.get();
    deps.http = &loop->transfers();
    deps.blocking = &runtime;
    deps.consent_matches = push::consent_matches;
    deps.show = [toast](const std::filesystem::path& dir, const Json& event) {
        return push::show_push_toast(dir, event, toast);
    };
    deps.now = push::unix_time_seconds;
    deps.allow_plain_http = deploy::kLoopbackHttp;
    deps.on_quiet = push::release_idle_memory;
    {
        TermWatch term(*loop);
        push::receive_push_stream(*start, deps);
    }
    // Their clicks would reach nobody once this process is gone.
    notifications->withdraw_shown(kWithdrawLimit);

    if (!runtime.shutdown(std::chrono::milliseconds(500))) {
        // A notification is still being shown: end without tearing down what it uses.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace

int run_push_receiver() {
    try {
        return receive();
    } catch (...) {
        // Out of memory, most likely: nothing to report to, and threads may still run.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

}  // namespace zanvo
