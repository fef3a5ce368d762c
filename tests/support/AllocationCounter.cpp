// Replaces the global allocation functions of the test binary so that tests can count
// the allocations a thread makes. Memory still comes from malloc, so the sanitizers keep
// checking it.
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
    thread_local std::size_t allocationsOnThisThread = 0;

    void* allocate (std::size_t size)
    {
        ++allocationsOnThisThread;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        ++allocationsOnThisThread;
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
