#pragma once

#include <cstddef>

namespace quarniva::test
{

/** Counts heap allocations (operator new, malloc, calloc, realloc, posix_memalign) made
    on the calling thread while alive; other threads' allocations are not counted. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;

    /** Allocations on this thread since construction. */
    std::size_t getCount() const noexcept;

private:
    std::size_t startCount;
};

/** Allocations made on this thread since it started. */
std::size_t getAllocationCountForThisThread() noexcept;

} // namespace quarniva::test
