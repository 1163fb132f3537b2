#pragma once
// System notifications, as the host layer offers them to the subsystems. No toolkit types.
//
// Threads: show() may be called from any thread except the notification thread itself, and
// blocks until the notification service has answered. The callbacks run later on the
// backend's own notification thread, never on the caller's event loop: a callback that must
// touch windows posts its work to the loop. Callbacks must not call show().
#include <functional>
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

class Notifications {
public:
    virtual ~Notifications() = default;
    // Shows the notification; fails when there is no service or it refused.
    virtual Status show(const Toast& toast, ToastCallbacks callbacks) = 0;
};

// The entry point a notification backend library exports (see push/system_notifications.hpp):
// returns a new backend owned by the caller, or null.
using OpenNotificationsFn = Notifications* (*)();
inline constexpr const char* kOpenNotificationsSymbol = "zanvo_open_notifications_v1";

}  // namespace zanvo::host
