#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>
#include <type_traits>

namespace quarniva
{

/**
    The ring every hand-over of MIDI between two threads goes through: a fixed number of
    bytes, allocated at construction, holding records that are a Stamp followed by the
    message's bytes. A Stamp is any trivially copyable struct with a numBytes member (the
    length of the message behind it); whatever else it holds travels with the message (a
    time, a due sample, flags). Messages of any length up to a maximum fixed at
    construction (SysEx included) are stored inline, so neither side allocates or locks; a
    record that does not fit is refused whole.

    A producer can stage several records and publish them at once: the consumer then sees
    all of them or none.

    Threads: one producer (push, stage, publish, discardStaged, getFreeBytes) and one
    consumer (peek, pop, discardNext, discardAll, forEachReady), each one thread at a time;
    the same thread may be both. isEmpty and getNumBytesReady from anywhere (a snapshot).
    Who has several producers serialises them with a lock of its own that the consumer
    never takes.
*/
template <typename Stamp>
class MidiRing
{
    static_assert (std::is_trivially_copyable_v<Stamp>, "stamps are copied as bytes");

public:
    static constexpr int stampBytes = (int) sizeof (Stamp);

    /** A ring of capacityBytes (stamps included) for messages of up to maxMessageBytes
        (by default as long as the ring allows). */
    explicit MidiRing (int capacityBytes, int maxMessageBytes = -1)
        : capacity (juce::jmax (stampBytes + 1, capacityBytes)),
          maxMessage (maxMessageBytes < 0 ? capacity - stampBytes : juce::jmin (maxMessageBytes, capacity - stampBytes)),
          fifo (capacity + 1), // AbstractFifo keeps one slot free
          ring ((size_t) capacity + 1, true),
          unwrapped ((size_t) juce::jmax (1, maxMessage), true)
    {
    }

    /** Bytes a record of a message of numBytes takes. */
    static constexpr int recordBytes (int numBytes) noexcept { return stampBytes + numBytes; }

    int getCapacityBytes() const noexcept { return capacity; }
    int getMaxMessageBytes() const noexcept { return maxMessage; }

    //==============================================================================
    /** Producer: bytes still free for records, after those staged. */
    int getFreeBytes() const noexcept { return fifo.getFreeSpace() - staged; }

    /** Producer: queues the message (stamp.numBytes bytes of data) for the consumer.
        False, and nothing queued, when it does not fit. */
    bool push (const Stamp& stamp, const juce::uint8* data) noexcept
    {
        if (! stage (stamp, data))
            return false;

        publish();
        return true;
    }

    /** Producer: writes the record behind those already staged, unseen by the consumer
        until publish(). False, and nothing staged, when it does not fit. */
    bool stage (const Stamp& stamp, const juce::uint8* data) noexcept
    {
        const auto numBytes = (int) stamp.numBytes;

        if (numBytes < 0 || numBytes > maxMessage || getFreeBytes() < recordBytes (numBytes))
            return false;

        const auto span = writeSpan (staged + recordBytes (numBytes));
        copyIn (span, staged, &stamp, stampBytes);

        if (numBytes > 0)
            copyIn (span, staged + stampBytes, data, numBytes);

        staged += recordBytes (numBytes);
        return true;
    }

    /** Producer: hands every staged record to the consumer at once. */
    void publish() noexcept
    {
        if (staged > 0)
            fifo.finishedWrite (staged);

        staged = 0;
    }

    /** Producer: forgets the records staged since the last publish(). */
    void discardStaged() noexcept { staged = 0; }

    //==============================================================================
    bool isEmpty() const noexcept { return fifo.getNumReady() == 0; }
    int getNumBytesReady() const noexcept { return fifo.getNumReady(); }

    /** Consumer: the stamp of the oldest message; false when empty. */
    bool peek (Stamp& stamp) const noexcept
    {
        if (fifo.getNumReady() < stampBytes)
            return false;

        copyOut (readSpan (stampBytes), 0, &stamp, stampBytes);
        return true;
    }

    /** Consumer: copies the oldest message's bytes into dest and removes it. Returns its
        length, or -1 when empty. A message longer than destCapacity is removed uncopied
        and its length returned. */
    int pop (juce::uint8* dest, int destCapacity) noexcept
    {
        Stamp stamp;

        if (! peek (stamp))
            return -1;

        const auto numBytes = (int) stamp.numBytes;

        if (numBytes > 0 && numBytes <= destCapacity)
            copyOut (readSpan (recordBytes (numBytes)), stampBytes, dest, numBytes);

        fifo.finishedRead (recordBytes (numBytes));
        return numBytes;
    }

    /** Consumer: removes the oldest message unread. */
    void discardNext() noexcept
    {
        Stamp stamp;

        if (peek (stamp))
            fifo.finishedRead (recordBytes ((int) stamp.numBytes));
    }

    /** Consumer: removes every message ready. */
    void discardAll() noexcept { fifo.finishedRead (fifo.getNumReady()); }

    /** Consumer: calls fn (const Stamp&, const uint8* data) for every message ready when
        called, oldest first, with its bytes in one piece, and removes it. When fn returns
        bool, false leaves that message and those after it in the ring. Messages pushed
        meanwhile wait for the next call. Returns the number of messages removed. */
    template <typename Fn>
    int forEachReady (Fn&& fn)
    {
        const auto ready = fifo.getNumReady();
        const auto span = readSpan (ready);
        int done = 0, taken = 0;

        while (done + stampBytes <= ready)
        {
            Stamp stamp;
            copyOut (span, done, &stamp, stampBytes);
            const auto numBytes = (int) stamp.numBytes;
            const auto* data = contiguous (span, done + stampBytes, numBytes);

            if constexpr (std::is_same_v<decltype (fn (stamp, data)), bool>)
            {
                if (! fn (static_cast<const Stamp&> (stamp), data))
                    break;
            }
            else
            {
                fn (static_cast<const Stamp&> (stamp), data);
            }

            done += recordBytes (numBytes);
            ++taken;
        }

        fifo.finishedRead (done);
        return taken;
    }

private:
    /** Where a run of bytes lies in the ring: up to two blocks. */
    struct Span
    {
        int start1, size1, start2, size2;

        int indexOf (int offset) const noexcept { return offset < size1 ? start1 + offset : start2 + (offset - size1); }
        int runAt (int offset) const noexcept { return offset < size1 ? size1 - offset : size2 - (offset - size1); }
    };

    Span writeSpan (int numBytes) noexcept
    {
        Span span;
        fifo.prepareToWrite (numBytes, span.start1, span.size1, span.start2, span.size2);
        return span;
    }

    Span readSpan (int numBytes) const noexcept
    {
        Span span;
        fifo.prepareToRead (numBytes, span.start1, span.size1, span.start2, span.size2);
        return span;
    }

    void copyIn (const Span& span, int offset, const void* source, int numBytes) noexcept
    {
        auto* bytes = static_cast<const juce::uint8*> (source);

        for (int done = 0; done < numBytes;)
        {
            const auto chunk = juce::jmin (numBytes - done, span.runAt (offset + done));
            std::memcpy (ring + span.indexOf (offset + done), bytes + done, (size_t) chunk);
            done += chunk;
        }
    }

    void copyOut (const Span& span, int offset, void* destination, int numBytes) const noexcept
    {
        auto* bytes = static_cast<juce::uint8*> (destination);

        for (int done = 0; done < numBytes;)
        {
            const auto chunk = juce::jmin (numBytes - done, span.runAt (offset + done));
            std::memcpy (bytes + done, ring + span.indexOf (offset + done), (size_t) chunk);
            done += chunk;
        }
    }

    /** The message's bytes in place when they lie in one piece, else a copy made whole. */
    const juce::uint8* contiguous (const Span& span, int offset, int numBytes) noexcept
    {
        if (numBytes == 0 || span.runAt (offset) >= numBytes)
            return ring + span.indexOf (offset);

        copyOut (span, offset, unwrapped, numBytes);
        return unwrapped;
    }

    const int capacity, maxMessage;
    juce::AbstractFifo fifo;
    juce::HeapBlock<juce::uint8> ring, unwrapped;
    int staged = 0; // producer's: bytes written but not yet published

    JUCE_DECLARE_NON_COPYABLE (MidiRing)
};

} // namespace quarniva
