#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quarniva
{

/**
    The generator behind the expression language's rnd(): whole numbers from 0 to
    2147483647, as the C library's rand() gives them on this platform, but from a state of
    the block's own. rand() takes a lock inside the C library, and its one state is shared
    by every block and thread.

    Threads: seeded at construction (message thread); next() on the thread that runs the
    block's expressions only. Allocates nothing and takes no lock.
*/
class ScriptRandom
{
public:
    /** Seeded from the system's random source, so two blocks do not repeat each other. */
    ScriptRandom() : ScriptRandom ((std::uint64_t) juce::Random::getSystemRandom().nextInt64()) {}

    explicit ScriptRandom (std::uint64_t seed) noexcept : state (seed) {}

    static constexpr std::uint32_t maxValue = 2147483647u;

    /** The next number, 0 to maxValue. */
    std::uint32_t next() noexcept
    {
        // splitmix64: a full-period 64-bit sequence with well mixed output bits.
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return (std::uint32_t) (z >> 33);
    }

private:
    std::uint64_t state;
};

} // namespace quarniva
