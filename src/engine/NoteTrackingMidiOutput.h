#pragma once

#include "engine/MidiDeviceSystem.h"

#include <array>
#include <atomic>

namespace quarniva
{

/**
    A MIDI output that passes everything on to another output and remembers which notes
    it left sounding, so that whoever stops the graph can silence them.

    Each channel and note keeps a count: a note-on (velocity above 0) adds one, a
    note-off (or a note-on with velocity 0) takes one away, "All Notes Off" and "All
    Sound Off" clear the channel. Counting rather than flagging covers instruments that
    stack voices: a note struck twice gets two note-offs.

    Threads: sendBlockOfMessagesNow on the audio thread (no allocation, no lock: the
    counts are relaxed atomics). sendNoteOffsForSoundingNotes and the rest on the
    message thread, once the audio thread no longer sends through this output (the
    counts it reads are then final).
*/
class NoteTrackingMidiOutput : public MidiDeviceSystem::Output
{
public:
    /** The target is not owned and must outlive this output. */
    explicit NoteTrackingMidiOutput (MidiDeviceSystem::Output& target);

    MidiDeviceSystem::Output& getTarget() const noexcept { return target; }

    juce::String getName() const override { return target.getName(); }
    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override;
    void sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing) override;

    /** The target's sending thread belongs to whoever opened it. */
    void startBackgroundThread() override {}
    void stopBackgroundThread() override {}

    /** How many note-offs the notes left sounding need, over all channels. */
    int getNumSoundingNotes() const noexcept;

    /** Sends, in one block, one note-off (velocity 0) per count of every note left
        sounding, channel by channel and note by note, and forgets them. Returns the
        number of note-offs sent. */
    int sendNoteOffsForSoundingNotes();

private:
    void trackAll (const juce::MidiBuffer& buffer) noexcept;
    void track (const juce::MidiMessage& message) noexcept;
    std::atomic<juce::uint8>& countOf (int channelIndex, int note) noexcept { return counts[(size_t) (channelIndex * 128 + note)]; }

    MidiDeviceSystem::Output& target;
    std::array<std::atomic<juce::uint8>, 16 * 128> counts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteTrackingMidiOutput)
};

} // namespace quarniva
