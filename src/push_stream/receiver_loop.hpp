#pragma once
// The receiver's one thread: timers, work posted from other threads and the HTTP transfers, all
// waited for in one libcurl poll. Nothing runs while nothing is due.
#include <chrono>
#include <deque>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "push_stream/receiver.hpp"
#include "support/http_client.hpp"

namespace zanvo::push {

class CurlLoop final : public Loop {
public:
    // Nothing when libcurl cannot be set up.
    static std::unique_ptr<CurlLoop> create();

    http::Transfers& transfers() { return *http_; }

    bool post(std::function<void()> fn) override;
    bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    bool quit(int code) override;
    bool on_loop_thread() const override { return std::this_thread::get_id() == thread_.load(); }
    int run() override;

private:
    using Clock = std::chrono::steady_clock;
    explicit CurlLoop(std::unique_ptr<http::CurlTransfers> http) : http_(std::move(http)) {}
    // The next piece of work that is due, if any.
    std::function<void()> take_due();

    std::unique_ptr<http::CurlTransfers> http_;
    std::mutex m_;
    std::deque<std::function<void()>> posted_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;  // equal times keep their order
    std::optional<int> quit_;
    std::atomic<std::thread::id> thread_{std::this_thread::get_id()};
};

}  // namespace zanvo::push
