// The table of notes a wire left sounding: what counts as a note's start and end, and the
// release that ends them, bounded so that a port buffer never outgrows its reserve.

#include "engine/SoundingNotes.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarniva
{
namespace
{
    // All messages are placed at position 0 in one buffer and tracked with a single call, so they
    // are seen in the order listed.
    void feed (SoundingNotes& notes, const std::vector<juce::MidiMessage>& messages)
    {
        juce::MidiBuffer buffer;
        for (auto& m : messages)
            buffer.addEvent (m, 0);
        notes.track (buffer);
    }

    // The default limit is large enough to release everything at once. Callers pass a smaller
    // limit to test a partial release.
    std::vector<juce::MidiMessage> released (SoundingNotes& notes, int maxMessages = 100000)
    {
        juce::MidiBuffer buffer;
        notes.releaseInto (buffer, 0, maxMessages);
        std::vector<juce::MidiMessage> messages;
        for (const auto meta : buffer)
            messages.push_back (meta.getMessage());
        return messages;
    }

    using juce::MidiMessage;
}

TEST (SoundingNotes, CountsStartsAndEndsOfNotesAndThePedal)
{
    struct Case
    {
        const char* what;
        std::vector<MidiMessage> stream;
        // This is the expected count after the stream, with a note struck twice counted twice.
        int soundingNotes;
        bool pedalOnChannel2;
    };

    const Case cases[] {
        { "a note-on sounds", { MidiMessage::noteOn (2, 60, (juce::uint8) 90) }, 1, false },
        { "its note-off ends it", { MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::noteOff (2, 60) }, 0, false },
        { "a note-on of velocity 0 ends it",
          { MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::noteOn (2, 60, (juce::uint8) 0) }, 0, false },
        { "struck twice needs two note-offs",
          { MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::noteOn (2, 60, (juce::uint8) 90) }, 2, false },
        { "a note-off without its note-on is ignored", { MidiMessage::noteOff (2, 61) }, 0, false },
        { "another channel's note-off ends nothing",
          { MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::noteOff (3, 60) }, 1, false },
        { "All Notes Off forgets the channel's notes",
          { MidiMessage::noteOn (2, 60, (juce::uint8) 90), MidiMessage::allNotesOff (2) }, 0, false },
        { "the pedal held", { MidiMessage::controllerEvent (2, 64, 64) }, 0, true },
        { "the pedal lifted", { MidiMessage::controllerEvent (2, 64, 127), MidiMessage::controllerEvent (2, 64, 63) }, 0, false },
        { "Reset All Controllers lifts it", { MidiMessage::controllerEvent (2, 64, 127), MidiMessage::controllerEvent (2, 121, 0) }, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SoundingNotes notes;
        feed (notes, c.stream);
        EXPECT_EQ (notes.getNumSoundingNotes(), c.soundingNotes);
        // isSustainHeld takes a zero-based channel index, so 1 is MIDI channel 2. A controller 64
        // value of 64 counts as held and 63 as lifted.
        EXPECT_EQ (notes.isSustainHeld (1), c.pedalOnChannel2);
        // The table is empty only when no note sounds and no pedal is held.
        EXPECT_EQ (notes.isEmpty(), c.soundingNotes == 0 && ! c.pedalOnChannel2);
    }
}

TEST (SoundingNotes, ReleaseSendsEachNoteOffThenThePedalOnceAndForgetsThem)
{
    SoundingNotes notes;
    feed (notes, { MidiMessage::noteOn (16, 127, (juce::uint8) 1), MidiMessage::noteOn (1, 0, (juce::uint8) 1),
                   MidiMessage::noteOn (1, 0, (juce::uint8) 1), MidiMessage::controllerEvent (16, 64, 127) });

    // Note-offs come out in channel order, with channel 1 before 16, and one for each strike of
    // note 0. The pedal-off on channel 16 comes after every note-off.
    const auto messages = released (notes);
    ASSERT_EQ (messages.size(), 4u);
    EXPECT_TRUE (messages[0].isNoteOff() && messages[0].getChannel() == 1 && messages[0].getNoteNumber() == 0);
    EXPECT_TRUE (messages[1].isNoteOff() && messages[1].getChannel() == 1 && messages[1].getNoteNumber() == 0);
    EXPECT_TRUE (messages[2].isNoteOff() && messages[2].getChannel() == 16 && messages[2].getNoteNumber() == 127);
    EXPECT_TRUE (messages[3].isSustainPedalOff() && messages[3].getChannel() == 16);

    EXPECT_TRUE (notes.isEmpty());
    // A second release after everything has been forgotten produces nothing.
    EXPECT_TRUE (released (notes).empty());
}

TEST (SoundingNotes, ABoundedReleaseLeavesTheRestForTheNextCall)
{
    SoundingNotes notes;
    for (int note = 0; note < 10; ++note)
        feed (notes, { MidiMessage::noteOn (1, note, (juce::uint8) 100) });
    feed (notes, { MidiMessage::controllerEvent (1, 64, 127) });

    // Ten notes and a held pedal need eleven messages. A limit of 4 sends four note-offs and
    // leaves six notes.
    EXPECT_EQ (released (notes, 4).size(), 4u);
    EXPECT_EQ (notes.getNumSoundingNotes(), 6);
    EXPECT_EQ (released (notes, 6).size(), 6u);
    EXPECT_TRUE (notes.isSustainHeld (0)) << "the pedal goes up after the last note-off";
    // A limit of zero sends nothing and changes nothing. The next call with a limit of 1 then
    // sends the pedal-off.
    EXPECT_EQ (released (notes, 0).size(), 0u);
    EXPECT_EQ (released (notes, 1).size(), 1u);
    EXPECT_TRUE (notes.isEmpty());
}

} // namespace quarniva
