/*
 * Shows a page notification and carries its ticket from the request to the click. The request is
 * clipped and checked, then answered either at once or from the service's callback. The click
 * takes a separate path with its own copies.
 */
#include "push/notify_chat.hpp"

#include "support/text.hpp"

namespace zanvo::push {

std::string notification_control_word(std::uint32_t ticket) {
    return "notification/" + std::to_string(ticket);
}

void on_chat_toast_activated(const NotifyChatDeps& deps, std::uint32_t ticket) {
    // Copies the two functions, because posted work may run after deps is gone. Each has its own
    // try block, so a failing window call does not keep the ticket from the page.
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

void show_chat_notification(std::string_view title, std::string_view body, std::uint32_t ticket,
                            const NotifyChatDeps& deps, std::function<void(Result<Json>)> answer) {
    std::string clipped_title = clip_text(title, kChatTitleLimit);
    // Checked before the service, so a blank title is reported as such even without one.
    if (trim_leading_white_space(clipped_title).empty()) return answer(fail("Missing title"));
    std::string clipped_body = clip_text(body, kChatBodyLimit);

    if (!deps.notifications) return answer(fail("Notification unavailable"));
    host::ToastCallbacks callbacks;
    callbacks.on_activated = [deps, ticket] { on_chat_toast_activated(deps, ticket); };
    host::Toast toast{deps.app_id, std::move(clipped_title), std::move(clipped_body)};
    deps.notifications->show_async(toast, std::move(callbacks), [answer = std::move(answer)](Status shown) {
        if (shown) answer(Json(nullptr));
        else answer(fail("Notification unavailable"));
    });
}

}  // namespace zanvo::push
