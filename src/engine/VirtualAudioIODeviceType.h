#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quarniva
{

/** The device type "Virtual" with its one device, "Virtual Device" (see VirtualAudioIODevice).
    Message thread only. */
class VirtualAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    VirtualAudioIODeviceType();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }

    /** The device when either name is its name (the other may be empty); null otherwise. */
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAudioIODeviceType)
};

} // namespace quarniva
