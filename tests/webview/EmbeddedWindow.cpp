/*
 * Each call opens its own Xlib connection, which the unique_ptr deleter closes, and ignores X
 * errors while it runs, so a vanished window gives a failed result rather than ending the program.
 * The embedded window is found two levels down the peer's window tree. Its size is read from its
 * attributes. A resize is confirmed by polling the window's opaque-region property until it
 * reports the new size.
 */
#include "EmbeddedWindow.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vorla::webview
{
namespace
{
using Connection = std::unique_ptr<Display, decltype (&XCloseDisplay)>;

Connection connect()
{
    return { XOpenDisplay (nullptr), &XCloseDisplay };
}

// The helper's window may go at any moment: an error on it is a failed call here, not the end
// of the program. The handler is the process's, so it is set only while these calls run.
struct ScopedErrorsIgnored
{
    // The handler returns 0, so Xlib treats each error as handled; the constructor keeps the
    // previous handler for the destructor to put back.
    ScopedErrorsIgnored()   : previous (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; })) {}
    ~ScopedErrorsIgnored()  { XSetErrorHandler (previous); }

    XErrorHandler previous;
};

std::vector<::Window> childrenOf (Display* display, ::Window window)
{
    std::vector<::Window> result;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;

    // On failure or with no children the result stays empty; the array is copied before XFree
    // releases it.
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}
} // namespace

unsigned long findEmbeddedWindow (unsigned long peerWindow)
{
    const auto connection = connect();

    if (connection == nullptr)
        return 0;

    auto* display = connection.get();
    const ScopedErrorsIgnored ignored;
    unsigned long found = 0;

    // The peer's window > the embedding window > the helper's window.
    for (auto embedding : childrenOf (display, peerWindow))
    {
        for (auto child : childrenOf (display, embedding))
        {
            XWindowAttributes attributes {};

            // Only viewable children count, and since found is overwritten, the last viewable one
            // listed wins.
            if (XGetWindowAttributes (display, child, &attributes) != 0 && attributes.map_state == IsViewable)
                found = child;
        }
    }

    // Waits for the server, so that errors from these requests are handled while they are still
    // ignored.
    XSync (display, False);
    return found;
}

std::optional<WindowSize> windowSize (unsigned long window)
{
    const auto connection = connect();

    if (connection == nullptr)
        return std::nullopt;

    const ScopedErrorsIgnored ignored;
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (connection.get(), window, &attributes) == 0)
        return std::nullopt;

    return WindowSize { attributes.width, attributes.height };
}

bool resizeAsItsOwner (unsigned long window, WindowSize size, int timeoutMs)
{
    const auto connection = connect();

    // Rejected before any request is sent, since a window cannot be zero or negative in size.
    if (connection == nullptr || size.width <= 0 || size.height <= 0)
        return false;

    auto* display = connection.get();
    const ScopedErrorsIgnored ignored;
    XResizeWindow (display, window, (unsigned) size.width, (unsigned) size.height);
    // Makes sure the resize has reached the server before polling begins.
    XSync (display, False);

    const auto opaqueRegion = XInternAtom (display, "_NET_WM_OPAQUE_REGION", False);

    // The region is one rectangle, x y width height, in device pixels.
    const auto announced = [&]
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, opaqueRegion, 0, 4, False, AnyPropertyType,
                                &type, &format, &count, &remaining, &data) != Success)
            return false;

        const auto* values = reinterpret_cast<const long*> (data);
        // Only a 32-bit property of exactly four items counts; Xlib returns format-32 data as
        // longs, so a region "0 0 1220 960" matches a size of 1220 x 960.
        const auto matches = data != nullptr && format == 32 && count == 4
                             && values[2] == size.width && values[3] == size.height;

        if (data != nullptr)
            XFree (data);

        return matches;
    };

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // Polls every 10 ms; the deadline is checked only after a failed read, so even a zero timeout
    // reads the property once.
    while (! announced())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}
} // namespace vorla::webview
