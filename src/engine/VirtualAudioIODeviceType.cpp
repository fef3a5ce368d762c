/*
 * Registers the virtual device with JUCE's device manager as a type of its own with a single
 * device. A device is created only when it is asked for by that device's name.
 */
#include "engine/VirtualAudioIODeviceType.h"

#include "engine/VirtualAudioIODevice.h"

namespace quarniva
{

VirtualAudioIODeviceType::VirtualAudioIODeviceType()
    : juce::AudioIODeviceType (VirtualAudioIODevice::typeName)
{
}

juce::StringArray VirtualAudioIODeviceType::getDeviceNames (bool) const
{
    return { VirtualAudioIODevice::deviceName };
}

int VirtualAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int VirtualAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    // Any VirtualAudioIODevice is index 0, the type's only entry; every other device gives -1.
    return dynamic_cast<VirtualAudioIODevice*> (device) != nullptr ? 0 : -1;
}

juce::AudioIODevice* VirtualAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    const juce::String name (VirtualAudioIODevice::deviceName);
    const bool outputOk = outputDeviceName.isEmpty() || outputDeviceName == name;
    const bool inputOk = inputDeviceName.isEmpty() || inputDeviceName == name;

    // Two empty names give null, as does any name other than the device's. One matching name with
    // the other empty gives a new device, which the caller then owns.
    if (outputOk && inputOk && (outputDeviceName.isNotEmpty() || inputDeviceName.isNotEmpty()))
        return new VirtualAudioIODevice();

    return nullptr;
}

} // namespace quarniva
