#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quarniva
{

/**
    A hardware-free audio device: 2 silent inputs and 2 outputs that go nowhere. Once
    started, a high-priority thread calls the callback once per buffer period, paced
    by a monotonic clock against absolute deadlines: a late callback is followed by
    the ones it delayed, so the number of callbacks keeps to the elapsed time and a
    graph runs just as it would under a sound card.

    Threads: open, close, start, stop and the getters on the message thread; the
    callback on the device's own thread. After stop() returns no callback runs.
*/
class VirtualAudioIODevice : public juce::AudioIODevice
{
public:
    static constexpr const char* deviceName = "Virtual Device";
    static constexpr const char* typeName = "Virtual";

    VirtualAudioIODevice();
    ~VirtualAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }

    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return bufferSize; }
    int getInputLatencyInSamples() override { return bufferSize; }

    /** Times the schedule was given up after falling more than a second behind
        (a suspended machine); each such gap counts as one under-run. */
    int getXRunCount() const noexcept override { return resyncs.load(); }

private:
    class Pacer;

    void run();

    bool opened = false;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    juce::BigInteger activeInputs, activeOutputs;
    juce::String lastError;

    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> inputs, outputs;
    std::atomic<int> resyncs { 0 };

    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stopRequested = false; // guarded by stopMutex
    std::unique_ptr<Pacer> pacer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAudioIODevice)
};

} // namespace quarniva
