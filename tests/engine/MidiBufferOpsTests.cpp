/*
 * Checks MidiBufferOps' merge, mergeAll, copy and clampToBuffer against juce::MidiBuffer's own
 * results on many buffers of random events. Comparing the raw data byte for byte also checks the
 * order of events at equal positions. Fixed seeds make every trial repeatable.
 */
#include "engine/MidiBufferOps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarniva
{
namespace
{

// Builds a buffer of 0 to maxEvents events at positions 0 to maxPosition - 1, about one in five of
// them a short SysEx and the rest note-ons.
juce::MidiBuffer randomBuffer (std::mt19937& random, int maxEvents, int maxPosition)
{
    juce::MidiBuffer buffer;
    // The modulus includes maxEvents + 1 values, so an empty buffer is one of the outcomes.
    const auto n = (int) (random() % (unsigned) (maxEvents + 1));

    for (int i = 0; i < n; ++i)
    {
        const auto position = (int) (random() % (unsigned) maxPosition);

        if (random() % 5 == 0)
        {
            // A three-byte SysEx body whose last byte follows the event's index.
            const juce::uint8 sysex[] = { 0x7e, 0x01, (juce::uint8) (i & 0x7f) };
            buffer.addEvent (juce::MidiMessage::createSysExMessage (sysex, 3), position);
        }
        else
        {
            buffer.addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) 1), position);
        }
    }

    return buffer;
}

TEST (MidiBufferOps, MergeGivesExactlyWhatMidiBufferAddEventsGives)
{
    std::mt19937 random (42);

    for (int trial = 0; trial < 500; ++trial)
    {
        const auto numSamples = 64;
        auto source = randomBuffer (random, 20, 80); // some events lie past the buffer's end
        auto dest = randomBuffer (random, 20, 64);

        auto expected = dest;
        // addEvents over samples 0 to 63 keeps only events in that range, so merge must drop the
        // source's events at 64 to 79 in the same way.
        expected.addEvents (source, 0, numSamples, 0);

        juce::MidiBuffer scratch;
        MidiBufferOps::merge (source, dest, scratch, numSamples);

        ASSERT_EQ (dest.data, expected.data) << "trial " << trial;
    }
}

TEST (MidiBufferOps, MergingManyAtOnceGivesWhatMergingThemOneByOneGives)
{
    // Equal positions across buffers, events past the end and before the start, empty
    // buffers and an empty destination all occur among the trials.
    std::mt19937 random (7);

    for (int trial = 0; trial < 300; ++trial)
    {
        const auto numSamples = 32;
        // Between 1 and 12 sources per trial.
        const auto numSources = 1 + (int) (random() % 12);
        std::vector<juce::MidiBuffer> sources;
        for (int i = 0; i < numSources; ++i)
        {
            sources.push_back (randomBuffer (random, 6, 40));
            if (random() % 4 == 0)
                sources.back().addEvent (juce::MidiMessage::noteOff (1, 1), -3);
        }

        auto dest = randomBuffer (random, 6, 40);
        auto expected = dest;
        juce::MidiBuffer scratch;
        for (auto& source : sources)
            MidiBufferOps::merge (source, expected, scratch, numSamples);

        std::vector<const juce::MidiBuffer*> pointers;
        for (auto& source : sources)
            pointers.push_back (&source);
        // One more cursor than there are sources is supplied as working space for mergeAll.
        std::vector<MidiBufferOps::Cursor> cursors (sources.size() + 1);

        // Merging all sources in one call must give the same bytes as merging them one at a time
        // above.
        MidiBufferOps::mergeAll (pointers.data(), numSources, dest, scratch, numSamples, cursors.data());
        ASSERT_EQ (dest.data, expected.data) << "trial " << trial;
    }
}

TEST (MidiBufferOps, CopyReplacesTheDestination)
{
    std::mt19937 random (7);
    auto source = randomBuffer (random, 30, 100);
    auto dest = randomBuffer (random, 30, 100);

    MidiBufferOps::copy (source, dest);
    EXPECT_EQ (dest.data, source.data);

    // Copying an empty buffer must empty the destination too.
    MidiBufferOps::copy (juce::MidiBuffer(), dest);
    EXPECT_TRUE (dest.isEmpty());
}

TEST (MidiBufferOps, ClampKeepsEveryEventInOrderWithinTheBuffer)
{
    std::mt19937 random (3);

    for (int trial = 0; trial < 200; ++trial)
    {
        const auto numSamples = 64;
        auto buffer = randomBuffer (random, 20, 200);

        // Some events before the buffer's start, as a misbehaving plug-in might write them.
        for (int i = 0; i < (int) (random() % 3); ++i)
            buffer.addEvent (juce::MidiMessage::noteOff (2, 10 + i), -1 - (int) (random() % 50));

        // The expected result clamps each position into 0 to 63 and keeps the order: a position of
        // 150 becomes 63 and one of -20 becomes 0.
        std::vector<std::pair<int, std::vector<juce::uint8>>> expected;
        for (const auto meta : buffer)
            expected.push_back ({ juce::jlimit (0, numSamples - 1, meta.samplePosition),
                                  { meta.data, meta.data + meta.numBytes } });

        MidiBufferOps::clampToBuffer (buffer, numSamples);

        std::vector<std::pair<int, std::vector<juce::uint8>>> clamped;
        for (const auto meta : buffer)
            clamped.push_back ({ meta.samplePosition, { meta.data, meta.data + meta.numBytes } });

        // Positions, bytes and order must all match.
        ASSERT_EQ (clamped, expected) << "trial " << trial;
    }
}

} // namespace
} // namespace quarniva
