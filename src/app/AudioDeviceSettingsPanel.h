#pragma once

#include "engine/DeviceManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The audio part of the device settings panel, for one device type: the output device
    ("Output:" or "Device:"), "Sample rate:" and "Audio buffer size:" boxes, and the
    "Control Panel" and "Reset Device" buttons for devices that have a panel of their own.
    It edits the device manager directly and rebuilds its controls on the manager's
    change messages. Its height follows the controls shown (getIdealHeight).

    Message thread only.
*/
class AudioDeviceSettingsPanel : public juce::Component,
                                 private juce::ChangeListener
{
public:
    AudioDeviceSettingsPanel (juce::AudioIODeviceType& type, DeviceManager& manager, int itemHeight);
    ~AudioDeviceSettingsPanel() override;

    /** Applies the choice of one of the boxes to the manager; shows an error message box
        when the device cannot be opened with it. */
    void updateConfig (bool updateDevice, bool updateSampleRate, bool updateBufferSize);

    /** Selects the open device's name in the box, or the no-device item. */
    void showCorrectDeviceName (juce::ComboBox& box, bool isInput);

    void updateAllControls();

    /** The height the controls need at the current state. */
    int getIdealHeight() const;

    void resized() override;

    /** Shown while no device of this type runs: nothing is processed then. */
    static constexpr const char* noDeviceText =
        "No audio device is running, so the set-up does not run. Choose a device, or the type \"Virtual\".";
    const juce::Label& getNoDeviceNote() const noexcept { return noDeviceNote; }

    /** Text of a buffer size entry, e.g. "512 samples (10.7 ms)". */
    static juce::String describeBufferSize (int bufferSize, double sampleRate);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateOutputsComboBox();
    void updateControlPanelButton();
    void updateResetButton();
    void updateSampleRateComboBox (juce::AudioIODevice& device);
    void updateBufferSizeComboBox (juce::AudioIODevice& device);
    void showDeviceControlPanel();
    void resetDevice();

    juce::AudioIODeviceType& type;
    DeviceManager& manager;
    const int itemHeight;

    juce::ComboBox outputDeviceDropDown, sampleRateDropDown, bufferSizeDropDown;
    juce::Label outputDeviceLabel, sampleRateLabel, bufferSizeLabel;
    juce::Label noDeviceNote;
    std::unique_ptr<juce::TextButton> showUIButton, resetDeviceButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceSettingsPanel)
};

} // namespace quarniva
