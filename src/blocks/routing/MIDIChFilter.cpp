/*
 * Passes MIDI from the first input to the output only on channels whose switch is on, using
 * sixteen bool parameters that default to on. The editor shows them as a row of vertical toggles
 * bound to those parameters.
 */
#include "blocks/routing/MIDIChFilter.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/VerticalToggleButton.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIChFilter::MIDIChFilter (const BlockType& type)
    : InternalPlugin (type)
{
    // Parameter IDs run from Channel1 to Channel16; channels[k - 1] holds channel k.
    for (int k = 1; k <= 16; ++k)
    {
        channels[(size_t) k - 1] = addBlockParameter<juce::AudioParameterBool> ("Channel" + juce::String (k),
                                                                                "Channel " + juce::String (k), true);
    }
}

void MIDIChFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        // System messages return before being added, so none reach the output.
        if (status >= 0xf0)
            return;

        // A note-off or a pedal release goes where its note-on or press went, whatever the
        // switches say now (the route is one bit: passes).
        const auto passes = noteRoutes.route (meta, [&] { return channels[status & 0x0f]->get() ? 1 : 0; }) != 0;

        // Kept messages go out unchanged at their original sample position.
        if (passes)
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDIChFilter::MIDIChFilterEditor : public InternalPluginEditor
{
public:
    explicit MIDIChFilterEditor (MIDIChFilter& block)
        : InternalPluginEditor (block)
    {
        // The destructor sets the look-and-feel back to null.
        setLookAndFeel (VerticalToggleButton::getInstance());

        for (int k = 0; k < 16; ++k)
        {
            auto* button = buttons.add (new juce::ToggleButton (juce::String (k + 1)));
            button->setClickingTogglesState (true);
            bindings.bind (*button, block.getChannelParameter (k));
            // Buttons sit 22 pixels apart and are 20 wide, so the last spans 335 to 355, inside
            // the 360 width.
            button->setBounds (5 + 22 * k, 5, 20, 35);
            addAndMakeVisible (button);
        }

        setSize (360, 50);
    }

    ~MIDIChFilterEditor() override { setLookAndFeel (nullptr); }

private:
    juce::OwnedArray<juce::ToggleButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIChFilterEditor)
};

juce::AudioProcessorEditor* MIDIChFilter::createEditor()
{
    // The caller takes ownership of the new editor.
    return new MIDIChFilterEditor (*this);
}

} // namespace quarniva
