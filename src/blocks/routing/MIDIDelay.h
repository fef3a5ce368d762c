#pragma once

#include "blocks/framework/BlockRegistry.h"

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
    static constexpr size_t pendingReserveBytes = 65536;

    /**
        Messages waiting for their time, ordered by due sample (equal times in arrival
        order), packed as raw bytes so that long system exclusive messages need no
        juce::MidiMessage.

        The storage is reserved up front, so ordinary traffic never allocates on the audio
        thread: 64 KB holds about 5000 three-byte messages, where two seconds of a
        saturated MIDI cable are about 2000. The count is not limited: past the reserve the
        storage grows, since dropping a delayed note-off would leave a note hanging.
        Due times are absolute, so nothing is shifted per buffer; a message is moved only
        when an earlier one is inserted before it or when the ones due are taken out.
    */
    class PendingQueue
    {
    public:
        explicit PendingQueue (size_t bytesToReserve);

        void add (juce::int64 due, const juce::uint8* data, int numBytes);

        /** Calls fn (due, data, numBytes) for every message due before the given time, in
            order, then removes them. */
        template <typename Fn>
        void takeDue (juce::int64 before, Fn&& fn)
        {
            size_t pos = 0;

            while (pos < bytes.size() && dueAt (pos) < before)
            {
                const auto numBytes = sizeAt (pos);
                fn (dueAt (pos), bytes.data() + pos + headerSize, (int) numBytes);
                pos += headerSize + numBytes;
                --count;
            }

            removeFront (pos);
        }

        int size() const noexcept { return count; }
        size_t capacityBytes() const noexcept { return bytes.capacity(); }

    private:
        static constexpr size_t headerSize = sizeof (juce::int64) + sizeof (juce::uint16);

        juce::int64 dueAt (size_t pos) const noexcept;
        size_t sizeAt (size_t pos) const noexcept;
        void removeFront (size_t numBytesToRemove) noexcept;

        std::vector<juce::uint8> bytes;
        size_t lastRecord = 0;
        int count = 0;
    };

    const PendingQueue& getPendingQueue() const noexcept { return pending; }

private:
    PendingQueue pending;
    juce::int64 samplesProcessed = 0;
    juce::AudioParameterInt* delayParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIDelay)
};

} // namespace quarniva
