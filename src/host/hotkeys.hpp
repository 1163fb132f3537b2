#pragma once
// System-wide keyboard shortcuts that fire while any other program has the keyboard focus, with
// one press and one release per physical key stroke (a held key's auto-repeat is swallowed).
// Loop thread only: registration and the handlers both run there.
#include <functional>
#include <string>

#include "support/result.hpp"

namespace zanvo::host {

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(ShortcutState)>;

class Hotkeys {
  public:
    virtual ~Hotkeys() = default;
    // shortcut: modifiers and one key joined by "+", e.g. "Ctrl+Shift+M" or "F13"; modifiers are
    // Ctrl (Control), Shift, Alt and Super (Meta), in any letter case. Fails when the text names
    // no key, the keyboard has no such key, another program holds the combination, this one is
    // registered already, or the session offers no global shortcuts.
    virtual Status register_shortcut(const std::string& shortcut, ShortcutHandler handler) = 0;
    // Fails when the shortcut is not registered here.
    virtual Status unregister(const std::string& shortcut) = 0;
    // Releases every shortcut registered here.
    virtual Status unregister_all() = 0;
};

}  // namespace zanvo::host
