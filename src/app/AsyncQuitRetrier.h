#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace quarniva
{

/**
    Waits 500 ms and then asks again to quit: made by the quit protocol while block
    windows or modal dialogs are still closing. It deletes itself when it fires.

    Threads: message thread only.
*/
class AsyncQuitRetrier : private juce::Timer
{
public:
    static constexpr int retryDelayMs = 500;

    /** Starts waiting; the retrier owns itself from here on. */
    static void start (std::function<void()> retry);

private:
    explicit AsyncQuitRetrier (std::function<void()> retry);

    void timerCallback() override;

    std::function<void()> retry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncQuitRetrier)
};

} // namespace quarniva
