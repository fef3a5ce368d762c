#pragma once

// Runs the message loop of a test on its own thread (the message thread of the test
// runner) until a condition holds.

#include <juce_events/juce_events.h>

#include <functional>

namespace quarniva::test
{

/** Pumps the message loop until the condition holds; false if it never did. The limit only
    bounds a failing test: it is generous, as ThreadSanitizer slows the program many times
    over. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

} // namespace quarniva::test
