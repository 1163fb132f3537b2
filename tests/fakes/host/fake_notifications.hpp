#pragma once
// A recording stand-in for the system notification service.
#include <mutex>
#include <string>
#include <vector>

#include "host/notifications.hpp"

namespace zanvo::fakes {

class FakeNotifications final : public host::Notifications {
public:
    struct Shown {
        host::Toast toast;
        host::ToastCallbacks callbacks;
    };

    // Answers at once, unless `hold` is set: then the outcome waits for answer().
    void show_async(const host::Toast& toast, host::ToastCallbacks callbacks, host::ShowDone done) override {
        std::unique_lock lock(mu_);
        if (hold) {
            held_.push_back({{toast, std::move(callbacks)}, std::move(done)});
            return;
        }
        const bool refuse = failing;
        if (!refuse) shown.push_back({toast, std::move(callbacks)});
        lock.unlock();
        done(refuse ? Status(fail("refused")) : Status{});
    }

    void withdraw_shown(std::chrono::milliseconds) override {
        std::lock_guard lock(mu_);
        ++withdrawals;
    }

    std::size_t held() {
        std::lock_guard lock(mu_);
        return held_.size();
    }
    // The service's late answer to the oldest held notification.
    void answer(bool shown_ok) {
        std::unique_lock lock(mu_);
        auto h = std::move(held_.at(0));
        held_.erase(held_.begin());
        if (shown_ok) shown.push_back(std::move(h.shown));
        lock.unlock();
        h.done(shown_ok ? Status{} : Status(fail("no answer")));
    }

    // What a click on the i-th shown notification does.
    void click(std::size_t i) {
        std::function<void()> f;
        {
            std::lock_guard lock(mu_);
            f = shown.at(i).callbacks.on_activated;
        }
        if (f) f();
    }

    bool failing = false;
    bool hold = false;
    int withdrawals = 0;
    std::vector<Shown> shown;

private:
    struct Held {
        Shown shown;
        host::ShowDone done;
    };
    std::mutex mu_;
    std::vector<Held> held_;
};

}  // namespace zanvo::fakes
