/*
 * Drives MIDITypeFilter with single messages through BlockRunner and checks which output ports
 * receive each one. Ports 0 to 7 each take one message type. Port 8 takes every message that
 * passes the channel, data-1 and data-2 ranges, and a message of no typed kind, such as a clock,
 * goes to port 8 alone. Further tests check arrival order on each port and the normalised values
 * the filter saves.
 */
#include "BlockRunner.h"

#include "blocks/routing/MIDITypeFilter.h"

namespace quarniva::test
{

namespace
{
    // The defaults are the whole channel range 1 to 16 and the whole data range 0 to 127, so a
    // default Ranges passes every message; each case moves only the bound it tests.
    struct Ranges { int chLo = 1, chHi = 16, d1Lo = 0, d1Hi = 127, d2Lo = 0, d2Hi = 127; };

    struct Case
    {
        const char* what;
        Ranges ranges;
        std::vector<juce::uint8> message;
        std::vector<int> expectedOutputs; // empty: dropped
    };

    // Lists the port of each output event in order, so one comparison checks both which ports
    // carried the message and that no port got it twice.
    std::vector<int> outputsOf (const std::vector<PortEvent>& out)
    {
        std::vector<int> ports;
        for (auto& e : out)
            ports.push_back (e.port);
        return ports;
    }
}

// The cases below use these ports: 0 note-on, 1 note-off (a note-on of velocity 0 included), 2
// channel pressure, 3 poly pressure, 4 control change, 5 program change, 6 pitch bend, 7 system
// exclusive, 8 thru.
TEST (MessageFilter, SortsPassingMessagesByTypeAndCopiesThemToThru)
{
    const Ranges all;
    Ranges ch2to3;   ch2to3.chLo = 2; ch2to3.chHi = 3;
    Ranges d1;       d1.d1Lo = 60; d1.d1Hi = 72;
    Ranges d2;       d2.d2Lo = 1;
    // With the minimum above the maximum no channel passes: the case sends channel 9 (0x98), which
    // meets the minimum but not the maximum.
    Ranges inverted; inverted.chLo = 9; inverted.chHi = 8;
    Ranges d1Low;    d1Low.d1Lo = 0; d1Low.d1Hi = 0;
    Ranges d1High;   d1High.d1Lo = 127; d1High.d1Hi = 127;

    // The low nibble of a status byte is the channel from 0, so 0x94 is channel 5 and 0xb2 channel
    // 3. System messages skip the channel test. A sysex's data-1 is the byte after 0xf0, and a
    // one-byte clock has no data to test.
    const std::vector<Case> cases {
        { "note-on ch5",                 all, { 0x94, 60, 100 }, { 0, 8 } },
        { "note-on velocity 0",          all, { 0x94, 60, 0 }, { 1, 8 } },
        { "note-off",                    all, { 0x84, 60, 64 }, { 1, 8 } },
        { "channel pressure",            all, { 0xd0, 50 }, { 2, 8 } },
        { "poly pressure",               all, { 0xa0, 60, 50 }, { 3, 8 } },
        { "control change",              all, { 0xb0, 7, 90 }, { 4, 8 } },
        { "program change",              all, { 0xc0, 3 }, { 5, 8 } },
        { "pitch bend",                  all, { 0xe0, 0, 64 }, { 6, 8 } },
        { "sysex",                       all, { 0xf0, 0x43, 0x10, 0x4c, 0xf7 }, { 7, 8 } },
        { "empty sysex",                 all, { 0xf0, 0xf7 }, { 7, 8 } },
        { "timing clock",                all, { 0xf8 }, { 8 } },
        { "song position",               all, { 0xf2, 1, 2 }, { 8 } },

        { "channel 1 below range 2-3",   ch2to3, { 0x90, 60, 100 }, {} },
        { "channel 2 lower border",      ch2to3, { 0x91, 60, 100 }, { 0, 8 } },
        { "channel 3 upper border",      ch2to3, { 0xb2, 60, 100 }, { 4, 8 } },
        { "channel 4 above range 2-3",   ch2to3, { 0xb3, 60, 100 }, {} },
        { "clock ignores channel range", ch2to3, { 0xf8 }, { 8 } },
        { "sysex ignores channel range", ch2to3, { 0xf0, 0x01, 0xf7 }, { 7, 8 } },
        { "inverted channel range",      inverted, { 0x98, 60, 100 }, {} },

        { "note 59 below data1 60-72",   d1, { 0x90, 59, 100 }, {} },
        { "note 60 lower border",        d1, { 0x90, 60, 100 }, { 0, 8 } },
        { "note 72 upper border",        d1, { 0x90, 72, 100 }, { 0, 8 } },
        { "note 73 above",               d1, { 0x90, 73, 100 }, {} },
        { "program 10 dropped",          d1, { 0xc0, 10 }, {} },
        { "program 64 passes",           d1, { 0xc0, 64 }, { 5, 8 } },
        { "clock has no data bytes",     d1, { 0xf8 }, { 8 } },
        { "sysex data1 tested",          d1, { 0xf0, 0x7e, 0xf7 }, {} },
        { "sysex data1 inside",          d1, { 0xf0, 0x43, 0xf7 }, { 7, 8 } },
        { "data1 0..0 note 0",           d1Low, { 0x90, 0, 1 }, { 0, 8 } },
        { "data1 0..0 note 1",           d1Low, { 0x90, 1, 1 }, {} },
        { "data1 127..127 note 127",     d1High, { 0x90, 127, 1 }, { 0, 8 } },

        { "note-on velocity 0 dropped by data2 1-127", d2, { 0x90, 60, 0 }, {} },
        { "note-off 0x80 velocity 64 passes",          d2, { 0x80, 60, 64 }, { 1, 8 } },
        { "pitch bend msb 0 dropped",                  d2, { 0xe0, 127, 0 }, {} },
        { "channel pressure tested on data1 only",     d2, { 0xd0, 0 }, { 2, 8 } },
    };

    for (const auto& c : cases)
    {
        // A fresh filter for each case, so a range set by an earlier case is never in force.
        MIDITypeFilter filter (blockType ("MIDI Filter"));
        // setParameter takes plain values here, channels 1 to 16 and data 0 to 127, as the
        // saved-state test below shows.
        setParameter (filter.getChannelRangeMin(), c.ranges.chLo);
        setParameter (filter.getChannelRangeMax(), c.ranges.chHi);
        setParameter (filter.getData1RangeMin(), c.ranges.d1Lo);
        setParameter (filter.getData1RangeMax(), c.ranges.d1Hi);
        setParameter (filter.getData2RangeMin(), c.ranges.d2Lo);
        setParameter (filter.getData2RangeMax(), c.ranges.d2Hi);

        BlockRunner runner (filter);
        const auto out = runner.run ({ ev (0, 77, c.message) });

        EXPECT_EQ (outputsOf (out), c.expectedOutputs) << c.what;

        // Every copy, typed or thru, keeps the input's sample position 77 and its bytes unchanged.
        for (const auto& e : out)
            EXPECT_TRUE (e.sample == 77 && e.bytes == c.message) << c.what;
    }
}

TEST (MessageFilter, KeepsTheOrderOfArrivalOnEveryOutput)
{
    MIDITypeFilter filter (blockType ("MIDI Filter"));
    BlockRunner runner (filter);

    const auto out = runner.run ({ ev (0, 5, { 0x90, 60, 1 }), ev (0, 5, { 0xb0, 1, 2 }), ev (0, 5, { 0x90, 61, 3 }),
                                   ev (0, 6, { 0xf8 }) });

    // Output comes grouped by ascending port (0, 4, 8) and, within each port, in arrival order, so
    // the control change sits between the two notes only on thru.
    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 5, { 0x90, 60, 1 }), ev (0, 5, { 0x90, 61, 3 }),
                                              ev (4, 5, { 0xb0, 1, 2 }),
                                              ev (8, 5, { 0x90, 60, 1 }), ev (8, 5, { 0xb0, 1, 2 }), ev (8, 5, { 0x90, 61, 3 }),
                                              ev (8, 6, { 0xf8 }) }));
}

TEST (MessageFilter, SavesChannelBoundsAndDataBoundsNormalised)
{
    MIDITypeFilter filter (blockType ("MIDI Filter"));
    // Channel 16 saves as (16 - 1) / 15 = 1.0 and a data-1 maximum of 64 as 64 / 127 ≈ 0.504. The
    // data-2 maximum keeps its default 127, which saves as 1.0.
    setParameter (filter.getChannelRangeMin(), 16);
    setParameter (filter.getData1RangeMax(), 64);

    auto xml = getStateXml (filter);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("channelRangeMin"), 1.0);
    EXPECT_NEAR (xml->getDoubleAttribute ("data1RangeMax"), 64.0 / 127.0, 1e-6);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("data2RangeMax"), 1.0);
}

} // namespace quarniva::test
