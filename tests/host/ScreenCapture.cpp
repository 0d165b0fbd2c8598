/*
 * Reads pixels from, and prepares atoms on, the X server of $DISPLAY; each function opens and
 * closes its own connection, so the two share no state and can be called in any order.
 * readScreenArea clips the area to the screen, grabs the root window's image and splits each pixel
 * into red, green and blue by the image's masks. createWindowManagerAtoms interns a fixed list of
 * names with creation allowed, so each one exists afterwards.
 */
#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace vorla::host
{

bool readScreenArea (int x, int y, int width, int height,
                     const std::function<void (int px, int py, unsigned r, unsigned g, unsigned b)>& visit)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto screen = DefaultScreen (display);
    // The right and bottom edges come from the unclipped origin: x = -10, width = 50 gives right =
    // 40 and then x = 0, so 40 columns are read.
    const auto right  = std::min (x + width,  DisplayWidth (display, screen));
    const auto bottom = std::min (y + height, DisplayHeight (display, screen));
    x = std::max (x, 0);
    y = std::max (y, 0);

    bool ok = false;

    if (right > x && bottom > y)
    {
        // The root window shows what is on screen, embedded windows of other processes included.
        if (auto* image = XGetImage (display, RootWindow (display, screen), x, y,
                                     (unsigned) (right - x), (unsigned) (bottom - y), AllPlanes, ZPixmap))
        {
            // Without all three masks a pixel cannot be split, so visit is never called; the check
            // also keeps __builtin_ctzl below from seeing a zero mask.
            ok = image->red_mask != 0 && image->green_mask != 0 && image->blue_mask != 0;

            for (int row = 0; ok && row < image->height; ++row)
            {
                for (int column = 0; column < image->width; ++column)
                {
                    const auto pixel = XGetPixel (image, column, row);
                    // Shifting by the mask's trailing zeros moves each channel down to bit 0: mask
                    // 0xff0000 gives a shift of 16 and a value of 0 to 255.
                    visit (x + column, y + row,
                           (unsigned) ((pixel & image->red_mask)   >> __builtin_ctzl (image->red_mask)),
                           (unsigned) ((pixel & image->green_mask) >> __builtin_ctzl (image->green_mask)),
                           (unsigned) ((pixel & image->blue_mask)  >> __builtin_ctzl (image->blue_mask)));
                }
            }

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return ok;
}

bool createWindowManagerAtoms()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    // JUCE looks these up without creating them and passes what it finds to the server: on a
    // display where no window manager ever ran, that is atom 0, which the server rejects.
    const char* names[] = { "WM_STATE", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                            "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                            "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                            "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
                            "_MOTIF_WM_HINTS" };

    for (auto* name : names)
        XInternAtom (display, name, False);

    XSync (display, False);
    XCloseDisplay (display);
    return true;
}

} // namespace vorla::host
