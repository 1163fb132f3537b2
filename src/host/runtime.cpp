/*
 * Runs queued functions on detached threads: a fixed set of workers takes one queue, and threads
 * started on demand take the other. All of them share one state block under one mutex, and each
 * thread holds a shared_ptr to it, so the block outlives the runtime object while a thread still
 * runs. Shutdown sets the stop flag, empties both queues and waits for the count of live threads
 * to reach zero.
 */
#include "host/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zanvo::host {

struct ThreadPoolRuntime::Shared {
    std::mutex m;
    // Workers and blocking threads wait on separate variables: a notify_one meant for a worker
    // must never be swallowed by an idle blocking thread.
    std::condition_variable work_cv, blocking_cv, done_cv;
    std::deque<std::function<void()>> tasks, blocking;
    std::size_t blocking_threads = 0, blocking_idle = 0, max_blocking = 64;
    // Workers and blocking threads together, each counted before it starts, so shutdown cannot see
    // zero while one is still starting up.
    std::size_t live_threads = 0;
    bool stopping = false;
    std::atomic<bool> stop_asked{false};  // stopping, readable without the lock

    static void run_one(std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            // Dropped with the task: nothing may unwind into the pool.
        }
    }

    void thread_ended() {
        std::lock_guard lock(m);
        --live_threads;
        done_cv.notify_all();
    }
};

ThreadPoolRuntime::ThreadPoolRuntime(std::size_t workers, std::size_t max_blocking)
    : shared_(std::make_shared<Shared>()) {
    // hardware_concurrency() may return 0 when it cannot tell; 0 or 1 gives two workers, 8 gives
    // eight.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    shared_->max_blocking = std::max<std::size_t>(1, max_blocking);
    shared_->live_threads = workers;
    for (std::size_t i = 0; i < workers; ++i)
        std::thread([s = shared_] {
            for (;;) {
                // Local to one round, so the captures are destroyed right after the run, with the
                // lock released, and not kept while the worker waits.
                std::function<void()> task;
                {
                    std::unique_lock lock(s->m);
                    s->work_cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
                    if (s->stopping) break;
                    task = std::move(s->tasks.front());
                    s->tasks.pop_front();
                }
                Shared::run_one(task);
            }
            s->thread_ended();
        }).detach();
}

ThreadPoolRuntime::~ThreadPoolRuntime() { shutdown(std::chrono::milliseconds(0)); }

void ThreadPoolRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->m);
        if (shared_->stopping) return;
        shared_->tasks.push_back(std::move(task));
    }
    shared_->work_cv.notify_one();
}

void ThreadPoolRuntime::spawn_blocking(std::function<void()> task) {
    auto& s = *shared_;
    std::unique_lock lock(s.m);
    if (s.stopping) return;
    s.blocking.push_back(std::move(task));
    // At the limit the job stays queued: with max_blocking 1, a second job waits until the only
    // thread finishes its task and looks at the queue again.
    if (s.blocking_idle > 0 || s.blocking_threads >= s.max_blocking) {
        lock.unlock();
        s.blocking_cv.notify_one();
        return;
    }
    ++s.blocking_threads;
    ++s.live_threads;
    lock.unlock();
    // Blocking threads linger a little for the next job, then end.
    std::thread([sp = shared_] {
        auto& s = *sp;
        std::unique_lock lock(s.m);
        for (;;) {
            if (s.stopping) break;
            if (!s.blocking.empty()) {
                auto task = std::move(s.blocking.front());
                s.blocking.pop_front();
                // The mutex is not recursive, so a task that itself calls spawn_blocking would
                // deadlock if it ran under the lock.
                lock.unlock();
                Shared::run_one(task);
                lock.lock();
                continue;
            }
            ++s.blocking_idle;
            const bool woke = s.blocking_cv.wait_for(lock, std::chrono::seconds(10), [&] {
                return s.stopping || !s.blocking.empty();
            });
            --s.blocking_idle;
            // False only after ten seconds with nothing queued and no stop. The lock is held from
            // here through the counts below, so no job can be queued for a thread that is already
            // leaving.
            if (!woke) break;
        }
        --s.blocking_threads;
        --s.live_threads;
        s.done_cv.notify_all();
    }).detach();
}

bool ThreadPoolRuntime::stop_requested() const { return shared_->stop_asked.load(); }

bool ThreadPoolRuntime::shutdown(std::chrono::milliseconds wait) {
    auto& s = *shared_;
    std::deque<std::function<void()>> dropped, dropped_blocking;
    {
        std::lock_guard lock(s.m);
        s.stopping = true;
        s.stop_asked = true;
        dropped.swap(s.tasks);
        dropped_blocking.swap(s.blocking);
    }
    s.work_cv.notify_all();
    s.blocking_cv.notify_all();
    // Dropped tasks are destroyed outside the lock: their captures may post or spawn.
    dropped.clear();
    dropped_blocking.clear();
    std::unique_lock lock(s.m);
    // A wait of 0 just checks the count. Called from inside a pool task this returns false after
    // the full wait, since the caller's own thread is still counted.
    return s.done_cv.wait_for(lock, wait, [&] { return s.live_threads == 0; });
}

}  // namespace zanvo::host
