// The keyboard block: the input's notes on the Thru port as the block sees them, the
// on-screen notes on the generated port only, and the two kept apart.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIKeyboard.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;
    // Port numbers taken from the block itself, so every expected event names its output by role;
    // input events use port 0.
    constexpr int generated = MIDIKeyboard::generatedOutput, thru = MIDIKeyboard::thruOutput;

    // Builds a single-click mouse event at the given position with the component as both event and
    // origin component, so a test can call the keyboard's mouseDown and mouseUp directly instead
    // of moving a real pointer.
    juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
    {
        // The same timestamp serves as event time and mouse-down time, which makes the event read
        // as a fresh press with no drag history.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, now, position, now, 1, false);
    }

    /** A point low on a white key, below the black keys. */
    juce::Point<float> bottomOf (juce::Rectangle<float> key) { return { key.getCentreX(), key.getBottom() - 4.0f }; }
}

// Each case gets a fresh block and runner, so note state never leaks between cases, while the
// steps of one case share a block and later steps see the notes earlier ones left sounding. Sample
// offsets pass through unchanged (4 stays 4, 9 stays 9).
TEST (Keyboard, ThruCarriesTheInputNotesAsTheBlockSeesThem)
{
    // Each step: input events, then what comes out (of the Thru port; nothing ever comes
    // out of the generated port here).
    struct Step { std::vector<PortEvent> in; std::vector<PortEvent> out; };
    // The name is handed to SCOPED_TRACE so a failing step reports which case it came from.
    struct Case { const char* name; std::vector<Step> steps; };

    // Reading the bytes: 0x91 0x3c is note 60 on channel 2; 0x81 ends it, and a second 0x81 finds
    // nothing to end. A 0x92 with velocity 0 comes out as 0x82. In the all-notes-off case,
    // controller 0x7b on channel 1 ends 0x3c before 0x40 although 0x40 arrived first, sends both
    // at the controller's sample 7 with velocity 0, leaves channel 2's 0x3e sounding, and the
    // controller itself does not come out.
    const Case cases[] {
        { "note on then note off, a second off finds nothing",
          { { { ev (0, 4, { 0x91, 0x3c, 0x64 }) }, { ev (thru, 4, { 0x91, 0x3c, 0x64 }) } },
            { { ev (0, 9, { 0x81, 0x3c, 0x40 }) }, { ev (thru, 9, { 0x81, 0x3c, 0x40 }) } },
            { { ev (0, 0, { 0x81, 0x3c, 0x40 }) }, {} } } },
        { "a note on with velocity 0 ends a sounding note as a note off",
          { { { ev (0, 0, { 0x92, 0x40, 0x50 }) }, { ev (thru, 0, { 0x92, 0x40, 0x50 }) } },
            { { ev (0, 1, { 0x92, 0x40, 0x00 }) }, { ev (thru, 1, { 0x82, 0x40, 0x00 }) } } } },
        { "a note off on another channel finds nothing",
          { { { ev (0, 0, { 0x90, 0x3c, 0x64 }), ev (0, 2, { 0x81, 0x3c, 0x00 }) }, { ev (thru, 0, { 0x90, 0x3c, 0x64 }) } } } },
        { "all notes off ends the channel's sounding notes, lowest first, and goes no further",
          { { { ev (0, 0, { 0x90, 0x40, 0x64 }), ev (0, 0, { 0x90, 0x3c, 0x64 }), ev (0, 0, { 0x91, 0x3e, 0x64 }) },
              { ev (thru, 0, { 0x90, 0x40, 0x64 }), ev (thru, 0, { 0x90, 0x3c, 0x64 }), ev (thru, 0, { 0x91, 0x3e, 0x64 }) } },
            { { ev (0, 7, { 0xb0, 0x7b, 0x00 }) }, { ev (thru, 7, { 0x80, 0x3c, 0x00 }), ev (thru, 7, { 0x80, 0x40, 0x00 }) } },
            { { ev (0, 0, { 0x81, 0x3e, 0x00 }) }, { ev (thru, 0, { 0x81, 0x3e, 0x00 }) } } } },
        { "other messages produce nothing",
          { { { ev (0, 0, { 0xb0, 0x07, 0x64 }), ev (0, 1, { 0xe0, 0x00, 0x40 }), ev (0, 2, { 0xf8 }),
                ev (0, 3, { 0xc0, 0x05 }), ev (0, 4, { 0xf0, 0x7e, 0xf7 }), ev (0, 5, { 0xa0, 0x3c, 0x10 }) }, {} } } },
    };

    // SCOPED_TRACE keeps the case name attached to every failure raised inside this iteration.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MIDIKeyboard block (blockType ("MIDI Keyboard"));
        BlockRunner runner (block);

        // The step index streamed after EXPECT_EQ tells which step of the case failed.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ (runner.run (c.steps[i].in), c.steps[i].out) << "step " << i;
    }
}

// Channels are 1-based here: input status 0x91 shows as isInputNoteOn (2, 60) and not on channel
// 1.
TEST (Keyboard, InputNotesLightTheirKeysOnTheirChannels)
{
    MIDIKeyboard block (blockType ("MIDI Keyboard"));
    BlockRunner runner (block);
    // The version is captured before the run so the check below can prove a note change bumps it.
    const auto before = block.getInputNotesVersion();

    runner.run ({ ev (0, 0, { 0x91, 0x3c, 0x64 }) });
    EXPECT_TRUE (block.isInputNoteOn (2, 60));
    EXPECT_FALSE (block.isInputNoteOn (1, 60));
    EXPECT_TRUE (block.isInputNoteOnAnyChannel (60));
    EXPECT_NE (block.getInputNotesVersion(), before);
    // The mask 0xffff covers all 16 channels, so the input note must not show in the on-screen
    // state on any of them.
    EXPECT_FALSE (block.getOnScreenState().isNoteOnForChannels (0xffff, 60)) << "nothing is played on screen";

    // 0x81 ends the same channel-2 note, which leaves key 60 off on every channel.
    runner.run ({ ev (0, 0, { 0x81, 0x3c, 0x00 }) });
    EXPECT_FALSE (block.isInputNoteOnAnyChannel (60));
}

// The on-screen state is written directly and read back by the next run.
TEST (Keyboard, NotesPlayedOnScreenComeOutOfTheGeneratedPortOnly)
{
    MIDIKeyboard block (blockType ("MIDI Keyboard"));
    BlockRunner runner (block);
    auto& screen = block.getOnScreenState();

    // Velocity 0.5 comes out as byte 0x40 and velocity 1.0 as 0x7f, as the expected events below
    // show.
    screen.noteOn (1, 60, 0.5f);
    screen.noteOn (1, 64, 1.0f);

    // The same buffer carries input notes: they go to Thru, the screen's to port 1 only.
    EXPECT_EQ (runner.run ({ ev (0, 10, { 0x90, 0x30, 0x20 }) }),
               (std::vector<PortEvent> { ev (generated, 0, { 0x90, 0x3c, 0x40 }), ev (generated, 0, { 0x90, 0x40, 0x7f }),
                                         ev (thru, 10, { 0x90, 0x30, 0x20 }) }));

    // The release appears once, in the next run, and a further run is empty, so each on-screen
    // change is sent exactly once.
    screen.noteOff (1, 60, 0.0f);
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (generated, 0, { 0x80, 0x3c, 0x00 }) }));
    EXPECT_TRUE (runner.run ({}).empty());
}

// The same key is held by both sources on the same channel, so any cross-release would show.
TEST (Keyboard, InputAndScreenCannotReleaseEachOthersNotes)
{
    MIDIKeyboard block (blockType ("MIDI Keyboard"));
    BlockRunner runner (block);
    auto& screen = block.getOnScreenState();

    // Key 60 held on screen and at the input, on channel 1.
    screen.noteOn (1, 60, 1.0f);
    // The input's note-on for key 60 on channel 1 goes to Thru and into the input note state only.
    runner.run ({ ev (0, 0, { 0x90, 0x3c, 0x64 }) });

    // The mouse lets go: its note-off on port 1; the input's note still sounds.
    screen.noteOff (1, 60, 0.0f);
    // Releasing on screen sends a note-off on the generated port alone and leaves the input's note
    // recorded as sounding.
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (generated, 0, { 0x80, 0x3c, 0x00 }) }));
    EXPECT_TRUE (block.isInputNoteOn (1, 60));

    // So the input's note-off still passes to Thru.
    EXPECT_EQ (runner.run ({ ev (0, 3, { 0x80, 0x3c, 0x00 }) }), (std::vector<PortEvent> { ev (thru, 3, { 0x80, 0x3c, 0x00 }) }));

    // And the other way round: an input note-off leaves the key held on screen.
    screen.noteOn (1, 62, 1.0f);
    // Key 62 is now held both on screen and at the input, before the input's all-notes-off on
    // channel 1 arrives.
    runner.run ({ ev (0, 0, { 0x90, 0x3e, 0x64 }) });
    runner.run ({ ev (0, 0, { 0xb0, 0x7b, 0x00 }) });
    // The all-notes-off from the input ended only the input's key 62; the on-screen key stays
    // held.
    EXPECT_TRUE (screen.isNoteOn (1, 62));
    screen.noteOff (1, 62, 0.0f);
    // The on-screen release still produces its own note-off, which shows the input's reset did not
    // consume it.
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (generated, 0, { 0x80, 0x3e, 0x00 }) }));
}

// The editor lives only inside the inner scope, so the final run checks what closing it does.
TEST (Keyboard, ClickingAKeyPlaysItAndClosingTheEditorReleasesAHeldKey)
{
    MIDIKeyboard block (blockType ("MIDI Keyboard"));
    BlockRunner runner (block);

    {
        OpenBlockEditor open (block);
        // Exactly one MidiKeyboardComponent must exist in the editor's tree for the rest to
        // address it.
        auto keyboards = open.find<juce::MidiKeyboardComponent>();
        ASSERT_EQ (keyboards.size(), 1u);
        auto& keyboard = *keyboards[0];
        // The visible range and key width fix the layout the clicks below rely on.
        EXPECT_EQ (keyboard.getLowestVisibleKey(), 48);
        EXPECT_EQ (keyboard.getKeyWidth(), 16.0f);

        // Keys 60 and 64 are white keys, so a point 4 pixels above their bottom edge lies below
        // the black keys and hits the intended key.
        const auto key60 = bottomOf (keyboard.getRectangleForKey (60));
        keyboard.mouseDown (mouseAt (keyboard, key60));
        auto out = runner.run ({});
        ASSERT_EQ (out.size(), 1u);
        EXPECT_EQ (out[0].port, generated);
        EXPECT_EQ (out[0].bytes[0], 0x90);
        EXPECT_EQ (out[0].bytes[1], 60);
        // Only a positive velocity is required, since the component may derive it from where the
        // key was pressed.
        EXPECT_GT (out[0].bytes[2], 0);

        keyboard.mouseUp (mouseAt (keyboard, key60));
        out = runner.run ({});
        ASSERT_EQ (out.size(), 1u);
        EXPECT_EQ (out[0].bytes[0], 0x80);
        EXPECT_EQ (out[0].bytes[1], 60);

        // Held when the window closes.
        const auto key64 = bottomOf (keyboard.getRectangleForKey (64));
        // Key 64 is pressed and left held while the editor is still open.
        keyboard.mouseDown (mouseAt (keyboard, key64));
        EXPECT_EQ (runner.run ({}).size(), 1u);
    }

    // After the editor's scope ends, the held key 64 (0x40) is released on the generated port in
    // the next run.
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (generated, 0, { 0x80, 0x40, 0x00 }) }));
}

} // namespace quarniva::test
