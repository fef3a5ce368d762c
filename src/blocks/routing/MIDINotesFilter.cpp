#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/RangeSlider.h"
#include "blocks/routing/RangeValueLabel.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDINotesFilter::MIDINotesFilter (const BlockType& type)
    : InternalPlugin (type)
{
    for (int n = 1; n <= 16; ++n)
    {
        const auto number = juce::String (n);

        minimums[(size_t) n - 1] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Min", "Channel " + number + " Min", 0, 127, 0);
        maximums[(size_t) n - 1] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Max", "Channel " + number + " Max", 0, 127, 127);
    }
}

void MIDINotesFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        if (! routing::isNoteMessage (meta))
            return;

        const auto channel = (size_t) (meta.data[0] & 0x0f);
        const auto note = (int) meta.data[1];

        if (minimums[channel]->get() <= note && maximums[channel]->get() >= note)
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDINotesFilter::MIDINotesFilterEditor : public InternalPluginEditor
{
public:
    explicit MIDINotesFilterEditor (MIDINotesFilter& block)
        : InternalPluginEditor (block)
    {
        for (int i = 0; i < 16; ++i)
        {
            const auto number = juce::String (i + 1);
            const auto y = 5 + 24 * i;

            auto* label = labels.add (new juce::Label ("Ch" + number, "From Ch " + number));
            label->setBounds (5, y, 100, 20);
            addAndMakeVisible (label);

            auto* slider = sliders.add (new RangeSlider (block.getMinParameter (i), block.getMaxParameter (i)));
            slider->setRange (0.0, 127.0, 1.0);
            slider->updateSlider();
            slider->setBounds (110, y, 245, 20);
            addAndMakeVisible (slider);

            auto* value = valueLabels.add (new RangeValueLabel (*slider, RangeValueLabel::noteNames));
            value->setBounds (360, y, 80, 20);
            addAndMakeVisible (value);
        }

        setSize (450, 400);
    }

private:
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<RangeSlider> sliders;
    juce::OwnedArray<RangeValueLabel> valueLabels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDINotesFilterEditor)
};

juce::AudioProcessorEditor* MIDINotesFilter::createEditor()
{
    return new MIDINotesFilterEditor (*this);
}

} // namespace quarniva
