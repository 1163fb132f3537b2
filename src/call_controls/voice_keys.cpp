/*
 * Registers the system-wide voice shortcuts for a call and turns their presses into control words.
 * voice_keys_command first drops all the held shortcuts and then registers the set the page now
 * wants, so each run replaces the previous one. The registered callbacks keep a reference to the
 * app and send their words through dispatch_control, which posts them to the main page.
 */
#include "call_controls/voice_keys.hpp"

#include "call_controls/call.hpp"
#include "call_controls/on_loop.hpp"

namespace zanvo::call_controls {

bool is_function_key(std::string_view t) {
    // The first digit must be 1 to 9, which already refuses "F0" and "F09". Two characters such as
    // "F7" are then complete; with three, "F24" gives 2 * 10 + 4 = 24 and passes, while "F25"
    // fails the range.
    if (t.size() < 2 || t.size() > 3 || t[0] != 'F' || t[1] < '1' || t[1] > '9') return false;
    if (t.size() == 2) return true;
    if (t[2] < '0' || t[2] > '9') return false;
    const int n = (t[1] - '0') * 10 + (t[2] - '0');
    return n >= 10 && n <= 24;
}

void on_control_shortcut(desktop::App& app, std::string_view word, host::ShortcutState state) {
    if (state == host::ShortcutState::Pressed) dispatch_control(app, word);
}

void on_push_to_talk_shortcut(desktop::App& app, host::ShortcutState state) {
    dispatch_control(app, state == host::ShortcutState::Pressed ? "talk" : "release");
}

Result<Json> voice_keys_command(desktop::App& app, const desktop::CommandCall& command) {
    const bool connected = command.args.boolean("connected");
    const std::optional<std::string> key = command.args.optional_text("key");
    // The whole release-and-register sequence is one loop job, where the hotkeys live.
    return on_loop(
        app.host().loop,
        [&app, connected, key]() -> Result<Json> {
            host::Hotkeys* keys = app.host().hotkeys;
            // Releasing comes first so that an old push-to-talk key does not survive a change of
            // key. With connected false, the release is the whole job.
            if (!keys || !keys->unregister_all()) return fail(std::string(kCannotReleaseShortcuts));
            if (!connected) return Json(false);
            // Either may be held by another program; the call goes on without it.
            (void)keys->register_shortcut(std::string(kMicShortcut), [&app](host::ShortcutState s) {
                on_control_shortcut(app, "mic", s);
            });
            (void)keys->register_shortcut(
                std::string(kDeafenShortcut),
                [&app](host::ShortcutState s) { on_control_shortcut(app, "deafen", s); });
            // False speaks only of the push-to-talk key: the microphone and deafen shortcuts
            // requested above stay registered.
            if (!key || !is_function_key(*key)) return Json(false);
            auto held = keys->register_shortcut(
                *key, [&app](host::ShortcutState s) { on_push_to_talk_shortcut(app, s); });
            return Json(held.ok());
        },
        std::string(kCannotReleaseShortcuts));
}

void add_global_shortcut_service(desktop::Builder& builder) {
    // The host's hotkey service needs no start; nothing is registered until voice_keys runs.
    builder.service("global shortcuts", [](desktop::App&) -> Status { return {}; });
}

}  // namespace zanvo::call_controls
