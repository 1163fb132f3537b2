#pragma once
// A runtime that holds tasks until the test runs them, so "moved to the runtime" is visible.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "host/runtime.hpp"

namespace zanvo::fakes {

class FakeRuntime final : public host::Runtime {
public:
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(m_);
        if (!stopped_) tasks_.push_back(std::move(task));
    }
    void spawn_blocking(std::function<void()> task) override {
        std::lock_guard lock(m_);
        if (!stopped_) blocking_.push_back(std::move(task));
    }
    bool stop(std::chrono::milliseconds) override {
        std::deque<std::function<void()>> dropped, dropped_blocking;
        {
            std::lock_guard lock(m_);
            stopped_ = true;
            dropped.swap(tasks_);
            dropped_blocking.swap(blocking_);
        }
        return true;
    }
    bool stop_requested() const override { return stopped_; }
    // Runs the queued tasks (and what they queue) until none is left; returns how many ran.
    int run_tasks() { return drain(tasks_); }
    int run_blocking() { return drain(blocking_); }
    std::size_t queued() {
        std::lock_guard lock(m_);
        return tasks_.size();
    }
    std::size_t queued_blocking() {
        std::lock_guard lock(m_);
        return blocking_.size();
    }

private:
    int drain(std::deque<std::function<void()>>& q) {
        int n = 0;
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard lock(m_);
                if (q.empty()) return n;
                t = std::move(q.front());
                q.pop_front();
            }
            t();
            ++n;
        }
    }
    std::mutex m_;
    std::deque<std::function<void()>> tasks_, blocking_;
    std::atomic<bool> stopped_{false};
};

}  // namespace zanvo::fakes
