#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>

namespace quarniva
{

/**
    Carries MIDI messages made outside the audio thread (editor buttons, the on-screen
    keyboard, controller surfaces, a loaded SysEx text, ...) to a block's processing, which
    takes all of them out once per audio buffer.

    The messages are raw bytes of any length in a ring of fixed size, allocated once at
    construction. Messages carry no time stamps: a block puts everything it takes out at
    one sample position of the buffer being processed (normally sample 0), so their order
    is kept and none can fall past the buffer's end.

    Threads:
    - add(), addGroup(): any thread but the draining one; producers are serialised by a lock
      that the draining thread never takes, so a producer busy with slow work never holds
      up the audio thread.
    - drain(), drainInto(), discardPending(): one thread only (the audio thread), which
      neither allocates nor locks here.
    - getNumBytesPending(): any thread; a snapshot.
*/
class MidiHandOverQueue
{
public:
    /** Ample for a few thousand short messages, or some long SysEx dumps. */
    static constexpr int defaultCapacityBytes = 32768;

    explicit MidiHandOverQueue (int capacityBytes = defaultCapacityBytes);

    /** Queues one message. False when it does not fit (queue full, or a message longer
        than the queue), in which case nothing is queued. */
    bool add (const juce::uint8* data, int numBytes);
    bool add (const juce::MidiMessage& message) { return add (message.getRawData(), message.getRawDataSize()); }

    /** Queues several messages that are taken out together, in the same buffer, in this
        order; all of them or none (false). */
    bool addGroup (std::initializer_list<juce::MidiMessage> messages);
    bool addGroup (const juce::MidiMessage* messages, int numMessages);

    /** Calls fn (const uint8* data, int numBytes) with every message queued so far, oldest
        first, and forgets them. Messages added meanwhile wait for the next call. */
    template <typename Fn>
    void drain (Fn&& fn) noexcept
    {
        const auto scope = fifo.read (fifo.getNumReady());
        const Span span { scope.startIndex1, scope.blockSize1, scope.startIndex2, scope.blockSize2 };
        int done = 0;

        while (done < span.blockSize1 + span.blockSize2)
        {
            const auto numBytes = (int) readHeader (span, done);
            done += headerSize;
            fn (readBody (span, done, numBytes), numBytes);
            done += numBytes;
        }
    }

    /** Adds queued messages to the buffer at one sample position, oldest first, as long as
        they fit the room its storage has (so it never grows); the rest wait, in order, for
        the next call. A message that could not fit even the empty buffer goes into an
        empty buffer anyway, rather than holding up everything behind it: that one grows
        the buffer (and the graph's pool then reserves more room). */
    void drainInto (juce::MidiBuffer& destination, int samplePosition) noexcept;

    /** Forgets every queued message. Draining thread only. */
    void discardPending() noexcept { drain ([] (const juce::uint8*, int) {}); }

    int getNumBytesPending() const noexcept { return fifo.getNumReady(); }
    int getCapacityBytes() const noexcept { return capacity; }

private:
    using Header = juce::uint32;
    static constexpr int headerSize = (int) sizeof (Header);

    /** Where a run of bytes lies in the ring: up to two blocks. */
    struct Span
    {
        int startIndex1, blockSize1, startIndex2, blockSize2;
    };

    void copyIn (juce::AbstractFifo::ScopedWrite& scope, int offset, const void* source, int numBytes) noexcept;
    Header readHeader (const Span& span, int offset) noexcept;
    const juce::uint8* readBody (const Span& span, int offset, int numBytes) noexcept;
    void copyOut (const Span& span, int offset, void* destination, int numBytes) noexcept;

    // AbstractFifo keeps one slot free, so the ring is one byte larger than the capacity.
    const int capacity;
    juce::AbstractFifo fifo;
    juce::HeapBlock<juce::uint8> ring;
    // A message that wraps around the ring's end is made whole here before it is handed on.
    juce::HeapBlock<juce::uint8> unwrapped;
    juce::CriticalSection producerLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiHandOverQueue)
};

} // namespace quarniva
