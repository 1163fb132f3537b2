// The X11 shortcut grabs of the Qt backend on a bare test display (run by x-session.sh): which
// shortcuts register, and what another X client can and cannot grab meanwhile.
#include "host/qt/x11_hotkeys.hpp"

#include <gtest/gtest.h>
#include <poll.h>

// clang-format off
// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
// clang-format on

namespace zanvo::host::x11 {
namespace {

// Another X client on the same display.
struct Other {
    Other() : display(XOpenDisplay(nullptr)) { XSetErrorHandler(on_error); }
    ~Other() {
        if (display) XCloseDisplay(display);
    }
    // True when this client could grab the key itself (every lock variant the engine uses is
    // then free; the plain one is enough to tell).
    bool grab(KeySym sym, unsigned modifiers) {
        return grab_code(XKeysymToKeycode(display, sym), modifiers);
    }
    bool grab_code(int code, unsigned modifiers) {
        error = 0;
        XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display, False);
        return error == 0;
    }
    void ungrab(KeySym sym, unsigned modifiers) {
        XUngrabKey(display, XKeysymToKeycode(display, sym), modifiers, DefaultRootWindow(display));
        XSync(display, False);
    }
    static int on_error(Display*, XErrorEvent* e) {
        error = e->error_code;
        return 0;
    }
    static inline int error = 0;
    Display* display;
};

std::unique_ptr<X11Hotkeys> open_keys() {
    auto keys = X11Hotkeys::open();
    EXPECT_TRUE(keys.ok()) << (keys.ok() ? "" : keys.error());
    return keys.ok() ? std::move(*keys) : nullptr;
}

TEST(X11Hotkeys, WhichShortcutsRegister) {
    auto keys = open_keys();
    ASSERT_TRUE(keys);
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Shift+M", nullptr},
        {"ctrl+SHIFT+m", "registered already"},
        {"Shift+Control+M", "registered already"},
        {"Alt+F4", nullptr},
        {"F12", nullptr},
        {"Super+space", nullptr},
        {"F13", "has no key"},  // this keyboard has none
        {"F36", "unknown key"},
        {"NoSuchKey", "unknown key"},
        {"Hyper+M", "invalid shortcut"},
        {"Ctrl+Ctrl+M", "invalid shortcut"},
        {"Ctrl+", "invalid shortcut"},
        {"", "invalid shortcut"},
    };
    for (const auto& [shortcut, error] : cases) {
        auto done = keys->grab(shortcut, {});
        if (!error) {
            EXPECT_TRUE(done.ok()) << shortcut << ": " << (done.ok() ? "" : done.error());
        } else {
            ASSERT_FALSE(done.ok()) << shortcut;
            EXPECT_NE(done.error().find(error), std::string::npos)
                << shortcut << ": " << done.error();
        }
    }
    EXPECT_TRUE(keys->ungrab("Alt+F4").ok());
    EXPECT_FALSE(keys->ungrab("Alt+F4").ok());
    EXPECT_FALSE(keys->holding());
}

TEST(X11Hotkeys, HeldByAnotherClientAndHandedBack) {
    Other other;
    ASSERT_TRUE(other.display);
    auto keys = open_keys();
    ASSERT_TRUE(keys);

    ASSERT_TRUE(other.grab(XK_d, ControlMask | ShiftMask));
    auto taken = keys->grab("Ctrl+Shift+D", {});
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().find("another program holds"), std::string::npos) << taken.error();
    // The failed attempt leaves none of its lock variants behind.
    other.ungrab(XK_d, ControlMask | ShiftMask);
    EXPECT_TRUE(other.grab(XK_d, ControlMask | ShiftMask | LockMask));
    other.ungrab(XK_d, ControlMask | ShiftMask | LockMask);

    ASSERT_TRUE(keys->grab("Ctrl+Shift+D", {}).ok());
    ASSERT_TRUE(keys->grab("F2", {}).ok());
    EXPECT_FALSE(other.grab(XK_d, ControlMask | ShiftMask));
    EXPECT_FALSE(other.grab(XK_d, ControlMask | ShiftMask | LockMask));
    EXPECT_FALSE(other.grab(XK_F2, 0));

    keys->ungrab_all();
    EXPECT_TRUE(other.grab(XK_d, ControlMask | ShiftMask));
    EXPECT_TRUE(other.grab(XK_F2, LockMask));
}

TEST(X11Hotkeys, FollowsTheKeyWhenTheKeyboardIsRemapped) {
    Other other;
    auto keys = open_keys();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->grab("F3", {}).ok());
    const KeyCode old_code = XKeysymToKeycode(other.display, XK_F3);

    // F3 moves to a key code that had no symbol.
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(other.display, &min, &max);
    KeySym* map =
        XGetKeyboardMapping(other.display, static_cast<KeyCode>(min), max - min + 1, &per);
    int free_code = 0;
    for (int c = max; c >= min && !free_code; --c) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(c - min) * per + i] == NoSymbol;
        if (empty) free_code = c;
    }
    XFree(map);
    ASSERT_NE(free_code, 0);
    KeySym none = NoSymbol, f3 = XK_F3;
    XChangeKeyboardMapping(other.display, old_code, 1, &none, 1);
    XChangeKeyboardMapping(other.display, free_code, 1, &f3, 1);
    XSync(other.display, False);

    // The engine learns of it as it handles its events.
    bool moved = false;
    for (int i = 0; i < 40 && !moved; ++i) {
        pollfd readable{keys->fd(), POLLIN, 0};
        ::poll(&readable, 1, 50);
        keys->dispatch();
        moved = !other.grab_code(free_code, 0);
        if (!moved) XUngrabKey(other.display, free_code, 0, DefaultRootWindow(other.display));
    }
    EXPECT_TRUE(moved) << "the engine holds F3 on its new key code";
    EXPECT_TRUE(other.grab_code(old_code, 0)) << "the old key code is free again";
}

TEST(X11Hotkeys, NoDisplayIsAFailure) {
    auto keys = X11Hotkeys::open(":987654");
    EXPECT_FALSE(keys.ok());
}

}  // namespace
}  // namespace zanvo::host::x11
