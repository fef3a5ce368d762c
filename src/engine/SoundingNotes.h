#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarniva
{

/**
    The notes a stream of MIDI has left sounding: per channel and note, how many note-ons
    still wait for their note-off, and per channel whether the sustain pedal is held.

    A note-on (velocity above 0) adds one, a note-off or a note-on of velocity 0 takes one
    away, "All Notes Off" and "All Sound Off" forget the channel's notes, "Reset All
    Controllers" lifts its pedal. Counting rather than flagging covers a note struck twice:
    it gets two note-offs.

    Fixed size, nothing allocated after construction. Not thread-safe: one thread at a
    time (the render sequence touches it on the audio thread, under the graph's callback
    lock; tests read it while no sequence runs).
*/
class SoundingNotes
{
public:
    /** Notes one message (raw bytes) into the table. Inline: the render sequence calls it
        for every note and controller message of every tracked wire. */
    void track (const juce::uint8* data, int numBytes) noexcept
    {
        if (numBytes < 3)
            return;

        const auto status = data[0];
        const auto channel = status & 0x0f;

        switch (status & 0xf0)
        {
            case 0x90:
                if (data[2] != 0)
                {
                    auto& count = counts[(size_t) (channel * 128 + (data[1] & 0x7f))];
                    count = (juce::uint8) (count + (count < 255 ? 1 : 0));
                    channelsWithNotes = (juce::uint16) (channelsWithNotes | (1u << channel));
                    return;
                }

                [[fallthrough]]; // velocity 0 ends the note

            case 0x80:
            {
                auto& count = counts[(size_t) (channel * 128 + (data[1] & 0x7f))];
                count = (juce::uint8) (count - (count > 0 ? 1 : 0));
                return;
            }

            case 0xb0:
                trackController (channel, data[1], data[2]);
                return;

            default:
                return;
        }
    }

    /** Tracks every event of a buffer. */
    void track (const juce::MidiBuffer& buffer) noexcept;

    /** True when no note sounds and no pedal is held. */
    bool isEmpty() const noexcept;

    /** The note-offs the notes left sounding need, over all channels. */
    int getNumSoundingNotes() const noexcept;

    bool isSustainHeld (int channelIndex) const noexcept { return (sustainHeld >> channelIndex) & 1; }

    /** Adds, at the sample position, one note-off (velocity 0) per count of each note left
        sounding, channel by channel and note by note, then a pedal release for every
        channel whose pedal is held, and forgets what it released. At most maxMessages are
        added (so that a buffer never grows past its reserve on the audio thread); what
        did not fit stays for the next call. Returns true when nothing is left. */
    bool releaseInto (juce::MidiBuffer& buffer, int samplePosition, int maxMessages = 16 * 128 * 255 + 16) noexcept;

    /** The bytes one released message takes in a MidiBuffer (position, size, 3 bytes). */
    static constexpr int bytesPerReleasedMessage = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;

    void forget() noexcept;

private:
    void trackController (int channel, int controller, int value) noexcept;

    std::array<juce::uint8, 16 * 128> counts {};
    juce::uint16 channelsWithNotes = 0; // one bit per channel that may have counts above 0
    juce::uint16 sustainHeld = 0;       // one bit per channel
};

} // namespace quarniva
