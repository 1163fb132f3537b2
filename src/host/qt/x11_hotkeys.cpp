#include "host/qt/x11_hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

// clang-format off
// Last: Xlib's macros would break the headers above, and its Status would rename zanvo::Status.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#undef Status
// clang-format on

namespace zanvo::host::x11 {

namespace {

// The modifiers a shortcut names; Caps Lock, Num Lock and the rest never count.
constexpr unsigned kShortcutModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct Combo {
    unsigned modifiers = 0;
    KeySym key = NoSymbol;
    bool operator==(const Combo&) const = default;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "F1" to "F35" in either case, no leading zero; 0 otherwise.
int function_key_number(std::string_view key) {
    if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f') || key[1] == '0')
        return 0;
    int n = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 35 ? n : 0;
}

Result<Combo> parse_shortcut(std::string_view text) {
    const auto invalid = [&] { return fail("invalid shortcut \"" + std::string(text) + "\""); };
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Combo combo;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        const unsigned bit = m == "ctrl" || m == "control" ? ControlMask
                             : m == "shift"                ? ShiftMask
                             : m == "alt"                  ? Mod1Mask
                             : m == "super" || m == "meta" ? Mod4Mask
                                                           : 0u;
        if (bit == 0 || (combo.modifiers & bit)) return invalid();
        combo.modifiers |= bit;
    }
    const std::string_view key = parts.back();
    if (key.empty()) return invalid();
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        // Letters by their unshifted symbol: Shift is a modifier of its own.
        combo.key = XStringToKeysym(lower(key).c_str());
    } else if (const int f = function_key_number(key)) {
        combo.key = XK_F1 + f - 1;
    } else {
        combo.key = XStringToKeysym(std::string(key).c_str());
    }
    if (combo.key == NoSymbol) return fail("unknown key in shortcut \"" + std::string(text) + "\"");
    return combo;
}

unsigned num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (num_lock == 0) return 0;
    unsigned mask = 0;
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
        XFreeModifiermap(map);
    }
    return mask;
}

// Xlib reports errors through one process-wide handler. While a request of ours may fail, ours
// is in place: it takes the errors of our connections and hands every other display's to the
// handler that was there before (the toolkit's). Installed only meanwhile, so that a handler
// someone sets later cannot swallow a refused grab.
std::vector<X11Hotkeys::Impl*>& open_connections() {
    static std::vector<X11Hotkeys::Impl*> all;
    return all;
}
XErrorHandler previous_handler = nullptr;
int trap_depth = 0;
int on_x_error(Display* display, XErrorEvent* event);

class ErrorTrap {
  public:
    ErrorTrap() {
        if (trap_depth++ == 0) previous_handler = XSetErrorHandler(on_x_error);
    }
    ~ErrorTrap() {
        if (--trap_depth == 0) XSetErrorHandler(previous_handler);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
};

}  // namespace

struct X11Hotkeys::Impl {
    struct Registration {
        std::string text;
        Combo combo;
        KeyCode code = 0;  // 0: the key is not on the keyboard since a remapping
        ShortcutHandler handler;
        bool down = false;
    };

    Display* display = nullptr;
    ::Window root = 0;
    unsigned num_lock = 0;
    bool detectable_repeat = false;
    int error = 0;  // first X error since the last check
    std::vector<Registration> registrations;

    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> v = {0, LockMask};
        if (num_lock) {
            v.push_back(num_lock);
            v.push_back(num_lock | LockMask);
        }
        return v;
    }

    // All variants or none: BadAccess for any of them means another client holds the key.
    bool grab_key(KeyCode code, unsigned modifiers) {
        ErrorTrap trap;
        error = 0;
        // The keyboard freezes on a press until on_press gives it back: keys typed meanwhile
        // wait in the server for the focused program instead of coming to us.
        for (unsigned v : lock_variants())
            XGrabKey(display, code, modifiers | v, root, False, GrabModeAsync, GrabModeSync);
        XSync(display, False);
        if (error == 0) return true;
        ungrab_key(code, modifiers);
        return false;
    }

    void ungrab_key(KeyCode code, unsigned modifiers) {
        ErrorTrap trap;
        for (unsigned v : lock_variants()) XUngrabKey(display, code, modifiers | v, root);
        XSync(display, False);
        error = 0;
    }

    static void call(ShortcutHandler handler, ShortcutState state) {
        // A copy: the handler may change the registrations.
        if (handler) handler(state);
    }

    void on_press(const XKeyEvent& key) {
        // The press made the server hand us the whole keyboard until this key is up; give it
        // back (and thaw it) so the focused program keeps getting its other keys. The release is
        // polled.
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
        // A held key let go before this press is released first, not at the next poll.
        release_keys_up();
        const unsigned modifiers = key.state & kShortcutModifiers;
        for (auto& r : registrations) {
            if (r.code != key.keycode || r.combo.modifiers != modifiers) continue;
            if (r.down) return;  // auto-repeat
            r.down = true;
            return call(r.handler, ShortcutState::Pressed);
        }
    }

    void on_release(const XKeyEvent& key) {
        if (!detectable_repeat && XEventsQueued(display, QueuedAfterReading) > 0) {
            // Without detectable auto-repeat a repeat is a release and a press with one time stamp.
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.keycode == key.keycode &&
                next.xkey.time == key.time)
                return;
        }
        release_code(key.keycode);
    }

    // Releases every held shortcut whose key the keyboard reports up.
    void release_keys_up() {
        if (std::none_of(registrations.begin(), registrations.end(),
                         [](const auto& r) { return r.down; }))
            return;
        char keys[32] = {};
        XQueryKeymap(display, keys);
        std::vector<unsigned> up;
        for (const auto& r : registrations)
            if (r.down && !(keys[r.code / 8] & (1 << (r.code % 8)))) up.push_back(r.code);
        for (unsigned code : up) release_code(code);
    }

    void release_code(unsigned code) {
        for (auto& r : registrations) {
            if (r.code != code || !r.down) continue;
            r.down = false;
            return call(r.handler, ShortcutState::Released);
        }
    }

    void on_mapping(XMappingEvent& event) {
        if (event.request == MappingPointer) return;
        XRefreshKeyboardMapping(&event);
        const unsigned new_lock = num_lock_mask(display);
        std::vector<KeyCode> codes;
        for (const auto& r : registrations) codes.push_back(XKeysymToKeycode(display, r.combo.key));
        const auto moved = [&](std::size_t i) {
            return codes[i] != registrations[i].code || new_lock != num_lock;
        };
        // Old grabs go with the old lock variants, new ones come with the new.
        for (std::size_t i = 0; i < registrations.size(); ++i)
            if (moved(i) && registrations[i].code)
                ungrab_key(registrations[i].code, registrations[i].combo.modifiers);
        std::vector<bool> regrab;
        for (std::size_t i = 0; i < registrations.size(); ++i) regrab.push_back(moved(i));
        num_lock = new_lock;
        for (std::size_t i = 0; i < registrations.size(); ++i) {
            if (!regrab[i]) continue;
            auto& r = registrations[i];
            r.code = codes[i] && grab_key(codes[i], r.combo.modifiers) ? codes[i] : 0;
            r.down = false;
        }
    }
};

namespace {

int on_x_error(Display* display, XErrorEvent* event) {
    for (auto* c : open_connections())
        if (c->display == display) {
            if (c->error == 0) c->error = event->error_code;
            return 0;
        }
    return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

Result<std::unique_ptr<X11Hotkeys>> X11Hotkeys::open(const char* display_name) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display_name);
    if (!impl->display) return fail("cannot connect to the X display");
    impl->root = DefaultRootWindow(impl->display);
    int supported = False;
    impl->detectable_repeat =
        XkbSetDetectableAutoRepeat(impl->display, True, &supported) && supported;
    impl->num_lock = num_lock_mask(impl->display);
    open_connections().push_back(impl.get());
    return std::unique_ptr<X11Hotkeys>(new X11Hotkeys(std::move(impl)));
}

X11Hotkeys::X11Hotkeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Hotkeys::~X11Hotkeys() {
    ungrab_all();
    auto& all = open_connections();
    all.erase(std::remove(all.begin(), all.end(), impl_.get()), all.end());
    XCloseDisplay(impl_->display);
}

int X11Hotkeys::fd() const { return ConnectionNumber(impl_->display); }

Status X11Hotkeys::grab(const std::string& shortcut, ShortcutHandler handler) {
    auto combo = parse_shortcut(shortcut);
    if (!combo) return fail(combo.error());
    for (const auto& r : impl_->registrations)
        if (r.combo == *combo) return fail("shortcut \"" + shortcut + "\" is registered already");
    const KeyCode code = XKeysymToKeycode(impl_->display, combo->key);
    if (code == 0) return fail("the keyboard has no key for \"" + shortcut + "\"");
    if (!impl_->grab_key(code, combo->modifiers))
        return fail("another program holds \"" + shortcut + "\"");
    impl_->registrations.push_back({shortcut, *combo, code, std::move(handler), false});
    return {};
}

Status X11Hotkeys::ungrab(const std::string& shortcut) {
    auto combo = parse_shortcut(shortcut);
    if (!combo) return fail(combo.error());
    auto& regs = impl_->registrations;
    auto it =
        std::find_if(regs.begin(), regs.end(), [&](const auto& r) { return r.combo == *combo; });
    if (it == regs.end()) return fail("shortcut \"" + shortcut + "\" is not registered");
    if (it->code) impl_->ungrab_key(it->code, it->combo.modifiers);
    regs.erase(it);
    return {};
}

void X11Hotkeys::ungrab_all() {
    for (const auto& r : impl_->registrations)
        if (r.code) impl_->ungrab_key(r.code, r.combo.modifiers);
    impl_->registrations.clear();
}

void X11Hotkeys::dispatch() {
    Display* d = impl_->display;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        switch (event.type) {
            case KeyPress:
                impl_->on_press(event.xkey);
                break;
            case KeyRelease:
                impl_->on_release(event.xkey);
                break;
            case MappingNotify:
                impl_->on_mapping(event.xmapping);
                break;
            default:
                break;
        }
    }
}

bool X11Hotkeys::holding() const {
    return std::any_of(impl_->registrations.begin(), impl_->registrations.end(),
                       [](const auto& r) { return r.down; });
}

void X11Hotkeys::poll() { impl_->release_keys_up(); }

}  // namespace zanvo::host::x11
