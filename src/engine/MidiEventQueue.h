#pragma once

#include "engine/MidiRing.h"

namespace quarniva
{

/**
    A fixed-size, lock-free queue of MIDI messages with a time each, for handing MIDI
    between one producing and one consuming thread: a MidiRing whose stamp is the time and
    a few flags.

    Threads: push from one thread at a time (the producer); peek, pop and discardNext
    from one thread at a time (the consumer); the counts from anywhere. Whoever has more
    than one producer serialises them with a lock of its own that the consumer never takes.
*/
class MidiEventQueue
{
public:
    struct Header
    {
        double timeMs = 0.0;
        juce::int32 numBytes = 0;
        juce::int32 flags = 0;
    };

    /** The ring holds capacityBytes, headers included (16 bytes per message). */
    explicit MidiEventQueue (int capacityBytes) : ring (capacityBytes) {}

    /** Producer: false (and nothing queued) when the message does not fit. */
    bool push (const juce::uint8* data, int numBytes, double timeMs, int flags = 0) noexcept
    {
        return ring.push ({ timeMs, (juce::int32) numBytes, (juce::int32) flags }, data);
    }

    /** Consumer: the header of the oldest message, false when empty. */
    bool peek (Header& header) const noexcept { return ring.peek (header); }

    /** Consumer: copies the oldest message's bytes into dest and removes it. Returns its
        length, or -1 when empty. A message longer than destCapacity is removed uncopied
        and its length returned. */
    int pop (juce::uint8* dest, int destCapacity) noexcept { return ring.pop (dest, destCapacity); }

    /** Consumer: removes the oldest message without reading it. */
    void discardNext() noexcept { ring.discardNext(); }

    bool isEmpty() const noexcept { return ring.isEmpty(); }
    int getNumBytesQueued() const noexcept { return ring.getNumBytesReady(); }

    /** The longest message that can ever be queued. */
    int getMaxMessageBytes() const noexcept { return ring.getMaxMessageBytes(); }

    static constexpr int headerBytes = MidiRing<Header>::stampBytes;
    static_assert (headerBytes == 16, "headers are laid out as 16 bytes");

    /** The longest event a juce::MidiBuffer handles: it keeps each event's size, and its
        size plus 6 bytes of position and length, in 16 bits. */
    static constexpr int largestMidiBufferEvent = 65535 - 6;

private:
    MidiRing<Header> ring;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiEventQueue)
};

} // namespace quarniva
