/* What a user does to a window through the window manager and the mouse, for
   tests/host/ardour-gui.sh, which compiles it with cc (xdotool sends no WM_DELETE_WINDOW, and its
   double-click is two clicks sent apart):

     x11-user-actions close WINDOW_ID     asks the top-level window that holds the window given
                                          to close, as a window manager's close button does (the
                                          ICCCM WM_DELETE_WINDOW message, which the client answers
                                          as it sees fit: Ardour hides its plug-in window and keeps
                                          the plug-in's view)
     x11-user-actions double-click X Y    moves the pointer to X, Y of the screen and clicks the
                                          first button twice

   The double-click's four button events go to the X server together, in one write: the server
   stamps them within the same moment, and the client sees a double-click however loaded the
   machine is. Two clicks sent apart (xdotool's click --repeat) are two single clicks to GTK
   when the system suspends the sender between them for longer than GTK's double-click time.

   WINDOW_ID is decimal or 0x... hex, as xdotool and xwininfo print it.
*/
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The window's ancestor that is a child of the root (the window itself if it is one), or 0. */
static Window topLevelOf (Display* display, Window window)
{
    for (;;)
    {
        Window root = 0, parent = 0, *children = NULL;
        unsigned int count = 0;

        if (! XQueryTree (display, window, &root, &parent, &children, &count))
            return 0;

        if (children != NULL)
            XFree (children);

        if (parent == root || parent == 0)
            return window;

        window = parent;
    }
}

static int closeWindow (Display* display, Window window)
{
    window = topLevelOf (display, window);

    if (window == 0)
        return 0;

    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type         = ClientMessage;
    event.xclient.window       = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format       = 32;
    event.xclient.data.l[0]    = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1]    = CurrentTime;

    return XSendEvent (display, window, False, NoEventMask, &event) != 0;
}

static int doubleClick (Display* display, int x, int y)
{
    int ignore;

    if (! XTestQueryExtension (display, &ignore, &ignore, &ignore, &ignore))
        return 0;

    XTestFakeMotionEvent (display, -1, x, y, CurrentTime);

    for (int i = 0; i < 2; ++i)
    {
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
    }

    return 1;
}

int main (int argc, char** argv)
{
    const int closing = argc == 3 && strcmp (argv[1], "close") == 0;
    const int clicking = argc == 4 && strcmp (argv[1], "double-click") == 0;

    if (! closing && ! clicking)
    {
        fprintf (stderr, "usage: x11-user-actions close WINDOW_ID | double-click X Y\n");
        return 2;
    }

    Display* display = XOpenDisplay (NULL);

    if (display == NULL)
    {
        fprintf (stderr, "x11-user-actions: cannot open the display\n");
        return 1;
    }

    const int done = closing ? closeWindow (display, (Window) strtoul (argv[2], NULL, 0))
                             : doubleClick (display, atoi (argv[2]), atoi (argv[3]));
    XSync (display, False);
    XCloseDisplay (display);

    if (! done)
        fprintf (stderr, "x11-user-actions: %s failed\n", argv[1]);

    return done ? 0 : 1;
}
