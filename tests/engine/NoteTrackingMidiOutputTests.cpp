#include "engine/NoteTrackingMidiOutput.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarniva::test
{

namespace
{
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

    juce::MidiBuffer bufferOf (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer buffer;
        int position = 0;

        for (const auto& m : messages)
            buffer.addEvent (m, position++);

        return buffer;
    }

    juce::String describe (const std::vector<juce::MidiMessage>& messages)
    {
        juce::StringArray lines;

        for (const auto& m : messages)
            lines.add (m.getDescription());

        return lines.joinIntoString ("; ");
    }
}

TEST (NoteTrackingMidiOutput, PassesEverythingOnAndEndsExactlyTheNotesLeftSounding)
{
    using M = juce::MidiMessage;

    struct Case
    {
        const char* name;
        std::vector<M> traffic;
        std::vector<M> expectedNoteOffs;
    };

    const Case cases[] {
        { "a note ended by its note-off needs nothing",
          { M::noteOn (1, 60, 0.5f), M::noteOff (1, 60) }, {} },
        { "a note-on with velocity 0 ends a note",
          { M::noteOn (1, 60, 0.5f), M::noteOn (1, 60, (juce::uint8) 0) }, {} },
        { "a note left on gets its note-off on its channel",
          { M::noteOn (3, 61, 0.5f), M::noteOn (1, 62, 0.5f), M::noteOff (1, 62) }, { M::noteOff (3, 61, (juce::uint8) 0) } },
        { "a note struck twice and ended once gets one more note-off",
          { M::noteOn (2, 40, 0.5f), M::noteOn (2, 40, 0.5f), M::noteOff (2, 40) }, { M::noteOff (2, 40, (juce::uint8) 0) } },
        { "a note struck twice and never ended gets two",
          { M::noteOn (16, 127, 0.5f), M::noteOn (16, 127, 0.5f) },
          { M::noteOff (16, 127, (juce::uint8) 0), M::noteOff (16, 127, (juce::uint8) 0) } },
        { "a stray note-off does not cancel a later note",
          { M::noteOff (1, 50), M::noteOn (1, 50, 0.5f) }, { M::noteOff (1, 50, (juce::uint8) 0) } },
        { "all notes off clears only its channel",
          { M::noteOn (1, 50, 0.5f), M::noteOn (2, 50, 0.5f), M::allNotesOff (1) }, { M::noteOff (2, 50, (juce::uint8) 0) } },
        { "all sound off clears its channel",
          { M::noteOn (5, 50, 0.5f), M::allSoundOff (5) }, {} },
    };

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
        EXPECT_EQ (describe (device.sent), describe (c.traffic));
        EXPECT_EQ (tracker.getNumSoundingNotes(), (int) c.expectedNoteOffs.size());

        device.sent.clear();
        EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), (int) c.expectedNoteOffs.size());
        EXPECT_EQ (describe (device.sent), describe (c.expectedNoteOffs));

        // Forgotten once sent.
        device.sent.clear();
        EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 0);
        EXPECT_TRUE (device.sent.empty());
    }
}

TEST (NoteTrackingMidiOutput, SpreadsOverSeveralBuffersAndNamesItselfAfterItsDevice)
{
    RecordingOutput device;
    NoteTrackingMidiOutput tracker (device);

    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (1, 60, 0.5f) }));
    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOn (1, 64, 0.5f) }));
    tracker.sendBlockOfMessagesNow (bufferOf ({ juce::MidiMessage::noteOff (1, 60) }));

    EXPECT_EQ (tracker.getName(), "Recorder");
    EXPECT_EQ (tracker.getNumSoundingNotes(), 1);
    EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 1);
    EXPECT_TRUE (device.sent.back().isNoteOff());
    EXPECT_EQ (device.sent.back().getNoteNumber(), 64);
}

} // namespace quarniva::test
