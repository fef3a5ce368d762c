#pragma once

#include "engine/MidiDeviceSystem.h"

namespace quarniva
{

/**
    The system's MIDI devices as JUCE provides them (the ALSA sequencer on Linux,
    CoreMIDI on macOS). Devices are found by name; when two share a name the first
    one the system lists is used.
*/
class JuceMidiDeviceSystem : public MidiDeviceSystem
{
public:
    JuceMidiDeviceSystem() = default;

    juce::StringArray getInputNames() override;
    juce::StringArray getOutputNames() override;

    std::unique_ptr<Input> openInput (const juce::String& name, InputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& name) override;

private:
    class JuceInput;
    class JuceOutput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceMidiDeviceSystem)
};

} // namespace quarniva
