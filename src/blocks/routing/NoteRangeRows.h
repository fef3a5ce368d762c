#pragma once

#include "blocks/framework/RangeSlider.h"
#include "blocks/routing/RangeValueLabel.h"

namespace quarniva
{

/**
    Sixteen rows of note ranges, one per MIDI channel, as the notes filter and zones
    editors show them: a label, a range slider over the notes 0 to 127 bound to the
    channel's minimum and maximum parameters, and the range in note names.

    Threads: message thread only. The parameters belong to the block and outlive the rows.
*/
class NoteRangeRows
{
public:
    /** Where a row's pieces start, and the label's width; every row is 20 pixels high. */
    struct Columns
    {
        int labelWidth, sliderX, valueX;
    };

    /** Adds the rows to the editor. Each label reads labelPrefix followed by the channel
        number; Block has getMinParameter and getMaxParameter by channel index, 0 to 15. */
    template <typename Block>
    NoteRangeRows (juce::Component& editor, Block& block, const juce::String& labelPrefix, Columns columns)
    {
        for (int i = 0; i < 16; ++i)
            addRow (editor, i, labelPrefix, columns, block.getMinParameter (i), block.getMaxParameter (i));
    }

    RangeSlider& getSlider (int channelIndex) const { return *sliders[channelIndex]; }

    /** The top of a channel's row. */
    static int getRowY (int channelIndex) noexcept { return 5 + 24 * channelIndex; }

private:
    void addRow (juce::Component& editor, int channelIndex, const juce::String& labelPrefix, Columns columns,
                 juce::AudioProcessorParameter& minimum, juce::AudioProcessorParameter& maximum);

    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<RangeSlider> sliders;
    juce::OwnedArray<RangeValueLabel> valueLabels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteRangeRows)
};

} // namespace quarniva
