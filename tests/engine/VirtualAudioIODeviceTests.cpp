#include "engine/VirtualAudioIODevice.h"
#include "engine/VirtualAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarniva
{
namespace
{
    /** Counts callbacks; every 25th one takes 30 ms, three buffer periods. */
    struct SlowNowAndThen : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const*, int numOuts,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            if (++count % 25 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (30));

            channelsOk = channelsOk && numIns == 2 && numOuts == 2 && numSamples == 512 && ins[0][0] == 0.0f;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }

        std::atomic<int> count { 0 };
        std::atomic<bool> channelsOk { true };
        int starts = 0, stops = 0;
    };

    TEST (VirtualAudioIODevice, KeepsTimeAgainstAbsoluteDeadlinesEvenWhenCallbacksComeLate)
    {
        VirtualAudioIODeviceType type;
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Virtual Device", {}));
        ASSERT_NE (device, nullptr);

        juce::BigInteger two;
        two.setRange (0, 2, true);
        ASSERT_EQ (device->open (two, two, 48000.0, 512), "");

        SlowNowAndThen callback;
        device->start (&callback);
        EXPECT_EQ (callback.starts, 1);

        std::this_thread::sleep_for (std::chrono::seconds (5));
        device->stop();
        const int count = callback.count;
        EXPECT_EQ (callback.stops, 1);

        // 5 s of 512-sample buffers at 48000 Hz are 468.75 callbacks.
        EXPECT_NEAR (count, 468.75, 468.75 * 0.02);
        EXPECT_TRUE (callback.channelsOk);
        EXPECT_EQ (device->getXRunCount(), 0);

        // Nothing runs after stop().
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_EQ (callback.count, count);
    }

    TEST (VirtualAudioIODevice, OffersItsRatesAndSizesAndFallsBackToTheDefaults)
    {
        VirtualAudioIODeviceType type;
        EXPECT_EQ (type.getTypeName(), "Virtual");
        EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("Virtual Device"));
        EXPECT_EQ (type.createDevice ("Something else", {}), nullptr);

        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ({}, "Virtual Device"));
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> ({ 44100.0, 48000.0, 88200.0, 96000.0 }));
        EXPECT_EQ (device->getAvailableBufferSizes().getFirst(), 32);
        EXPECT_EQ (device->getAvailableBufferSizes().getLast(), 4096);

        juce::BigInteger many;
        many.setRange (0, 256, true);
        ASSERT_EQ (device->open (many, many, 12345.0, 0), "");
        EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 512);
        EXPECT_EQ (device->getActiveInputChannels().toString (2), "11");
        EXPECT_EQ (device->getActiveOutputChannels().toString (2), "11");
    }
} // namespace
} // namespace quarniva
