// A GTK host (Ardour) ends the process on any X error, and a plug-in inside it has no error
// handler of its own: every X error that the plug-in's calls raise is a host killed, its
// unsaved session lost. JUCE's own hosts only log these errors, so the other host tests never
// see them. Here the editor is embedded the way a GTK host embeds it, in a plain X window of
// the host, and the host records every X error instead of logging it.

#include "HostSupport.h"
#include "PlainX11Host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace vorla::host;

namespace
{
    // Generous: CI is a loaded 2-core machine, and WebKit's first start there is slow.
    constexpr int embedTimeoutMs = 120000;

    struct Size { int w, h; };

    // What a host does to its plug-in window: attached at its own window's first size (about
    // 1 px wide), then the editor's size, then the user drags the window about.
    const Size resizeSteps[] = { { 1, 1 }, { 980, 640 }, { 1, 1 }, { 1230, 824 }, { 1, 47 }, { 720, 48 }, { 0, 0 }, { 980, 640 } };

    int helperProcess()
    {
        for (auto pid : childProcesses())
            if (describeProcesses ({ pid }).contains ("juce_linux_subprocess"))
                return pid;

        return 0;
    }

    // Runs the resize table; every X error recorded on the way fails the worker, named with
    // the step that raised it.
    void resizeThroughTheTable (PlainX11Host& host, const juce::String& phase, WorkerReport& report)
    {
        for (const auto& step : resizeSteps)
        {
            const auto before = host.errors().size();
            host.resizeView (step.w, step.h);
            host.settle();

            for (auto i = before; i < host.errors().size(); ++i)
                report.fail (phase + ", " + juce::String (step.w) + " x " + juce::String (step.h) + ": X error "
                             + host.errors()[i].describe());
        }
    }
}

//==============================================================================
// The editor embedded in a plain X window of the host and resized through the table: before
// the web view's window is embedded, once it is, and after the web view's helper has died
// (its window is gone; the plug-in must not ask anything of it). Then the window closes.
VORLA_HOST_WORKER (plainX11Embed)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    PlainX11Host host;
    std::string error;

    if (! report.check (host.openDisplay (error), error)
         || ! report.check (host.loadPlugin (pluginBundle().getFullPathName().toStdString(), error), error)
         || ! report.check (host.openView (1, 40, error), error))
        return report.exitCode();

    resizeThroughTheTable (host, "while the web view starts", report);

    XWindowId client = 0;
    const auto embedded = host.runUntil ([&] { return (client = host.findEmbeddedClient()) != 0; }, embedTimeoutMs);

    if (report.check (embedded, "the web view's window was not embedded within " + juce::String (embedTimeoutMs / 1000) + " s"))
    {
        std::cout << "web view's window embedded: 0x" << juce::String::toHexString ((juce::int64) client) << std::endl;
        resizeThroughTheTable (host, "with the web view's window embedded", report);

        // The table ends at the editor's own size: the page shows there, whole. The host's
        // window lies at the top left of a screen without a window manager.
        ScreenSample seen;
        const auto shown = host.runUntil ([&]
                                          {
                                              seen = sampleScreen ({ 0, 0, 980, 640 - 48 });
                                              return showsBootedPage (seen);
                                          }, embedTimeoutMs);

        if (report.check (shown, "the page did not show after the resizes: " + seen.describe()))
            std::cout << "page shown: " << seen.describe() << std::endl;

        // The helper dies (killed, crashed, out of memory) and its window with it.
        const auto helper = helperProcess();

        if (report.check (helper != 0, "no web-view helper among " + describeProcesses (childProcesses())))
        {
            kill (helper, SIGKILL);

            if (report.check (host.runUntil ([&] { return ! host.windowExists (client); }, embedTimeoutMs),
                              "the dead helper's window stayed"))
                resizeThroughTheTable (host, "after the helper died", report);
        }
    }

    // What the plug-in still has to send or read runs before the window closes.
    host.settle (5000);

    const auto beforeClose = host.errors().size();
    host.closeView();
    host.releasePlugin();
    host.settle();

    for (auto i = beforeClose; i < host.errors().size(); ++i)
        report.fail ("closing the window: X error " + host.errors()[i].describe());

    if (! waitForNoChildProcesses (60000))
        report.fail ("processes still running after the window closed: " + describeProcesses (childProcesses()));

    std::cout << "X errors recorded: " << host.errors().size() << std::endl;
    return report.exitCode();
}

//==============================================================================
TEST (FatalXErrors, EditorInAPlainXWindowResizedThroughTheTable)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display: run tests/host/run-host-tests.sh";

    ASSERT_TRUE (pluginBundle().isDirectory()) << "set VORLA_VST3 to the built Vorla.vst3";

    ScratchFolder scratch;
    WorkerOptions options;
    options.setEnv = scratch.environment();
    options.timeoutMilliseconds = 600000;

    const auto outcome = runWorker ("plainX11Embed", options);

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();
    EXPECT_TRUE (outcome.output.contains ("X errors recorded: 0")) << outcome.output;
}
