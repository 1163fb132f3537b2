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
    // Used by the click. With post_to_loop set, the click's work is posted there; otherwise
    // show_main_window and dispatch_control are called on the notification thread.
    std::function<void()> show_main_window;
    std::function<void(const std::string& word)> dispatch_control;
    std::function<void(std::function<void()>)> post_to_loop;
};

// The command body once the dispatch has read the arguments and passed the guard: clips,
// checks the title and hands the notification to the service without waiting for it.
// `answer` gets null, "Missing title" (at once) or "Notification unavailable" (when the service
// refuses or does not answer in time), on whichever thread the outcome is known.
void show_chat_notification(std::string_view title, std::string_view body, std::uint32_t ticket,
                            const NotifyChatDeps& deps, std::function<void(Result<Json>)> answer);

// The click on a chat notification: show_main_window, then "notification/<ticket>".
void on_chat_toast_activated(const NotifyChatDeps& deps, std::uint32_t ticket);

std::string notification_control_word(std::uint32_t ticket);

}  // namespace zanvo::push
