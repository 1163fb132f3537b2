#pragma once
// An event loop driven by the test: posted work waits until run_pending() (or run()).
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "host/event_loop.hpp"

namespace zanvo::fakes {

class FakeEventLoop final : public host::EventLoop {
public:
    bool post(std::function<void()> fn) override {
        std::lock_guard lock(m_);
        if (gone) return false;
        queue_.push_back(std::move(fn));
        return true;
    }
    bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        delays.push_back(delay);
        return post(std::move(fn));
    }
    bool quit(int code) override {
        std::lock_guard lock(m_);
        if (gone || refuse_quit) return false;
        quit_code = code;
        return true;
    }
    bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread; }

    // Runs posted work (also work posted meanwhile) until none is left; returns how much ran.
    int run_pending() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_);
                if (queue_.empty()) return n;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++n;
        }
    }
    std::size_t pending() {
        std::lock_guard lock(m_);
        return queue_.size();
    }

    std::optional<int> quit_code;
    bool refuse_quit = false;  // quit() cannot be delivered
    bool gone = false;         // post() and quit() fail
    std::vector<std::chrono::milliseconds> delays;
    std::thread::id loop_thread = std::this_thread::get_id();

private:
    std::mutex m_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace zanvo::fakes
