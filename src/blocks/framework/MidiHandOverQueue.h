#pragma once

#include "engine/MidiRing.h"

#include <initializer_list>

namespace quarniva
{

/**
    Carries MIDI messages made outside the audio thread (editor buttons, the on-screen
    keyboard, controller surfaces, a loaded SysEx text, ...) to a block's processing, which
    takes all of them out once per audio buffer.

    The messages are raw bytes of any length in a MidiRing of fixed size, allocated once
    at construction. Messages carry no time stamps: a block puts everything it takes out at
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
        ring.forEachReady ([&fn] (const Stamp& stamp, const juce::uint8* data) { fn (data, (int) stamp.numBytes); });
    }

    /** Adds queued messages to the buffer at one sample position, oldest first, as long as
        they fit the room its storage has (so it never grows); the rest wait, in order, for
        the next call. A message that could not fit even the empty buffer goes into an
        empty buffer anyway, rather than holding up everything behind it: that one grows
        the buffer (and the graph's pool then reserves more room). */
    void drainInto (juce::MidiBuffer& destination, int samplePosition) noexcept;

    /** Forgets every queued message. Draining thread only. */
    void discardPending() noexcept { ring.discardAll(); }

    int getNumBytesPending() const noexcept { return ring.getNumBytesReady(); }
    int getCapacityBytes() const noexcept { return ring.getCapacityBytes(); }

private:
    struct Stamp
    {
        juce::uint32 numBytes;
    };

    MidiRing<Stamp> ring;
    juce::CriticalSection producerLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiHandOverQueue)
};

} // namespace quarniva
