#pragma once
// The receiver's notification for a push event, and what a click on it does: the event goes
// to "open.json" in the push folder and the application is started with "--notification".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/notifications.hpp"
#include "support/json.hpp"

namespace zanvo::push {

// Equals the configured identifier; fixed here so the receiver needs no configuration.
inline constexpr std::string_view kPushAppId = "com.zanvo.chat.preview.quelt";
inline constexpr std::string_view kPushToastTitle = "Zanvo Chat";
inline constexpr std::string_view kNotificationSwitch = "--notification";

struct PushToastDeps {
    host::Notifications* notifications = nullptr;  // must outlive every toast it shows
    std::function<std::uint64_t()> now;            // whole Unix seconds
    std::function<std::optional<std::filesystem::path>()> app_path;  // the running executable
    // Starts program with args, standard input discarded, without waiting for it.
    std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> spawn;
};

// The running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> running_executable_path();
// Starts program with args, standard input from /dev/null, and does not wait for it.
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// now = unix_time_seconds, app_path = running_executable_path, spawn = spawn_detached.
PushToastDeps system_push_toast_deps(host::Notifications* notifications);

// The one line under the title, by the event's "kind".
std::string_view push_toast_line(const Json& event);

// Shows the notification for event; true when the system showed it. The click is handled by
// on_push_toast_activated on the notification thread.
bool show_push_toast(const std::filesystem::path& dir, const Json& event, const PushToastDeps& deps);

// The click: open_clicked_push, every failure silent.
void on_push_toast_activated(const std::filesystem::path& dir, const Json& event,
                             const PushToastDeps& deps);

// Only while the stored consent is enabled and the event is still valid for its account and
// installation: writes "open.json" atomically and starts the application with "--notification".
void open_clicked_push(const std::filesystem::path& dir, const Json& event, const PushToastDeps& deps);

}  // namespace zanvo::push
