/*
 * "MIDI Filter" block. The constructor registers six integer parameters: a minimum and maximum for
 * the channel, data byte 1 and data byte 2. For each input event, processBlock first asks passes()
 * whether the channel and data bytes are inside these ranges. It then asks getTypeIndex() for a
 * typed output and writes the event there and to the thru output. The editor shows one range
 * slider per parameter pair, each with a name label and a value label.
 */
#include "blocks/routing/MIDITypeFilter.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/RangeSlider.h"
#include "blocks/routing/RangeValueLabel.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    // Inclusive at both ends, and the parameters are read fresh on each call.
    bool isInside (int value, const juce::AudioParameterInt& lower, const juce::AudioParameterInt& upper) noexcept
    {
        return value >= lower.get() && value <= upper.get();
    }
}

MIDITypeFilter::MIDITypeFilter (const BlockType& type)
    : InternalPlugin (type)
{
    auto addIntParameter = [this] (const juce::String& identifier, const juce::String& parameterName,
                                   int minValue, int maxValue, int defaultValue)
    {
        return addBlockParameter<juce::AudioParameterInt> (identifier, parameterName, minValue, maxValue, defaultValue);
    };

    channelRangeMin = addIntParameter ("channelRangeMin", "Lower channel", 1, 16, 1);
    channelRangeMax = addIntParameter ("channelRangeMax", "Upper channel", 1, 16, 16);
    data1RangeMin   = addIntParameter ("data1RangeMin", "Lower data1", 0, 127, 0);
    data1RangeMax   = addIntParameter ("data1RangeMax", "Upper data1", 0, 127, 127);
    data2RangeMin   = addIntParameter ("data2RangeMin", "Lower data2", 0, 127, 0);
    data2RangeMax   = addIntParameter ("data2RangeMax", "Upper data2", 0, 127, 127);
}

// Returns the first branch that matches; the checks run from top to bottom.
int MIDITypeFilter::getTypeIndex (const juce::uint8* data, int numBytes) noexcept
{
    const auto status = data[0];
    const auto kind = status & 0xf0;
    // A message shorter than three bytes counts as velocity 0, so a 0x90 message of that length
    // goes to the note-off output.
    const auto d2 = numBytes > 2 ? data[2] : 0;

    // Example: 0x93 with velocity 64 gives 0; with velocity 0 it gives 1. 0xF0 gives 7, and 0xF8
    // falls through to thruOutput.
    if (kind == 0x90 && d2 != 0)  return 0;
    if (kind == 0x80 || kind == 0x90) return 1;
    if (kind == 0xd0)             return 2;
    if (kind == 0xa0)             return 3;
    if (kind == 0xb0)             return 4;
    if (kind == 0xc0)             return 5;
    if (kind == 0xe0)             return 6;
    if (status == 0xf0)           return 7;
    return thruOutput;
}

bool MIDITypeFilter::passes (const juce::uint8* data, int numBytes) const noexcept
{
    const auto status = data[0];

    // The channel is the low nibble plus one, matching the 1 to 16 parameter range: 0x9A is
    // channel 11.
    if (status < 0xf0 && ! isInside ((status & 0x0f) + 1, *channelRangeMin, *channelRangeMax))
        return false;

    // Every byte after the status of a channel or system common message is a data byte
    // (below 0x80); in a system exclusive message the closing 0xF7 may come first.
    if (numBytes >= 2 && data[1] < 0x80 && ! isInside (data[1], *data1RangeMin, *data1RangeMax))
        return false;

    // Byte 2 is skipped when it is 0x80 or above, as with byte 1.
    if (numBytes >= 3 && data[2] < 0x80 && ! isInside (data[2], *data2RangeMin, *data2RangeMax))
        return false;

    return true;
}

void MIDITypeFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        if (! passes (meta.data, meta.numBytes))
            return;

        const auto type = getTypeIndex (meta.data, meta.numBytes);

        // getTypeIndex can return thruOutput itself, and this check keeps such a message from
        // being added to the thru output twice.
        if (type < thruOutput)
            midi[type]->addEvent (meta.data, meta.numBytes, meta.samplePosition);

        // Every message that passes reaches the thru output, whether or not it also went to a
        // typed output.
        midi[thruOutput]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDITypeFilter::MIDITypeFilterEditor : public InternalPluginEditor
{
public:
    explicit MIDITypeFilterEditor (MIDITypeFilter& block)
        : InternalPluginEditor (block)
    {
        // The slider ranges match the parameter ranges set in the constructor.
        addRow ("Channel range", block.getChannelRangeMin(), block.getChannelRangeMax(), 1.0, 16.0);
        addRow ("Data 1 range", block.getData1RangeMin(), block.getData1RangeMax(), 0.0, 127.0);
        addRow ("Data 2 range", block.getData2RangeMin(), block.getData2RangeMax(), 0.0, 127.0);

        setSize (400, 160);
    }

    void resized() override
    {
        // Three rows in the height less 40 from y = 20; in each the name label (attached
        // to the slider) takes up to 80 pixels, the slider up to 300, the value label the
        // rest of the width less 40, up to 80.
        auto area = getLocalBounds().withTrimmedTop (20).withTrimmedBottom (20).withTrimmedLeft (20).withTrimmedRight (20);
        // Example at the default 400 x 160: the area is 360 x 120 and rows are 40 high. Each row
        // has 280 pixels after the label's 80, the value label takes 80, and the slider gets the
        // remaining 200.
        const auto rowHeight = juce::jmin (40, area.getHeight() / 3);

        for (int i = 0; i < sliders.size(); ++i)
        {
            auto row = area.removeFromTop (rowHeight);
            row.removeFromLeft (80);
            const auto valueWidth = juce::jmin (80, row.getWidth() / 3);
            valueLabels[i]->setBounds (row.removeFromRight (valueWidth));
            sliders[i]->setBounds (row.removeFromLeft (300));
        }
    }

private:
    void addRow (const juce::String& name, juce::AudioParameterInt& lower, juce::AudioParameterInt& upper,
                 double minimum, double maximum)
    {
        auto* slider = sliders.add (new RangeSlider (lower, upper));
        // An interval of 1.0 keeps the slider on whole numbers, like the integer parameters.
        slider->setRange (minimum, maximum, 1.0);
        slider->updateSlider();
        addAndMakeVisible (slider);

        auto* label = nameLabels.add (new juce::Label (name, name));
        // Attaching with true places the label to the slider's left; this is why resized leaves 80
        // pixels free at the start of each row.
        label->attachToComponent (slider, true);
        addAndMakeVisible (label);

        addAndMakeVisible (valueLabels.add (new RangeValueLabel (*slider, RangeValueLabel::numbers)));
    }

    juce::OwnedArray<RangeSlider> sliders;
    juce::OwnedArray<juce::Label> nameLabels;
    juce::OwnedArray<RangeValueLabel> valueLabels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDITypeFilterEditor)
};

juce::AudioProcessorEditor* MIDITypeFilter::createEditor()
{
    return new MIDITypeFilterEditor (*this);
}

} // namespace quarniva
