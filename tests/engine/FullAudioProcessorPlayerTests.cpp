/*
 * Tests for FullAudioProcessorPlayer that drive a fake audio device directly. The parameterised
 * test runs one device callback for several channel layouts. It checks that the processor gets a
 * silent buffer with one channel per device output and empty MIDI, and that the device outputs end
 * up silent. The second test checks when processors are prepared and released as streams start and
 * stop and as processors are swapped. ChannelProbe records each call and fills the buffer with
 * 0.5, so anything a processor writes that reached the device would show.
 */
#include "engine/FullAudioProcessorPlayer.h"
#include "support/FakeAudioIODeviceType.h"
#include "support/TestProcessorBase.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    /** Records what the player hands it, then scribbles over the buffer. */
    class ChannelProbe : public test::TestProcessorBase
    {
    public:
        const juce::String getName() const override { return "Probe"; }
        void prepareToPlay (double rate, int size) override
        {
            // Counted rather than flagged so the tests can tell a second prepare from the first.
            ++numPrepares;
            preparedRate = rate;
            preparedSize = size;
        }
        void releaseResources() override { ++numReleases; }

        using juce::AudioProcessor::processBlock;

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            // The copy is taken before the 0.5 fill below, so the test sees what the player passed
            // in, including its channel count and length.
            seen.makeCopyOf (buffer);
            midiWasEmpty = midi.isEmpty();

            // What a processor leaves in the buffer is not played either.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());
        }

        juce::AudioBuffer<float> seen;
        bool midiWasEmpty = false;
        int numPrepares = 0, numReleases = 0;
        double preparedRate = 0.0;
        int preparedSize = 0;
    };

    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;

    // One device shape: its input and output channel counts, and whether a processor is installed
    // at all.
    struct LayoutCase
    {
        int numIns, numOuts;
        bool withProcessor;
    };

    // gtest uses this overload to print a readable case in failure messages instead of raw bytes.
    void PrintTo (const LayoutCase& c, std::ostream* os)
    {
        *os << c.numIns << " in, " << c.numOuts << " out" << (c.withProcessor ? "" : ", no processor");
    }

    class PlayerLayouts : public ::testing::TestWithParam<LayoutCase> {};

    // Input channel c carries the constant value c + 1; outputs start out as garbage. The
    // graph carries no audio: nothing of the inputs may reach the outputs (a microphone
    // beside the speakers would howl), and the outputs are silent.
    TEST_P (PlayerLayouts, GraphSeesTheOutputChannelsSilentAndTheInputsAreNeverPlayedBack)
    {
        const auto param = GetParam();
        constexpr int numSamples = 64;

        test::FakeAudioIODeviceType::Device device (DeviceShape { "Dev", param.numIns, param.numOuts }, "Fake");
        juce::BigInteger all;
        // Bits 0 to 15 cover every channel of each layout (at most 6), so every device channel is
        // opened.
        all.setRange (0, 16, true);
        device.open (all, all, 48000.0, numSamples);

        ChannelProbe probe;
        FullAudioProcessorPlayer player;
        if (param.withProcessor)
            player.setProcessor (&probe);
        player.audioDeviceAboutToStart (&device);

        // Outputs start at 99 so that any sample the player left untouched gives a non-zero
        // magnitude below.
        juce::AudioBuffer<float> in (param.numIns, numSamples), out (param.numOuts, numSamples);
        for (int c = 0; c < param.numIns; ++c)
            juce::FloatVectorOperations::fill (in.getWritePointer (c), (float) (c + 1), numSamples);
        for (int c = 0; c < param.numOuts; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), 99.0f, numSamples);

        player.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), param.numIns,
                                                 out.getArrayOfWritePointers(), param.numOuts, numSamples, {});

        if (param.withProcessor)
        {
            // The graph buffer is sized by device outputs, not by the larger side: with 4 in and 2
            // out it has 2 channels.
            ASSERT_EQ (probe.seen.getNumChannels(), param.numOuts);
            EXPECT_EQ (probe.seen.getNumSamples(), numSamples);
            EXPECT_TRUE (probe.midiWasEmpty);

            // A magnitude of zero rules out both the input constants 1 to numIns and the stale 99.
            for (int c = 0; c < param.numOuts; ++c)
                EXPECT_EQ (probe.seen.getMagnitude (c, 0, numSamples), 0.0f) << "graph channel " << c;
        }

        // Expected to be silent even though the probe filled its buffer with 0.5, and also when no
        // processor is set.
        for (int c = 0; c < param.numOuts; ++c)
            EXPECT_EQ (out.getMagnitude (c, 0, numSamples), 0.0f) << "output " << c;

        player.audioDeviceStopped();
    }

    INSTANTIATE_TEST_SUITE_P (Layouts, PlayerLayouts,
                              ::testing::Values (LayoutCase { 2, 6, true },
                                                 LayoutCase { 4, 2, true },
                                                 LayoutCase { 2, 2, false },  // no processor: silence
                                                 LayoutCase { 0, 2, true }),
                              [] (const auto& testInfo)
                              {
                                  const auto& c = testInfo.param;
                                  // Builds names such as "2in6out" or "2in2outNoProcessor", using
                                  // only characters gtest allows in test names.
                                  return std::to_string (c.numIns) + "in" + std::to_string (c.numOuts) + "out"
                                       + (c.withProcessor ? "" : "NoProcessor");
                              });

    TEST (FullAudioProcessorPlayer, PreparesForTheRunningStreamOnlyAndReleasesTheOldProcessor)
    {
        test::FakeAudioIODeviceType::Device device (DeviceShape { "Dev", 2, 2 }, "Fake");
        juce::BigInteger two;
        two.setRange (0, 2, true);
        // A rate and block size unlike any default, so the prepare checks below can only pass if
        // the device's values were used.
        device.open (two, two, 96000.0, 128);

        ChannelProbe first, second;
        FullAudioProcessorPlayer player;

        player.setProcessor (&first);
        EXPECT_EQ (first.numPrepares, 0); // no stream yet

        player.audioDeviceAboutToStart (&device);
        EXPECT_EQ (first.numPrepares, 1);
        EXPECT_EQ (first.preparedRate, 96000.0);
        EXPECT_EQ (first.preparedSize, 128);
        // Preparing also sets the processor's channel layout to the device's two outputs.
        EXPECT_EQ (first.getTotalNumOutputChannels(), 2);

        player.setProcessor (&second);
        // Swapping during a running stream prepares the newcomer at once and releases the outgoing
        // processor.
        EXPECT_EQ (second.numPrepares, 1);
        EXPECT_EQ (first.numReleases, 1);

        player.audioDeviceStopped();
        EXPECT_EQ (second.numReleases, 1);

        // After the stream stops, installing a processor does not prepare it...
        player.setProcessor (&first);
        EXPECT_EQ (first.numPrepares, 1);
        EXPECT_EQ (second.numReleases, 1); // it was not prepared any more

        // ...it is prepared at the next start.
        player.audioDeviceAboutToStart (&device);
        EXPECT_EQ (first.numPrepares, 2);

        player.setProcessor (nullptr);
        // Setting nullptr releases the current processor, which the second start had prepared.
        EXPECT_EQ (first.numReleases, 2);
    }
} // namespace
} // namespace quarniva
