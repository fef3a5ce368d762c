#pragma once

#include "blocks/framework/BlockRegistry.h"

#include <array>
#include <atomic>
#include <type_traits>
#include <vector>

namespace quarniva
{

/**
    "MIDI Delay": outputs every incoming message again after "delay" milliseconds (1 to
    2000) at output 0, and passes the input straight on, at the same sample positions, at
    output 1.

    A message arriving at sample s of a buffer is due D × rate / 1000 + s samples later
    (truncated), D being the delay when it arrives, so it can fall into any later buffer.
    Changing the delay never moves pending messages. Pending messages are not saved. While
    the block is bypassed its clock stands still, so pending messages keep their distance
    and leave by the normal rule once the bypass ends.

    Threads: processBlock runs on the audio thread and owns the pending queue; the
    parameter is written on the message thread and read once per incoming message.
*/
class MIDIDelay : public InternalPlugin
{
public:
    explicit MIDIDelay (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDIDelayEditor;

    juce::AudioParameterInt& getDelayParameter() const { return *delayParameter; }

    /** Number of messages waiting to leave at output 0. Not for the message thread while
        audio runs. */
    int getNumPendingMessages() const noexcept { return pending.size(); }

    static constexpr int delayOutput = 0, thruOutput = 1;
    /** Bytes the pending queue holds, allocated with the block. */
    static constexpr size_t pendingCapacityBytes = 512 * 1024;

    /** A note struck again while this many of its note-ons wait or sound unended is not
        delayed: it bounds the note-offs the queue must always find room for. */
    static constexpr int maxStackedNotes = 4;

    /** Messages the delayed output left out: the queue was full, or a note was struck
        more than maxStackedNotes times over. Never a note-off a delayed note needs. */
    juce::uint32 getNumDropped() const noexcept { return dropped.load(); }

    /**
        Messages waiting for their time, ordered by due sample (equal times in arrival
        order), packed as raw bytes in a ring so that long system exclusive messages need
        no juce::MidiMessage.

        Taking the due messages costs what they hold: they leave from the front of the
        ring and nothing behind them moves. Messages mostly arrive in due order and are
        appended at the back; only one that must go before others (after the delay was
        shortened) shifts the ones it passes.

        The storage is fixed when the queue is made, so nothing allocates on the audio
        thread: add() refuses what does not fit. The block keeps the last part of it for
        note-offs (see MIDIDelay::processBlock), so a delayed note always gets its end.
    */
    class PendingQueue
    {
    public:
        explicit PendingQueue (size_t capacity);

        /** Bytes a message of numBytes takes in the queue. */
        static size_t recordSize (int numBytes) noexcept { return headerSize + (size_t) numBytes; }

        /** Queues the message when it fits with keepFree bytes still free afterwards;
            false (and nothing queued) otherwise. */
        bool add (juce::int64 due, const juce::uint8* data, int numBytes, size_t keepFree = 0) noexcept;

        size_t getFreeBytes() const noexcept { return ring.size() - used; }

        /** Calls fn (due, data, numBytes) for every message due before the given time, in
            order, and removes it; a call returning false leaves that message and the ones
            after it for later. */
        template <typename Fn>
        void takeDue (juce::int64 before, Fn&& fn)
        {
            while (count > 0)
            {
                const auto header = readHeader (head);

                if (header.due >= before)
                    break;

                const auto* data = contiguousData (head + headerSize, header.numBytes);

                if constexpr (std::is_same_v<decltype (fn (header.due, data, 0)), bool>)
                {
                    if (! fn (header.due, data, (int) header.numBytes))
                        break;
                }
                else
                {
                    fn (header.due, data, (int) header.numBytes);
                }

                head = wrap (head + headerSize + header.numBytes);
                used -= headerSize + header.numBytes;
                --count;
            }

            if (count == 0)
                head = used = 0;
        }

        int size() const noexcept { return count; }
        size_t capacityBytes() const noexcept { return ring.size(); }

    private:
        static constexpr size_t headerSize = sizeof (juce::int64) + sizeof (juce::uint16);

        struct Header
        {
            juce::int64 due;
            size_t numBytes;
        };

        size_t wrap (size_t position) const noexcept { return position >= ring.size() ? position - ring.size() : position; }
        void read (size_t position, void* dest, size_t numBytes) const noexcept;
        void write (size_t position, const void* source, size_t numBytes) noexcept;
        Header readHeader (size_t position) const noexcept;
        const juce::uint8* contiguousData (size_t position, size_t numBytes) noexcept;
        void straighten() noexcept;

        std::vector<juce::uint8> ring, wrappedCopy;
        size_t head = 0, used = 0;
        juce::int64 lastDue = 0;
        int count = 0;
    };

    const PendingQueue& getPendingQueue() const noexcept { return pending; }

private:
    PendingQueue pending;
    juce::int64 samplesProcessed = 0;
    // Per channel and note: note-ons queued or sent whose note-off has not been queued.
    std::array<juce::uint8, 16 * 128> unended {};
    std::atomic<juce::uint32> dropped { 0 };
    juce::AudioParameterInt* delayParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIDelay)
};

} // namespace quarniva
