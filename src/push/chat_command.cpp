/*
 * Connects the page's notification command to the desktop application. The service object is
 * registered as managed state while the application is being built, and its backend is opened
 * later in the service step. Each command looks that object up, gathers what a click will need and
 * leaves the rest to show_chat_notification, whose callback settles the reply.
 */
#include "push/chat_command.hpp"

#include "call_controls/call.hpp"
#include "desktop/shell.hpp"
#include "push/notify_chat.hpp"
#include "push/system_notifications.hpp"

namespace zanvo::push {

// The managed state and the service step share one object, so the command sees the backend opened
// later.
void add_notification_service(desktop::Builder& builder) {
    auto service = std::make_shared<NotificationService>();
    builder.manage<NotificationService>(service);
    builder.service("notification", [service](desktop::App&) -> Status {
        // A missing backend is not a start failure: each notification then reports itself unavailable.
        service->backend = open_system_notifications();
        return {};
    });
}

void notify_chat_command(desktop::App& app, const desktop::CommandCall& call,
                         std::shared_ptr<host::Reply> reply) {
    // A missing service and a service without a backend both become a null pointer, which is
    // answered as unavailable.
    auto* service = app.state<NotificationService>();
    NotifyChatDeps deps;
    deps.notifications = service ? service->backend.get() : nullptr;
    deps.app_id = app.context().config.identifier;
    deps.show_main_window = [&app] { desktop::show_main_window(app); };
    deps.dispatch_control = [&app](const std::string& word) { call_controls::dispatch_control(app, word); };
    // Clicks arrive on the notification backend's thread; windows belong to the loop.
    deps.post_to_loop = [&app](std::function<void()> fn) { app.host().loop.post(std::move(fn)); };
    show_chat_notification(call.args.text("title"), call.args.text("body"), call.args.u32("ticket"), deps,
                           [reply = std::move(reply)](Result<Json> answer) {
                               if (answer) reply->resolve(std::move(answer.value()));
                               else reply->reject(answer.error());
                           });
}

}  // namespace zanvo::push
