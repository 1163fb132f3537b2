/*
 * Runs queued functions and due timers on one thread, and hands that thread to the HTTP transfers'
 * wait when nothing is due. Other threads reach the loop through post, post_after and quit, which
 * change the shared state under m_ and then wake the wait. run takes one function at a time
 * through take_due and calls it without the lock, so it may itself post or quit.
 */
#include "push_stream/receiver_loop.hpp"

namespace zanvo::push {

std::unique_ptr<CurlLoop> CurlLoop::create() {
    auto http = http::CurlTransfers::create();
    if (!http) return nullptr;
    return std::unique_ptr<CurlLoop>(new CurlLoop(std::move(http)));
}

bool CurlLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        if (quit_) return false;
        posted_.push_back(std::move(fn));
    }
    // The loop's own thread looks at its queue before it waits again.
    if (!on_loop_thread()) http_->wake();
    return true;
}

bool CurlLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        if (quit_) return false;
        timers_.emplace(Clock::now() + delay, std::move(fn));
    }
    if (!on_loop_thread()) http_->wake();
    return true;
}

bool CurlLoop::quit(int code) {
    {
        std::lock_guard lock(m_);
        // The first code stays: quit(0) followed by quit(1) makes run return 0.
        if (!quit_) quit_ = code;
    }
    if (!on_loop_thread()) http_->wake();
    return true;
}

std::function<void()> CurlLoop::take_due() {
    std::lock_guard lock(m_);
    if (quit_) return {};
    if (!posted_.empty()) {
        auto fn = std::move(posted_.front());
        posted_.pop_front();
        return fn;
    }
    if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        return fn;
    }
    return {};
}

int CurlLoop::run() {
    thread_ = std::this_thread::get_id();
    for (;;) {
        while (auto fn = take_due()) fn();
        std::chrono::milliseconds timeout;
        {
            std::lock_guard lock(m_);
            if (quit_) break;
            if (!posted_.empty()) continue;
            // Rounded up: with 0.4 ms left the wait is 1 ms, where truncation to 0 would spin
            // until the timer is due.
            timeout = timers_.empty() ? std::chrono::hours(1)
                                      : std::chrono::ceil<std::chrono::milliseconds>(
                                            timers_.begin()->first - Clock::now());
        }
        http_->wait(std::max(timeout, std::chrono::milliseconds(0)));
    }
    // Work left behind is dropped outside the lock: its captures may post.
    std::deque<std::function<void()>> posted;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    // Declared after both containers, so it unlocks before they are destroyed.
    std::lock_guard lock(m_);
    posted.swap(posted_);
    timers.swap(timers_);
    return *quit_;
}

}  // namespace zanvo::push
