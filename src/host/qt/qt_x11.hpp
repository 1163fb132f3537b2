#pragma once
// Window hints the toolkit does not set by itself on X11. Do nothing on other platforms.
class QWidget;

namespace zanvo::host::qt {

// Asks taskbars and pagers to leave the window out (_NET_WM_STATE_SKIP_TASKBAR and _PAGER).
// Call before the window is mapped: a window manager reads the state of a window as it maps it.
void keep_off_taskbar(QWidget& widget);

}  // namespace zanvo::host::qt
