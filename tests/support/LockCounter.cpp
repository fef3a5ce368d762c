// Counts lock waits per thread: the pthread lock and wait functions and the C library's
// random functions are wrapped at link time (see tests/CMakeLists.txt). The real functions
// still run, so the sanitizers keep seeing every lock.
#include "support/LockCounter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <cstdlib>
#include <sstream>

// Present in sanitizer builds: a symbolizer that reads the debug information.
extern "C" void __sanitizer_symbolize_pc (void* pc, const char* fmt, char* out_buf, std::size_t out_buf_size) __attribute__ ((weak));

namespace
{
    constexpr int maxFrames = 8;

    struct ThreadLocks
    {
        std::size_t count = 0;
        bool armed = false;
        bool haveFirst = false;
        const char* firstFunction = nullptr;
        std::array<void*, maxFrames> frames {};
        int numFrames = 0;
    };

    thread_local ThreadLocks locks;
    // Set while the recording itself runs, so that backtrace's own locks are not counted.
    thread_local bool recording = false;

    // backtrace() loads the unwinder the first time it runs, which locks and allocates:
    // that happens here, before any test arms a counter.
    [[maybe_unused]] const int warmedUp = []
    {
        void* frames[2];
        return backtrace (frames, 2);
    }();

    void noteLock (const char* function) noexcept
    {
        auto& l = locks;

        if (recording)
            return;

        ++l.count;

        if (l.armed && ! l.haveFirst)
        {
            recording = true;
            l.haveFirst = true;
            l.firstFunction = function;
            l.numFrames = backtrace (l.frames.data(), maxFrames);
            recording = false;
        }
    }

    std::string describeFrame (void* pc)
    {
        if (__sanitizer_symbolize_pc != nullptr)
        {
            char text[512] = {};
            __sanitizer_symbolize_pc (pc, "%f %L", text, sizeof (text));

            if (text[0] != 0)
                return text;
        }

        Dl_info info {};

        if (dladdr (pc, &info) != 0 && info.dli_sname != nullptr)
            return info.dli_sname;

        std::ostringstream s;
        s << pc << " in " << (info.dli_fname != nullptr ? info.dli_fname : "?");
        return s.str();
    }
}

extern "C"
{
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_timedlock (pthread_mutex_t*, const struct timespec*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);
    int __real_pthread_cond_wait (pthread_cond_t*, pthread_mutex_t*);
    int __real_pthread_cond_timedwait (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    int __real_sem_wait (sem_t*);
    int __real_sem_timedwait (sem_t*, const struct timespec*);
    int __real_rand();
    long __real_random();
    void __real_srand (unsigned int);

    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)
    {
        noteLock ("pthread_mutex_lock");
        return __real_pthread_mutex_lock (m);
    }

    int __wrap_pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
    {
        noteLock ("pthread_mutex_timedlock");
        return __real_pthread_mutex_timedlock (m, t);
    }

    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        noteLock ("pthread_rwlock_rdlock");
        return __real_pthread_rwlock_rdlock (l);
    }

    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        noteLock ("pthread_rwlock_wrlock");
        return __real_pthread_rwlock_wrlock (l);
    }

    int __wrap_pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        noteLock ("pthread_cond_wait");
        return __real_pthread_cond_wait (c, m);
    }

    int __wrap_pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        noteLock ("pthread_cond_timedwait");
        return __real_pthread_cond_timedwait (c, m, t);
    }

    int __wrap_sem_wait (sem_t* s)
    {
        noteLock ("sem_wait");
        return __real_sem_wait (s);
    }

    int __wrap_sem_timedwait (sem_t* s, const struct timespec* t)
    {
        noteLock ("sem_timedwait");
        return __real_sem_timedwait (s, t);
    }

    int __wrap_rand()
    {
        noteLock ("rand");
        return __real_rand();
    }

    long __wrap_random()
    {
        noteLock ("random");
        return __real_random();
    }

    void __wrap_srand (unsigned int seed)
    {
        noteLock ("srand");
        __real_srand (seed);
    }
}

namespace quarniva::test
{

ScopedLockCount::ScopedLockCount() noexcept
    : startCount (locks.count), wasArmed (locks.armed)
{
    // A nested scope keeps the first lock the outer one recorded.
    if (! wasArmed)
        locks.haveFirst = false;

    locks.armed = true;
}

ScopedLockCount::~ScopedLockCount()
{
    locks.armed = wasArmed;
}

std::size_t ScopedLockCount::getCount() const noexcept
{
    return locks.count - startCount;
}

std::string ScopedLockCount::describeFirst() const
{
    if (! locks.haveFirst || getCount() == 0)
        return {};

    std::ostringstream s;
    s << locks.firstFunction << " called from";

    // Frame 0 is noteLock, frame 1 the wrapper.
    for (int i = 2; i < locks.numFrames; ++i)
        s << "\n    " << describeFrame (locks.frames[(size_t) i]);

    return s.str();
}

} // namespace quarniva::test
