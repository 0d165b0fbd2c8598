#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"

#include <functional>
#include <map>
#include <vector>

//==============================================================================
/*
    What the host-side tests share: loading the built bundle the way a host does,
    showing its editor in a desktop window, running the message loop, looking at
    the screen, and running a scenario in a separate process of this program.

    A scenario ("worker") is a function registered under a name with
    VORLA_HOST_WORKER. `vorla_host_tests --host-worker <name> [args]` runs it
    instead of the tests; the tests start workers through runWorker() so that a
    crash, a hang or a leftover process is something they observe rather than
    something that takes them down.
*/
namespace vorla::host
{

//==============================================================================
/** The bundle under test: $VORLA_VST3. */
juce::File pluginBundle();

/** Loads the bundle's one plug-in through JUCE's VST3 hosting. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error);

using test::pumpFor;
using test::pumpUntil;

//==============================================================================
/** An editor of the instance shown on the desktop, as a host's plug-in window shows it. */
class ShownEditor
{
public:
    explicit ShownEditor (juce::AudioPluginInstance&);
    ~ShownEditor();

    juce::AudioProcessorEditor* get() const noexcept  { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
/** How an area of the screen is painted, counted in a few classes of pixel. */
struct ScreenSample
{
    int total = 0;
    int ink = 0;      // the page's background, #12100b
    int white = 0;    // what the web view shows when it has no page
    int other = 0;    // anything else: the page's text, buttons and pictures
    juce::Rectangle<int> otherBounds;   // where those lie, in screen pixels

    double fractionInk() const      { return total > 0 ? (double) ink   / total : 0.0; }
    double fractionWhite() const    { return total > 0 ? (double) white / total : 0.0; }
    double fractionOther() const    { return total > 0 ? (double) other / total : 0.0; }

    juce::String describe() const;
};

/** Reads the given screen area from the X server of $DISPLAY. */
ScreenSample sampleScreen (juce::Rectangle<int> area);

/** The web view's part of the editor: all of it but the strip along the bottom. */
juce::Rectangle<int> webViewArea (const juce::AudioProcessorEditor&);

/** True once the web view shows the booted page: the ink background carrying the
    first screen's content, rather than the white of a web view without a page or
    the bare ink of a page whose script has not run. */
bool showsBootedPage (const ScreenSample&);

/** Waits (running the message loop) until the editor shows the booted page. */
bool waitForBootedPage (const juce::AudioProcessorEditor&, int timeoutMilliseconds, ScreenSample& last);

//==============================================================================
/** Makes this process the reaper of its orphaned descendants (the web view's
    helper and WebKit's processes), so that childProcesses() sees them all. */
void adoptOrphanedDescendants();

/** This process's living children; zombies are reaped first. */
std::vector<int> childProcesses();

/** Waits until this process has no children left. */
bool waitForNoChildProcesses (int timeoutMilliseconds);

/** Describes processes by id and command line. */
juce::String describeProcesses (const std::vector<int>& pids);

/** The web-view helper executables the plug-in wrote to a folder. */
juce::Array<juce::File> helperFilesIn (const juce::File& folder);

//==============================================================================
/** A worker's verdict: the failures it met, printed to stderr; the exit code says
    whether there were any. */
class WorkerReport
{
public:
    void fail (const juce::String& what);
    bool check (bool condition, const juce::String& what);

    int exitCode() const;

private:
    int failures = 0;
};

using WorkerFunction = std::function<int (const juce::StringArray& args)>;

struct WorkerRegistration
{
    WorkerRegistration (const char* name, WorkerFunction);
};

/** Runs the worker named by argv if argv asks for one; returns false otherwise. */
bool runWorkerFromCommandLine (int argc, char** argv, int& exitCode);

#define VORLA_HOST_WORKER(name) \
    static int hostWorker_##name (const juce::StringArray& args); \
    static const ::vorla::host::WorkerRegistration hostWorkerRegistration_##name { #name, hostWorker_##name }; \
    static int hostWorker_##name ([[maybe_unused]] const juce::StringArray& args)

//==============================================================================
/** How a worker process ended. */
struct WorkerOutcome
{
    bool started = false;
    bool timedOut = false;
    bool exited = false;          // ended by exit() with exitCode
    int exitCode = -1;
    int signal = 0;               // the signal that ended it, when it did not exit
    int pid = 0;
    std::vector<int> leftovers;   // processes of its session still alive after it ended
    juce::String leftoverCommands;  // what they were running
    juce::String output;          // stdout and stderr

    bool cleanExit() const        { return started && ! timedOut && exited && exitCode == 0 && leftovers.empty(); }
    juce::String describe() const;
};

struct WorkerOptions
{
    juce::StringArray args;                          // after --host-worker <name>
    std::map<juce::String, juce::String> setEnv;     // added to (or replacing) the environment
    juce::StringArray unsetEnv;
    juce::StringArray wrapper;                       // a command to run the worker under (valgrind, ...)
    int timeoutMilliseconds = 120000;

    // Called while the worker runs, with the output so far; returning true ends the wait.
    std::function<bool (const juce::String& outputSoFar)> stopWaitingWhen;
};

/** Runs a worker of this program in its own session (so that every process it
    starts can be found and stopped), with SIGPIPE at its default disposition and
    unblocked, and waits for it. If stopWaitingWhen returned true, the worker is
    still running on return and the caller stops it with killWorker(). */
WorkerOutcome runWorker (const juce::String& workerName, const WorkerOptions&);

/** Kills the worker's own process with SIGKILL, as a host gets killed, and reaps it. What
    it started must then end by itself: whatever of its session is still running 30 s
    later is listed in the outcome's leftovers (and killed). */
void killWorker (WorkerOutcome&);

/** A fresh folder that is deleted with this object: per-user folders and TMPDIR of a worker. */
class ScratchFolder
{
public:
    ScratchFolder();

    const juce::File& get() const noexcept  { return temp.folder; }

    /** HOME, XDG_* folders and TMPDIR all inside this folder. */
    std::map<juce::String, juce::String> environment() const;
    juce::File tmp() const      { return temp.getChildFile ("tmp"); }

private:
    test::TempFolder temp { "vorla-host-test-" };
};

/** An executable found on PATH, or an empty string. */
juce::String findProgram (const juce::String& name);

/** A file beside these tests' sources: tests/host/<name>. */
juce::File hostTestSource (const juce::String& name);

} // namespace vorla::host
