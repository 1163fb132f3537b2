#pragma once
// System notifications, as the host layer offers them to the subsystems. No toolkit types.
//
// Threads: show_async() may be called from any thread and never waits for the service; its
// `done` runs once, later, on the backend's notification thread (or at once on the caller's
// thread when the request cannot even be queued). show() is the waiting form for threads that
// may block; it must not be called from the notification thread. The toast callbacks also run
// on the notification thread, never on the caller's event loop: a callback that must touch
// windows posts its work to the loop. Callbacks must not call show().
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace zanvo::host {

struct Toast {
    std::string app_id;  // the application identifier the system files the notification under
    std::string title;   // plain text
    std::string body;    // plain text; the backend escapes it where the service reads markup
};

struct ToastCallbacks {
    std::function<void()> on_activated;  // the user clicked the notification
    std::function<void()> on_closed;     // the service reports it gone (dismissed, expired, ...)
};

// The outcome of one show: shown, or why not (no service, refused, no answer in time).
using ShowDone = std::function<void(Status)>;

class Notifications {
public:
    virtual ~Notifications() = default;
    // Hands the notification to the service; `done` gets the outcome exactly once.
    virtual void show_async(const Toast& toast, ToastCallbacks callbacks, ShowDone done) = 0;

    // Withdraws every notification shown through this object that is still on screen and was
    // not clicked, for a process that is about to end: their clicks would reach nobody. Waits at
    // most `limit` for notifications still being shown.
    virtual void withdraw_shown(std::chrono::milliseconds limit) { (void)limit; }

    // show_async, waiting for the outcome.
    Status show(const Toast& toast, ToastCallbacks callbacks) {
        auto promise = std::make_shared<std::promise<Status>>();
        auto answer = promise->get_future();
        show_async(toast, std::move(callbacks), [promise](Status s) { promise->set_value(std::move(s)); });
        return answer.get();
    }
};

// The entry point a notification backend library exports (see push/system_notifications.hpp):
// returns a new backend owned by the caller, or null.
using OpenNotificationsFn = Notifications* (*)();
inline constexpr const char* kOpenNotificationsSymbol = "zanvo_open_notifications_v2";

}  // namespace zanvo::host
