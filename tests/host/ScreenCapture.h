#pragma once

#include <functional>

// Reads pixels straight from the X server of $DISPLAY. Kept apart from JUCE's headers,
// since Xlib's macros clash with JUCE's names.
namespace vorla::host
{

/** Calls visit with the screen position and the red, green and blue of every pixel of the
    screen area (clipped to the screen); returns false if the display or the area cannot be read. */
bool readScreenArea (int x, int y, int width, int height,
                     const std::function<void (int px, int py, unsigned r, unsigned g, unsigned b)>& visit);

/** Creates the atoms that a desktop's window manager would have created on the X server
    of $DISPLAY (a fresh Xvfb has none of them), so that a program there sees what it sees
    on a user's desktop. Returns false if there is no display. */
bool createWindowManagerAtoms();

} // namespace vorla::host
