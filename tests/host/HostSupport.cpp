/*
 * Helpers for the host tests: they load the built bundle, show an editor, sample screen pixels to
 * judge whether the page booted, watch child processes through /proc, and run a named worker in a
 * separate process. Each worker registers itself by name in a static map. runWorker starts the
 * current test binary again with "--host-worker" and the name, and runWorkerFromCommandLine then
 * calls the registered function. The parent polls the child and collects its stdout and stderr in
 * a temporary log file. Once the child has ended, it kills whatever is left in the child's
 * session, so nothing a worker started outlives its test.
 */
#include "HostSupport.h"
#include "ScreenCapture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, which runWorker copies, edits and passes to execve.
extern char** environ;

namespace vorla::host
{

//==============================================================================
juce::File pluginBundle()
{
    // With VORLA_VST3 unset this is a File with an empty path, which does not exist, and
    // loadPlugin reports it.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("VORLA_VST3", {}));
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error)
{
    const auto bundle = pluginBundle();

    if (! bundle.exists())
    {
        error = "no bundle at VORLA_VST3='" + bundle.getFullPathName() + "'";
        return {};
    }

    // Only the VST3 format is added, so getFormat (0) below is that format.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat (0)->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = "the bundle publishes no plug-in";
        return {};
    }

    // Uses the first type the bundle lists; when creation fails the result is null and error holds
    // the reason.
    return formats.createPluginInstance (*types.getFirst(), 48000.0, 512, error);
}

//==============================================================================
ShownEditor::ShownEditor (juce::AudioPluginInstance& instance)
    : editor (instance.createEditorIfNeeded())
{
    // createEditorIfNeeded can return null; the object then holds no editor, and callers must
    // check before using it.
    if (editor == nullptr)
        return;

    // Shown as its own top-level window at a fixed spot on the desktop; webViewArea later reads
    // its bounds in screen coordinates.
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);
}

ShownEditor::~ShownEditor() = default;

//==============================================================================
juce::String ScreenSample::describe() const
{
    // With no pixels read there are no fractions to give, so the text says so.
    if (total == 0)
        return "no pixels could be read";

    return juce::String (total) + " pixels: "
         + juce::String (fractionInk() * 100.0, 1) + "% ink, "
         + juce::String (fractionWhite() * 100.0, 1) + "% white, "
         + juce::String (fractionOther() * 100.0, 1) + "% other";
}

ScreenSample sampleScreen (juce::Rectangle<int> area)
{
    ScreenSample sample;

    readScreenArea (area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                    [&sample] (int x, int y, unsigned r, unsigned g, unsigned b)
                    {
                        // Allows a difference of up to 6 either way on each channel. The larger
                        // value is always subtracted from, because unsigned subtraction would wrap
                        // around.
                        const auto near = [] (unsigned v, unsigned target) { return (v > target ? v - target : target - v) <= 6; };

                        ++sample.total;

                        // Ink is tested first. A pixel counts as ink only if all three channels
                        // are near the ink colour, as white if all three are at least 0xf0, and as
                        // other in every remaining case.
                        if (near (r, 0x12) && near (g, 0x10) && near (b, 0x0b))
                        {
                            ++sample.ink;
                        }
                        else if (r >= 0xf0 && g >= 0xf0 && b >= 0xf0)
                        {
                            ++sample.white;
                        }
                        else
                        {
                            ++sample.other;
                            // otherBounds starts at the first other pixel and grows into the
                            // smallest rectangle that holds every other pixel seen.
                            sample.otherBounds = sample.other == 1 ? juce::Rectangle<int> (x, y, 1, 1)
                                                                   : sample.otherBounds.getUnion ({ x, y, 1, 1 });
                        }
                    });

    return sample;
}

juce::Rectangle<int> webViewArea (const juce::AudioProcessorEditor& editor)
{
    // The native strip along the bottom is 48 pixels high.
    return editor.getScreenBounds().withTrimmedBottom (48);
}

bool showsBootedPage (const ScreenSample& s)
{
    // Out of 10000 pixels, a booted page needs at least 4000 ink, at most 500 white and at least
    // 20 other. An area that is all ink fails on the last bound.
    return s.total > 0
        && s.fractionInk() >= 0.4
        && s.fractionWhite() <= 0.05
        && s.fractionOther() >= 0.002;
}

bool waitForBootedPage (const juce::AudioProcessorEditor& editor, int timeoutMilliseconds, ScreenSample& last)
{
    // Samples again until the page shows or the time runs out; last keeps the final sample so a
    // failure can describe what was on screen.
    return pumpUntil ([&]
                      {
                          last = sampleScreen (webViewArea (editor));
                          return showsBootedPage (last);
                      },
                      timeoutMilliseconds, 50);
}

//==============================================================================
namespace
{
    // Keeps from /proc/<pid>/stat only the fields the tests use; state stays '?' when it cannot be
    // read.
    struct ProcessStat
    {
        int pid = 0, parent = 0, session = 0;
        char state = '?';
    };

    std::vector<ProcessStat> allProcesses()
    {
        std::vector<ProcessStat> result;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // Only the numeric entries of /proc are processes; any other name parses to 0 and is
            // skipped.
            const auto pid = entry.getFile().getFileName().getIntValue();

            if (pid <= 0)
                continue;

            // pid (comm) state ppid pgrp session ... where comm may hold anything, even ')'.
            const auto text = entry.getFile().getChildFile ("stat").loadFileAsString();
            // Cutting at the last ')' keeps a command name that holds spaces or ')' from shifting
            // the fields. What follows is state, ppid, pgrp and session, so the code reads indexes
            // 0, 1 and 3.
            const auto afterName = text.fromLastOccurrenceOf (")", false, false).trim();
            const auto fields = juce::StringArray::fromTokens (afterName, " ", {});

            // A process that ends between listing and reading leaves a short or empty file and is
            // skipped.
            if (fields.size() < 4)
                continue;

            result.push_back ({ pid, fields[1].getIntValue(), fields[3].getIntValue(), fields[0][0] == 0 ? '?' : (char) fields[0][0] });
        }

        return result;
    }

    // Members of the session that are not zombies ('Z') or dead ('X'). The worker calls setsid, so
    // its pid is also its session id.
    std::vector<int> livingProcessesOfSession (int session)
    {
        std::vector<int> pids;

        for (const auto& p : allProcesses())
            if (p.session == session && p.state != 'Z' && p.state != 'X')
                pids.push_back (p.pid);

        return pids;
    }

    void reapZombieChildren()
    {
        // Reaps every child that has already exited, without blocking, so none lingers as a
        // zombie.
        while (waitpid (-1, nullptr, WNOHANG) > 0) {}
    }
}

void adoptOrphanedDescendants()
{
    // As a child subreaper, this process becomes the parent of any descendant whose own parent
    // dies, so childProcesses still finds, for example, a helper whose starter has exited.
    prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

std::vector<int> childProcesses()
{
    reapZombieChildren();

    std::vector<int> pids;
    const auto self = (int) getpid();

    for (const auto& p : allProcesses())
        if (p.parent == self && p.state != 'Z' && p.state != 'X')
            pids.push_back (p.pid);

    return pids;
}

bool waitForNoChildProcesses (int timeoutMilliseconds)
{
    // The message loop keeps running: the plug-in may still be closing down its helper.
    return pumpUntil ([] { return childProcesses().empty(); }, timeoutMilliseconds, 50);
}

juce::String describeProcesses (const std::vector<int>& pids)
{
    juce::StringArray lines;

    for (auto pid : pids)
    {
        // cmdline separates arguments with zero bytes, and replacing them gives one readable line.
        // A process that is already gone gives an empty command.
        auto cmdline = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString();
        lines.add (juce::String (pid) + ": " + cmdline.replaceCharacter ('\0', ' ').trim());
    }

    return lines.joinIntoString ("; ");
}

juce::Array<juce::File> helperFilesIn (const juce::File& folder)
{
    // Looks only directly in that folder, not in its subfolders.
    return folder.findChildFiles (juce::File::findFiles, false, "*juce_linux_subprocess*");
}

//==============================================================================
void WorkerReport::fail (const juce::String& what)
{
    // Counts the failure and prints it, and the worker goes on, so one run can report several
    // failures.
    ++failures;
    std::cerr << "FAILED: " << what << std::endl;
}

bool WorkerReport::check (bool condition, const juce::String& what)
{
    if (! condition)
        fail (what);

    // Returns the condition so callers can chain checks with || and stop at the first one that is
    // false.
    return condition;
}

int WorkerReport::exitCode() const
{
    // Any failure at all gives exit code 1.
    return failures == 0 ? 0 : 1;
}

namespace
{
    std::map<juce::String, WorkerFunction>& workers()
    {
        // A function-local static is built on first use, so registrations made by static objects
        // in other files work whatever order they are initialised in.
        static std::map<juce::String, WorkerFunction> registry;
        return registry;
    }
}

WorkerRegistration::WorkerRegistration (const char* name, WorkerFunction function)
{
    // Registering a second worker under the same name replaces the first.
    workers()[name] = std::move (function);
}

bool runWorkerFromCommandLine (int argc, char** argv, int& exitCode)
{
    // False when the arguments do not ask for a worker. True once a worker has run, or when the
    // name is unknown, in which case exitCode is 2.
    if (argc < 3 || juce::String (argv[1]) != "--host-worker")
        return false;

    const auto found = workers().find (argv[2]);

    if (found == workers().end())
    {
        std::cerr << "no host worker named " << argv[2] << std::endl;
        exitCode = 2;
        return true;
    }

    juce::StringArray args;

    // Every argument after the worker's name is passed to the worker.
    for (int i = 3; i < argc; ++i)
        args.add (argv[i]);

    exitCode = found->second (args);
    return true;
}

//==============================================================================
juce::String WorkerOutcome::describe() const
{
    juce::String s;

    // Order matters: a worker that timed out was also killed by a signal, so timedOut is tested
    // before the signal case.
    if (! started)
        s << "did not start";
    else if (timedOut)
        s << "did not end in time (hang) and was killed";
    else if (exited)
        s << "exited with code " << exitCode;
    else
        s << "was killed by signal " << signal << " (" << strsignal (signal) << ")";

    if (! leftovers.empty())
        s << "; left processes behind: " << leftoverCommands;

    return s + "\n----- worker output -----\n" + output.trimEnd() + "\n-------------------------";
}

juce::String findProgram (const juce::String& name)
{
    // A name that contains a slash is a path and is used as it is.
    if (name.containsChar ('/'))
        return name;

    // Falls back to /usr/bin:/bin when PATH is unset. The first executable match wins, and an
    // empty result means not found.
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
    {
        const juce::File candidate (juce::File (dir).getChildFile (name));

        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

juce::File hostTestSource (const juce::String& name)
{
    return juce::File (VORLA_HOST_TEST_DIR).getChildFile (name);
}

namespace
{
    void settleSession (WorkerOutcome& outcome)
    {
        // What the worker started may still be shutting down after it exits; give it time,
        // then stop whatever is left so that nothing outlives the test.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        for (;;)
        {
            // Because the worker called setsid, its pid names its session, which holds every
            // descendant that has not started a session of its own.
            outcome.leftovers = livingProcessesOfSession (outcome.pid);

            if (outcome.leftovers.empty() || juce::Time::getMillisecondCounter() >= deadline)
                break;

            juce::Thread::sleep (100);
        }

        outcome.leftoverCommands = describeProcesses (outcome.leftovers);

        // Kills whatever is still there after the 30 s grace period. leftovers stays filled so
        // describe() can report it.
        for (auto pid : outcome.leftovers)
            kill (pid, SIGKILL);
    }

    void noteStatus (WorkerOutcome& outcome, int status)
    {
        // On a normal exit, exitCode holds the code and signal is 0. After a kill, exitCode is -1
        // and signal holds the signal number.
        outcome.exited = WIFEXITED (status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
        outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
}

WorkerOutcome runWorker (const juce::String& workerName, const WorkerOptions& options)
{
    WorkerOutcome outcome;

    // Everything the child needs is prepared before fork(): after it, only async-signal-safe calls.
    juce::StringArray command (options.wrapper);

    // The optional wrapper comes first on the command line. Its program is looked up on PATH here,
    // because execve needs a path and does no search of its own.
    if (! command.isEmpty())
    {
        const auto resolved = findProgram (command[0]);

        if (resolved.isEmpty())
        {
            outcome.output = "cannot find " + command[0] + " on PATH";
            return outcome;
        }

        command.set (0, resolved);
    }

    // The child runs this same binary with --host-worker and the name, the form
    // runWorkerFromCommandLine expects.
    command.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    command.add ("--host-worker");
    command.add (workerName);
    command.addArray (options.args);

    std::map<juce::String, juce::String> env;

    // Starts from the parent's environment, removes unsetEnv and then applies setEnv, so setEnv
    // wins when a name is in both. The map keeps one value per name.
    for (auto** e = environ; *e != nullptr; ++e)
    {
        const auto entry = juce::String (juce::CharPointer_UTF8 (*e));
        env[entry.upToFirstOccurrenceOf ("=", false, false)] = entry.fromFirstOccurrenceOf ("=", false, false);
    }

    for (const auto& name : options.unsetEnv)
        env.erase (name);

    for (const auto& [name, value] : options.setEnv)
        env[name] = value;

    // The std::string vectors own the bytes that argv and envp point into, and they must stay
    // unchanged until execve. Each pointer array ends with the null that execve needs.
    std::vector<std::string> argStrings, envStrings;

    for (const auto& a : command)
        argStrings.push_back (a.toStdString());

    for (const auto& [name, value] : env)
        envStrings.push_back ((name + "=" + value).toStdString());

    std::vector<char*> argv, envp;

    for (auto& s : argStrings)  argv.push_back (s.data());
    for (auto& s : envStrings)  envp.push_back (s.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    const auto logFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("vorla-host-worker", ".log", false);
    // O_CLOEXEC closes these descriptors on exec. The copies that dup2 makes in the child lack the
    // flag, so the child's stdin, stdout and stderr survive execve.
    const auto logFd = open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto nullFd = open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (logFd < 0 || nullFd < 0)
    {
        outcome.output = "cannot open the worker's log file";
        return outcome;
    }

    const auto pid = fork();

    if (pid == 0)
    {
        // A new session and process group, so kill (-pid) and settleSession reach the worker and
        // everything it starts.
        setsid();

        // The host under test is one that does not ignore SIGPIPE.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset (&defaultAction.sa_mask);
        sigaction (SIGPIPE, &defaultAction, nullptr);

        sigset_t none;
        sigemptyset (&none);
        // Clears the signal mask inherited through fork, since signals blocked there would stay
        // blocked after execve.
        sigprocmask (SIG_SETMASK, &none, nullptr);

        dup2 (nullFd, 0);
        dup2 (logFd, 1);
        dup2 (logFd, 2);

        execve (argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the parent's atexit handlers and buffered
        // output in this copy, and 127 marks the failed start.
        _exit (127);
    }

    // The parent closes its copies of the descriptors; the child keeps the log open.
    close (logFd);
    close (nullFd);

    if (pid < 0)
    {
        logFile.deleteFile();
        outcome.output = "fork failed";
        return outcome;
    }

    outcome.started = true;
    outcome.pid = (int) pid;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) options.timeoutMilliseconds;

    for (;;)
    {
        int status = 0;

        // Polls without blocking, every 50 ms, so the log can be checked against stopWaitingWhen
        // and the deadline can be enforced.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            noteStatus (outcome, status);
            break;
        }

        // On each poll, stopWaitingWhen sees the whole log written so far.
        if (options.stopWaitingWhen != nullptr && options.stopWaitingWhen (logFile.loadFileAsString()))
        {
            outcome.output = logFile.loadFileAsString();
            logFile.deleteFile();
            return outcome;   // still running: the caller ends it with killWorker()
        }

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            outcome.timedOut = true;
            // The negative pid signals the worker's whole process group; waitpid then blocks until
            // the worker itself is reaped.
            kill (-pid, SIGKILL);
            waitpid (pid, &status, 0);
            noteStatus (outcome, status);
            break;
        }

        juce::Thread::sleep (50);
    }

    // Every path on which the worker has ended comes through here, so its session is always
    // settled.
    settleSession (outcome);
    outcome.output = logFile.loadFileAsString();
    logFile.deleteFile();
    return outcome;
}

void killWorker (WorkerOutcome& outcome)
{
    // Does nothing for a worker that never started.
    if (! outcome.started || outcome.pid <= 0)
        return;

    // Only the worker process is killed here; settleSession then waits for the rest of its session
    // and kills what remains.
    kill (outcome.pid, SIGKILL);

    int status = 0;
    waitpid (outcome.pid, &status, 0);
    noteStatus (outcome, status);

    settleSession (outcome);
}

//==============================================================================
ScratchFolder::ScratchFolder()
{
    // Creates the folder tmp() names right away, so TMPDIR names an existing folder.
    tmp().createDirectory();
}

std::map<juce::String, juce::String> ScratchFolder::environment() const
{
    // Each subfolder is created as the environment is built, parent folders included, so
    // "home/.local/share" exists before the worker starts.
    const auto path = [this] (const char* sub)
    {
        auto f = temp.getChildFile (sub);
        f.createDirectory();
        return f.getFullPathName();
    };

    // HOME and the XDG folders all lie inside the scratch folder, so the worker's configuration,
    // data and cache files land there.
    return { { "HOME",            path ("home") },
             { "XDG_DATA_HOME",   path ("home/.local/share") },
             { "XDG_CONFIG_HOME", path ("home/.config") },
             { "XDG_CACHE_HOME",  path ("home/.cache") },
             { "TMPDIR",          tmp().getFullPathName() } };
}

} // namespace vorla::host
