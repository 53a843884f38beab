/* Sends WM_DELETE_WINDOW, as a window manager's close button does, to every top-level window of
 * the process with the given pid. Exits 0 when at least one window was told, 1 otherwise. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>

/* The tree is walked while the program creates and destroys windows of its own: a window that is gone
 * by the time it is asked about is simply not one to close. Xlib's own handler would end this tool. */
static int ignoreError(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int closeWindowsOf(
    Display* display, Window window, unsigned long pid, Atom pidAtom, Atom protocols, Atom deleteWindow)
{
    int told = 0;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (count == 1 && *(unsigned long*)data == pid) {
            XEvent event = { 0 };
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long)deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            told = 1;
        }
        XFree(data);
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i)
            told |= closeWindowsOf(display, children[i], pid, pidAtom, protocols, deleteWindow);
        if (children)
            XFree(children);
    }
    return told;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s pid\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display)
        return 1;
    XSetErrorHandler(ignoreError);
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    int told = closeWindowsOf(
        display, DefaultRootWindow(display), strtoul(argv[1], NULL, 10), pidAtom, protocols, deleteWindow);
    XFlush(display);
    XCloseDisplay(display);
    return told ? 0 : 1;
}
