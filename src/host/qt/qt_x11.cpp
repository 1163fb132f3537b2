#include "host/qt/qt_x11.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <vector>

// After the toolkit's headers: Xlib's macros would break them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zanvo::host::qt {

void keep_off_taskbar(QWidget& widget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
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
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XFlush(display);
}

}  // namespace zanvo::host::qt
