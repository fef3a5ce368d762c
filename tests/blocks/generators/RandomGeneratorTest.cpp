// The Random Generator run offline with fixed seeds: what a trigger gives on each port,
// how often interval mode emits, where messages land in the buffer, and the edges (no
// sample rate yet, one-sample buffers, system-message triggers).
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/MIDIRandomGenerator.h"

#include <set>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Each test gets a fresh block seeded with 12345, so the random draws repeat from run to run;
    // tests that need exact bytes also call fixEverything.
    struct RandomFixture : public ::testing::Test
    {
        RandomFixture() : block (blockType ("MIDI Random Generator"))
        {
            block.setSeed (12345);
        }

        // With the three random flags off, a trigger's channel and both data bytes carry through
        // unchanged: 0x93 0x40 0x7f gives channel 3, data1 0x40 and data2 0x7f on the typed ports.
        void fixEverything()
        {
            block.getChannelRandomParameter() = false;
            block.getData1RandomParameter() = false;
            block.getData2RandomParameter() = false;
        }

        // Turns off using the input as a clock and sets the emit probability; the interval test
        // below expects about 200 sets in 200 seconds at 1.0 and about 50 at 0.25.
        void intervalMode (float probability)
        {
            block.getUseInputAsClockParameter() = false;
            block.getProbabilityParameter() = probability;
        }

        MIDIRandomGenerator block;
    };

    // Keeps only the events on the given port, in their original order, so a test can index each
    // port's results from 0.
    std::vector<PortEvent> onPort (const std::vector<PortEvent>& events, int port)
    {
        std::vector<PortEvent> result;
        for (auto& e : events)
            if (e.port == port)
                result.push_back (e);
        return result;
    }
}

//==============================================================================
TEST_F (RandomFixture, ATriggerWithFixedValuesGivesItsBytesOnEveryTypedPort)
{
    fixEverything();
    BlockRunner runner (block, 48000.0, 480);
    const auto out = runner.run ({ ev (0, 100, { 0x93, 0x40, 0x7f }) }, 480);

    // One row per port 0 to 7: note on, note off, controller, program change, channel pressure,
    // poly pressure, pitch bend, then the trigger itself on port 7. Program change and channel
    // pressure carry only data1.
    const std::vector<Bytes> expected { { 0x93, 0x40, 0x7f }, { 0x83, 0x40, 0x7f }, { 0xb3, 0x40, 0x7f },
                                        { 0xc3, 0x40 }, { 0xd3, 0x40 }, { 0xa3, 0x40, 0x7f },
                                        { 0xe3, 0x40, 0x7f }, { 0x93, 0x40, 0x7f } };

    for (int port = 0; port < 8; ++port)
    {
        const auto events = onPort (out, port);
        ASSERT_EQ (events.size(), 1u) << "port " << port;
        EXPECT_EQ (events[0].bytes, expected[(size_t) port]) << "port " << port;
    }

    // Port 8 draws its type at random, so only its shape is checked: a channel type from 0x80 to
    // 0xe0, channel 3, data1 0x40, and a third byte 0x7f unless the type is 0xc0 or 0xd0.
    const auto randomType = onPort (out, 8);
    ASSERT_EQ (randomType.size(), 1u);
    const auto& bytes = randomType[0].bytes;
    const auto type = bytes[0] & 0xf0;
    EXPECT_GE (type, 0x80);
    EXPECT_LE (type, 0xe0);
    EXPECT_EQ (bytes[0] & 0x0f, 3);
    EXPECT_EQ (bytes[1], 0x40);
    EXPECT_EQ (bytes.size(), (type == 0xc0 || type == 0xd0) ? 2u : 3u);
    if (bytes.size() == 3)
    {
        EXPECT_EQ (bytes[2], 0x7f);
    }
}

TEST_F (RandomFixture, ASystemMessageTriggerSendsNothingOnPort8AndCountsAsChannel1)
{
    fixEverything();
    BlockRunner runner (block);

    // A one-byte status, a system exclusive and a three-byte system message each serve as a
    // trigger; each must yield eight messages with nothing on port 7, all on channel 0, with
    // channel status bytes and data bytes below 0x80.
    for (const auto& trigger : { Bytes { 0xf8 }, Bytes { 0xf0, 0x7e, 0x01, 0xf7 }, Bytes { 0xf2, 0x10, 0x20 } })
    {
        const auto out = runner.run ({ ev (0, 0, trigger) });
        EXPECT_TRUE (onPort (out, 7).empty());
        EXPECT_EQ (out.size(), 8u);

        for (auto& e : out)
        {
            EXPECT_EQ (e.bytes[0] & 0x0f, 0) << "port " << e.port;
            EXPECT_LT (e.bytes[0], 0xf0) << "port " << e.port;

            for (size_t i = 1; i < e.bytes.size(); ++i)
                EXPECT_LT (e.bytes[i], 0x80) << "port " << e.port;
        }
    }
}

// Without fixEverything the values are random, yet the count still follows the triggers: two
// triggers give two messages on each of the nine ports.
TEST_F (RandomFixture, TwoTriggersGiveTwoMessagesOnEveryPort)
{
    BlockRunner runner (block);
    const auto out = runner.run ({ ev (0, 10, { 0x90, 60, 100 }), ev (0, 300, { 0xb1, 7, 20 }) });

    for (int port = 0; port < 9; ++port)
        EXPECT_EQ (onPort (out, port).size(), 2u) << "port " << port;
}

TEST_F (RandomFixture, RandomValuesCoverTheirRangesAndNeverLeaveThem)
{
    BlockRunner runner (block);
    std::set<int> channels, types;
    std::vector<int> data1Counts (128);
    int data1Total = 0;

    for (int buffer = 0; buffer < 400; ++buffer)
    {
        // Each buffer holds a note on and a note off, so 400 buffers give 800 triggers and 7200
        // messages over nine ports, the total the range check divides.
        for (auto& e : runner.run ({ ev (0, 0, { 0x90, 60, 100 }), ev (0, 100, { 0x80, 60, 0 }) }))
        {
            channels.insert (e.bytes[0] & 0x0f);

            if (e.port == 8)
                types.insert (e.bytes[0] & 0xf0);

            for (size_t i = 1; i < e.bytes.size(); ++i)
                ASSERT_LT (e.bytes[i], 0x80);

            // The ASSERT above keeps bytes[1] below 128, so it indexes data1Counts safely.
            ++data1Counts[e.bytes[1]];
            ++data1Total;
        }
    }

    EXPECT_EQ (channels.size(), 16u);
    EXPECT_EQ (types, (std::set<int> { 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0 }));

    // 7200 draws over 128 values: each about 56 times.
    for (int value = 0; value < 128; ++value)
    {
        // With 7200 draws, data1Total / 128 is 56, so each value must appear more than 18 times
        // and fewer than 168.
        EXPECT_GT (data1Counts[(size_t) value], data1Total / 128 / 3) << value;
        EXPECT_LT (data1Counts[(size_t) value], data1Total / 128 * 3) << value;
    }
}

TEST_F (RandomFixture, EveryMessageLiesInsideItsBufferAndNeverOnTheLastSample)
{
    for (const int numSamples : { 1, 2, 3, 64, 512 })
    {
        BlockRunner runner (block, 48000.0, numSamples);
        std::set<int> positions;

        for (int buffer = 0; buffer < 200; ++buffer)
        {
            for (auto& e : runner.run ({ ev (0, 0, { 0x90, 60, 100 }) }, numSamples))
            {
                ASSERT_GE (e.sample, 0);
                // The last sample is never used: one sample allows only position 0 through jmax,
                // three samples allow positions 0 and 1.
                ASSERT_LE (e.sample, juce::jmax (0, numSamples - 2)) << numSamples << " samples";
                positions.insert (e.sample);
            }
        }

        if (numSamples <= 64)
        {
            // For sizes up to 64, 200 buffers should hit every allowed position: numSamples - 1 of
            // them, or the single position 0 when numSamples is 1.
            EXPECT_EQ ((int) positions.size(), juce::jmax (1, numSamples - 1)) << "every allowed position is used, "
                                                                               << numSamples << " samples";
        }
    }
}

//==============================================================================
TEST_F (RandomFixture, IntervalModeEmitsAboutProbabilityTimesASecondAtMostOnceABuffer)
{
    // minSets and maxSets bound how many of the 20000 buffers produce any output.
    struct Case { float probability; int minSets, maxSets; };

    // 200 seconds of 480-sample buffers at 48 kHz.
    const Case cases[] { { 0.0f, 0, 0 }, { 1.0f, 160, 240 }, { 0.25f, 30, 70 } };

    for (const auto& c : cases)
    {
        intervalMode (c.probability);
        // The runner is built after intervalMode so each case starts with its own probability on
        // the shared block.
        BlockRunner runner (block, 48000.0, 480);
        int sets = 0;

        for (int buffer = 0; buffer < 20000; ++buffer)
        {
            // The input is ignored in interval mode.
            const auto out = runner.run ({ ev (0, 5, { 0x90, 60, 100 }) }, 480);

            if (out.empty())
                continue;

            ++sets;
            // A set is eight messages, one on each of ports 0 to 6 and 8, while port 7 stays
            // silent in interval mode.
            ASSERT_EQ (out.size(), 8u) << "one set, and nothing on port 8";
            ASSERT_TRUE (onPort (out, 7).empty());

            for (int port : { 0, 1, 2, 3, 4, 5, 6, 8 })
                ASSERT_EQ (onPort (out, port).size(), 1u);
        }

        EXPECT_GE (sets, c.minSets) << "probability " << c.probability;
        EXPECT_LE (sets, c.maxSets) << "probability " << c.probability;
    }
}

TEST_F (RandomFixture, IntervalModeUsesTheManualValues)
{
    intervalMode (1.0f);
    fixEverything();
    block.getChannelParameter() = 5;
    block.getData1Parameter() = 10;
    block.getData2Parameter() = 20;

    BlockRunner runner (block, 48000.0, 480);
    // Runs up to 5000 buffers of 480 samples until output appears; the buffer count goes into the
    // failure message.
    const auto [buffers, out] = runner.runUntilOutput (5000, 480);
    ASSERT_FALSE (out.empty()) << "after " << buffers << " buffers";
    // Channel parameter 5 puts 4 in the status nibble, so the note on reads 0x94 and the program
    // change 0xc4 with only data1.
    EXPECT_EQ (onPort (out, 0).at (0).bytes, (Bytes { 0x94, 10, 20 }));
    EXPECT_EQ (onPort (out, 3).at (0).bytes, (Bytes { 0xc4, 10 }));
}

TEST_F (RandomFixture, BeforePreparationIntervalModeEmitsNothing)
{
    intervalMode (1.0f);
    // A sample rate of 0 shows the block was never prepared; processBlock is then called directly
    // with nine empty output buffers, bypassing BlockRunner.
    ASSERT_EQ (block.getSampleRate(), 0.0);

    juce::MidiBuffer buffers[9];
    juce::MidiBuffer* midi[9];
    for (int i = 0; i < 9; ++i)
        midi[i] = &buffers[i];

    juce::AudioBuffer<float> audio (1, 480);

    for (int buffer = 0; buffer < 100; ++buffer)
        block.processBlock (audio, midi);

    for (auto& b : buffers)
        EXPECT_TRUE (b.isEmpty());
}

TEST_F (RandomFixture, EmptyBuffersSendNothing)
{
    BlockRunner runner (block, 48000.0, 512);
    // A zero-sample run must give nothing, both for a plain call here and in interval mode at
    // probability 1 below.
    EXPECT_TRUE (runner.run ({}, 0).empty());

    intervalMode (1.0f);
    for (int buffer = 0; buffer < 100; ++buffer)
        EXPECT_TRUE (runner.run ({}, 0).empty());
}

} // namespace quarniva::test
