/*
 * Builds and keeps in step the controls for one audio device type: the output list, the sample
 * rate and buffer size boxes, a note shown while no device runs, and two buttons for devices with
 * a control panel of their own. A change in a box goes through updateConfig into the shared device
 * manager. The manager's change message then calls updateAllControls, which rebuilds every list
 * from the current device, resizes the panel to getIdealHeight and lays the controls out. The
 * listener is added in the constructor and removed in the destructor, so the manager must outlive
 * the panel.
 */
#include "app/AudioDeviceSettingsPanel.h"

namespace quarniva
{

AudioDeviceSettingsPanel::AudioDeviceSettingsPanel (juce::AudioIODeviceType& typeToUse, DeviceManager& managerToUse,
                                                    int height)
    : type (typeToUse), manager (managerToUse), itemHeight (height)
{
    // Component IDs let a caller find each box by name without reaching into private members.
    outputDeviceDropDown.setComponentID ("outputDevice");
    sampleRateDropDown.setComponentID ("sampleRate");
    bufferSizeDropDown.setComponentID ("bufferSize");

    addAndMakeVisible (outputDeviceDropDown);
    outputDeviceLabel.attachToComponent (&outputDeviceDropDown, true);
    // Each box passes exactly one true flag, which selects the single branch of updateConfig that
    // applies its own value.
    outputDeviceDropDown.onChange = [this] { updateConfig (true, false, false); };

    // Added hidden; updateSampleRateComboBox makes it visible only once a device is open.
    addChildComponent (sampleRateDropDown);
    sampleRateLabel.setText (TRANS ("Sample rate:"), juce::dontSendNotification);
    sampleRateLabel.attachToComponent (&sampleRateDropDown, true);
    sampleRateDropDown.onChange = [this] { updateConfig (false, true, false); };

    addChildComponent (bufferSizeDropDown);
    bufferSizeLabel.setText (TRANS ("Audio buffer size:"), juce::dontSendNotification);
    bufferSizeLabel.attachToComponent (&bufferSizeDropDown, true);
    bufferSizeDropDown.onChange = [this] { updateConfig (false, false, true); };

    manager.addChangeListener (this);
    updateAllControls();
}

AudioDeviceSettingsPanel::~AudioDeviceSettingsPanel()
{
    manager.removeChangeListener (this);
}

juce::String AudioDeviceSettingsPanel::describeBufferSize (int bufferSize, double sampleRate)
{
    // A rate of zero or less falls back to 48000 Hz so the millisecond figure stays finite; e.g.
    // 512 samples at 48000 Hz gives 512 * 1000 / 48000 = 10.67, shown as "512 samples (10.7 ms)".
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    return juce::String (bufferSize) + " samples (" + juce::String (bufferSize * 1000.0 / rate, 1) + " ms)";
}

//==============================================================================
void AudioDeviceSettingsPanel::updateAllControls()
{
    updateOutputsComboBox();
    updateControlPanelButton();
    updateResetButton();

    // With no open device, both boxes are hidden, and getIdealHeight and resized then leave out
    // their two rows.
    if (auto* device = manager.getCurrentAudioDevice())
    {
        updateSampleRateComboBox (*device);
        updateBufferSizeComboBox (*device);
    }
    else
    {
        sampleRateDropDown.setVisible (false);
        bufferSizeDropDown.setVisible (false);
    }

    // "<< none >>" alone would not say that nothing runs.
    if (noDeviceNote.getParentComponent() == nullptr)
    {
        // Set up only the first time, when the label has no parent yet; later calls only toggle
        // its visibility.
        noDeviceNote.setText (TRANS (noDeviceText), juce::dontSendNotification);
        noDeviceNote.setColour (juce::Label::textColourId, juce::Colours::orange);
        noDeviceNote.setJustificationType (juce::Justification::topLeft);
        addChildComponent (noDeviceNote);
    }

    // Must be set before getIdealHeight below, which counts two rows for the note while it is
    // visible.
    noDeviceNote.setVisible (manager.getCurrentAudioDevice() == nullptr);

    setSize (getWidth(), getIdealHeight());
    // setSize only calls resized when the size actually changes, so layout is forced here for a
    // rebuild that keeps the same height.
    resized();
}

void AudioDeviceSettingsPanel::updateOutputsComboBox()
{
    outputDeviceLabel.setText (type.hasSeparateInputsAndOutputs() ? TRANS ("Output:") : TRANS ("Device:"),
                               juce::dontSendNotification);

    outputDeviceDropDown.clear (juce::dontSendNotification);

    // The id counts every name in the list, empty ones included, so an item's id stays its device
    // index plus one.
    int id = 1;
    for (auto& name : type.getDeviceNames (false))
    {
        if (name.isNotEmpty())
            outputDeviceDropDown.addItem (name, id);
        ++id;
    }

    // The id -1 cannot clash with device ids, which start at 1.
    outputDeviceDropDown.addItem ("<< " + TRANS ("none") + " >>", -1);
    showCorrectDeviceName (outputDeviceDropDown, false);
}

void AudioDeviceSettingsPanel::showCorrectDeviceName (juce::ComboBox& box, bool isInput)
{
    auto* device = manager.getCurrentAudioDevice();
    // A device of another type is not in this type's list, so it is shown as the no-device item.
    const int index = device != nullptr && device->getTypeName() == type.getTypeName()
                          ? type.getIndexOfDevice (device, isInput)
                          : -1;

    // Item ids follow the device list from 1; -1 is the no-device item.
    box.setSelectedId (index < 0 ? -1 : index + 1, juce::dontSendNotification);
}

void AudioDeviceSettingsPanel::updateControlPanelButton()
{
    auto* device = manager.getCurrentAudioDevice();
    // Rebuilt from scratch on each update, so the button exists only while the current device has
    // a control panel.
    showUIButton.reset();

    if (device != nullptr && device->hasControlPanel())
    {
        showUIButton = std::make_unique<juce::TextButton> (TRANS ("Control Panel"),
                                                           TRANS ("Opens the device's own control panel"));
        addAndMakeVisible (*showUIButton);
        showUIButton->onClick = [this] { showDeviceControlPanel(); };
    }
}

void AudioDeviceSettingsPanel::updateResetButton()
{
    auto* device = manager.getCurrentAudioDevice();
    resetDeviceButton.reset();

    if (device != nullptr && device->hasControlPanel())
    {
        // Offered under the same condition as the control panel button: only a device with its own
        // control panel gets it.
        resetDeviceButton = std::make_unique<juce::TextButton> (
            TRANS ("Reset Device"),
            TRANS ("Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel"));
        addAndMakeVisible (*resetDeviceButton);
        resetDeviceButton->onClick = [this] { resetDevice(); };
    }
}

void AudioDeviceSettingsPanel::updateSampleRateComboBox (juce::AudioIODevice& device)
{
    sampleRateDropDown.setVisible (true);
    sampleRateDropDown.clear (juce::dontSendNotification);

    for (auto rate : device.getAvailableSampleRates())
    {
        // The rounded rate is both the label and the item id; e.g. 44100.0 becomes item 44100,
        // "44100 Hz", and updateConfig reads the rate back from that id.
        const auto intRate = juce::roundToInt (rate);
        sampleRateDropDown.addItem (juce::String (intRate) + " Hz", intRate);
    }

    // Selects by id, so it finds the current rate only when the device reports it among its
    // available rates.
    sampleRateDropDown.setSelectedId (juce::roundToInt (device.getCurrentSampleRate()), juce::dontSendNotification);
}

void AudioDeviceSettingsPanel::updateBufferSizeComboBox (juce::AudioIODevice& device)
{
    bufferSizeDropDown.setVisible (true);
    bufferSizeDropDown.clear (juce::dontSendNotification);

    const auto rate = device.getCurrentSampleRate();
    // Each buffer size is its own item id, and its text is worked out at the current rate.
    for (auto size : device.getAvailableBufferSizes())
        bufferSizeDropDown.addItem (describeBufferSize (size, rate), size);

    bufferSizeDropDown.setSelectedId (device.getCurrentBufferSizeSamples(), juce::dontSendNotification);
}

//==============================================================================
void AudioDeviceSettingsPanel::updateConfig (bool updateDevice, bool updateSampleRate, bool updateBufferSize)
{
    auto setup = manager.getAudioDeviceSetup();
    juce::String error;

    if (updateDevice)
    {
        // The no-device item (id -1) gives an empty device name; any other item gives the name
        // shown in the box.
        setup.outputDeviceName = outputDeviceDropDown.getSelectedId() < 0 ? juce::String()
                                                                          : outputDeviceDropDown.getText();
        // A type that has no separate inputs and outputs uses a single device name for both.
        if (! type.hasSeparateInputsAndOutputs())
            setup.inputDeviceName = setup.outputDeviceName;

        setup.useDefaultOutputChannels = true;
        error = manager.setAudioDeviceSetup (setup, true);

        // The selection is set again from the device that actually opened, so a failed change does
        // not stay shown as chosen.
        showCorrectDeviceName (outputDeviceDropDown, false);
        updateControlPanelButton();
        resized();
    }
    else if (updateSampleRate)
    {
        // An id of 0 means no item is selected, for example after the list was cleared, and
        // nothing is applied.
        if (sampleRateDropDown.getSelectedId() > 0)
        {
            setup.sampleRate = sampleRateDropDown.getSelectedId();
            error = manager.setAudioDeviceSetup (setup, true);
        }
    }
    else if (updateBufferSize)
    {
        if (bufferSizeDropDown.getSelectedId() > 0)
        {
            setup.bufferSize = bufferSizeDropDown.getSelectedId();
            error = manager.setAudioDeviceSetup (setup, true);
        }
    }

    // Only a non-empty error from the manager is reported, and asynchronously, so the change
    // handler does not block.
    if (error.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                TRANS ("Error when trying to open audio device!"), error);
}

void AudioDeviceSettingsPanel::showDeviceControlPanel()
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return;

    // The panel reports whether the user changed something that needs a restart.
    if (device->showControlPanel())
    {
        // Closing and restarting the last device makes it open again with what was changed in its
        // panel; the window is then brought back in front of that panel.
        manager.closeAudioDevice();
        manager.restartLastAudioDevice();
        getTopLevelComponent()->toFront (true);
    }
}

void AudioDeviceSettingsPanel::resetDevice()
{
    manager.closeAudioDevice();
    manager.restartLastAudioDevice();
}

void AudioDeviceSettingsPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Every change message from the manager rebuilds all the controls, whatever part of the set-up
    // changed.
    updateAllControls();
}

//==============================================================================
int AudioDeviceSettingsPanel::getIdealHeight() const
{
    const int gap = itemHeight / 4;
    // The device row always counts. Example: itemHeight 24 gives gap 6; with the rate and buffer
    // boxes and a button, rows = 1 + 2 + 1 = 4, so the height is 4 * 30 = 120.
    int rows = 1;

    if (sampleRateDropDown.isVisible())
        rows += 2;

    if (showUIButton != nullptr || resetDeviceButton != nullptr)
        ++rows;

    if (noDeviceNote.isVisible())
        rows += 2;

    return rows * (itemHeight + gap);
}

void AudioDeviceSettingsPanel::resized()
{
    const int gap = itemHeight / 4;
    // The labels sit to the left of the boxes, in the first 35 % of the width; e.g. a width of 400
    // puts the boxes at x 140, 240 wide.
    const int x = juce::roundToInt (getWidth() * 0.35f);
    const int w = juce::roundToInt (getWidth() * 0.6f);
    int y = 0;

    outputDeviceDropDown.setBounds (x, y, w, itemHeight);
    y += itemHeight + gap;

    if (sampleRateDropDown.isVisible())
    {
        sampleRateDropDown.setBounds (x, y, w, itemHeight);
        y += itemHeight + gap;
        bufferSizeDropDown.setBounds (x, y, w, itemHeight);
        y += itemHeight + gap;
    }

    if (noDeviceNote.isVisible())
    {
        noDeviceNote.setBounds (x, y, w, 2 * itemHeight);
        // The note is two item heights tall, and its share of the height advances by two full rows
        // with their gaps, which matches the two rows getIdealHeight counts.
        y += 2 * (itemHeight + gap);
    }

    int buttonX = x;
    // The buttons sit side by side on one row; a missing button takes no space.
    for (auto* button : { showUIButton.get(), resetDeviceButton.get() })
    {
        if (button != nullptr)
        {
            button->changeWidthToFitText (itemHeight);
            button->setTopLeftPosition (buttonX, y);
            buttonX += button->getWidth() + gap;
        }
    }
}

} // namespace quarniva
