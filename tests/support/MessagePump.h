#pragma once

// Running JUCE's message loop from a test that owns it (at the top of the loop, never from
// inside a callback, so pumping here is never re-entrant): by JUCE itself, or as a host runs a
// plug-in's loop.

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <functional>
#include <vector>

#include <poll.h>

namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace vorla::test
{
/** Who runs the loop: JUCE's own message loop, as in a program of JUCE's, or a host's run loop,
    as a plug-in's is run on Linux (VST3's IRunLoop): the host polls the descriptors that JUCE
    registered with it and calls JUCE back for each one that is ready, and for nothing else. */
enum class LoopRunner { juce, host };

inline LoopRunner& loopRunner()
{
    static LoopRunner runner = LoopRunner::juce;
    return runner;
}

/** Runs the loop the given way while it exists. */
struct ScopedLoopRunner
{
    explicit ScopedLoopRunner (LoopRunner r) : previous (loopRunner())  { loopRunner() = r; }
    ~ScopedLoopRunner()                                                 { loopRunner() = previous; }

    LoopRunner previous;
};

/** One round of a host's run loop: waits a few milliseconds for JUCE's descriptors, then calls
    JUCE back for those that are ready. */
inline void runHostLoopOnce()
{
    std::vector<pollfd> fds;

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        fds.push_back ({ fd, POLLIN, 0 });

    if (::poll (fds.data(), (nfds_t) fds.size(), 5) <= 0)
        return;

    for (const auto& p : fds)
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (p.fd);
}

/** Dispatches one waiting message, or sleeps a few milliseconds when none is waiting (run as a
    host: one round of the host's loop). */
inline void pumpOnce()
{
    if (loopRunner() == LoopRunner::host)
        runHostLoopOnce();
    else if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (5);
}

/** Runs the message loop (and with it JUCE's timers and the run-loop handlers) for a while. */
inline void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        pumpOnce();
}

/** Runs the message loop until `done` holds or the time is up; answers whether it held. `done`
    is asked before every message, or, with checkEveryMs, at most that often (for a costly one). */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs, int checkEveryMs = 0)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (done())
            return true;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        if (checkEveryMs > 0)
            pumpFor (checkEveryMs);
        else
            pumpOnce();
    }
}
} // namespace vorla::test
