#pragma once
// The asynchronous runtime: a worker pool for tasks and a separate, growing pool for blocking
// work. Tasks that touch windows post to the event loop. An exception that escapes a task is
// dropped with it; it never reaches the loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zanvo::host {

class Runtime {
public:
    virtual ~Runtime() = default;
    // Runs task on a worker thread. Nobody awaits or cancels it.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs task on the blocking pool, which grows up to its limit instead of holding up workers.
    virtual void spawn_blocking(std::function<void()> task) = 0;
    // Stops taking tasks, drops queued ones, asks running ones to end (stop_requested()) and
    // waits at most wait for them. True when none runs any more; a runtime that cannot tell
    // answers false.
    virtual bool stop(std::chrono::milliseconds /*wait*/) { return false; }
    // True once stop() was called: a task that waits long (a download) looks at it and ends.
    virtual bool stop_requested() const { return false; }
};

class ThreadPoolRuntime final : public Runtime {
public:
    explicit ThreadPoolRuntime(std::size_t workers = 0, std::size_t max_blocking = 64);
    ~ThreadPoolRuntime() override;  // shutdown(0)
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> task) override;
    bool stop(std::chrono::milliseconds wait) override { return shutdown(wait); }
    bool stop_requested() const override;
    // stop(): true when all threads ended; threads still running are left to finish on their own.
    bool shutdown(std::chrono::milliseconds wait);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zanvo::host
