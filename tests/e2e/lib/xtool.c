/* Small X11 requests the end-to-end tests need and xdotool lacks.
 *   xtool close <window>        ask the window to close as a window manager would
 *                               (WM_PROTOCOLS / WM_DELETE_WINDOW)
 *   xtool owner <selection>     print the selection's owner window (0 when none)
 *   xtool state <window>        print "viewable", "unviewable" or "unmapped"
 *   xtool iconify <window>      minimise the window as a window manager does: WM_STATE
 *                               Iconic, then unmap it (no window manager runs here)
 *   xtool deiconify <window>    the reverse: WM_STATE Normal and map it again
 *   xtool tint <window> RRGGBB  how many of the window's pixels are within 40 of that colour
 *                               in each channel (the tray icon's call and unread badges)
 *   xtool fullscreen-wm         stand in for a window manager's full-screen handling until
 *                               killed: prints "ready", then answers _NET_WM_STATE requests for
 *                               _NET_WM_STATE_FULLSCREEN by setting the state and covering the
 *                               screen, and by restoring the window's geometry on leaving
 */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int has_atom(Display* d, Window w, Atom property, Atom wanted) {
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    int found = 0;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &rest, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < count; ++i) found |= ((Atom*)data)[i] == wanted;
        XFree(data);
    }
    return found;
}

static int fullscreen_wm(Display* d) {
    Window root = DefaultRootWindow(d);
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    struct {
        Window w;
        int x, y;
        unsigned width, height;
    } saved[32];
    int n = 0;
    /* Clients send these requests to the root window for the window manager, with masks that
     * also reach anyone watching the root's structure or substructure. */
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != ClientMessage || ev.xclient.message_type != state) continue;
        if ((Atom)ev.xclient.data.l[1] != full && (Atom)ev.xclient.data.l[2] != full) continue;
        Window w = ev.xclient.window;
        const long action = ev.xclient.data.l[0]; /* 0 remove, 1 add, 2 toggle */
        const int on = has_atom(d, w, state, full);
        const int want = action == 2 ? !on : action == 1;
        if (want == on) continue;
        int at = 0;
        while (at < n && saved[at].w != w) ++at;
        if (want) {
            Window r;
            int x, y;
            unsigned width, height, border, depth;
            if (!XGetGeometry(d, w, &r, &x, &y, &width, &height, &border, &depth)) continue;
            if (at == n && n < 32) ++n;
            if (at < n) {
                saved[at].w = w;
                saved[at].x = x;
                saved[at].y = y;
                saved[at].width = width;
                saved[at].height = height;
            }
            XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, (unsigned char*)&full, 1);
            XMoveResizeWindow(d, w, 0, 0, (unsigned)DisplayWidth(d, DefaultScreen(d)),
                              (unsigned)DisplayHeight(d, DefaultScreen(d)));
        } else {
            XDeleteProperty(d, w, state);
            if (at < n) XMoveResizeWindow(d, w, saved[at].x, saved[at].y, saved[at].width, saved[at].height);
        }
        XFlush(d);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "fullscreen-wm") == 0) {
        Display* d = XOpenDisplay(NULL);
        if (!d) {
            fprintf(stderr, "xtool: cannot open display\n");
            return 1;
        }
        XSetErrorHandler(ignore_errors);
        return fullscreen_wm(d);
    }
    if (argc == 4 && strcmp(argv[1], "tint") == 0) {
        Display* d = XOpenDisplay(NULL);
        if (!d) return 1;
        XSetErrorHandler(ignore_errors);
        Window w = (Window)strtoul(argv[2], NULL, 0);
        const unsigned long want = strtoul(argv[3], NULL, 16);
        const int wr = (int)(want >> 16) & 255, wg = (int)(want >> 8) & 255, wb = (int)want & 255;
        XWindowAttributes a;
        XImage* img = XGetWindowAttributes(d, w, &a) ? XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap) : NULL;
        if (!img) {
            XCloseDisplay(d);
            return 1;
        }
        long near = 0;
        for (int y = 0; y < img->height; y++) {
            for (int x = 0; x < img->width; x++) {
                const unsigned long p = XGetPixel(img, x, y);
                const int r = (int)((p & img->red_mask) >> 16), g = (int)((p & img->green_mask) >> 8), b = (int)(p & img->blue_mask);
                if (abs(r - wr) <= 40 && abs(g - wg) <= 40 && abs(b - wb) <= 40) near++;
            }
        }
        printf("%ld %d\n", near, img->width * img->height);
        XDestroyImage(img);
        XCloseDisplay(d);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: xtool close|owner|state|iconify|deiconify <arg> | xtool fullscreen-wm\n");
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
