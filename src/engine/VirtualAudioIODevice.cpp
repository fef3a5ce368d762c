/*
 * Stands in for a sound card with nothing behind it. open fixes the rate, the buffer size and the
 * channel masks, and start hands the callback to a Pacer thread that runs run(). stop sets
 * stopRequested under stopMutex, wakes the condition variable and joins the thread, and only then
 * tells the callback it has stopped. The pacing loop waits on that same condition variable until
 * each absolute deadline, so a stop request cuts a wait short instead of sleeping out the period.
 * start does nothing until open has succeeded.
 */
#include "engine/VirtualAudioIODevice.h"

#include <chrono>

namespace quarniva
{

namespace
{
    constexpr int numChannels = 2;

    juce::BigInteger limitChannels (const juce::BigInteger& wanted)
    {
        auto result = wanted;
        // Clears every bit from numChannels upward. Wanted bits 0 to 3 (highest bit 3) clear 2
        // bits starting at bit 2, which leaves bits 0 and 1; jmax keeps the count at 0 when
        // nothing lies above channel 1.
        result.setRange (numChannels, juce::jmax (0, result.getHighestBit() + 1 - numChannels), false);
        return result;
    }
}

/** The thread that keeps the device's time. */
class VirtualAudioIODevice::Pacer : public juce::Thread
{
public:
    explicit Pacer (VirtualAudioIODevice& d) : juce::Thread ("Virtual audio device"), device (d) {}

    void run() override { device.run(); }

private:
    VirtualAudioIODevice& device;
};

VirtualAudioIODevice::VirtualAudioIODevice()
    : juce::AudioIODevice (deviceName, typeName)
{
}

VirtualAudioIODevice::~VirtualAudioIODevice()
{
    close();
}

juce::StringArray VirtualAudioIODevice::getOutputChannelNames()
{
    return { "Output 1", "Output 2" };
}

juce::StringArray VirtualAudioIODevice::getInputChannelNames()
{
    return { "Input 1", "Input 2" };
}

juce::Array<double> VirtualAudioIODevice::getAvailableSampleRates()
{
    return { 44100.0, 48000.0, 88200.0, 96000.0 };
}

juce::Array<int> VirtualAudioIODevice::getAvailableBufferSizes()
{
    return { 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096 };
}

juce::String VirtualAudioIODevice::open (const juce::BigInteger& inputChannels,
                                         const juce::BigInteger& outputChannels,
                                         double newSampleRate, int newBufferSize)
{
    close();

    // An unsupported rate falls back to 48 kHz instead of failing; open always returns an empty
    // error.
    sampleRate = getAvailableSampleRates().contains (newSampleRate) ? newSampleRate : 48000.0;
    // Zero or a negative size takes the default of 512. Other sizes are clamped to 32 to 4096, so
    // 10000 becomes 4096, even when the size is not in getAvailableBufferSizes.
    bufferSize = juce::jlimit (32, 4096, newBufferSize > 0 ? newBufferSize : getDefaultBufferSize());
    activeInputs = limitChannels (inputChannels);
    activeOutputs = limitChannels (outputChannels);

    inputs.setSize (numChannels, bufferSize);
    outputs.setSize (numChannels, bufferSize);
    lastError = {};
    opened = true;
    return {};
}

void VirtualAudioIODevice::close()
{
    stop();
    opened = false;
}

void VirtualAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // Starting again with the callback that already runs does nothing, so that callback never gets
    // a second audioDeviceAboutToStart.
    if (! opened || newCallback == nullptr || newCallback == callback)
        return;

    // The old thread is stopped first, so the old callback gets audioDeviceStopped before the new
    // one is prepared.
    stop();
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;

    {
        const std::lock_guard<std::mutex> lg (stopMutex);
        // Reset under the lock; a flag left set by the previous stop would otherwise end the new
        // thread at once.
        stopRequested = false;
    }

    pacer = std::make_unique<Pacer> (*this);

    juce::Thread::RealtimeOptions options;
    options.priority = 8;
    // The expected work per period: 512 samples at 48000 Hz is 10.67 ms, truncated to 10.
    options.workDurationMs = (uint32_t) (1000.0 * bufferSize / sampleRate);

    // Real-time scheduling needs privileges the user may not have.
    if (! pacer->startRealtimeThread (options))
        pacer->startThread (juce::Thread::Priority::highest);
}

void VirtualAudioIODevice::stop()
{
    if (pacer == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lg (stopMutex);
        stopRequested = true;
    }
    stopCondition.notify_all();
    // Waits without a time limit; the notify above has already woken the loop, so the thread ends
    // within the callback it may be running.
    pacer->stopThread (-1);
    pacer.reset();

    // The callback is cleared only after the thread has ended, so run never reads a null callback.
    if (auto* old = std::exchange (callback, nullptr))
        old->audioDeviceStopped();
}

void VirtualAudioIODevice::run()
{
    using Clock = std::chrono::steady_clock;

    // 512 samples at 48000 Hz give a period of about 10.67 ms.
    const auto period = std::chrono::duration_cast<Clock::duration> (
        std::chrono::duration<double> (bufferSize / sampleRate));

    inputs.clear();
    const juce::AudioIODeviceCallbackContext context {};
    // The first deadline is now, so the first callback comes without waiting.
    auto deadline = Clock::now();

    for (;;)
    {
        {
            std::unique_lock<std::mutex> ul (stopMutex);
            // wait_until returns the predicate's value: true means a stop was requested, false
            // means the deadline passed.
            if (stopCondition.wait_until (ul, deadline, [this] { return stopRequested; }))
                return;
        }

        inputs.clear();
        callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), numChannels,
                                                    outputs.getArrayOfWritePointers(), numChannels,
                                                    bufferSize, context);

        // Absolute deadlines: a late callback is made up for by the next ones coming
        // sooner. Only after a gap of more than a second is the schedule restarted.
        deadline += period;
        const auto now = Clock::now();
        // After a 5 s suspension the deadline lags by about 5 s; instead of some 470 callbacks in
        // a burst, the schedule restarts from now and counts one resync.
        if (now - deadline > std::chrono::seconds (1))
        {
            deadline = now;
            ++resyncs;
        }
    }
}

} // namespace quarniva
