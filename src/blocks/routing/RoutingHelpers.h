#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace quarniva::routing
{

/** Empties a buffer over the sample range [0, numSamples). Audio thread safe.

    MidiBuffer::clear (start, length) lets the buffer give back storage (it reallocates
    smaller once it is less than half full), which must not happen on the audio thread.
    When every event lies in the range, as it does in practice, clear() empties it and
    keeps the storage for the next buffer.
*/
inline void clearInRange (juce::MidiBuffer& buffer, int numSamples) noexcept
{
    if (buffer.isEmpty())
        return;

    if (buffer.getFirstEventTime() >= 0 && buffer.getLastEventTime() < numSamples)
        buffer.clear();
    else
        buffer.clear (0, numSamples);
}

/** Calls fn with each event of a buffer whose sample position lies in [0, numSamples),
    in order. Works on the raw bytes, so long messages never build a juce::MidiMessage
    (which would allocate). */
template <typename Fn>
void forEachInRange (const juce::MidiBuffer& buffer, int numSamples, Fn&& fn)
{
    for (auto it = buffer.findNextSamplePosition (0); it != buffer.cend(); ++it)
    {
        const auto meta = *it;

        if (meta.samplePosition >= numSamples)
            break;

        fn (meta);
    }
}

/** Every event of an in-range buffer, in order (the private input buffers hold only those). */
template <typename Fn>
void forEachEvent (const juce::MidiBuffer& buffer, Fn&& fn)
{
    for (const auto meta : buffer)
        fn (meta);
}

/** True for note-off and note-on messages (status 0x80 to 0x9F) that carry a note number. */
inline bool isNoteMessage (const juce::MidiMessageMetadata& meta) noexcept
{
    return meta.numBytes >= 2 && meta.data[0] >= 0x80 && meta.data[0] <= 0x9f;
}

/** Adds a channel message (status below 0xF0) on another channel, 0 to 15. Channel
    messages are at most three bytes long; anything past the third byte is dropped. */
inline void addOnChannel (juce::MidiBuffer& out, const juce::MidiMessageMetadata& meta, int channelIndex) noexcept
{
    juce::uint8 bytes[3] = {};
    const auto numBytes = juce::jmin (meta.numBytes, 3);
    std::copy (meta.data, meta.data + numBytes, bytes);
    bytes[0] = (juce::uint8) ((meta.data[0] & 0xf0) | (channelIndex & 0x0f));
    out.addEvent (bytes, numBytes, meta.samplePosition);
}

} // namespace quarniva::routing
