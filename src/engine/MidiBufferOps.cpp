#include "engine/MidiBufferOps.h"

#include <cstring>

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

    constexpr int recordHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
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

void clampToBuffer (juce::MidiBuffer& buffer, int numSamples) noexcept
{
    const auto last = juce::jmax (0, numSamples - 1);
    auto* record = buffer.data.begin();
    auto* const end = buffer.data.end();

    while (record < end)
    {
        juce::int32 position;
        juce::uint16 size;
        std::memcpy (&position, record, sizeof (position));
        std::memcpy (&size, record + sizeof (position), sizeof (size));

        if (position < 0 || position > last)
        {
            position = position < 0 ? 0 : (juce::int32) last;
            std::memcpy (record, &position, sizeof (position));
        }

        record += recordHeaderBytes + size;
    }
}

} // namespace quarniva::MidiBufferOps
