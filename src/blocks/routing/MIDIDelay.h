#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "engine/MidiRing.h"

#include <array>
#include <atomic>
#include <type_traits>

namespace quarniva
{

/**
    "MIDI Delay": outputs every incoming message again after "delay" milliseconds (1 to
    2000) at output 0, and passes the input straight on, at the same sample positions, at
    output 1.

    A message arriving at sample s of a buffer is due D × rate / 1000 + s samples later
    (truncated), D being the delay when it arrives, so it can fall into any later buffer.
    Changing the delay never moves pending messages. A note-off is never due before the
    note-ons of its note still waiting or sounding, and the sustain pedal's messages
    (controllers 64 and 121) keep their order on each channel, so shortening the delay
    cannot end a note before it starts or lift the pedal before it went down. Pending
    messages are not saved. While the block is bypassed its clock stands still, so
    pending messages keep their distance and leave by the normal rule once the bypass
    ends; the note-offs and pedal releases that arrive meanwhile for notes and pedals it
    holds are still queued, so a note or pedal waiting in it never outlives its end.

    Threads: processBlock runs on the audio thread and owns the pending queue; the
    parameter is written on the message thread and read once per incoming message.
*/
class MIDIDelay : public InternalPlugin
{
public:
    explicit MIDIDelay (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    using InternalPlugin::processBlockBypassed;

    /** Starts empty: prepared again after the graph suspended the block (its configuration
        window) or for a new device set-up, what waited would leave without the ends that
        came meanwhile. Message thread, while the block is not processed. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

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
        order), as records of a MidiRing so that long system exclusive messages need no
        juce::MidiMessage.

        Taking the due messages costs what they hold: they leave from the front of the
        ring and nothing behind them moves. Messages mostly arrive in due order and are
        appended at the back; only one that must go before others (after the delay was
        shortened) copies the queue into a second ring with the message in its place.

        The storage is fixed when the queue is made, so nothing allocates on the audio
        thread: add() refuses what does not fit. The block keeps the last part of it for
        note-offs (see MIDIDelay::processBlock), so a delayed note always gets its end.

        Threads: one at a time (the block's audio thread).
    */
    class PendingQueue
    {
    public:
        explicit PendingQueue (size_t capacity);

        /** Bytes a message of numBytes takes in the queue. */
        static size_t recordSize (int numBytes) noexcept { return (size_t) Ring::recordBytes (numBytes); }

        /** Queues the message when it fits with keepFree bytes still free afterwards;
            false (and nothing queued) otherwise. */
        bool add (juce::int64 due, const juce::uint8* data, int numBytes, size_t keepFree = 0) noexcept;

        size_t getFreeBytes() const noexcept { return (size_t) rings[current].getFreeBytes(); }

        /** Calls fn (due, data, numBytes) for every message due before the given time, in
            order, and removes it; a call returning false leaves that message and the ones
            after it for later. */
        template <typename Fn>
        void takeDue (juce::int64 before, Fn&& fn)
        {
            count -= rings[current].forEachReady ([&] (const Stamp& stamp, const juce::uint8* data)
            {
                if (stamp.due >= before)
                    return false;

                if constexpr (std::is_same_v<decltype (fn (stamp.due, data, 0)), bool>)
                {
                    return (bool) fn (stamp.due, data, (int) stamp.numBytes);
                }
                else
                {
                    fn (stamp.due, data, (int) stamp.numBytes);
                    return true;
                }
            });
        }

        /** Forgets every waiting message. */
        void clear() noexcept
        {
            rings[current].discardAll();
            count = 0;
            lastDue = 0;
        }

        int size() const noexcept { return count; }
        size_t capacityBytes() const noexcept { return (size_t) rings[current].getCapacityBytes(); }

    private:
        // Packed: ten bytes of bookkeeping per message, as the note-offs' room assumes.
        #pragma pack (push, 1)
        struct Stamp
        {
            juce::int64 due;
            juce::uint16 numBytes;
        };
        #pragma pack (pop)
        static_assert (sizeof (Stamp) == sizeof (juce::int64) + sizeof (juce::uint16));

        using Ring = MidiRing<Stamp>;

        Ring rings[2];
        int current = 0;
        juce::int64 lastDue = 0;
        int count = 0;
    };

    const PendingQueue& getPendingQueue() const noexcept { return pending; }

private:
    PendingQueue pending;
    juce::int64 samplesProcessed = 0;
    // Per channel and note: note-ons queued or sent whose note-off has not been queued.
    std::array<juce::uint8, 16 * 128> unended {};
    // Per channel and note: the latest due of its note-ons, which its note-offs never precede.
    std::array<juce::int64, 16 * 128> lastNoteOnDue {};
    // Per channel: the latest due of its sustain pedal's messages (controllers 64 and 121).
    std::array<juce::int64, 16> lastPedalDue {};
    // Per channel: whether the last pedal message queued held the pedal down.
    std::array<bool, 16> pedalHeld {};
    std::atomic<juce::uint32> dropped { 0 };
    juce::AudioParameterInt* delayParameter = nullptr;

    /** Queues one input message: at its due time, or where the rules above put it. With
        endsOnly, only a note-off or pedal release for a note or pedal this block holds. */
    void queue (const juce::MidiMessageMetadata& meta, double sampleRate, bool endsOnly) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIDelay)
};

} // namespace quarniva
