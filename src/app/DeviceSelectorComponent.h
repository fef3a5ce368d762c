#pragma once

#include "app/AudioDeviceSettingsPanel.h"
#include "engine/DeviceManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The device settings panel: the audio device type (when there is more than one), the
    audio device with its sample rate and buffer size, and lists of MIDI inputs and MIDI
    outputs with a tick per device (any number of each may be active). There is no
    choice of audio input device or audio channels.

    It edits the device manager directly and refreshes itself on every change message of
    the manager, so several panels on one manager (the side panel and the settings window)
    always show the same state. A timer also picks up MIDI devices that come and go.

    Message thread only.
*/
class DeviceSelectorComponent : public juce::Component,
                                private juce::ChangeListener,
                                private juce::Timer
{
public:
    /** The list of MIDI inputs or outputs with a tick box per device. Each output row also
        has a "Keep timing" tick at its right and, when the output has had to drop
        messages, their count beside it. */
    class MidiDeviceSelector : public juce::ListBox,
                               private juce::ListBoxModel
    {
    public:
        MidiDeviceSelector (DeviceManager& manager, bool isInput);

        /** Reloads the device names of this direction and their ticks. */
        void updateDevices();

        /** Switches the device of this row on or off. */
        void flipEnablement (int row);

        /** Outputs: switches "Keep timing" of this row's device. */
        void flipKeepTiming (int row);

        /** Outputs: the "Keep timing" tick shown for a row, and the dropped count. */
        bool isKeepingTiming (int row) const noexcept { return keepingTiming[row]; }
        int getNumDropped (int row) const noexcept { return droppedCounts[row]; }

        /** Outputs: re-reads the dropped counts; true when one changed. */
        bool updateDroppedCounts();

        const juce::StringArray& getDeviceNames() const noexcept { return items; }
        /** The tick shown for a row (the device was open at the last update). */
        bool isTicked (int row) const noexcept { return ticked[row]; }
        const juce::String& getNoItemsMessage() const noexcept { return noItemsMessage; }

        /** Rows times row height, at least two rows, at most maxHeight. */
        int getBestHeight (int maxHeight);

        void paintOverChildren (juce::Graphics&) override;

    private:
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void returnKeyPressed (int row) override;
        int getTickX() const;
        int getKeepTimingX (int width) const;

        DeviceManager& manager;
        const bool isInput;
        const juce::String noItemsMessage;
        juce::StringArray items;
        juce::Array<bool> ticked, keepingTiming;
        juce::Array<int> droppedCounts;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDeviceSelector)
    };

    DeviceSelectorComponent (DeviceManager& manager, int maxAudioInputChannels, int maxAudioOutputChannels);
    ~DeviceSelectorComponent() override;

    void updateAllControls();

    void resized() override;

    static constexpr int itemHeight = 24;

    DeviceManager& getDeviceManager() const noexcept { return manager; }
    juce::ComboBox* getDeviceTypeBox() const noexcept { return deviceTypeDropDown.get(); }
    AudioDeviceSettingsPanel* getAudioSettingsPanel() const noexcept { return audioDeviceSettingsComp.get(); }
    MidiDeviceSelector& getMidiInputList() const noexcept { return *midiInputsList; }
    MidiDeviceSelector& getMidiOutputList() const noexcept { return *midiOutputsList; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void updateDeviceType();

    DeviceManager& manager;
    const int maxInputChannels, maxOutputChannels;

    std::unique_ptr<juce::ComboBox> deviceTypeDropDown;
    std::unique_ptr<juce::Label> deviceTypeDropDownLabel;
    std::unique_ptr<AudioDeviceSettingsPanel> audioDeviceSettingsComp;
    juce::String audioDeviceSettingsCompType;

    std::unique_ptr<MidiDeviceSelector> midiInputsList, midiOutputsList;
    juce::Label midiInputsLabel, midiOutputsLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelectorComponent)
};

} // namespace quarniva
