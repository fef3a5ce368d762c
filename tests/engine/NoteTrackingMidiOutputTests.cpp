/*
 * Checks NoteTrackingMidiOutput, an output that forwards each block unchanged to the
 * MidiDeviceSystem::Output it wraps, while counting note strikes and the sustain pedals still held
 * on each channel. A recording device captures whatever reaches it. Each test plays traffic
 * through sendBlockOfMessagesNow, then checks getNumSoundingNotes and isSustainHeld. It then
 * checks that sendNoteOffsForSoundingNotes, sendPanic, or the takeSoundingNotes and sendReleases
 * pair sends exactly the expected releases, in order, and then forgets them. One device calls back
 * into the tracker from inside its own send, to model a panic that lands between the tracker's
 * bookkeeping and the device taking a block.
 */
#include "engine/NoteTrackingMidiOutput.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace quarniva::test
{

namespace
{
    // Records each message it is given in sent, in the buffer's order. The background-thread calls
    // do nothing, so everything arrives synchronously on the calling thread and can be inspected
    // right after a call.
    class RecordingOutput : public MidiDeviceSystem::Output
    {
    public:
        juce::String getName() const override { return "Recorder"; }

        void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
        {
            for (const auto metadata : buffer)
                sent.push_back (metadata.getMessage());
        }

        void startBackgroundThread() override {}
        void stopBackgroundThread() override {}

        std::vector<juce::MidiMessage> sent;
    };

    // Gives each message its own sample position (0, 1, 2 and so on), so iterating the buffer
    // returns the messages in list order.
    juce::MidiBuffer bufferOf (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer buffer;
        int position = 0;

        for (const auto& m : messages)
            buffer.addEvent (m, position++);

        return buffer;
    }

    // Joins the messages' descriptions, so EXPECT_EQ compares channel, note and value together and
    // prints both whole sequences readably on a mismatch.
    juce::String describe (const std::vector<juce::MidiMessage>& messages)
    {
        juce::StringArray lines;

        for (const auto& m : messages)
            lines.add (m.getDescription());

        return lines.joinIntoString ("; ");
    }
}

TEST (NoteTrackingMidiOutput, PassesEverythingOnAndEndsExactlyTheNotesAndPedalsLeftHeld)
{
    using M = juce::MidiMessage;
    // Controller 64 is the sustain pedal. The cases below expect values of 64 and up to hold it
    // and values below 64 to lift it.
    const auto pedal = [] (int channel, int value) { return M::controllerEvent (channel, 64, value); };
    // Releases are expected with velocity 0, and describe includes the velocity, so the tracker's
    // note-offs must match exactly.
    const auto off = [] (int channel, int note) { return M::noteOff (channel, note, (juce::uint8) 0); };

    // traffic is played as one buffer. expectedReleases is the exact ordered output the tracker
    // must send afterwards, with note-offs before pedal releases.
    struct Case
    {
        const char* name;
        std::vector<M> traffic;
        std::vector<M> expectedReleases;
    };

    // Counting is per strike, not per key: two note-ons and one note-off on note 40 leave a count
    // of one, hence one release. A note-off for a note not sounding is ignored rather than banked
    // against a later note-on. All-notes-off and all-sound-off clear notes on their own channel
    // only and leave its pedal alone, while controller 121 lifts the pedal.
    const Case cases[] {
        { "a note ended by its note-off needs nothing",
          { M::noteOn (1, 60, 0.5f), M::noteOff (1, 60) }, {} },
        { "a note-on with velocity 0 ends a note",
          { M::noteOn (1, 60, 0.5f), M::noteOn (1, 60, (juce::uint8) 0) }, {} },
        { "a note left on gets its note-off on its channel",
          { M::noteOn (3, 61, 0.5f), M::noteOn (1, 62, 0.5f), M::noteOff (1, 62) }, { off (3, 61) } },
        { "a note struck twice and ended once gets one more note-off",
          { M::noteOn (2, 40, 0.5f), M::noteOn (2, 40, 0.5f), M::noteOff (2, 40) }, { off (2, 40) } },
        { "a note struck twice and never ended gets two",
          { M::noteOn (16, 127, 0.5f), M::noteOn (16, 127, 0.5f) }, { off (16, 127), off (16, 127) } },
        { "a stray note-off does not cancel a later note",
          { M::noteOff (1, 50), M::noteOn (1, 50, 0.5f) }, { off (1, 50) } },
        { "all notes off clears only its channel",
          { M::noteOn (1, 50, 0.5f), M::noteOn (2, 50, 0.5f), M::allNotesOff (1) }, { off (2, 50) } },
        { "all sound off clears its channel",
          { M::noteOn (5, 50, 0.5f), M::allSoundOff (5) }, {} },

        { "a held pedal is released on its channel only, after every note-off",
          { M::noteOn (2, 60, 0.5f), pedal (2, 127), M::noteOn (4, 61, 0.5f), pedal (4, 10) },
          { off (2, 60), off (4, 61), pedal (2, 0) } },
        { "a pedal holds from 64 and lifts below it",
          { pedal (1, 64), pedal (16, 64), pedal (5, 64), pedal (5, 63) }, { pedal (1, 0), pedal (16, 0) } },
        { "a pedal held over released notes is released",
          { M::noteOn (1, 60, 0.5f), pedal (1, 127), M::noteOff (1, 60) }, { pedal (1, 0) } },
        { "a pedal lifted before needs nothing",
          { M::noteOn (1, 60, 0.5f), pedal (1, 127), M::noteOff (1, 60), pedal (1, 0) }, {} },
        { "reset all controllers lifts the pedal of its channel",
          { pedal (3, 127), pedal (4, 127), M::controllerEvent (3, 121, 0) }, { pedal (4, 0) } },
        { "all notes off leaves the pedal held",
          { M::noteOn (1, 60, 0.5f), pedal (1, 127), M::allNotesOff (1), M::allSoundOff (1) }, { pedal (1, 0) } },
        { "a data byte of 128 or more counts nothing",
          { M (0x9f, 0xff, 0x40), M (0x9f, 0x40, 0xff), M (0xbf, 64, 0xff) }, {} },
    };

    // Each case starts with a fresh device and tracker, so no state carries over between cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordingOutput device;
        NoteTrackingMidiOutput tracker (device);

        juce::MidiBuffer traffic;
        int position = 0;

        for (const auto& m : c.traffic)
            traffic.addEvent (m, position++);

        tracker.sendBlockOfMessagesNow (traffic);
        // The tracker must have forwarded the traffic unchanged and in order before its own
        // releases are checked.
        EXPECT_EQ (describe (device.sent), describe (c.traffic));

        // Only note-offs count as sounding notes. The held-pedal case expects two note-offs and
        // one pedal release, so its count is 2.
        const auto numNoteOffs = std::count_if (c.expectedReleases.begin(), c.expectedReleases.end(),
                                                [] (const M& m) { return m.isNoteOff(); });
        EXPECT_EQ (tracker.getNumSoundingNotes(), (int) numNoteOffs);

        // isSustainHeld takes a zero-based channel index, hence channel - 1. A channel is expected
        // held exactly when a pedal release is expected on it.
        for (int channel = 1; channel <= 16; ++channel)
        {
            const auto released = std::any_of (c.expectedReleases.begin(), c.expectedReleases.end(),
                                               [channel] (const M& m) { return m.isSustainPedalOff() && m.getChannel() == channel; });
            EXPECT_EQ (tracker.isSustainHeld (channel - 1), released) << "channel " << channel;
        }

        device.sent.clear();
        // The return value counts every message sent, pedal releases included: 3 for the
        // held-pedal case.
        EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), (int) c.expectedReleases.size());
        EXPECT_EQ (describe (device.sent), describe (c.expectedReleases));

        // Forgotten once sent.
        device.sent.clear();
        // A second call sends nothing, which shows the first call cleared both the notes and the
        // pedals.
        EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 0);
        EXPECT_TRUE (device.sent.empty());
        EXPECT_FALSE (tracker.isSustainHeld (0));
    }
}

TEST (NoteTrackingMidiOutput, PanicLiftsThePedalWithResetAllControllersAndForgetsIt)
{
    RecordingOutput device;
    NoteTrackingMidiOutput tracker (device);

    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (3, 60, 0.5f),
                                                juce::MidiMessage::controllerEvent (3, 64, 127) }));
    device.sent.clear();

    // One note-off for the held note plus two messages per channel: 1 + 16 * 2 = 33.
    EXPECT_EQ (tracker.sendPanic(), 1 + 16 * 2);
    ASSERT_EQ (device.sent.size(), 33u);
    // The sounding note is ended first, before any channel-wide message.
    EXPECT_TRUE (device.sent[0].isNoteOff());
    // The held pedal is not released with controller 64. Instead the 16 resets (controller 121),
    // one per channel, lift it, and the tracker then forgets it.
    EXPECT_EQ (std::count_if (device.sent.begin(), device.sent.end(), [] (auto& m) { return m.isController() && m.getControllerNumber() == 64; }), 0);
    EXPECT_EQ (std::count_if (device.sent.begin(), device.sent.end(), [] (auto& m) { return m.isController() && m.getControllerNumber() == 121; }), 16);
    EXPECT_FALSE (tracker.isSustainHeld (2));

    // Nothing is released twice afterwards.
    device.sent.clear();
    EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 0);
    EXPECT_TRUE (device.sent.empty());
}

TEST (NoteTrackingMidiOutput, APanicJustBeforeTheDeviceTakesABlockLeavesNothingHanging)
{
    // The audio thread sends while a panic runs on the message thread; the worst moment
    // is between the tracker's bookkeeping and the device taking the block.
    class PanicFirstOutput : public RecordingOutput
    {
    public:
        // Runs the panic from inside the device's send, after the tracker has done its bookkeeping
        // for the block but before the block itself is recorded.
        void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
        {
            // std::exchange clears the flag before the panic runs, so the panic fires once and any
            // nested call into this method goes straight to recording.
            if (std::exchange (panicNext, false))
                tracker->sendPanic();

            RecordingOutput::sendBlockOfMessagesNow (buffer);
        }

        // Set after construction, because the tracker needs the device first.
        NoteTrackingMidiOutput* tracker = nullptr;
        bool panicNext = false;
    };

    PanicFirstOutput device;
    NoteTrackingMidiOutput tracker (device);
    device.tracker = &tracker;

    device.panicNext = true;
    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (1, 60, 0.5f),
                                                juce::MidiMessage::controllerEvent (1, 64, 127) }));
    // The panic went out before the block's note-on and pedal-down, so this later release must
    // still end both.
    tracker.sendNoteOffsForSoundingNotes();

    // Whatever the panic reset, the note and the pedal that reached the device after it end.
    const auto& sent = device.sent;
    // The release is searched for from the note-on and the pedal-down onward, which checks that it
    // came after them rather than anywhere in the stream.
    const auto noteOn = std::find_if (sent.begin(), sent.end(), [] (auto& m) { return m.isNoteOn(); });
    const auto pedalDown = std::find_if (sent.begin(), sent.end(), [] (auto& m) { return m.isSustainPedalOn(); });
    ASSERT_NE (noteOn, sent.end());
    ASSERT_NE (pedalDown, sent.end());
    EXPECT_NE (std::find_if (noteOn, sent.end(), [] (auto& m) { return m.isNoteOff() && m.getNoteNumber() == 60; }), sent.end()) << describe (sent);
    EXPECT_NE (std::find_if (pedalDown, sent.end(), [] (auto& m) { return m.isSustainPedalOff(); }), sent.end()) << describe (sent);
}

TEST (NoteTrackingMidiOutput, SpreadsOverSeveralBuffersAndNamesItselfAfterItsDevice)
{
    RecordingOutput device;
    NoteTrackingMidiOutput tracker (device);

    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (1, 60, 0.5f) }));
    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (1, 64, 0.5f) }));
    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOff (1, 60) }));

    // getName forwards the device's name.
    EXPECT_EQ (tracker.getName(), "Recorder");
    // State accumulates across buffers: notes 60 and 64 are struck and 60 is ended, so only 64
    // remains and is the last note-off sent.
    EXPECT_EQ (tracker.getNumSoundingNotes(), 1);
    EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 1);
    EXPECT_TRUE (device.sent.back().isNoteOff());
    EXPECT_EQ (device.sent.back().getNoteNumber(), 64);
}

} // namespace quarniva::test

namespace quarniva::test
{

// The graph takes what a removed output node left sounding while it holds the lock the
// audio thread waits for, and sends it after letting go: the taking step must neither
// allocate nor lock, and the two steps together send what one step would.
TEST (NoteTrackingMidiOutput, TakingTheSoundingNotesUnderALockCostsNoAllocationAndNoLock)
{
    RecordingOutput oneStep, twoSteps;
    NoteTrackingMidiOutput a (oneStep), b (twoSteps);

    // Three strikes (note 60 twice on channel 1, note 127 on channel 16) and a pedal on channel 3
    // give three note-offs and one pedal release, the 4 messages checked at the end.
    const auto played = bufferOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                                    juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90),
                                    juce::MidiMessage::noteOn (16, 127, (juce::uint8) 1),
                                    juce::MidiMessage::controllerEvent (3, 64, 127) });
    a.sendBlockOfMessagesNow (played);
    b.sendBlockOfMessagesNow (played);
    oneStep.sent.clear();
    twoSteps.sent.clear();

    // Declared outside the counting scope, so whatever its construction allocates is not charged
    // to takeSoundingNotes.
    NoteTrackingMidiOutput::SoundingSnapshot snapshot;
    {
        const ScopedAllocationCount allocations;
        const ScopedLockCount locks;
        b.takeSoundingNotes (snapshot);
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u) << locks.describeFirst();
    }

    EXPECT_EQ (b.getNumSoundingNotes(), 0) << "taken, so nothing is sent twice";
    // sendReleases returns how many messages it sent. That count must equal the one-step count,
    // and the messages must match in order.
    EXPECT_EQ (b.sendReleases (snapshot), a.sendNoteOffsForSoundingNotes());
    EXPECT_EQ (describe (twoSteps.sent), describe (oneStep.sent));
    EXPECT_EQ (twoSteps.sent.size(), 4u);
}

} // namespace quarniva::test
