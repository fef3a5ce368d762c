#pragma once

#include "engine/MidiDeviceSystem.h"

#include <array>
#include <atomic>
#include <memory>

namespace quarniva
{

/**
    A MIDI output that passes everything on to another output and remembers which notes
    it left sounding, and on which channels it left the sustain pedal down, so that
    whoever stops the graph can silence them.

    Each channel and note keeps a count, and each channel its pedal, as NoteEffect reads
    the messages: a note that starts adds one, a note that ends takes one away, "All
    Notes Off" and "All Sound Off" clear the channel's notes but leave the pedal held, as
    a synthesizer does (the notes they end still ring under it). Counting rather than
    flagging covers instruments that stack voices: a note struck twice gets two note-offs.

    Threads: sendBlockOfMessages and sendBlockOfMessagesNow on the audio thread (no
    allocation, no lock: the counts and pedals are relaxed atomics).
    sendNoteOffsForSoundingNotes and the rest on the message thread, while the audio
    thread does not send through this output (what it reads is then final: the device
    manager detaches it from the output nodes first, the graph holds its callback lock).
    sendPanic may run while the nodes send: a block is counted only once the target has
    it, so a block racing the panic can leave a count or pedal one too high, which
    costs one spare note-off or pedal release later, never a stuck note.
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

    /** How many note-offs the notes left sounding need, over all channels (the pedal
        not counted). */
    int getNumSoundingNotes() const noexcept;

    /** True while the sustain pedal is held on this channel (0 to 15). */
    bool isSustainHeld (int channelIndex) const noexcept;

    /** Sends, in one block, one note-off (velocity 0) per count of every note left
        sounding, channel by channel and note by note, then a pedal release (controller
        64, value 0) on every channel whose pedal is held, and forgets both. Sends
        nothing when nothing is left. Returns the number of messages sent: note-offs
        and pedal releases. */
    int sendNoteOffsForSoundingNotes();

    /** What the output left sounding, taken in one step (see takeSoundingNotes). */
    struct SoundingSnapshot
    {
        std::array<juce::uint8, 16 * 128> counts {};
        std::array<bool, 16> pedals {};
        juce::int64 handedOver = -1;
    };

    /** sendNoteOffsForSoundingNotes in two steps, for a caller that holds a lock the
        audio thread waits for: this one copies and forgets the counts and pedals and
        notes how much the target has been handed (no allocation, no lock, no device)... */
    void takeSoundingNotes (SoundingSnapshot& snapshot) noexcept;

    /** ...and this one, after the lock, sends their note-offs and pedal releases so that
        they follow what was handed over before the snapshot. Returns the messages sent. */
    int sendReleases (const SoundingSnapshot& snapshot);

    juce::int64 getHandedOverCount() const noexcept override { return target.getHandedOverCount(); }

    /** Panic: in one block, the note-offs of sendNoteOffsForSoundingNotes, then "All Notes
        Off" and "Reset All Controllers" on each of the 16 channels. The latter lifts the
        pedal, so no separate pedal release is sent; the held pedals are forgotten.
        Returns the number of messages sent. */
    int sendPanic();

private:
    void trackAll (const juce::MidiBuffer& buffer) noexcept;
    void track (const juce::uint8* data, int numBytes) noexcept;
    std::atomic<juce::uint8>& countOf (int channelIndex, int note) noexcept { return counts[(size_t) (channelIndex * 128 + note)]; }

    int addNoteOffsForSoundingNotes (juce::MidiBuffer& buffer);
    int addPedalReleases (juce::MidiBuffer& buffer);
    void forgetPedals() noexcept;

    std::unique_ptr<MidiDeviceSystem::Output> ownedTarget;
    MidiDeviceSystem::Output& target;
    std::array<std::atomic<juce::uint8>, 16 * 128> counts {};
    std::array<std::atomic<bool>, 16> sustainHeld {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteTrackingMidiOutput)
};

} // namespace quarniva
