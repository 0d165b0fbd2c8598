// The plug-in's web view must never take its host down, nor leave anything behind:
// these tests open and close the real editor through the VST3 wrapper, each scenario in
// a process of its own (see HostSupport.h), and judge how that process ended.

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace vorla::host;

namespace
{
    // Generous: CI is a loaded 2-core machine, and WebKit's first start there is slow.
    constexpr int pageTimeoutMs      = 120000;
    constexpr int processesTimeoutMs = 60000;

    juce::File workerTmp()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadOrReport (WorkerReport& report)
    {
        juce::String error;
        auto instance = loadPlugin (error);
        report.check (instance != nullptr, "loading the plug-in: " + error);
        return instance;
    }

    void openUntilPageShows (juce::AudioPluginInstance& instance, WorkerReport& report)
    {
        ShownEditor editor (instance);

        if (! report.check (editor.get() != nullptr, "the plug-in made no editor"))
            return;

        ScreenSample seen;
        const auto start = juce::Time::getMillisecondCounter();
        const auto shown = waitForBootedPage (*editor.get(), pageTimeoutMs, seen);

        report.check (shown, "the page did not show within " + juce::String (pageTimeoutMs / 1000)
                               + " s; the web view shows " + seen.describe());

        if (shown)
            std::cout << "page shown after " << (juce::Time::getMillisecondCounter() - start) << " ms: "
                      << seen.describe() << std::endl;
    }

    // Once every editor is closed, nothing the plug-in started may stay behind: neither the
    // web view's helper nor WebKit's processes, nor the helper's file in the temporary folder.
    void checkNothingLeftBehind (WorkerReport& report)
    {
        if (! waitForNoChildProcesses (processesTimeoutMs))
            report.fail ("processes still running " + juce::String (processesTimeoutMs / 1000)
                           + " s after the last editor closed: " + describeProcesses (childProcesses()));

        const auto files = helperFilesIn (workerTmp());

        for (const auto& f : files)
            report.fail ("helper file left in the temporary folder: " + f.getFullPathName());
    }

    bool sigpipeAtDefault()
    {
        struct sigaction current {};
        sigaction (SIGPIPE, nullptr, &current);

        sigset_t blocked;
        sigemptyset (&blocked);
        pthread_sigmask (SIG_BLOCK, nullptr, &blocked);

        return current.sa_handler == SIG_DFL && ! sigismember (&blocked, SIGPIPE);
    }
}

//==============================================================================
// The scenarios, each run as a process of its own.

// Opens the editor once, deletes the instance and goes on running for 15 s, as every DAW
// does after a track is removed, then exits normally.
VORLA_HOST_WORKER (outliveInstance)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    if (auto instance = loadOrReport (report))
    {
        openUntilPageShows (*instance, report);
        instance.reset();
    }

    pumpFor (15000);
    checkNothingLeftBehind (report);
    return report.exitCode();
}

// Opens and closes the editor args[0] times. "quick": no wait between closing and the next
// opening, and only a few milliseconds (or none) of message loop while it is open. "full":
// each time until the page shows.
VORLA_HOST_WORKER (openCloseCycles)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    const auto cycles = args[0].getIntValue();
    const auto full = args[1] == "full";

    // The message loop runs for these times in turn: the window's first configure events
    // are handled at varying points of the web view's start-up.
    const int openTimes[] = { 0, 1, 3, 10, 30 };

    if (auto instance = loadOrReport (report))
    {
        for (int i = 0; i < cycles && report.exitCode() == 0; ++i)
        {
            if (full)
            {
                openUntilPageShows (*instance, report);
                continue;
            }

            ShownEditor editor (*instance);
            report.check (editor.get() != nullptr, "the plug-in made no editor in cycle " + juce::String (i + 1));
            pumpFor (openTimes[i % (int) std::size (openTimes)]);
        }

        std::cout << cycles << " open/close cycles done" << std::endl;
        instance.reset();
    }

    checkNothingLeftBehind (report);
    return report.exitCode();
}

// A host without a display (validator, render server, scanner) asks for the editor and
// deletes it again, with SIGPIPE at its default disposition.
VORLA_HOST_WORKER (noDisplay)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    report.check (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) == args[0], "DISPLAY is not the unreachable display");
    report.check (sigpipeAtDefault(), "SIGPIPE is ignored, caught or blocked");

    if (auto instance = loadOrReport (report))
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        report.check (editor != nullptr, "the plug-in made no editor");

        // Whatever the editor queued for its web view runs now, then the editor closes.
        pumpFor (1000);
        editor.reset();
        pumpFor (100);
        instance.reset();
    }

    checkNothingLeftBehind (report);
    std::cout << "host survived" << std::endl;
    return report.exitCode();
}

// Opens the editor until the page shows, then closes it.
VORLA_HOST_WORKER (showPage)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    if (auto instance = loadOrReport (report))
        openUntilPageShows (*instance, report);

    checkNothingLeftBehind (report);
    return report.exitCode();
}

// Opens the editor three times in turn, then the editors of two instances at once, each until
// its page shows: the windows' WebKit data, as a user's day of sessions leaves it.
VORLA_HOST_WORKER (windowsInTurnAndTwoAtOnce)
{
    WorkerReport report;
    adoptOrphanedDescendants();

    if (auto instance = loadOrReport (report))
    {
        for (int i = 0; i < 3; ++i)
            openUntilPageShows (*instance, report);

        if (auto other = loadOrReport (report))
        {
            ShownEditor first (*instance);
            ScreenSample seen;
            report.check (first.get() != nullptr && waitForBootedPage (*first.get(), pageTimeoutMs, seen),
                          "the first of two editors shows no page: " + seen.describe());

            ShownEditor second (*other);

            if (second.get() != nullptr)
                second.get()->setTopLeftPosition (260, 140);

            report.check (second.get() != nullptr && waitForBootedPage (*second.get(), pageTimeoutMs, seen),
                          "the second of two editors open at once shows no page: " + seen.describe());
        }
    }

    checkNothingLeftBehind (report);
    return report.exitCode();
}

// Opens the editor until the page shows, says so, and keeps it open until it is killed.
VORLA_HOST_WORKER (holdPage)
{
    WorkerReport report;

    auto instance = loadOrReport (report);

    if (instance == nullptr)
        return report.exitCode();

    ShownEditor editor (*instance);
    ScreenSample seen;

    if (! report.check (editor.get() != nullptr && waitForBootedPage (*editor.get(), pageTimeoutMs, seen),
                        "the page did not show: " + seen.describe()))
        return report.exitCode();

    std::cout << "page shown: " << seen.describe() << "\nVORLA-READY" << std::endl;

    for (;;)
        pumpFor (1000);
}

//==============================================================================
class WebViewLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (pluginBundle().isDirectory()) << "set VORLA_VST3 to the built Vorla.vst3";
    }

    static bool haveDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }

    static WorkerOptions optionsFor (const ScratchFolder& scratch, int timeoutMs)
    {
        WorkerOptions options;
        options.setEnv = scratch.environment();
        options.timeoutMilliseconds = timeoutMs;
        return options;
    }

    static juce::String helperFilesDescription (const ScratchFolder& scratch)
    {
        juce::StringArray names;

        for (const auto& f : helperFilesIn (scratch.tmp()))
            names.add (f.getFileName());

        return names.joinIntoString (", ");
    }
};

#define VORLA_REQUIRE_DISPLAY() \
    if (! haveDisplay()) GTEST_SKIP() << "needs an X display: run tests/host/run-host-tests.sh"

// The host stays alive after the last instance is gone: the plug-in must not unload code
// that WebKit's threads still run.
TEST_F (WebViewLifetime, HostOutlivesItsLastInstance)
{
    VORLA_REQUIRE_DISPLAY();

    for (int run = 1; run <= 3; ++run)
    {
        ScratchFolder scratch;
        const auto outcome = runWorker ("outliveInstance", optionsFor (scratch, 300000));

        EXPECT_TRUE (outcome.cleanExit()) << "run " << run << ": the host " << outcome.describe();
        EXPECT_EQ (helperFilesDescription (scratch), "") << "run " << run;
    }
}

// Closing the editor right after opening it, again and again: no callback may reach a freed
// part of the web view. Valgrind watches every memory access of the host and the plug-in.
TEST_F (WebViewLifetime, QuickOpenCloseCyclesAreMemorySafe)
{
    VORLA_REQUIRE_DISPLAY();

    ScratchFolder scratch;
    auto options = optionsFor (scratch, 1800000);
    options.args = { "30", "quick" };
    options.wrapper = { "valgrind", "--tool=memcheck", "--error-exitcode=99",
                        // Invalid reads and writes are what a late callback produces; the
                        // uninitialised-value reports of X11 and GLib are noise here, and
                        // without them nothing needs suppressing. The web view's helper runs
                        // without valgrind (it is not the host).
                        "--undef-value-errors=no", "--leak-check=no",
                        "--trace-children=no", "--child-silent-after-fork=yes",
                        "--num-callers=40" };

    const auto start = juce::Time::getMillisecondCounter();
    const auto outcome = runWorker ("openCloseCycles", options);
    std::cout << "30 cycles under valgrind took " << (juce::Time::getMillisecondCounter() - start) / 1000 << " s" << std::endl;

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();
    EXPECT_EQ (helperFilesDescription (scratch), "");
}

// Every editor opened through the VST3 wrapper shows the page, and closing it ends the
// web view's helper and WebKit's processes.
TEST_F (WebViewLifetime, TwentyEditorsOpenedAndClosed)
{
    VORLA_REQUIRE_DISPLAY();

    ScratchFolder scratch;
    auto options = optionsFor (scratch, 1200000);
    options.args = { "20", "full" };

    const auto outcome = runWorker ("openCloseCycles", options);

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();
    EXPECT_EQ (helperFilesDescription (scratch), "");
}

// Every window's WebKit keeps its storage and cache in Vorla's web-view data folder, one for all
// windows and instances. Left to itself it names its folders after the program, here the helper's
// temporary file, and every window left a new pair of them in the user's home.
TEST_F (WebViewLifetime, WebKitDataStaysInVorlasFolderSharedByEveryWindow)
{
    VORLA_REQUIRE_DISPLAY();

    ScratchFolder scratch;
    const auto outcome = runWorker ("windowsInTurnAndTwoAtOnce", optionsFor (scratch, 900000));
    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();

    const auto home = scratch.get().getChildFile ("home");
    const auto webViewData = home.getChildFile (".local/share/Vorla/WebView2");
    juce::StringArray namedAfterHelper, storesElsewhere, stores;

    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (name.contains ("juce_linux_subprocess"))
            namedAfterHelper.add (file.getRelativePathFrom (home));

        // What WebKit keeps: its HTTP cache and the network process's HSTS store.
        if (name == "WebKitCache" || name == "hsts-storage.sqlite")
            (file.isAChildOf (webViewData) ? stores : storesElsewhere).add (file.getRelativePathFrom (home));
    }

    EXPECT_EQ (namedAfterHelper.joinIntoString (", ").toStdString(), "") << "named after the helper's temporary file";
    EXPECT_EQ (storesElsewhere.joinIntoString (", ").toStdString(), "") << "WebKit's stores outside " << webViewData.getFullPathName();
    EXPECT_FALSE (stores.isEmpty()) << "no WebKit store in " << webViewData.getFullPathName();
}

// Without a display the web view's helper cannot start; the host must not be killed by
// SIGPIPE when the plug-in talks to it, nor hang, nor be left with its remains.
TEST_F (WebViewLifetime, EditorWithoutDisplay)
{
    ScratchFolder scratch;
    // A display that no server can hold: with DISPLAY unset, X connects to ":0", and whatever
    // holds display 0 on the machine (another test's Xvfb, say) would make this a host with one.
    const juce::String unreachableDisplay { "/nonexistent/vorla-no-display:0" };
    auto options = optionsFor (scratch, 180000);
    options.setEnv["DISPLAY"] = unreachableDisplay;
    options.unsetEnv = { "WAYLAND_DISPLAY" };
    options.args = { unreachableDisplay };

    const auto outcome = runWorker ("noDisplay", options);

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();
    EXPECT_EQ (helperFilesDescription (scratch), "");
}

// A user's machine has the runtime libraries only: the unversioned names that -dev
// packages add are hidden in a mount namespace of its own, and the page still shows.
TEST_F (WebViewLifetime, PageShowsWithRuntimeLibrariesOnly)
{
    VORLA_REQUIRE_DISPLAY();

    if (geteuid() != 0)
        GTEST_SKIP() << "hiding the -dev names takes a mount namespace, which needs root";

    ScratchFolder scratch;
    auto options = optionsFor (scratch, 300000);
    options.wrapper = { "sh", hostTestSource ("without-dev-links.sh").getFullPathName() };

    const auto outcome = runWorker ("showPage", options);

    EXPECT_TRUE (outcome.cleanExit()) << "the host " << outcome.describe();
    EXPECT_TRUE (outcome.output.contains ("hidden:")) << outcome.output;
}

// Hosts get killed. What the plug-in started must then end by itself (the web view's
// helper and WebKit's processes), and no killed host may add a web-view helper file to
// the temporary folder for good.
TEST_F (WebViewLifetime, KilledHostsLeaveNoHelperFiles)
{
    VORLA_REQUIRE_DISPLAY();

    ScratchFolder scratch;

    for (int run = 1; run <= 3; ++run)
    {
        auto options = optionsFor (scratch, 300000);
        options.stopWaitingWhen = [] (const juce::String& output) { return output.contains ("VORLA-READY"); };

        auto outcome = runWorker ("holdPage", options);
        ASSERT_TRUE (outcome.started && ! outcome.timedOut && outcome.exitCode == -1 && outcome.signal == 0
                       && outcome.output.contains ("VORLA-READY"))
            << "run " << run << ": the host never showed the page: " << outcome.describe();

        killWorker (outcome);
        EXPECT_TRUE (outcome.leftovers.empty())
            << "run " << run << ": still running 30 s after their host was killed: " << outcome.leftoverCommands;
    }

    EXPECT_EQ (helperFilesDescription (scratch), "");
}
