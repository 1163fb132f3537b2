#pragma once
// The page's own notifications (command `notify_chat`): shown by the main process; a click
// brings the main window forward and tells the page the ticket it chose.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/notifications.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::push {

inline constexpr std::size_t kChatTitleLimit = 96;
inline constexpr std::size_t kChatBodyLimit = 240;

struct NotifyChatDeps {
    host::Notifications* notifications = nullptr;  // null: every notification is unavailable
    std::string app_id;                            // the configured application identifier
    // The command guard for the calling window; empty counts as failing.
    std::function<Status()> require_local_main_window;
    // The dispatch's rejection text for a missing or mistyped argument; empty: a default text.
    std::function<std::string(std::string_view key)> invalid_argument;
    // Used by the click. With post_to_loop set, the click's work is posted there; otherwise
    // show_main_window and dispatch_control are called on the notification thread.
    std::function<void()> show_main_window;
    std::function<void(const std::string& word)> dispatch_control;
    std::function<void(std::function<void()>)> post_to_loop;
};

// args: {"title": text, "body": text, "ticket": unsigned 32-bit}, read in that order. Answers
// null, or fails with the argument rejection, "Not a local chat window", "Missing title" or
// "Notification unavailable". Runs on the event-loop thread.
Result<Json> notify_chat(const Json& args, const NotifyChatDeps& deps);

// The command body after its arguments were read and the guard passed (for a dispatch that
// does both itself): clips, checks the title, shows. Answers null, "Missing title" or
// "Notification unavailable".
Result<Json> show_chat_notification(std::string_view title, std::string_view body,
                                    std::uint32_t ticket, const NotifyChatDeps& deps);

// The click on a chat notification: show_main_window, then "notification/<ticket>".
void on_chat_toast_activated(const NotifyChatDeps& deps, std::uint32_t ticket);

std::string notification_control_word(std::uint32_t ticket);

}  // namespace zanvo::push
