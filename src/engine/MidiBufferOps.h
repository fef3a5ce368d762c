#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/** Linear-time copies and merges of MIDI buffers for the render sequence.

    juce::MidiBuffer inserts every event by scanning from the start, so adding n events
    to a buffer of m costs n * m; these work on the buffer's event records directly and
    cost n + m. Neither allocates while the destination's reserved room suffices; they
    are meant for the audio thread. */
namespace MidiBufferOps
{
    /** dest becomes a copy of source, keeping dest's storage. */
    void copy (const juce::MidiBuffer& source, juce::MidiBuffer& dest) noexcept;

    /** Adds to dest the events of source at sample positions 0 to numSamples - 1, in
        time order; at equal positions dest's events stay first (as MidiBuffer::addEvents
        would place them). scratch is working space and ends up holding dest's old storage. */
    void merge (const juce::MidiBuffer& source, juce::MidiBuffer& dest, juce::MidiBuffer& scratch,
                int numSamples) noexcept;

    /** Where mergeAll reads one buffer; the caller provides one per buffer merged. */
    struct Cursor
    {
        const juce::uint8* record = nullptr;
        const juce::uint8* end = nullptr;
        int rank = 0;
    };

    /** Adds to dest the events of every source at sample positions 0 to numSamples - 1 in
        one pass, in time order; at equal positions dest's events come first, then each
        source's in the order given: the same result as merging the sources into dest one
        after another, at a cost of (all events) * log (number of buffers) instead of
        (all events) * (number of buffers). cursors must have room for numSources + 1;
        scratch ends up holding dest's old storage. */
    void mergeAll (const juce::MidiBuffer* const* sources, int numSources, juce::MidiBuffer& dest,
                   juce::MidiBuffer& scratch, int numSamples, Cursor* cursors) noexcept;

    /** Moves events before sample 0 to sample 0 and events at or past numSamples to the
        last sample, in place and keeping their order: nothing is lost (a late note-off
        still ends its note), and the buffer then holds only this buffer's events. */
    void clampToBuffer (juce::MidiBuffer& buffer, int numSamples) noexcept;

    /** Bytes of events the buffer's storage holds without growing (what it holds now
        included): adding events while data.size() stays within it never allocates. */
    size_t roomOf (const juce::MidiBuffer& buffer) noexcept;

    /** True when an event of numBytes fits the buffer's room. */
    inline bool hasRoomFor (const juce::MidiBuffer& buffer, int numBytes) noexcept
    {
        constexpr size_t eventOverhead = sizeof (juce::int32) + sizeof (juce::uint16);
        return (size_t) buffer.data.size() + (size_t) juce::jmax (0, numBytes) + eventOverhead <= roomOf (buffer);
    }
}

} // namespace quarniva
