/*
 * Writes the settings to a file, starts xsettingsd on it, then polls its own X connection every 20
 * ms until screen 0's settings selection has an owner.
 */
#include "DesktopSettings.h"

#include <X11/Xlib.h>

namespace vorla::webview
{
bool startXSettingsDaemon (juce::ChildProcess& daemon, const juce::File& configFile,
                           const juce::String& settings, int timeoutMs)
{
    if (! configFile.replaceWithText (settings))
        return false;

    if (! daemon.start (juce::StringArray { "xsettingsd", "-c", configFile.getFullPathName() }, 0))
        return false;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto selection = XInternAtom (display, "_XSETTINGS_S0", False);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    bool owned = false;

    // The wait also stops once the daemon exits or the deadline passes; owned keeps the result of
    // the last check.
    while (! (owned = XGetSelectionOwner (display, selection) != None)
           && daemon.isRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (20);

    XCloseDisplay (display);
    return owned;
}
} // namespace vorla::webview
