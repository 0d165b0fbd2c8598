#pragma once

#include <functional>
#include <string>
#include <vector>

//==============================================================================
/*
    A VST3 host as the GTK hosts on Linux are (Ardour): the plug-in's view is attached to a
    plain X window of the host's own, the host runs the plug-in's file descriptors and timers
    through the IRunLoop it offers, and the process has one X error handler, the host's.

    A GTK host's handler ends the process on any X error. This one records every error
    instead, so that a test can say which request failed: an X error that a plug-in's own
    calls raise is a host killed.

    Every call happens on the thread that made the host, as on a host's UI thread.
*/
struct _XDisplay;

namespace vorla::host
{

using XWindowId = unsigned long;   // an X Window, without Xlib's macros in every test file

struct RecordedXError
{
    int errorCode = 0;
    int requestCode = 0;
    int minorCode = 0;
    unsigned long serial = 0;
    unsigned long resource = 0;
    std::string text;      // X's own name of the error

    std::string describe() const;
};

class PlainX11Host
{
public:
    PlainX11Host();
    ~PlainX11Host();

    /** Opens the display (DISPLAY) and sets the recording error handler; false if no display. */
    bool openDisplay (std::string& error);

    /** Loads the bundle's module and makes its one audio effect's component and controller,
        connected to each other as a host connects them. */
    bool loadPlugin (const std::string& bundlePath, std::string& error);

    /** Creates the host's plain parent window at this size, maps it, and attaches the
        plug-in's view to it. */
    bool openView (int width, int height, std::string& error);

    /** Sizes the parent window and tells the view its new size, as a host whose window the
        user resizes does; then XSync. */
    void resizeView (int width, int height);

    /** Gives the view a new content scale, as a host on a scaled desktop does
        (IPlugViewContentScaleSupport); then XSync. False if the view has no content scale. */
    bool setContentScale (float scale);

    /** Runs the plug-in's file descriptors and timers, with XSync between rounds, until
        nothing happens on its descriptors for a few rounds or `limitMs` passes. The plug-in's
        timers keep it busy, so this usually ends at the limit; nothing depends on it ending
        sooner: an error that comes later is recorded all the same. */
    void settle (int limitMs = 1500);

    /** Runs the plug-in's descriptors and timers until `condition` holds or `limitMs` passes. */
    bool runUntil (const std::function<bool()>& condition, int limitMs);

    /** The window the plug-in embedded in its own window inside ours (the web view's, which
        another process owns), if there is one and it is mapped; 0 otherwise. */
    XWindowId findEmbeddedClient() const;

    /** True while the given window still exists on the server. */
    bool windowExists (XWindowId) const;

    /** The plug-in's own window inside ours; 0 while there is none. */
    XWindowId pluginWindow() const;

    /** The window's width and height in pixels; false if it cannot be read. */
    bool windowSize (XWindowId, int& width, int& height) const;

    /** Detaches the view and releases it, the controller and the component, as a host does
        when its plug-in window closes and the plug-in is removed. */
    void closeView();
    void releasePlugin();

    const std::vector<RecordedXError>& errors() const;
    _XDisplay* display() const noexcept   { return dpy; }
    XWindowId parentWindow() const noexcept { return parent; }

private:
    struct Impl;
    Impl* impl;
    _XDisplay* dpy = nullptr;
    XWindowId parent = 0;
};

} // namespace vorla::host
