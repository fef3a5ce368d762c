/*
 * Builds one row of three components for a channel; the row owns them in its arrays, and the
 * editor only shows them.
 */
#include "blocks/routing/NoteRangeRows.h"

namespace quarniva
{

void NoteRangeRows::addRow (juce::Component& editor, int channelIndex, const juce::String& labelPrefix, Columns columns,
                            juce::AudioProcessorParameter& minimum, juce::AudioProcessorParameter& maximum)
{
    const auto number = juce::String (channelIndex + 1);
    // Rows are 24 pixels apart starting at y = 5, so channel index 15 sits at y = 365.
    const auto y = getRowY (channelIndex);

    // The label's component name also uses the channel number counted from 1.
    auto* label = labels.add (new juce::Label ("Ch" + number, labelPrefix + number));
    label->setBounds (5, y, columns.labelWidth, 20);
    editor.addAndMakeVisible (label);

    auto* slider = sliders.add (new RangeSlider (minimum, maximum));
    slider->setRange (0.0, 127.0, 1.0);
    slider->updateSlider();
    slider->setBounds (columns.sliderX, y, 245, 20);
    editor.addAndMakeVisible (slider);

    auto* value = valueLabels.add (new RangeValueLabel (*slider, RangeValueLabel::noteNames));
    value->setBounds (columns.valueX, y, 80, 20);
    editor.addAndMakeVisible (value);
}

} // namespace quarniva
