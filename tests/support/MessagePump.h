#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace juce
{
    // One step of JUCE's Linux event loop (X events, timers, messages, and registered file descriptors); the
    // tests build without modal loops, so runDispatchLoopUntil is absent.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Running the message loop from a test, on the message thread. */
namespace MessagePump
{
    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
        return true;
    }

    inline void pumpFor (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }
} // namespace MessagePump
