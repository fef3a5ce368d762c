#pragma once

#include <cstddef>
#include <cstdint>

namespace quarniva
{

/**
    The bounds every user script and expression runs within, in one place. A text read
    from a document, a preset or the settings is held to them exactly like one typed in
    the editor: a text beyond them does not compile, and the reason is the editor's error
    text. Nothing here is allocated before the text is known to keep within them.
*/
namespace ExpressionLimits
{
    /** The most elements one vector a text declares (var v[n]) may have. */
    constexpr std::size_t maxVectorSize = 4096;

    /** The most elements all vectors declared by the texts of one block may have together. */
    constexpr std::size_t maxVectorElementsPerBlock = 16384;

    /** The most elements a text may name whole vectors for (sum(v), v := w + 1, ...):
        the library makes a temporary vector for many such uses when it compiles, so this
        bounds the memory a text takes as well as its work. */
    constexpr std::size_t maxWholeVectorElementsPerText = 1 << 20;

    /** The longest message a block can be given: a juce::MidiBuffer keeps an event's size,
        and its size plus 6 bytes of position and length, in 16 bits. The script block's
        raw vector is this long. */
    constexpr std::size_t longestMessageBytes = 65535 - 6;

    /** Loop iterations one run may take beyond the bytes of its message. */
    constexpr std::uint64_t loopBoundBase = 5000;

    /** Steps of work (see CompiledExpression) one block's runs may take together in one
        audio buffer: stepsPerSample for each sample, but never less than one run over the
        longest message needs, so a loop over every byte of a message always finishes. */
    constexpr std::uint64_t stepsPerSample = 256;
    constexpr std::uint64_t minimumStepsPerBuffer = loopBoundBase + longestMessageBytes;

    constexpr std::uint64_t stepsForBuffer (int numSamples) noexcept
    {
        const auto scaled = stepsPerSample * (std::uint64_t) (numSamples > 0 ? numSamples : 0);
        return scaled > minimumStepsPerBuffer ? scaled : minimumStepsPerBuffer;
    }
}

} // namespace quarniva
