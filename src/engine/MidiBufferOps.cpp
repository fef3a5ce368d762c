#include "engine/MidiBufferOps.h"

namespace quarniva::MidiBufferOps
{

namespace
{
    void appendEvent (juce::Array<juce::uint8>& data, const juce::MidiMessageMetadata& event) noexcept
    {
        // The buffer's record: sample position (int32), size (uint16), then the bytes.
        const auto position = (juce::int32) event.samplePosition;
        const auto size = (juce::uint16) event.numBytes;
        data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
        data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
        data.addArray (event.data, event.numBytes);
    }
}

void copy (const juce::MidiBuffer& source, juce::MidiBuffer& dest) noexcept
{
    dest.data.clearQuick();
    dest.data.addArray (source.data.begin(), source.data.size());
}

void merge (const juce::MidiBuffer& source, juce::MidiBuffer& dest, juce::MidiBuffer& scratch,
            int numSamples) noexcept
{
    auto from = source.findNextSamplePosition (0);
    const auto fromEnd = source.cend();

    if (from == fromEnd || (*from).samplePosition >= numSamples)
        return;

    auto& out = scratch.data;
    out.clearQuick();
    out.ensureStorageAllocated (dest.data.size() + source.data.size());

    auto to = dest.cbegin();
    const auto toEnd = dest.cend();

    while (from != fromEnd && (*from).samplePosition < numSamples)
    {
        const auto next = *from;

        for (; to != toEnd && (*to).samplePosition <= next.samplePosition; ++to)
            appendEvent (out, *to);

        appendEvent (out, next);
        ++from;
    }

    for (; to != toEnd; ++to)
        appendEvent (out, *to);

    dest.swapWith (scratch);
}

} // namespace quarniva::MidiBufferOps
