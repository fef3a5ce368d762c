/*
 * Runs the MIDI merger, splitter and channel splitter blocks offline through BlockRunner. Each
 * input is an event given as port, sample position and bytes, and the test compares the events the
 * block leaves on its ports. Expected lists give events grouped by port and then by position.
 */
#include "BlockRunner.h"

#include "blocks/routing/MIDIChSplitter.h"
#include "blocks/routing/MIDIMergers.h"
#include "blocks/routing/MIDISplitters.h"

namespace quarniva::test
{

namespace
{
    const std::vector<juce::uint8> noteOn { 0x90, 60, 100 };
    const std::vector<juce::uint8> noteOff { 0x80, 60, 0 };
    const std::vector<juce::uint8> controller { 0xb0, 7, 90 };
}

TEST (Mergers, JoinAllInputsIntoOneOutputInTimeOrderWithInputOrderAtEqualPositions)
{
    MIDIMerger4 merger (blockType ("MIDI Merger 4"));
    BlockRunner runner (merger);

    // Inputs 0, 1 and 2 each have an event at sample 10. The output takes them in input order
    // (controller, then 0xd0, then note-on), not in the order they were given.
    const auto out = runner.run ({ ev (2, 10, noteOn), ev (0, 10, controller), ev (0, 3, noteOff),
                                   ev (3, 0, { 0xc0, 5 }), ev (1, 10, { 0xd0, 1 }), ev (1, 511, { 0xf8 }) });

    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 0, { 0xc0, 5 }), ev (0, 3, noteOff), ev (0, 10, controller),
                                              ev (0, 10, { 0xd0, 1 }), ev (0, 10, noteOn), ev (0, 511, { 0xf8 }) }));

    // After the run the merger's other input buffers must hold nothing; only buffer 0 carries the
    // merged output.
    for (int k = 1; k < 4; ++k)
        EXPECT_TRUE (runner.getBuffers()[(size_t) k].isEmpty()) << "input " << k << " was not emptied";
}

TEST (Mergers, EightInputMergerPassesItsLastInputAndOutputsNothingFromEmptyInputs)
{
    MIDIMerger8 merger (blockType ("MIDI Merger 8"));
    BlockRunner runner (merger);

    EXPECT_TRUE (runner.run ({}).empty());
    // Port 7 is the last of the eight inputs.
    EXPECT_EQ (runner.run ({ ev (7, 100, noteOn) }), (std::vector<PortEvent> { ev (0, 100, noteOn) }));
}

TEST (Mergers, KeepTheOrderOfEventsFromOneInput)
{
    MIDIMerger8 merger (blockType ("MIDI Merger 8"));
    BlockRunner runner (merger);

    std::vector<PortEvent> in, expected;
    // Twenty events on one port at one position, told apart by their value byte, must come out in
    // the order given.
    for (int i = 0; i < 20; ++i)
    {
        in.push_back (ev (5, 7, { 0xb0, 1, (juce::uint8) i }));
        expected.push_back (ev (0, 7, { 0xb0, 1, (juce::uint8) i }));
    }

    EXPECT_EQ (runner.run (in), expected);
}

TEST (Splitters, CopyEveryEventToEveryOutputAtTheSamePositions)
{
    MIDISplitter4 splitter4 (blockType ("MIDI Splitter 4"));
    MIDISplitter8 splitter8 (blockType ("MIDI Splitter 8"));

    for (auto* block : std::initializer_list<InternalPlugin*> { &splitter4, &splitter8 })
    {
        BlockRunner runner (*block);
        const auto out = runner.run ({ ev (0, 0, noteOn), ev (0, 200, controller), ev (0, 511, noteOff) });

        std::vector<PortEvent> expected;
        // Every output port, up to the block's own getNumMidiOuts, expects all three events at
        // their positions, so one loop covers the four-output and eight-output blocks.
        for (int port = 0; port < block->getNumMidiOuts(); ++port)
            for (const auto& e : { ev (port, 0, noteOn), ev (port, 200, controller), ev (port, 511, noteOff) })
                expected.push_back (e);

        EXPECT_EQ (out, expected) << block->getName();
    }
}

TEST (ChannelSplitter, SortsChannelMessagesByChannelAndDropsSystemMessages)
{
    // The output port is the status byte's low nibble, so 0x99 goes to 9 and 0xc4 to 4. Statuses
    // of 0xf0 and above carry no channel and are dropped, marked by expectedOutput -1.
    struct Case { std::vector<juce::uint8> message; int expectedOutput; };
    const std::vector<Case> cases {
        { { 0x99, 36, 100 }, 9 },          // note-on, channel 10
        { { 0xe0, 0, 64 }, 0 },            // pitch bend, channel 1 (lower border)
        { { 0xbf, 64, 127 }, 15 },         // sustain, channel 16 (upper border)
        { { 0x8f, 60, 0 }, 15 },
        { { 0xc4, 3 }, 4 },
        { { 0xf0, 0x43, 0x10, 0xf7 }, -1 }, // system exclusive
        { { 0xf8 }, -1 },                   // timing clock
        { { 0xfa }, -1 },                   // start
        { { 0xf2, 0, 8 }, -1 },             // song position
    };

    MIDIChSplitter splitter (blockType ("MIDI Ch Splitter"));
    BlockRunner runner (splitter);

    for (const auto& c : cases)
    {
        const auto out = runner.run ({ ev (0, 42, c.message) });

        if (c.expectedOutput < 0)
            EXPECT_TRUE (out.empty()) << "status " << (int) c.message[0];
        else
            EXPECT_EQ (out, (std::vector<PortEvent> { ev (c.expectedOutput, 42, c.message) }));
    }
}

TEST (ChannelSplitter, KeepsArrivalOrderWithinEachChannel)
{
    MIDIChSplitter splitter (blockType ("MIDI Ch Splitter"));
    BlockRunner runner (splitter);

    // Two channel 2 events share position 5 with a channel 1 event between them. They must leave
    // port 1 in arrival order, 60 before 62.
    const auto out = runner.run ({ ev (0, 5, { 0x91, 60, 1 }), ev (0, 5, { 0x90, 61, 2 }), ev (0, 5, { 0x91, 62, 3 }),
                                   ev (0, 9, { 0x90, 63, 4 }) });

    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 5, { 0x90, 61, 2 }), ev (0, 9, { 0x90, 63, 4 }),
                                              ev (1, 5, { 0x91, 60, 1 }), ev (1, 5, { 0x91, 62, 3 }) }));
}

} // namespace quarniva::test
