#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/MIDIPlayer.h"

namespace quarniva
{

/**
    The player's editor: load button, time text, position slider, transport buttons with
    a loop switch, speed slider and the choice of track. A file that fails to load is named
    in the time row with the reason.

    Threads: message thread only; a 100 ms timer follows the block's position.
*/
class MIDIPlayer::MIDIPlayerEditor : public InternalPluginEditor,
                                     private juce::Timer
{
public:
    explicit MIDIPlayerEditor (MIDIPlayer& owner);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Loads a file as the chooser would, then refills the track box. */
    void loadFile (const juce::File& file);

    juce::String getTimeText() const { return timeLabel.getText(); }
    juce::String getTimeTooltip() { return timeLabel.getTooltip(); }

    /** The load button names the loaded file, so the user sees what plays. */
    juce::String getLoadButtonText() const { return loadButton.getButtonText(); }

    /** Where the file chooser opens: the loaded file's folder, else the chooser's default. */
    juce::File getChooserStart() const;

private:
    void timerCallback() override;
    void updateTrackComboBox();
    void chooseFile();
    void showFileName();

    MIDIPlayer& block;
    juce::TextButton loadButton { "Load a MIDI file" };
    juce::Label timeLabel;
    juce::Slider positionSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::TextButton playButton { "Play" }, pauseButton { "Pause" }, continueButton { "Continue" },
                     resetButton { "Reset" }, loopButton { "Loop" };
    juce::Slider speedSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    juce::ComboBox trackBox;
    juce::Label speedLabel { {}, "Speed" }, trackLabel { {}, "Tracks" };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIPlayerEditor)
};

} // namespace quarniva
