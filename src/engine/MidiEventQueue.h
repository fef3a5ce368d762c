#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/**
    A fixed-size, lock-free queue of MIDI messages with a time each, for handing MIDI
    between one producing and one consuming thread. Messages of any length, SysEx
    included, are stored inline in one ring of bytes, so neither side ever allocates.

    Threads: push from one thread at a time (the producer); peek, pop and discardBefore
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
    explicit MidiEventQueue (int capacityBytes);

    /** Producer: false (and nothing queued) when the message does not fit. */
    bool push (const juce::uint8* data, int numBytes, double timeMs, int flags = 0) noexcept;

    /** Consumer: the header of the oldest message, false when empty. */
    bool peek (Header& header) const noexcept;

    /** Consumer: copies the oldest message's bytes into dest and removes it. Returns its
        length, or -1 when empty. A message longer than destCapacity is removed uncopied
        and its length returned. */
    int pop (juce::uint8* dest, int destCapacity) noexcept;

    /** Consumer: removes the oldest message without reading it. */
    void discardNext() noexcept;

    bool isEmpty() const noexcept { return fifo.getNumReady() == 0; }
    int getNumBytesQueued() const noexcept { return fifo.getNumReady(); }

    /** The longest message that can ever be queued. */
    int getMaxMessageBytes() const noexcept { return fifo.getTotalSize() - 1 - headerBytes; }

    static constexpr int headerBytes = (int) sizeof (Header);

    /** The longest event a juce::MidiBuffer handles: it keeps each event's size, and its
        size plus 6 bytes of position and length, in 16 bits. */
    static constexpr int largestMidiBufferEvent = 65535 - 6;

private:
    void copyOut (int offset, void* dest, int numBytes) const noexcept;

    juce::AbstractFifo fifo;
    juce::HeapBlock<juce::uint8> ring;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiEventQueue)
};

} // namespace quarniva
