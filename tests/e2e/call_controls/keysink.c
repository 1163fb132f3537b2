/* Another program on the test display, for the call controls' end-to-end tests.
 *   keysink map-function-keys
 *       gives F13 to F24 free key codes, as a keyboard with those keys has (Xvfb's has none)
 *   keysink window [X Y W H] [--grab ctrl+shift+m]...
 *       a window titled "keysink" that takes the keyboard focus and prints one line per event:
 *       "ready", "press <keysym>", "release <keysym>", "button <x> <y>" (root coordinates);
 *       each --grab holds that combination system-wide first ("grabbed" or "grab-failed")
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* An X client with two modes: one puts missing function keys on unused key codes and exits, the
   other takes optional key grabs, opens a window and reports its input on standard output until it
   is killed. In window mode the error handler must be installed before the grabs, because it
   leaves the error code in a shared variable that each grab clears and then reads. Grabs come
   before the window, so their results are printed ahead of "ready". */
static int grab_error;
static int on_error(Display* d, XErrorEvent* e) {
    (void)d;
    grab_error = e->error_code;
    return 0;
}

static int map_function_keys(Display* d) {
    int min, max, per;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, (KeyCode)min, max - min + 1, &per);
    int next = 0;
    for (int f = 13; f <= 24; ++f) {
        /* The function keysyms are consecutive: f = 13 gives XK_F1 + 12, which is XK_F13. */
        KeySym sym = XK_F1 + f - 1;
        if (XKeysymToKeycode(d, sym)) continue;
        while (min + next <= max) {
            int empty = 1;
            for (int i = 0; i < per; ++i)
                if (map[next * per + i] != NoSymbol) empty = 0;
            if (empty) break;
            ++next;
        }
        if (min + next > max) {
            fprintf(stderr, "keysink: no free key code for F%d\n", f);
            return 1;
        }
        XChangeKeyboardMapping(d, min + next, 1, &sym, 1);
        /* The local copy is marked as used because next stays on this code; otherwise the
           following key would be given the same one. */
        map[next * per] = sym;
        printf("F%d %d\n", f, min + next);
    }
    XFree(map);
    XSync(d, False);
    return 0;
}

static void grab(Display* d, const char* spec) {
    unsigned mods = 0;
    char buf[128];
    snprintf(buf, sizeof buf, "%s", spec);
    char* key = buf;
    for (char* plus; (plus = strchr(key, '+'));) {
        *plus = '\0';
        if (!strcasecmp(key, "ctrl")) mods |= ControlMask;
        if (!strcasecmp(key, "shift")) mods |= ShiftMask;
        if (!strcasecmp(key, "alt")) mods |= Mod1Mask;
        key = plus + 1;
    }
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
    grab_error = 0;
    XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    /* A refused grab arrives later as an error event. The sync waits until the server has handled
       the request, so grab_error is settled before it is read. */
    XSync(d, False);
    printf("%s %s\n", grab_error || !code ? "grab-failed" : "grabbed", spec);
}

int main(int argc, char** argv) {
    /* Line buffering lets a reader behind a pipe see each event as it happens. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "keysink: cannot open display\n");
        return 1;
    }
    if (argc >= 2 && !strcmp(argv[1], "map-function-keys")) return map_function_keys(d);
    if (argc < 2 || strcmp(argv[1], "window")) {
        fprintf(stderr, "usage: keysink map-function-keys | window [X Y W H] [--grab combo]...\n");
        return 2;
    }
    XSetErrorHandler(on_error);
    int x = 0, y = 0, w = 400, h = 300, i = 2;
    /* The dash test matters: "window --grab a --grab b" also makes argc 6 but carries no geometry. */
    if (argc >= 6 && argv[2][0] != '-') {
        x = atoi(argv[2]);
        y = atoi(argv[3]);
        w = atoi(argv[4]);
        h = atoi(argv[5]);
        i = 6;
    }
    for (; i + 1 < argc; i += 2)
        if (!strcmp(argv[i], "--grab")) grab(d, argv[i + 1]);

    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, 0, 0xffffff);
    XStoreName(d, win, "keysink");
    XSizeHints hints = {0};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(d, win, &hints);
    XSelectInput(d, win, KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask);
    XMapWindow(d, win);
    /* X refuses the focus to a window that is not viewable, so wait for the map event first. */
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    printf("ready 0x%lx\n", (unsigned long)win);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress || e.type == KeyRelease) {
            /* Index 0 is the unshifted symbol, so Shift+M reports "m". */
            KeySym sym = XLookupKeysym(&e.xkey, 0);
            const char* name = XKeysymToString(sym);
            printf("%s %s\n", e.type == KeyPress ? "press" : "release", name ? name : "?");
        } else if (e.type == ButtonPress) {
            printf("button %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
        }
    }
}
