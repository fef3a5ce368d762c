#pragma once

// A device manager for tests: it offers only the device types a test gives it, and
// MIDI devices from an in-process loopback the test can feed and read.

#include "engine/DeviceManager.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "engine/VirtualAudioIODeviceType.h"
#include "support/FakeAudioIODeviceType.h"

#include <functional>

namespace quarniva::test
{

class TestDeviceManager : public DeviceManager
{
public:
    using TypeFactory = std::function<void (juce::OwnedArray<juce::AudioIODeviceType>&)>;

    explicit TestDeviceManager (TypeFactory factoryToUse)
        : TestDeviceManager (std::make_unique<LoopbackMidiDeviceSystem>(), std::move (factoryToUse))
    {
    }

    LoopbackMidiDeviceSystem& getLoopback() const
    {
        return static_cast<LoopbackMidiDeviceSystem&> (getMidiDeviceSystem());
    }

    /** The open device when it is a fake one, else null. */
    FakeAudioIODeviceType::Device* getFakeDevice() const
    {
        return dynamic_cast<FakeAudioIODeviceType::Device*> (getCurrentAudioDevice());
    }

    static TypeFactory fakeTypes (juce::Array<FakeAudioIODeviceType::DeviceShape> shapes)
    {
        return [shapes] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        {
            types.add (new FakeAudioIODeviceType ("Fake", shapes));
            types.add (new VirtualAudioIODeviceType());
        };
    }

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override { factory (types); }

private:
    TestDeviceManager (std::unique_ptr<LoopbackMidiDeviceSystem> loopback, TypeFactory f)
        : DeviceManager (std::move (loopback)), factory (std::move (f))
    {
    }

    TypeFactory factory;
};

} // namespace quarniva::test
