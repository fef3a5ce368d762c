#pragma once

#include "engine/MidiDeviceSystem.h"

#include <array>
#include <atomic>
#include <memory>

namespace quarniva
{

/**
    A MIDI output that passes everything on to another output and remembers which notes
    it left sounding, so that whoever stops the graph can silence them.

    Each channel and note keeps a count: a note-on (velocity above 0) adds one, a
    note-off (or a note-on with velocity 0) takes one away, "All Notes Off" and "All
    Sound Off" clear the channel. Counting rather than flagging covers instruments that
    stack voices: a note struck twice gets two note-offs.

    Threads: sendBlockOfMessages and sendBlockOfMessagesNow on the audio thread (no
    allocation, no lock: the counts are relaxed atomics). sendNoteOffsForSoundingNotes
    and the rest on the message thread, while the audio thread does not send through
    this output (the counts it reads are then final: the device manager detaches it
    from the output nodes first, the graph holds its callback lock). sendPanic may run
    while the nodes send: a count changing meanwhile can end one too high, which costs
    one spare note-off at most.
*/
class NoteTrackingMidiOutput : public MidiDeviceSystem::Output
{
public:
    /** The target is not owned and must outlive this output. */
    explicit NoteTrackingMidiOutput (MidiDeviceSystem::Output& target);

    /** Owns the target (closed with this output) and starts and stops its sending
        thread: what the device manager puts in front of every output it opens. */
    explicit NoteTrackingMidiOutput (std::unique_ptr<MidiDeviceSystem::Output> ownedTarget);

    MidiDeviceSystem::Output& getTarget() const noexcept { return target; }

    juce::String getName() const override { return target.getName(); }
    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override;
    void sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing) override;

    /** The target's sending thread belongs to whoever opened it (this output, when it
        owns the target). */
    void startBackgroundThread() override;
    void stopBackgroundThread() override;

    /** How many note-offs the notes left sounding need, over all channels. */
    int getNumSoundingNotes() const noexcept;

    /** Sends, in one block, one note-off (velocity 0) per count of every note left
        sounding, channel by channel and note by note, and forgets them. Returns the
        number of note-offs sent. */
    int sendNoteOffsForSoundingNotes();

    /** Panic: in one block, the note-offs of sendNoteOffsForSoundingNotes, then "All Notes
        Off" and "Reset All Controllers" on each of the 16 channels. Returns the number of
        messages sent. */
    int sendPanic();

private:
    void trackAll (const juce::MidiBuffer& buffer) noexcept;
    void track (const juce::MidiMessage& message) noexcept;
    std::atomic<juce::uint8>& countOf (int channelIndex, int note) noexcept { return counts[(size_t) (channelIndex * 128 + note)]; }

    int addNoteOffsForSoundingNotes (juce::MidiBuffer& buffer);

    std::unique_ptr<MidiDeviceSystem::Output> ownedTarget;
    MidiDeviceSystem::Output& target;
    std::array<std::atomic<juce::uint8>, 16 * 128> counts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteTrackingMidiOutput)
};

} // namespace quarniva
