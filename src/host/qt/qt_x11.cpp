/*
 * Talks to the X server for two purposes: adding skip states to a window's property over the
 * toolkit's own connection, and testing whether a display answers before the application object
 * exists. The first returns silently when there is no application object or it does not run on
 * X11. The second opens a connection of its own and closes it at once, so the two share no state.
 */
#include "host/qt/qt_x11.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <vector>

// After the toolkit's headers: Xlib's macros would break them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zanvo::host::qt {

void keep_off_taskbar(QWidget& widget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    // winId() creates the native window if the widget has none yet, so the property has a window
    // to sit on before the first show.
    const auto window = static_cast<::Window>(widget.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom wanted[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                           XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};

    // Keep what is there: the toolkit adds its own states to this list when it maps the window.
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) {
            const auto* list = reinterpret_cast<const Atom*>(data);
            atoms.assign(list, list + count);
        }
        XFree(data);
    }
    for (Atom a : wanted)
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    // To Xlib, format 32 means an array of C longs, 8 bytes each on 64-bit Linux, which is why
    // Atom values are read and written without conversion.
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XFlush(display);
}

std::optional<std::string> unreachable_display() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    const std::string platform = env("QT_QPA_PLATFORM");
    const std::string display = env("DISPLAY");
    if (!platform.empty()) {
        // A platform chosen by the user: only X11 is tried here.
        if (platform.rfind("xcb", 0) != 0) return std::nullopt;
    } else if (!env("WAYLAND_DISPLAY").empty()) {
        return std::nullopt;
    } else if (display.empty()) {
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    // An empty name gets here only when the platform begins with xcb; nullptr then makes Xlib look
    // up the display itself.
    Display* connection = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!connection) return "cannot connect to the X display \"" + display + "\"";
    XCloseDisplay(connection);
    return std::nullopt;
}

}  // namespace zanvo::host::qt
