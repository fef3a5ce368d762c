#pragma once

// A device type for tests whose devices have no thread of their own: a test renders
// buffers by calling renderBlocks() on the device, so audio callbacks run on the test's
// thread, one buffer at a time, deterministically.

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace quarniva::test
{

class FakeAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    // What one offered device looks like; name is also how createDevice and getIndexOfDevice find
    // it.
    struct DeviceShape
    {
        juce::String name;
        int numInputs = 2, numOutputs = 2;
        juce::Array<double> rates { 44100.0, 48000.0 };
        juce::Array<int> bufferSizes { 256, 512 };
        int defaultBufferSize = 512;
    };

    class Device : public juce::AudioIODevice
    {
    public:
        Device (const DeviceShape& s, const juce::String& deviceTypeName) : juce::AudioIODevice (s.name, deviceTypeName), shape (s) {}
        ~Device() override { close(); }

        juce::StringArray getOutputChannelNames() override { return names ("Out", shape.numOutputs); }
        juce::StringArray getInputChannelNames() override { return names ("In", shape.numInputs); }
        juce::Array<double> getAvailableSampleRates() override { return shape.rates; }
        juce::Array<int> getAvailableBufferSizes() override { return shape.bufferSizes; }
        int getDefaultBufferSize() override { return shape.defaultBufferSize; }

        // Channel bits past the device's own count are cleared: with 2 inputs and bits 0 to 3
        // requested, the highest bit is 3, so setRange clears 2 bits starting at 2. When fewer
        // bits are asked for, the length is 0 and nothing changes.
        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
        {
            inputs = ins;
            inputs.setRange (shape.numInputs, juce::jmax (0, ins.getHighestBit() + 1 - shape.numInputs), false);
            outputs = outs;
            outputs.setRange (shape.numOutputs, juce::jmax (0, outs.getHighestBit() + 1 - shape.numOutputs), false);
            sampleRate = rate;
            bufferSize = size;
            opened = true;
            return {};
        }

        // Stopping first makes sure the callback hears audioDeviceStopped before the device counts
        // as closed; the destructor relies on this too.
        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        // A null or already installed callback is ignored, so it never gets a second
        // about-to-start. Any other callback is stopped before the new one is told to start, and
        // the new one is stored only after it has been told.
        void start (juce::AudioIODeviceCallback* cb) override
        {
            if (cb == nullptr || cb == callback)
                return;
            stop();
            cb->audioDeviceAboutToStart (this);
            callback = cb;
        }

        void stop() override
        {
            // The pointer is cleared before the notice, so a second stop() or a stop() reached
            // from inside audioDeviceStopped does nothing.
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return bufferSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return outputs; }
        juce::BigInteger getActiveInputChannels() const override { return inputs; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        /** Runs the callback for a number of buffers with silent inputs; false when stopped. */
        bool renderBlocks (int numBlocks = 1)
        {
            if (callback == nullptr)
                return false;

            // The device's own buffers are sized here, outside the callback, as a real
            // driver's are: only what the callback does is the program's.
            const int numIns = inputs.countNumberOfSetBits(), numOuts = outputs.countNumberOfSetBits();
            // At least one channel is kept even when none is active, while the callback is told
            // the real count. Keeping the existing allocation means repeated renders at the same
            // size do not allocate.
            in.setSize (juce::jmax (1, numIns), bufferSize, false, false, true);
            out.setSize (juce::jmax (1, numOuts), bufferSize, false, false, true);

            for (int i = 0; i < numBlocks; ++i)
            {
                // Inputs are cleared on each pass, so every buffer the callback sees is silent.
                in.clear();
                callback->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), numIns,
                                                            out.getArrayOfWritePointers(), numOuts,
                                                            bufferSize, {});
            }
            return true;
        }

    private:
        // Channel names count from 1, e.g. "In 1", "In 2".
        static juce::StringArray names (const juce::String& prefix, int n)
        {
            juce::StringArray result;
            for (int i = 1; i <= n; ++i)
                result.add (prefix + " " + juce::String (i));
            return result;
        }

        DeviceShape shape;
        bool opened = false;
        double sampleRate = 0.0;
        int bufferSize = 0;
        juce::BigInteger inputs, outputs;
        juce::AudioIODeviceCallback* callback = nullptr;
        juce::AudioBuffer<float> in, out;
    };

    FakeAudioIODeviceType (const juce::String& name, juce::Array<DeviceShape> devicesToOffer)
        : juce::AudioIODeviceType (name), shapes (std::move (devicesToOffer))
    {
    }

    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool) const override
    {
        juce::StringArray result;
        for (auto& s : shapes)
            result.add (s.name);
        return result;
    }

    // The first offered device is the default; with none offered there is no default.
    int getDefaultDeviceIndex (bool) const override { return shapes.isEmpty() ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override
    {
        return d != nullptr ? getDeviceNames (false).indexOf (d->getName()) : -1;
    }
    // A single name list serves for both inputs and outputs, so the bool arguments above are
    // ignored.
    bool hasSeparateInputsAndOutputs() const override { return false; }

    // The output name wins and the input name is used only when the output name is empty. The
    // caller owns the new Device, and an unknown name gives nullptr.
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        for (auto& s : shapes)
            if (s.name == (out.isNotEmpty() ? out : in))
                return new Device (s, getTypeName());
        return nullptr;
    }

private:
    juce::Array<DeviceShape> shapes;
};

} // namespace quarniva::test
