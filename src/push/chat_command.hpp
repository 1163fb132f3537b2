#pragma once
// The shell's side of the page's own notifications: the notification service the builder
// attaches, and the `notify_chat` command body.
#include <memory>

#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "host/invoke.hpp"
#include "host/notifications.hpp"

namespace zanvo::push {

// The system-notification service of the desktop application.
struct NotificationService {
    std::unique_ptr<host::Notifications> backend;
};

void add_notification_service(desktop::Builder& builder);

// Loop-thread body; arguments and guard were checked by the dispatch. The answer comes when the
// notification service has answered, so the loop never waits for it.
void notify_chat_command(desktop::App& app, const desktop::CommandCall& call,
                         std::shared_ptr<host::Reply> reply);

}  // namespace zanvo::push
