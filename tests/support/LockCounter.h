#pragma once

#include <cstddef>
#include <string>

namespace quarniva::test
{

/**
    Counts the waits for a lock made on the calling thread while alive: locking a pthread
    mutex or read-write lock, waiting on a condition variable or a semaphore, and calling
    the C library's random functions (rand, random, srand), which take the library's own
    lock. The functions are wrapped at link time, so calls from the program's code and
    JUCE's (std::mutex and juce::CriticalSection both lock a pthread mutex) come through
    the counter; locks taken inside other shared libraries are not seen.

    The first counted call of the scope is kept, so that a failure can name its call site.
    Other threads' locks are not counted.
*/
class ScopedLockCount
{
public:
    ScopedLockCount() noexcept;
    ~ScopedLockCount();

    /** Locks taken on this thread since construction. */
    std::size_t getCount() const noexcept;

    /** "pthread_mutex_lock called from <function> (<module>)" for the first lock of the
        scope, with a few frames of its caller; empty when none was taken. */
    std::string describeFirst() const;

private:
    std::size_t startCount;
    bool wasArmed;
};

} // namespace quarniva::test
