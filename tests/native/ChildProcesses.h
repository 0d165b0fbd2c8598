#pragma once

// Test code that runs in a process of its own: this program again, started as
// "vorla_native_tests --child NAME ARGS..." (main.cpp). A resource limit, a mount or a crash then
// stays with that process, and several processes can work on the same files at once.

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>

namespace vorla::test
{
/** The body of a child process: given the arguments after its name, answers its exit code. It
    starts JUCE itself where it needs it. */
using ChildMain = int (*) (const juce::StringArray& args);

/** Makes a body runnable under a name; meant for a static object beside the test that uses it. */
struct ChildEntry
{
    ChildEntry (const char* name, ChildMain body);
};

/** Runs the child that argv names ("--child NAME ARGS..."), or answers -1 when argv names none. */
int runChildNamedBy (int argc, char** argv);

/** How a child process ended, and what it printed (standard output and error, as they came). */
struct ChildOutcome
{
    std::string ending;   // "exit 0", "exit 3", "signal 25 (File size limit exceeded)", "hung, killed", ...
    std::string output;

    bool exitedCleanly() const   { return ending == "exit 0"; }
};

/** A child process, started at construction. It dies with this process, and is killed when this
    object goes before finish() was called. */
class ChildRun
{
public:
    ChildRun (const char* name, const juce::StringArray& args);
    ~ChildRun();

    /** Reads what it prints until it ends, and answers how it ended. A guard against a hang,
        far beyond anything the children take, kills it after `limitMs` without an end. */
    ChildOutcome finish (int limitMs = 100000);

    /** True until it has ended (a stopped child is still running). */
    bool isRunning();

    /** Sends it a signal, such as SIGSTOP or SIGCONT, while it runs. */
    void sendSignal (int signal);

private:
    pid_t pid = -1;
    int output = -1;
    bool reaped = false;
    int status = 0;

    JUCE_DECLARE_NON_COPYABLE (ChildRun)
};

/** Runs a child to its end (ChildRun::finish). */
ChildOutcome runChild (const char* name, const juce::StringArray& args);
} // namespace vorla::test
