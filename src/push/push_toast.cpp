/*
 * Shows a push event as a system notification and, on a click, leaves the event on disk and starts
 * the application. The click is judged anew, with the consent loaded at that moment. Clock,
 * program path and spawning come from PushToastDeps, and an empty function there falls back to the
 * system's own.
 */
#include "push/push_toast.hpp"

#include "host/process.hpp"
#include "push/records.hpp"
#include "push/storage.hpp"
#include "push_stream/push_event.hpp"

namespace zanvo::push {

std::optional<std::filesystem::path> running_executable_path() {
    auto exe = host::SystemProcesses().current_exe();
    if (!exe) return std::nullopt;
    return *exe;
}

// True means only that the process was started, not that it went on to work.
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    host::ProcessSpec spec;
    spec.program = program.string();
    spec.args = args;
    spec.in = host::Stdio::Null;
    spec.out = host::Stdio::Inherit;
    spec.err = host::Stdio::Inherit;
    // Dropping the child leaves it running; it is reaped in the background.
    return host::SystemProcesses().spawn(spec).ok();
}

PushToastDeps system_push_toast_deps(host::Notifications* notifications) {
    return PushToastDeps{notifications, unix_time_seconds, running_executable_path, spawn_detached};
}

std::string_view push_toast_line(const Json& event) {
    // A missing or unknown kind falls through to the line for a personal message, so a
    // notification always has text.
    auto kind = json_string(event, "kind");
    if (kind == "channel_message") return "Новое сообщение в канале";
    if (kind == "incoming_call") return "Входящий звонок";
    return "Новое личное сообщение";
}

bool show_push_toast(const std::filesystem::path& dir, const Json& event, const PushToastDeps& deps) {
    if (!deps.notifications) return false;
    host::Toast toast{std::string(kPushAppId), std::string(kPushToastTitle),
                      std::string(push_toast_line(event))};
    host::ToastCallbacks callbacks;
    // Captured by value, because the click can come long after this function has returned.
    callbacks.on_activated = [dir, event, deps] { on_push_toast_activated(dir, event, deps); };
    return deps.notifications->show(toast, std::move(callbacks)).ok();
}

void on_push_toast_activated(const std::filesystem::path& dir, const Json& event,
                             const PushToastDeps& deps) {
    try {
        open_clicked_push(dir, event, deps);
    } catch (...) {
        // A click has nobody to report to.
    }
}

void open_clicked_push(const std::filesystem::path& dir, const Json& event, const PushToastDeps& deps) {
    auto consent = load_consent(dir);
    // Consent withdrawn while the notification was on screen makes the click do nothing.
    if (!consent || !consent->enabled) return;
    // The event is validated against the time of the click, not the time it was shown.
    const std::uint64_t now = deps.now ? deps.now() : unix_time_seconds();
    if (!validate_push_event(event, consent->account.value_or(""), consent->installation, now))
        return;
    // Looked up before the event is written, so no event is left waiting when there is no program
    // to start.
    auto app = deps.app_path ? deps.app_path() : running_executable_path();
    if (!app) return;
    // Written before the spawn, so the started application can find it; if writing fails, nothing
    // is started.
    if (!write_open_event(dir, event)) return;
    const std::vector<std::string> args{std::string(kNotificationSwitch)};
    if (deps.spawn)
        deps.spawn(*app, args);
    else
        spawn_detached(*app, args);
}

}  // namespace zanvo::push
