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

    Status show(const host::Toast& toast, host::ToastCallbacks callbacks) override {
        std::lock_guard lock(mu_);
        if (failing) return fail("refused");
        shown.push_back({toast, std::move(callbacks)});
        return {};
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
    std::vector<Shown> shown;

private:
    std::mutex mu_;
};

}  // namespace zanvo::fakes
