#include "engine/VirtualAudioIODevice.h"
#include "engine/VirtualAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace quarniva
{
namespace
{
    using Clock = std::chrono::steady_clock;

    /** Notes when each callback comes; every 25th one takes 30 ms, three buffer periods. */
    struct SlowNowAndThen : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const*, int numOuts,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            const int index = count.load();
            if (index < (int) times.size())
                times[(size_t) index] = Clock::now();

            // Published after the time, so a reader of count sees the times before it.
            count = index + 1;

            if ((index + 1) % 25 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (30));

            channelsOk = channelsOk && numIns == 2 && numOuts == 2 && numSamples == 512 && ins[0][0] == 0.0f;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }

        std::vector<Clock::time_point> times = std::vector<Clock::time_point> (4000);
        std::atomic<int> count { 0 };
        std::atomic<bool> channelsOk { true };
        int starts = 0, stops = 0;
    };

    // Judged by when the callbacks came, not by how many came in a span of the test's own
    // time: a loaded machine or a sanitizer may hold either thread back for a while.
    TEST (VirtualAudioIODevice, KeepsTimeAgainstAbsoluteDeadlinesEvenWhenCallbacksComeLate)
    {
        VirtualAudioIODeviceType type;
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Virtual Device", {}));
        ASSERT_NE (device, nullptr);

        juce::BigInteger two;
        two.setRange (0, 2, true);
        ASSERT_EQ (device->open (two, two, 48000.0, 512), "");

        SlowNowAndThen callback;
        const auto started = Clock::now();
        device->start (&callback);
        EXPECT_EQ (callback.starts, 1);

        std::this_thread::sleep_for (std::chrono::seconds (5));
        device->stop();
        const int count = std::min (callback.count.load(), (int) callback.times.size());
        EXPECT_EQ (callback.stops, 1);
        ASSERT_GT (count, 100) << "the device hardly ran";

        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (512.0 / 48000.0));
        const auto due = [&] (Clock::time_point first, int index) { return first + period * index; };

        // Buffer k is due k periods after the schedule starts, never before.
        for (int k = 0; k < count; ++k)
            ASSERT_GE (callback.times[(size_t) k], due (started, k)) << "buffer " << k << " came early";

        // A slow callback is made up for: later buffers are back on the first one's schedule
        // rather than shifted by every delay. Each slow one would shift it by 20 ms or more,
        // so by the second half a drifting schedule is late by far more than 100 ms for
        // every buffer, while a kept one has buffers on time between the slow ones.
        auto leastLate = std::chrono::duration<double> (3600.0);
        for (int k = count / 2; k < count; ++k)
            leastLate = std::min (leastLate, std::chrono::duration<double> (callback.times[(size_t) k]
                                                                              - due (callback.times[0], k)));
        EXPECT_LT (leastLate.count(), 0.1);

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
