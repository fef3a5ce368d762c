// Counts the heap allocations each thread of the test binary makes: the global operator
// new is replaced to allocate with malloc, and malloc, calloc, realloc and posix_memalign
// are wrapped at link time. Memory still comes from the real allocator, so the
// sanitizers keep checking it.
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
    thread_local std::size_t allocationsOnThisThread = 0;
}

// The test runner is linked with --wrap for the C allocation functions, so every call
// from JUCE's and the program's code (MidiBuffer and HeapBlock use malloc and realloc
// directly) comes through here first.
extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);
    int __real_posix_memalign (void**, std::size_t, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        ++allocationsOnThisThread;
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __real_realloc (p, size);
    }

    int __wrap_posix_memalign (void** p, std::size_t alignment, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __real_posix_memalign (p, alignment, size);
    }
}

namespace
{
    void* allocate (std::size_t size)
    {
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        void* p = nullptr;

        if (posix_memalign (&p, std::max (sizeof (void*), static_cast<std::size_t> (alignment)), size == 0 ? 1 : size) == 0)
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                                           { return allocate (size); }
void* operator new[] (std::size_t size)                                         { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept            { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept          { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)                        { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                      { return allocateAligned (size, a); }
void operator delete (void* p) noexcept                                          { std::free (p); }
void operator delete[] (void* p) noexcept                                        { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                             { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                           { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                        { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                      { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept           { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept         { std::free (p); }

namespace quarniva::test
{

ScopedAllocationCount::ScopedAllocationCount() noexcept
    : startCount (allocationsOnThisThread)
{
}

std::size_t ScopedAllocationCount::getCount() const noexcept
{
    return allocationsOnThisThread - startCount;
}

std::size_t getAllocationCountForThisThread() noexcept
{
    return allocationsOnThisThread;
}

} // namespace quarniva::test
