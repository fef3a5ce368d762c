#pragma once

#include "app/NumberedBoxes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quarniva
{

/**
    The bus configuration of one block (its "IO" window): an input part and an output
    part, each picking a bus, showing its name, choosing its channel layout, enabling or
    disabling it, and adding or removing buses where the processor allows.

    While the window is open the processor's processing stays suspended; closing it
    prepares the processor and the graph again. Every successful change of buses or
    layouts removes all wires of the block (their ports may be gone) and refreshes the
    canvas. The graph and canvas are those of the main window found on the desktop; the
    window works without one (nothing is disconnected then).

    Threads: message thread only.
*/
class FilterIOConfigurationWindow : public juce::AudioProcessorEditor
{
public:
    explicit FilterIOConfigurationWindow (juce::AudioProcessor& processor);
    ~FilterIOConfigurationWindow() override;

    /** After a change of the processor's buses: disconnects the block and refreshes the canvas. */
    void update();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One direction's part. */
    class InputOutputConfig : public juce::Component,
                              private juce::ComboBox::Listener,
                              private juce::Button::Listener,
                              private NumberedBoxes::Listener
    {
    public:
        InputOutputConfig (FilterIOConfigurationWindow& owner, bool isInput);

        void paint (juce::Graphics&) override;
        void resized() override;

        void updateBusButtons();
        void updateBusLayout();

        int getCurrentBus() const noexcept { return currentBus; }
        juce::ComboBox& getLayouts() noexcept { return layouts; }
        juce::ToggleButton& getEnabledToggle() noexcept { return enabledToggle; }
        NumberedBoxes& getBusRow() noexcept { return busRow; }
        juce::Label& getBusName() noexcept { return busName; }

        void addColumn() override;
        void removeColumn() override;
        void columnSelected (int columnId) override;

    private:
        void comboBoxChanged (juce::ComboBox*) override;
        void buttonClicked (juce::Button*) override;

        juce::AudioProcessor::Bus* getBus() const;
        InputOutputConfig* getOtherPart() const;

        FilterIOConfigurationWindow& owner;
        juce::Label ioTitle, busName, nameLabel, layoutLabel;
        juce::ToggleButton enabledToggle { "Enabled" };
        juce::ComboBox layouts;
        NumberedBoxes busRow;
        const bool isInput;
        int currentBus = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputOutputConfig)
    };

    InputOutputConfig* getInputPart() const noexcept { return inConfig.get(); }
    InputOutputConfig* getOutputPart() const noexcept { return outConfig.get(); }

private:
    juce::Label title;
    std::unique_ptr<InputOutputConfig> inConfig, outConfig;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterIOConfigurationWindow)
};

} // namespace quarniva
