#pragma once
// Global shortcuts on X11 through a private Xlib connection: XGrabKey on the root window (with
// the Caps Lock and Num Lock variants, so a lit lock key changes nothing), one press and one
// release per key stroke whatever the auto-repeat does.
//
// While a grabbed key is held the server would keep the whole keyboard for us, and the game
// beneath would lose every other key (walking while talking). So a press gives the keyboard
// back at once and the release is found by reading the key state (poll) until the key is up.
// Until then the keyboard is frozen, not ours: what is typed meanwhile (also during a held
// key's auto-repeat presses) goes to the focused program once the press is handled, so the
// owning thread must do nothing else that could keep it waiting.
//
// Free of the GUI toolkit and of X headers, so its tests drive it on a bare X display. Not
// thread-safe: one thread owns it.
#include <memory>
#include <string>
#include <string_view>

#include "host/hotkeys.hpp"
#include "support/result.hpp"

namespace zanvo::host::x11 {

class X11Hotkeys {
  public:
    // Connects to display_name (nullptr: $DISPLAY).
    static Result<std::unique_ptr<X11Hotkeys>> open(const char* display_name = nullptr);
    ~X11Hotkeys();
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // The connection's socket: readable means dispatch() has work.
    int fd() const;

    Status grab(const std::string& shortcut, ShortcutHandler handler);
    Status ungrab(const std::string& shortcut);
    void ungrab_all();

    // Handles every event that has arrived (also those Xlib read ahead during other requests).
    void dispatch();
    // True while a registered key is down: call poll() every few milliseconds until false.
    bool holding() const;
    // Reads the keyboard state and reports the release of held keys that went up.
    void poll();

    struct Impl;

  private:
    explicit X11Hotkeys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zanvo::host::x11
