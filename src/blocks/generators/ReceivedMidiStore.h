#pragma once

#include "engine/MidiRing.h"

#include <atomic>

namespace quarniva
{

/**
    Keeps the most recent MIDI messages a block received, for its editor to show: up to a
    fixed number of bytes of whole messages (each also takes four bytes of bookkeeping).
    When a new message does not fit, the oldest ones are forgotten to make room, so a block
    whose editor is closed keeps only the latest traffic and never grows. A message longer
    than the whole store is not kept.

    Two rings of that size are allocated at construction. The audio thread writes into one
    while the editor reads the other; take() swaps them under a lock held only for the
    swap, so the audio thread never waits on the reader's work and never allocates.

    Threads:
    - add(): one thread only (the audio thread); no allocation; may wait for a swap.
    - take(), getNumDropped(): the message thread (one reader).
*/
class ReceivedMidiStore
{
public:
    explicit ReceivedMidiStore (int capacityBytes);

    /** Keeps a copy of the message, forgetting the oldest ones when it does not fit. */
    void add (const juce::uint8* data, int numBytes) noexcept;

    /** Calls fn (const uint8* data, int numBytes) with every message kept since the last
        call, oldest first, and forgets them. */
    template <typename Fn>
    void take (Fn&& fn)
    {
        swapRings().forEachReady ([&fn] (const Stamp& stamp, const juce::uint8* data) { fn (data, (int) stamp.numBytes); });
    }

    /** Messages forgotten (or never kept) for lack of room, since construction. */
    int getNumDropped() const noexcept { return dropped.load(); }

    int getCapacityBytes() const noexcept { return capacity; }

private:
    struct Stamp
    {
        juce::uint32 numBytes;
    };

    using Ring = MidiRing<Stamp>;

    Ring& swapRings() noexcept;

    const int capacity;
    // Each ring has one thread at a time: the audio thread writes one (dropping its oldest
    // messages itself), the reader empties the other.
    Ring rings[2];
    int writing = 0;
    juce::SpinLock swapLock;
    std::atomic<int> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceivedMidiStore)
};

} // namespace quarniva
