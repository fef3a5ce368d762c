#pragma once

#include "engine/NoteEffect.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarniva
{

/**
    The notes a stream of MIDI has left sounding: per channel and note, how many note-ons
    still wait for their note-off, and per channel whether the sustain pedal is held.

    Messages are read as NoteEffect reads them: a note that starts adds one, a note that
    ends takes one away, a channel's notes ending forgets them. Counting rather than
    flagging covers a note struck twice: it gets two note-offs.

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
        const auto effect = NoteEffect::of (data, numBytes);
        const auto bit = (juce::uint16) (1u << effect.channel);

        switch (effect.kind)
        {
            case NoteEffect::noteStarts:
            {
                auto& count = counts[(size_t) (effect.channel * 128 + effect.note)];
                count = (juce::uint8) (count + (count < 255 ? 1 : 0));
                channelsWithNotes = (juce::uint16) (channelsWithNotes | bit);
                return;
            }

            case NoteEffect::noteEnds:
            {
                auto& count = counts[(size_t) (effect.channel * 128 + effect.note)];
                count = (juce::uint8) (count - (count > 0 ? 1 : 0));
                return;
            }

            case NoteEffect::pedalDown: sustainHeld = (juce::uint16) (sustainHeld | bit); return;
            case NoteEffect::pedalUp:   sustainHeld = (juce::uint16) (sustainHeld & ~bit); return;
            case NoteEffect::channelNotesEnd: forgetChannel (effect.channel); return;
            case NoteEffect::none: return;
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

    /** releaseInto with only as many messages as fit in the buffer's first reserveBytes
        (what it surely holds without growing, which would allocate). */
    bool releaseWithin (juce::MidiBuffer& buffer, int samplePosition, size_t reserveBytes) noexcept
    {
        const auto used = (size_t) buffer.data.size();
        const auto room = used < reserveBytes ? (int) ((reserveBytes - used) / (size_t) bytesPerReleasedMessage) : 0;
        return releaseInto (buffer, samplePosition, room);
    }

    /** The bytes one released message takes in a MidiBuffer (position, size, 3 bytes). */
    static constexpr int bytesPerReleasedMessage = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;

    void forget() noexcept;

private:
    void forgetChannel (int channel) noexcept;

    std::array<juce::uint8, 16 * 128> counts {};
    juce::uint16 channelsWithNotes = 0; // one bit per channel that may have counts above 0
    juce::uint16 sustainHeld = 0;       // one bit per channel
};

} // namespace quarniva
