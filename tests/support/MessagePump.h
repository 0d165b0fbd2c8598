#pragma once

// Running JUCE's message loop from a test that owns it (at the top of the loop, never from
// inside a callback, so pumping here is never re-entrant).

#include <juce_events/juce_events.h>

#include <functional>

namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace vorla::test
{
/** Dispatches one waiting message, or sleeps a few milliseconds when none is waiting. */
inline void pumpOnce()
{
    if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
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
