#pragma once
// Global voice shortcuts: the page asks the shell to hold the microphone and deafen combinations
// and its push-to-talk key system-wide during a call; presses come back as control words.
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "host/hotkeys.hpp"

namespace zanvo::call_controls {

inline constexpr std::string_view kMicShortcut = "Ctrl+Shift+M";
inline constexpr std::string_view kDeafenShortcut = "Ctrl+Shift+D";
inline constexpr std::string_view kCannotReleaseShortcuts = "Cannot release shortcuts";

// Exactly "F1" to "F24": a capital F and 1 to 24 without a leading zero.
bool is_function_key(std::string_view text);

// The fixed shortcuts: a press sends word; a release sends nothing.
void on_control_shortcut(desktop::App& app, std::string_view word, host::ShortcutState state);
// The push-to-talk key: "talk" on press, "release" on release.
void on_push_to_talk_shortcut(desktop::App& app, host::ShortcutState state);

// Answers true when the push-to-talk key is now held by the shell.
Result<Json> voice_keys_command(desktop::App& app, const desktop::CommandCall& call);

// The hotkey service at start-up: it holds no shortcut until the page asks.
void add_global_shortcut_service(desktop::Builder& builder);

}  // namespace zanvo::call_controls
