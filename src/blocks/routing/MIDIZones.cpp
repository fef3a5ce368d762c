#include "blocks/routing/MIDIZones.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/RangeSlider.h"
#include "blocks/routing/RangeValueLabel.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIZones::MIDIZones (const BlockType& type)
    : InternalPlugin (type)
{
    for (int n = 1; n <= 16; ++n)
    {
        const auto number = juce::String (n);
        const auto i = (size_t) n - 1;

        minimums[i] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Min", "Channel " + number + " Min", 0, 127, 0);
        maximums[i] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Max", "Channel " + number + " Max", 0, 127, 127);
        switches[i] = addBlockParameter<juce::AudioParameterBool> ("Ch" + number + "Active", "Channel " + number + " Active", false);
    }
}

void MIDIZones::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        if (status >= 0xf0)
            return;

        const auto isNote = routing::isNoteMessage (meta);
        const auto note = isNote ? (int) meta.data[1] : 0;

        // Channel messages are at most three bytes long.
        juce::uint8 bytes[3] = {};
        const auto numBytes = juce::jmin (meta.numBytes, 3);
        std::copy (meta.data, meta.data + numBytes, bytes);

        for (size_t zone = 0; zone < 16; ++zone)
        {
            if (! switches[zone]->get())
                continue;

            if (isNote && ! (minimums[zone]->get() <= note && maximums[zone]->get() >= note))
                continue;

            bytes[0] = (juce::uint8) ((status & 0xf0) | zone);
            midi[0]->addEvent (bytes, numBytes, meta.samplePosition);
        }
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDIZones::MIDIZonesEditor : public InternalPluginEditor
{
public:
    explicit MIDIZonesEditor (MIDIZones& block)
        : InternalPluginEditor (block)
    {
        for (int i = 0; i < 16; ++i)
        {
            const auto number = juce::String (i + 1);
            const auto y = 5 + 24 * i;

            auto* label = labels.add (new juce::Label ("Ch" + number, "To Ch " + number));
            label->setBounds (5, y, 60, 20);
            addAndMakeVisible (label);

            auto* slider = sliders.add (new RangeSlider (block.getMinParameter (i), block.getMaxParameter (i)));
            slider->setRange (0.0, 127.0, 1.0);
            slider->updateSlider();
            slider->setBounds (75, y, 245, 20);
            addAndMakeVisible (slider);

            auto* value = valueLabels.add (new RangeValueLabel (*slider, RangeValueLabel::noteNames));
            value->setBounds (320, y, 80, 20);
            addAndMakeVisible (value);

            // A switched-off zone's range cannot be edited.
            auto* button = switches.add (new juce::ToggleButton());
            button->setClickingTogglesState (true);
            bindings.bind (*button, block.getActiveParameter (i), [slider] (bool on) { slider->setEnabled (on); });
            button->setBounds (410, y, 24, 20);
            addAndMakeVisible (button);
        }

        setSize (480, 400);
    }

private:
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<RangeSlider> sliders;
    juce::OwnedArray<RangeValueLabel> valueLabels;
    juce::OwnedArray<juce::ToggleButton> switches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIZonesEditor)
};

juce::AudioProcessorEditor* MIDIZones::createEditor()
{
    return new MIDIZonesEditor (*this);
}

} // namespace quarniva
