// The page fills the plug-in's window whatever the host does to it, at once and with no pointer
// input: the editor is embedded in a plain X window of the host, which runs the plug-in's file
// descriptors through its IRunLoop (as GTK hosts such as Ardour do), resizes its window and
// changes its content scale. A content scale of 1.5 is drawn by GTK at 2: the web view's helper
// then resizes its own window, and the editor must put it back to the web view's size.

#include "HostSupport.h"
#include "PlainX11Host.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace vorla::host;

namespace
{
    // Generous: CI is a loaded 2-core machine, and WebKit's first start there is slow.
    constexpr int pageTimeoutMs = 120000;

    struct Step
    {
        const char* what;
        int width, height;   // the host resizes its window to this size (at content scale 1)
        float scale;         // or, when not 0, gives the view this content scale
    };

    // A user drags the window about, and the desktop's scale changes while the window is open
    // (the plug-in then asks the host for its size at the new scale). Every size fits the 1280 x
    // 800 screen of run-host-tests.sh, so that the whole page can be read back from the screen.
    const Step steps[] = {
        { "resized to 1200 x 760",  1200, 760, 0.0f },
        { "resized to 720 x 480",    720, 480, 0.0f },
        { "content scale 1.5",         0,   0, 1.5f },
        { "content scale 1.25",        0,   0, 1.25f },
        { "content scale 1",           0,   0, 1.0f },
        { "resized to 980 x 640",    980, 640, 0.0f },
    };

    // What the host sees of the page: the plug-in's window, the web view's window embedded in it,
    // and the screen over the web view's part of the plug-in's window.
    struct PageSeen
    {
        int width = 0, height = 0;              // the plug-in's window
        int clientWidth = 0, clientHeight = 0;  // the web view's window
        int webViewHeight = 0;                  // the plug-in's window above the native strip
        int sampledHeight = 0;                  // the part of it read from the screen
        ScreenSample screen;

        // The web view's window covers exactly the web view's part of the plug-in's window, and the
        // booted page shows there, drawn whole, with its sign-in card in the middle and nothing but
        // the page's background around it (a page laid out for another size has the card
        // elsewhere or out of sight; a page not yet drawn at this size leaves other pixels about).
        bool follows (float scale) const
        {
            const auto& card = screen.otherBounds;
            return width > 0 && clientWidth == width && clientHeight == webViewHeight
                && showsBootedPage (screen)
                && card.getX() > 0 && card.getY() > 0 && card.getRight() < width && card.getBottom() < sampledHeight
                && std::abs (card.getCentreX() - width / 2) <= juce::roundToInt (4 * scale);
        }

        juce::String describe() const
        {
            return "the plug-in's window " + juce::String (width) + " x " + juce::String (height)
                 + ", the web view's window " + juce::String (clientWidth) + " x " + juce::String (clientHeight)
                 + " (its part " + juce::String (width) + " x " + juce::String (webViewHeight) + "), the page's content at "
                 + screen.otherBounds.toString() + " in the " + juce::String (width) + " x " + juce::String (sampledHeight)
                 + " above the footer; " + screen.describe();
        }
    };

    PageSeen lookAtPage (const PlainX11Host& host, float scale)
    {
        PageSeen seen;

        if (! host.windowSize (host.pluginWindow(), seen.width, seen.height))
            return {};

        // The native strip is 48 logical pixels high; the page's footer sits just above it, at the
        // right, so the card is judged without the last 48 logical pixels of the page.
        seen.webViewHeight = seen.height - juce::roundToInt (48 * scale);
        seen.sampledHeight = seen.webViewHeight - juce::roundToInt (48 * scale);
        host.windowSize (host.findEmbeddedClient(), seen.clientWidth, seen.clientHeight);
        seen.screen = sampleScreen ({ 0, 0, seen.width, seen.sampledHeight });
        return seen;
    }
}

//==============================================================================
VORLA_HOST_WORKER (plainX11PageFollows)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    PlainX11Host host;
    std::string error;

    if (! report.check (host.openDisplay (error), error)
         || ! report.check (host.loadPlugin (pluginBundle().getFullPathName().toStdString(), error), error)
         || ! report.check (host.openView (980, 640, error), error))
        return report.exitCode();

    auto scale = 1.0f;
    PageSeen seen;

    if (! report.check (host.runUntil ([&] { return (seen = lookAtPage (host, scale)).follows (scale); }, pageTimeoutMs),
                        "opened: the page did not fill the window: " + seen.describe()))
        return report.exitCode();

    for (const auto& step : steps)
    {
        if (step.scale > 0.0f)
        {
            scale = step.scale;

            if (! report.check (host.setContentScale (scale), juce::String (step.what) + ": the view took no content scale"))
                continue;
        }
        else
        {
            host.resizeView (step.width, step.height);
        }

        // Only the host's run loop runs: no pointer moves over the window, no key is pressed.
        if (report.check (host.runUntil ([&] { return (seen = lookAtPage (host, scale)).follows (scale); }, pageTimeoutMs),
                          juce::String (step.what) + ": the page did not follow: " + seen.describe()))
            std::cout << step.what << ": " << seen.describe() << std::endl;
    }

    host.closeView();
    host.releasePlugin();
    host.settle();

    for (const auto& e : host.errors())
        report.fail ("X error " + e.describe());

    if (! waitForNoChildProcesses (60000))
        report.fail ("processes still running after the window closed: " + describeProcesses (childProcesses()));

    return report.exitCode();
}

//==============================================================================
TEST (PlainX11Host, PageFollowsResizesAndContentScaleWithoutInput)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display: run tests/host/run-host-tests.sh";

    ASSERT_TRUE (pluginBundle().isDirectory()) << "set VORLA_VST3 to the built Vorla.vst3";

    ScratchFolder scratch;
    WorkerOptions options;
    options.setEnv = scratch.environment();
    options.timeoutMilliseconds = 600000;

    const auto outcome = runWorker ("plainX11PageFollows", options);

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe() << "\n" << outcome.output;
}
