/*
 * Keeps a retry callback on a one-shot timer that owns itself; it moves the callback out, deletes
 * itself, then runs it.
 */
#include "app/AsyncQuitRetrier.h"

namespace quarniva
{

void AsyncQuitRetrier::start (std::function<void()> retry)
{
    new AsyncQuitRetrier (std::move (retry));
}

AsyncQuitRetrier::AsyncQuitRetrier (std::function<void()> r)
    : retry (std::move (r))
{
    startTimer (retryDelayMs);
}

void AsyncQuitRetrier::timerCallback()
{
    stopTimer();
    auto toCall = std::move (retry);
    delete this;

    if (toCall)
        toCall();
}

} // namespace quarniva
