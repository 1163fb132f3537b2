#include "push/notify_chat.hpp"

#include "support/text.hpp"

namespace zanvo::push {

namespace {

Error argument_error(const NotifyChatDeps& deps, std::string_view key) {
    if (deps.invalid_argument) return fail(deps.invalid_argument(key));
    return fail("invalid args `" + std::string(key) + "` for command `notify_chat`");
}

}  // namespace

std::string notification_control_word(std::uint32_t ticket) {
    return "notification/" + std::to_string(ticket);
}

void on_chat_toast_activated(const NotifyChatDeps& deps, std::uint32_t ticket) {
    auto work = [show = deps.show_main_window, dispatch = deps.dispatch_control, ticket] {
        try {
            if (show) show();
        } catch (...) {
        }
        try {
            if (dispatch) dispatch(notification_control_word(ticket));
        } catch (...) {
        }
    };
    if (deps.post_to_loop)
        deps.post_to_loop(std::move(work));
    else
        work();
}

Result<Json> notify_chat(const Json& args, const NotifyChatDeps& deps) {
    auto title = json_string(args, "title");
    if (!title) return argument_error(deps, "title");
    auto body = json_string(args, "body");
    if (!body) return argument_error(deps, "body");
    auto ticket = json_u32(args, "ticket");
    if (!ticket) return argument_error(deps, "ticket");

    if (!deps.require_local_main_window) return fail("Not a local chat window");
    if (auto guard = deps.require_local_main_window(); !guard) return fail(guard.error());
    return show_chat_notification(*title, *body, *ticket, deps);
}

Result<Json> show_chat_notification(std::string_view title, std::string_view body,
                                    std::uint32_t ticket, const NotifyChatDeps& deps) {
    std::string clipped_title = clip_text(title, kChatTitleLimit);
    if (trim_leading_white_space(clipped_title).empty()) return fail("Missing title");
    std::string clipped_body = clip_text(body, kChatBodyLimit);

    if (!deps.notifications) return fail("Notification unavailable");
    host::ToastCallbacks callbacks;
    callbacks.on_activated = [deps, ticket] { on_chat_toast_activated(deps, ticket); };
    host::Toast toast{deps.app_id, std::move(clipped_title), std::move(clipped_body)};
    if (!deps.notifications->show(toast, std::move(callbacks))) return fail("Notification unavailable");
    return Json(nullptr);
}

}  // namespace zanvo::push
