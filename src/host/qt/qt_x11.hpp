#pragma once
// Window hints the toolkit does not set by itself on X11. Do nothing on other platforms.
#include <optional>
#include <string>

class QWidget;

namespace zanvo::host::qt {

// Asks taskbars and pagers to leave the window out (_NET_WM_STATE_SKIP_TASKBAR and _PAGER).
// Call before the window is mapped: a window manager reads the state of a window as it maps it.
void keep_off_taskbar(QWidget& widget);

// Why the toolkit could not reach its display, or nothing when it can (or when it would not use
// X11, which it decides itself). The toolkit aborts the process on an unreachable display, so
// this is asked before the application object is made.
std::optional<std::string> unreachable_display();

}  // namespace zanvo::host::qt
