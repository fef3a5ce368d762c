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
    lock; the message thread reads it only once no installed sequence uses it).
*/
class SoundingNotes
{
public:
    /** Notes one message (raw bytes) into the table. */
    void track (const juce::uint8* data, int numBytes) noexcept;

    /** Tracks every event of a buffer. */
    void track (const juce::MidiBuffer& buffer) noexcept;

    /** True when no note sounds and no pedal is held. */
    bool isEmpty() const noexcept;

    /** The note-offs the notes left sounding need, over all channels. */
    int getNumSoundingNotes() const noexcept;

    bool isSustainHeld (int channelIndex) const noexcept { return (sustainHeld >> channelIndex) & 1; }

    /** Adds, at the sample position, one note-off (velocity 0) per count of each note left
        sounding, channel by channel and note by note, then a pedal release for every
        channel whose pedal is held; then forgets them all. Returns the number of messages
        added. The buffer allocates only when its reserve is too small for them. */
    int releaseInto (juce::MidiBuffer& buffer, int samplePosition) noexcept;

    /** The bytes releaseInto would add, for reserving room in advance. */
    int getReleaseBytes() const noexcept;

    void forget() noexcept;

private:
    std::array<juce::uint8, 16 * 128> counts {};
    std::array<juce::uint16, 16> notesOnChannel {}; // sum of the channel's counts
    juce::uint16 sustainHeld = 0;                   // one bit per channel
};

} // namespace quarniva
