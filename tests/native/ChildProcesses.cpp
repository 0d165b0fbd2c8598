/*
 * Runs test code in child processes that are this same executable started again as "--child NAME
 * ARGS...". Static ChildEntry objects fill a registry by name before main runs, and
 * runChildNamedBy, in the child, looks the name up and calls its body. ChildRun spawns the child
 * with its standard output and error on one pipe; finish() drains that pipe until end of file or a
 * deadline, then reaps the child, and the destructor kills and reaps a child that nobody reaped.
 * The reaped flag, set by isRunning or finish, keeps waitpid from being asked twice about one pid.
 */
#include "ChildProcesses.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorla::test
{
namespace
{
// A function-local static, so ChildEntry objects in other translation units can register during
// static initialisation, whatever order it runs in.
std::map<std::string, ChildMain>& entries()
{
    static std::map<std::string, ChildMain> all;
    return all;
}

// Turns a waitpid status into the text ChildOutcome::ending holds; an exit code of 3 gives "exit
// 3".
std::string describe (int status)
{
    if (WIFEXITED (status))
        return "exit " + std::to_string (WEXITSTATUS (status));

    if (WIFSIGNALED (status))
        return "signal " + std::to_string (WTERMSIG (status)) + " (" + ::strsignal (WTERMSIG (status)) + ")";

    return "status " + std::to_string (status);
}
} // namespace

ChildEntry::ChildEntry (const char* name, ChildMain body)
{
    // A second entry under the same name replaces the first.
    entries()[name] = body;
}

int runChildNamedBy (int argc, char** argv)
{
    if (argc < 3 || std::strcmp (argv[1], "--child") != 0)
        return -1;

    // A child never outlives the test that started it (one killed for taking too long included).
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    const auto entry = entries().find (argv[2]);

    if (entry == entries().end())
    {
        std::fprintf (stderr, "no child process named %s\n", argv[2]);
        return 125;
    }

    juce::StringArray args;

    for (int i = 3; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    return entry->second (args);
}

ChildRun::ChildRun (const char* name, const juce::StringArray& args)
{
    int fds[2];

    // O_CLOEXEC keeps both pipe ends from surviving exec; the dup2 actions give the child copies
    // on stdout and stderr that stay open. If pipe2 fails, pid stays -1 and finish() answers "not
    // started".
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::vector<std::string> strings { self.toStdString(), "--child", name };

    for (const auto& a : args)
        strings.push_back (a.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDERR_FILENO);

    // posix_spawn, not posix_spawnp, so argv[0] must be the executable's full path.
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    // The write end closes here, so read answers 0 once the child has closed its copies.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    if (pid > 0)
        output = fds[0];
    else
        ::close (fds[0]);
}

ChildRun::~ChildRun()
{
    if (pid > 0 && ! reaped)
    {
        ::kill (pid, SIGKILL);
        // Retries a wait cut short by a signal.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }

    if (output >= 0)
        ::close (output);
}

bool ChildRun::isRunning()
{
    if (pid <= 0 || reaped)
        return false;

    // With WNOHANG, waitpid answers 0 while the child lives; once it answers the pid, status holds
    // the ending.
    if (::waitpid (pid, &status, WNOHANG) == pid)
        reaped = true;

    return ! reaped;
}

void ChildRun::sendSignal (int signal)
{
    if (pid > 0 && ! reaped)
        ::kill (pid, signal);
}

ChildOutcome ChildRun::finish (int limitMs)
{
    if (pid <= 0)
        return { "not started", {} };

    juce::MemoryOutputStream printed;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    bool hung = false;

    while (output >= 0)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
        {
            hung = true;
            ::kill (pid, SIGKILL);
            break;
        }

        pollfd p { output, POLLIN, 0 };

        // Waits at most the time left; a timeout or interrupted poll loops back to the deadline
        // check, which kills.
        if (::poll (&p, 1, (int) (deadline - now)) <= 0)
            continue;

        char buffer[4096];
        const auto n = ::read (output, buffer, sizeof buffer);

        // Zero is end of file; any read error but EINTR also stops the reading.
        if (n > 0)
            printed.write (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    if (! reaped)
    {
        // After the SIGKILL of a hang this returns promptly; a status isRunning already took is
        // kept.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }

    // A hang is reported instead of the SIGKILL status it caused.
    return { hung ? "hung, killed" : describe (status), printed.toString().toStdString() };
}

ChildOutcome runChild (const char* name, const juce::StringArray& args)
{
    ChildRun child (name, args);
    return child.finish();
}
} // namespace vorla::test
