#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
        auto& ring = swapRings();
        ring.forEach (fn);
        ring.clear();
    }

    /** Messages forgotten (or never kept) for lack of room, since construction. */
    int getNumDropped() const noexcept { return dropped.load(); }

    int getCapacityBytes() const noexcept { return capacity; }

private:
    struct Ring
    {
        explicit Ring (int capacityBytes);

        /** The number of old messages pushed out, or -1 when the message cannot fit at all. */
        int write (const juce::uint8* data, int numBytes) noexcept;
        void dropOldest() noexcept;
        void clear() noexcept { start = used = 0; }

        template <typename Fn>
        void forEach (Fn& fn) const
        {
            juce::HeapBlock<juce::uint8> scratch;
            int offset = 0;

            while (offset < used)
            {
                const auto numBytes = (int) readLength (offset);
                offset += headerSize;
                const auto* body = contiguous (offset, numBytes, scratch);
                fn (body, numBytes);
                offset += numBytes;
            }
        }

        juce::uint32 readLength (int offset) const noexcept;
        const juce::uint8* contiguous (int offset, int numBytes, juce::HeapBlock<juce::uint8>& scratch) const;
        void copyIn (int offset, const void* source, int numBytes) noexcept;
        void copyOut (int offset, void* destination, int numBytes) const noexcept;

        const int size;
        juce::HeapBlock<juce::uint8> bytes;
        int start = 0, used = 0; // the oldest message begins at start (offsets wrap)
    };

    static constexpr int headerSize = (int) sizeof (juce::uint32);

    Ring& swapRings() noexcept;

    const int capacity;
    Ring rings[2];
    int writing = 0;
    juce::SpinLock swapLock;
    std::atomic<int> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceivedMidiStore)
};

} // namespace quarniva
