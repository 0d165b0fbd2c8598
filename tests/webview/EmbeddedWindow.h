#pragma once

// The web view's embedded window as another X client sees it: found, measured and resized on a
// connection of the test's own, never on JUCE's. Kept apart from JUCE's headers, since Xlib's
// macros clash with JUCE's names.

#include <optional>

namespace vorla::webview
{
struct WindowSize
{
    int width = 0, height = 0;
};

/** The window that the web view's helper embedded below the given window (the editor's peer),
    or 0 while there is none. */
unsigned long findEmbeddedWindow (unsigned long peerWindow);

/** The window's size in device pixels; nothing if it cannot be read. */
std::optional<WindowSize> windowSize (unsigned long window);

/** Resizes the window as its owner does (the helper's GTK, when its scale changes), then waits,
    polling with the time limit given, until the helper has laid the window out at that size (GTK
    announces the opaque region of each new size in _NET_WM_OPAQUE_REGION). By then the server has
    sent every client that listens to the window all that the resize causes. False if the helper
    did not get there in time. */
bool resizeAsItsOwner (unsigned long window, WindowSize, int timeoutMs);
} // namespace vorla::webview
