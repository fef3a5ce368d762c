/*
 * Gives every block editor the shared CustomLookAndFeel for as long as it lives, fills the
 * background in that look's window colour, and builds integer sliders bound to parameters. The
 * look is set in the constructor and cleared in the destructor, after the processor has been told
 * the editor is going.
 */
#include "blocks/framework/InternalPluginEditor.h"

#include "blocks/framework/CustomLookAndFeel.h"

namespace quarniva
{

InternalPluginEditor::InternalPluginEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setLookAndFeel (CustomLookAndFeel::getInstance());
}

InternalPluginEditor::~InternalPluginEditor()
{
    // The processor must let go of this editor before it is torn down; the look is cleared after
    // that, so the editor no longer points at the shared instance.
    processor.editorBeingDeleted (this);
    setLookAndFeel (nullptr);
}

void InternalPluginEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    // The look is resent only when the editor gains a parent; being removed from one needs no
    // resend.
    if (getParentComponent() != nullptr)
        sendLookAndFeelChange();
}

void InternalPluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void InternalPluginEditor::addWholeNumberSlider (juce::Slider& slider, juce::Label& label,
                                                 juce::RangedAudioParameter& parameter,
                                                 int textBoxWidth, int textBoxHeight)
{
    const auto& range = parameter.getNormalisableRange();
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, textBoxHeight);
    // A step of 1 over the parameter's own start and end, so a range of 0 to 127 gives 128
    // positions.
    slider.setRange (range.start, range.end, 1.0);
    bindings.bind (slider, parameter);
    addAndMakeVisible (slider);
    label.attachToComponent (&slider, true);
}

} // namespace quarniva
