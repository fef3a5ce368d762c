/*
 * Tests three things. MIDINotesFilter keeps only note-ons and note-offs whose note lies inside a
 * range kept per channel. RangeValueLabel gives the note names of a range. MIDIZones copies a note
 * to every active zone whose range holds it, rewritten to that zone's channel. Single-message
 * cases run through BlockRunner. One Zones test puts the block in a graph and counts allocations
 * while a chord fans out to sixteen zones.
 */
#include "BlockRunner.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"

#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/routing/MIDIZones.h"
#include "blocks/routing/RangeValueLabel.h"

namespace quarniva::test
{

// The default ranges cover notes 0 to 127 on every channel. So every note passes, including a
// note-off on channel 16 (0x8f) and a note-on of velocity 0, while control change, clock, pitch
// bend, poly pressure and program change are dropped, although poly pressure carries a note
// number.
TEST (NotesFilter, WithDefaultsPassesEveryNoteAndDropsEverythingElse)
{
    MIDINotesFilter filter (blockType ("MIDI Notes Filter"));
    BlockRunner runner (filter);

    const std::vector<PortEvent> notes { ev (0, 0, { 0x90, 0, 100 }), ev (0, 1, { 0x8f, 127, 0 }),
                                         ev (0, 2, { 0x95, 64, 0 }) };
    EXPECT_EQ (runner.run (notes), notes);

    EXPECT_TRUE (runner.run ({ ev (0, 0, { 0xb0, 64, 127 }), ev (0, 1, { 0xf8 }), ev (0, 2, { 0xe0, 0, 64 }),
                               ev (0, 3, { 0xa0, 60, 10 }), ev (0, 4, { 0xc0, 1 }) }).empty());
}

TEST (NotesFilter, KeepsOnlyTheNotesInsideTheirChannelsRange)
{
    struct Case { int channel, lo, hi, note; bool passes; };
    const std::vector<Case> cases {
        { 2, 36, 48, 40, true },
        { 2, 36, 48, 50, false },
        { 2, 36, 48, 36, true },
        { 2, 36, 48, 48, true },
        { 2, 36, 48, 35, false },
        { 1, 0, 0, 0, true },        // bottom of the note range
        { 1, 0, 0, 1, false },
        { 16, 127, 127, 127, true }, // top of the note range, last channel
        { 16, 127, 127, 126, false },
        { 5, 70, 60, 65, false },    // minimum above maximum passes nothing
    };

    for (const auto& c : cases)
    {
        MIDINotesFilter filter (blockType ("MIDI Notes Filter"));
        // Range parameters are indexed by channel from 0, so channel 2's range is at index 1.
        setParameter (filter.getMinParameter (c.channel - 1), c.lo);
        setParameter (filter.getMaxParameter (c.channel - 1), c.hi);
        BlockRunner runner (filter);

        // Status 0x90 with the channel from 0 in the low nibble, e.g. channel 2 gives 0x91.
        const auto status = (juce::uint8) (0x90 | (c.channel - 1));
        const auto in = std::vector<PortEvent> { ev (0, 9, { status, (juce::uint8) c.note, 80 }) };
        EXPECT_EQ (runner.run (in), c.passes ? in : std::vector<PortEvent> {})
            << "channel " << c.channel << " range " << c.lo << "-" << c.hi << " note " << c.note;

        // Other channels keep the whole range.
        const auto otherChannel = (juce::uint8) (0x90 | (c.channel % 16));
        // c.channel % 16 is the next channel up, counted from 0 and wrapping: channel 2 sends on
        // index 2 (channel 3), and channel 16 on index 0 (channel 1).
        EXPECT_EQ (runner.run ({ ev (0, 9, { otherChannel, (juce::uint8) c.note, 80 }) }).size(), 1u);
    }
}

TEST (NotesFilter, FiltersANoteOffWithoutItsNoteOnByTheRangeInForceWhenItArrives)
{
    MIDINotesFilter filter (blockType ("MIDI Notes Filter"));
    BlockRunner runner (filter);

    // The range changes after the runner is built and no note-on came first, so the note-off is
    // judged by the maximum of 59 alone: note 60 drops and 59 passes.
    setParameter (filter.getMaxParameter (0), 59);
    EXPECT_TRUE (runner.run ({ ev (0, 0, { 0x80, 60, 0 }) }).empty());
    EXPECT_EQ (runner.run ({ ev (0, 0, { 0x80, 59, 0 }) }).size(), 1u);
}

TEST (NotesFilter, NamesNoteRangesWithMiddleCAsC3)
{
    // Middle C (60) is C3, so note 0 is C-2 and note 127 is G8. A colon joins the two ends.
    EXPECT_EQ (RangeValueLabel::noteNames (0, 127), "C-2:G8");
    EXPECT_EQ (RangeValueLabel::noteNames (60, 61), "C3:C#3");
}

namespace
{
    // Zone numbers run from 1, like the channels they output on.
    struct Zone { int zone, lo, hi; };

    // Sets the range of each listed zone and switches it on. Zones not listed keep their defaults,
    // which the empty-output test below shows are off.
    void configureZones (MIDIZones& zones, const std::vector<Zone>& active)
    {
        for (const auto& z : active)
        {
            setParameter (zones.getMinParameter (z.zone - 1), z.lo);
            setParameter (zones.getMaxParameter (z.zone - 1), z.hi);
            setParameter (zones.getActiveParameter (z.zone - 1), true);
        }
    }
}

// Whatever the input channel, a note leaves on its zone's channel (zone 2 gives 0x91), once per
// active zone whose range holds it, in ascending zone order. The sustain case shows that a control
// change ignores the ranges: value 64 reaches zone 1 although its range is 0-59. The clock is
// dropped.
TEST (Zones, SendEachNoteToEveryActiveZoneHoldingItOnTheZonesChannel)
{
    struct Case { const char* what; std::vector<Zone> zones; std::vector<juce::uint8> in; std::vector<std::vector<juce::uint8>> out; };
    const std::vector<Case> cases {
        { "split: high note to zone 2",  { { 1, 0, 59 }, { 2, 60, 127 } }, { 0x94, 64, 100 }, { { 0x91, 64, 100 } } },
        { "split: note 59 to zone 1",    { { 1, 0, 59 }, { 2, 60, 127 } }, { 0x94, 59, 100 }, { { 0x90, 59, 100 } } },
        { "split: note-off follows",     { { 1, 0, 59 }, { 2, 60, 127 } }, { 0x84, 59, 0 },   { { 0x80, 59, 0 } } },
        { "split: sustain to every zone", { { 1, 0, 59 }, { 2, 60, 127 } }, { 0xb4, 64, 127 }, { { 0xb0, 64, 127 }, { 0xb1, 64, 127 } } },
        { "split: clock dropped",        { { 1, 0, 59 }, { 2, 60, 127 } }, { 0xf8 }, {} },
        { "layer: zones 1 and 3",        { { 1, 0, 127 }, { 3, 0, 127 } }, { 0x9f, 0, 1 }, { { 0x90, 0, 1 }, { 0x92, 0, 1 } } },
        { "overlap: 40-70 and 60-90",    { { 4, 40, 70 }, { 16, 60, 90 } }, { 0x90, 65, 9 }, { { 0x93, 65, 9 }, { 0x9f, 65, 9 } } },
        { "overlap: only the first",     { { 4, 40, 70 }, { 16, 60, 90 } }, { 0x90, 40, 9 }, { { 0x93, 40, 9 } } },
        { "note 127 on zone 16",         { { 16, 127, 127 } }, { 0x90, 127, 9 }, { { 0x9f, 127, 9 } } },
        { "note 0 outside 1-127",        { { 1, 1, 127 } }, { 0x90, 0, 9 }, {} },
        { "pitch bend to each zone",     { { 2, 0, 10 }, { 5, 0, 10 } }, { 0xe7, 1, 2 }, { { 0xe1, 1, 2 }, { 0xe4, 1, 2 } } },
        { "program change",              { { 2, 0, 10 } }, { 0xc7, 1 }, { { 0xc1, 1 } } },
    };

    for (const auto& c : cases)
    {
        MIDIZones zones (blockType ("MIDI Zones"));
        configureZones (zones, c.zones);
        BlockRunner runner (zones);

        std::vector<PortEvent> expected;
        for (auto& bytes : c.out)
            expected.push_back (ev (0, 250, bytes));

        // Every expected output keeps port 0 and sample 250; an empty out list expects nothing at
        // all.
        EXPECT_EQ (runner.run ({ ev (0, 250, c.in) }), expected) << c.what;
    }
}

TEST (Zones, AChordLayeredOnSixteenZonesFitsTheGraphsBuffersWithoutAllocating)
{
    // Four notes on sixteen zones are 64 events from one block: what the graph's port
    // buffers reserve must hold them, or the audio thread grows them.
    AudioProcessorGraph graph;
    auto& source = addTestBlock (graph, 0, 1);
    auto& sink = addTestBlock (graph, 1, 0);

    auto* zones = new MIDIZones (blockType ("MIDI Zones"));
    std::vector<Zone> all;
    // All sixteen zones are active with the full range, so each note fans out to sixteen channels.
    for (int channel = 1; channel <= 16; ++channel)
        all.push_back ({ channel, 0, 127 });
    configureZones (*zones, all);
    const auto zonesId = graph.addNode (zones)->nodeID;

    graph.addConnection (midiWire (idOf (graph, source), 0, zonesId, 0));
    graph.addConnection (midiWire (zonesId, 0, idOf (graph, sink), 0));
    OfflineGraphRunner runner (graph);

    source.queue (0, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), 10);
    // One note and two runs before counting, so any storage the graph grows on first use is grown
    // here.
    runner.run (2); // warm-up

    for (const int note : { 48, 52, 55, 60 })
        source.queue (0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 100);

    // Drops the sixteen copies of the warm-up note, so only the measured buffer counts: 4 notes ×
    // 16 zones = 64.
    sink.clearReceived();
    // Counts allocations from here on, which covers only the single measured buffer.
    const ScopedAllocationCount allocations;
    runner.run (1);
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (sink.getReceived().size(), 64u);
}

TEST (Zones, NewBlockWithEverySwitchOffOutputsNothing)
{
    MIDIZones zones (blockType ("MIDI Zones"));
    BlockRunner runner (zones);

    // Every zone starts inactive, so notes and control changes alike go nowhere.
    EXPECT_TRUE (runner.run ({ ev (0, 0, { 0x90, 60, 100 }), ev (0, 1, { 0xb0, 1, 1 }), ev (0, 2, { 0x80, 60, 0 }) }).empty());
}

TEST (Zones, AnInactiveZoneIgnoresItsRange)
{
    MIDIZones zones (blockType ("MIDI Zones"));
    configureZones (zones, { { 1, 0, 127 }, { 2, 0, 127 } });
    // Zone 1 keeps its full range but is switched off; only zone 2 outputs, on channel 2 (0x91).
    setParameter (zones.getActiveParameter (0), false);
    BlockRunner runner (zones);

    EXPECT_EQ (runner.run ({ ev (0, 0, { 0x90, 60, 100 }) }), (std::vector<PortEvent> { ev (0, 0, { 0x91, 60, 100 }) }));
}

} // namespace quarniva::test
