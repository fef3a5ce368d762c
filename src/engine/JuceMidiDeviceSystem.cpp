/*
 * Hands MIDI devices to JUCE: names come from JUCE's lists of available devices, a name is looked
 * up to its identifier, and the device opened with that identifier is wrapped as an Input or
 * Output. Inputs pass each incoming message to the InputCallback given at open, with the wrapper
 * as the source; outputs forward sends and background-thread control to the JUCE output.
 */
#include "engine/JuceMidiDeviceSystem.h"

namespace quarniva
{

namespace
{
    juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray names;
        for (auto& info : devices)
            names.add (info.name);
        return names;
    }

    // The first device with the name wins; an unknown name gives an empty identifier, which the
    // open functions treat as failure.
    juce::String identifierOf (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
    {
        for (auto& info : devices)
            if (info.name == name)
                return info.identifier;
        return {};
    }
}

//==============================================================================
class JuceMidiDeviceSystem::JuceInput : public MidiDeviceSystem::Input,
                                        private juce::MidiInputCallback
{
public:
    // The callback is held by reference and must outlive the input.
    explicit JuceInput (InputCallback& callbackToUse) : callback (callbackToUse) {}

    bool open (const juce::String& identifier)
    {
        // The wrapper itself receives JUCE's messages and forwards them in
        // handleIncomingMidiMessage.
        device = juce::MidiInput::openDevice (identifier, this);
        return device != nullptr;
    }

    // device is set here, because openInput hands out only inputs whose open succeeded.
    juce::String getName() const override { return device->getName(); }
    void start() override { device->start(); }
    void stop() override { device->stop(); }
    juce::MidiInput* getJuceInput() noexcept override { return device.get(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        callback.handleIncomingMidiMessage (*this, message);
    }

    InputCallback& callback;
    std::unique_ptr<juce::MidiInput> device;
};

class JuceMidiDeviceSystem::JuceOutput : public MidiDeviceSystem::Output
{
public:
    explicit JuceOutput (std::unique_ptr<juce::MidiOutput> deviceToUse) : device (std::move (deviceToUse)) {}

    juce::String getName() const override { return device->getName(); }
    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override { device->sendBlockOfMessagesNow (buffer); }
    void startBackgroundThread() override { device->startBackgroundThread(); }
    void stopBackgroundThread() override { device->stopBackgroundThread(); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};

//==============================================================================
juce::StringArray JuceMidiDeviceSystem::getInputNames()
{
    return namesOf (juce::MidiInput::getAvailableDevices());
}

juce::StringArray JuceMidiDeviceSystem::getOutputNames()
{
    return namesOf (juce::MidiOutput::getAvailableDevices());
}

std::unique_ptr<MidiDeviceSystem::Input> JuceMidiDeviceSystem::openInput (const juce::String& name,
                                                                         InputCallback& callback)
{
    auto identifier = identifierOf (juce::MidiInput::getAvailableDevices(), name);
    // An empty identifier means no device has this name.
    if (identifier.isEmpty())
        return {};

    auto input = std::make_unique<JuceInput> (callback);
    // When JUCE cannot open the device, the wrapper is discarded and null returned.
    if (! input->open (identifier))
        return {};

    return input;
}

std::unique_ptr<MidiDeviceSystem::Output> JuceMidiDeviceSystem::openOutput (const juce::String& name)
{
    auto identifier = identifierOf (juce::MidiOutput::getAvailableDevices(), name);
    if (identifier.isEmpty())
        return {};

    // A null JUCE output yields a null result rather than an empty wrapper.
    if (auto device = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutput> (std::move (device));

    return {};
}

} // namespace quarniva
