#pragma once

#include "blocks/framework/ParameterBindings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    Base class of every block editor: it wears the shared CustomLookAndFeel, fills its
    background, binds controls to the block's parameters and tells its block when it goes
    away. A block editor adds its controls, binds them and lays them out.

    Threads: message thread only.
*/
class InternalPluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit InternalPluginEditor (juce::AudioProcessor& processor);
    ~InternalPluginEditor() override;

    /** Children added after the base was built have not seen the look yet (JUCE tells
        children only when the look is set); a slider would keep a text box of the default
        look. Telling them again once the editor is placed in a window mends that. */
    void parentHierarchyChanged() override;

    void paint (juce::Graphics& g) override;

    /** Brings every bound control up to its parameter now, without waiting for the poll. */
    void refreshControls() { bindings.refresh(); }

    /** How often the bound controls follow their parameters, in milliseconds. */
    int getControlPollInterval() const noexcept { return bindings.getPollInterval(); }

protected:
    /** Shows a horizontal slider over the whole of an integer parameter's range in steps of
        1, with an editable text box on its right and the label attached on its left, and
        binds it to the parameter. */
    void addWholeNumberSlider (juce::Slider& slider, juce::Label& label, juce::RangedAudioParameter& parameter,
                               int textBoxWidth = 40, int textBoxHeight = 24);

    /** The editor's controls bound to the block's parameters, following them every 200 ms
        unless the editor sets another interval. */
    ParameterBindings bindings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginEditor)
};

} // namespace quarniva
