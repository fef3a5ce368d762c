/*
 * Remaps MIDI channel messages from each source channel to the target channel held in that
 * source's integer parameter, and provides a slider editor for the sixteen targets. The
 * constructor registers the parameters. processBlock drops system messages and asks noteRoutes for
 * a bitmask of target channels, computed from the current parameter unless the message ends a
 * routed note or pedal. It then re-adds the event once per set bit. The editor binds one slider to
 * each parameter.
 */
#include "blocks/routing/MIDIChModifier.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/VerticalToggleButton.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIChModifier::MIDIChModifier (const BlockType& type)
    : InternalPlugin (type)
{
    for (int k = 1; k <= 16; ++k)
    {
        channels[(size_t) k - 1] = addBlockParameter<juce::AudioParameterInt> ("Channel" + juce::String (k),
                                                                               "Channel " + juce::String (k), 1, 16, k);
    }
}

void MIDIChModifier::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        if (status >= 0xf0)
            return;

        // One bit per target channel. A note-off or a pedal release goes to the channel its
        // note-on or press went to, whatever the map says now; Reset All Controllers may
        // go to two.
        const auto targets = noteRoutes.route (meta, [&]
        {
            // Example: a message on source channel 3 (status 0x92) whose parameter reads 10 gives
            // 1u << 9, so bit 9 is set and the loop below adds it on channel index 9. jlimit keeps
            // the shift between 0 and 15.
            return 1u << (juce::jlimit (1, 16, channels[status & 0x0f]->get()) - 1);
        });

        for (int channel = 0; channel < 16; ++channel)
            if ((targets >> channel) & 1)
                routing::addOnChannel (*midi[0], meta, channel);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDIChModifier::MIDIChModifierEditor : public InternalPluginEditor
{
public:
    explicit MIDIChModifierEditor (MIDIChModifier& block)
        : InternalPluginEditor (block)
    {
        setLookAndFeel (VerticalToggleButton::getInstance());

        for (int k = 0; k < 16; ++k)
        {
            auto* slider = sliders.add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight));
            // Whole steps from 1 to 16, matching the parameter's range.
            slider->setRange (1.0, 16.0, 1.0);
            bindings.bind (*slider, block.getChannelParameter (k));
            slider->setBounds (50, 5 + 24 * k, 180, 20);
            addAndMakeVisible (slider);

            auto* label = labels.add (new juce::Label ("Ch" + juce::String (k + 1), "Ch " + juce::String (k + 1)));
            label->attachToComponent (slider, true);
            addAndMakeVisible (label);
        }

        setSize (240, 400);
    }

    // Cleared here so the component holds no look-and-feel pointer once it is destroyed.
    ~MIDIChModifierEditor() override { setLookAndFeel (nullptr); }

private:
    juce::OwnedArray<juce::Slider> sliders;
    juce::OwnedArray<juce::Label> labels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIChModifierEditor)
};

juce::AudioProcessorEditor* MIDIChModifier::createEditor()
{
    return new MIDIChModifierEditor (*this);
}

} // namespace quarniva
