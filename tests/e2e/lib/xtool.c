/* Small X11 requests the end-to-end tests need and xdotool lacks.
 *   xtool close <window>        ask the window to close as a window manager would
 *                               (WM_PROTOCOLS / WM_DELETE_WINDOW)
 *   xtool owner <selection>     print the selection's owner window (0 when none)
 *   xtool state <window>        print "viewable", "unviewable" or "unmapped"
 *   xtool iconify <window>      minimise the window as a window manager does: WM_STATE
 *                               Iconic, then unmap it (no window manager runs here)
 *   xtool deiconify <window>    the reverse: WM_STATE Normal and map it again
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xtool close|owner|state|iconify|deiconify <arg>\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xtool: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    int rc = 0;
    if (strcmp(argv[1], "close") == 0) {
        Window w = (Window)strtoul(argv[2], NULL, 0);
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        ev.xclient.data.l[1] = CurrentTime;
        if (!XSendEvent(d, w, False, NoEventMask, &ev)) rc = 1;
        XSync(d, False);
    } else if (strcmp(argv[1], "owner") == 0) {
        Window owner = XGetSelectionOwner(d, XInternAtom(d, argv[2], False));
        printf("0x%lx\n", (unsigned long)owner);
    } else if (strcmp(argv[1], "state") == 0) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, (Window)strtoul(argv[2], NULL, 0), &a)) {
            rc = 1;
        } else {
            printf("%s\n", a.map_state == IsViewable ? "viewable" : a.map_state == IsUnviewable ? "unviewable" : "unmapped");
        }
    } else if (strcmp(argv[1], "iconify") == 0 || strcmp(argv[1], "deiconify") == 0) {
        Window w = (Window)strtoul(argv[2], NULL, 0);
        const int iconic = strcmp(argv[1], "iconify") == 0;
        Atom wm_state = XInternAtom(d, "WM_STATE", False);
        long state[2] = {iconic ? IconicState : NormalState, None};
        XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, (unsigned char*)state, 2);
        if (iconic)
            XUnmapWindow(d, w);
        else
            XMapWindow(d, w);
        XSync(d, False);
    } else {
        fprintf(stderr, "xtool: unknown request %s\n", argv[1]);
        rc = 2;
    }
    XCloseDisplay(d);
    return rc;
}
