/*
 * Rescales the velocity of note messages on the audio thread and gives the block an editor for its
 * three parameters. The constructor registers the parameters. processBlock copies each input event
 * to the output, replacing the third byte of note messages through amplify. The editor binds a
 * range slider and a factor slider to those same parameters and polls them for changes.
 */
#include "blocks/routing/MIDIVelocityAmp.h"
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/RangeSlider.h"
#include "blocks/routing/RangeValueLabel.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIVelocityAmp::MIDIVelocityAmp (const BlockType& type)
    : InternalPlugin (type)
{
    // Both range ends cover the full velocity span 0 to 127. rangeMin may be set above rangeMax,
    // which turns the mapping upside down in amplify.
    rangeMin = addBlockParameter<juce::AudioParameterInt> ("rangeMin", "Lowest velocity", 0, 127, 0);
    rangeMax = addBlockParameter<juce::AudioParameterInt> ("rangeMax", "Highest velocity", 0, 127, 127);
    // The factor defaults to 1, so with the default full range a new block returns every velocity
    // unchanged.
    velocityAmp = addBlockParameter<juce::AudioParameterFloat> ("velocityAmp", "Velocity multiply factor",
                                                                juce::NormalisableRange<float> (0.0f, 10.0f), 1.0f);
}

// Maps velocity linearly so that 0 lands on lo and 127 on hi, rounds and clamps, then scales by
// factor and clamps again. Example: velocity 100, lo 20, hi 120 gives 100 / 127 * 100 + 20 = 98.7,
// rounded to 99; factor 1.2 then gives 118.8, rounded to 119. With lo 120 and hi 20, the same
// velocity gives 41.3, rounded to 41.
int MIDIVelocityAmp::amplify (int velocity, int lo, int hi, float factor) noexcept
{
    const auto remapped = juce::jlimit (0, 127, juce::roundToInt (((float) velocity / 127.0f * (float) (hi - lo) + (float) lo)
                                                                  / 127.0f * 127.0f));
    // This second clamp keeps factors above 1 inside 0..127: 99 times 3 would be 297 and is
    // returned as 127.
    return juce::jlimit (0, 127, juce::roundToInt ((float) remapped * factor));
}

void MIDIVelocityAmp::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        // Matches a note-on status on any channel with a third byte of 0; numBytes is tested
        // before data[2] is read.
        const auto releasesNote = (meta.data[0] & 0xf0) == 0x90 && meta.numBytes >= 3 && meta.data[2] == 0;

        // Everything except a note message of at least three bytes is copied to the output
        // unchanged, at its original sample position. So is a velocity-0 note-on.
        if (! routing::isNoteMessage (meta) || meta.numBytes < 3 || releasesNote)
        {
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
            return;
        }

        // Only the velocity byte is rewritten; status and note number are copied as they came. The
        // three parameters are read again for each event.
        const juce::uint8 bytes[3] = { meta.data[0], meta.data[1],
                                       (juce::uint8) amplify (meta.data[2], rangeMin->get(), rangeMax->get(), velocityAmp->get()) };
        midi[0]->addEvent (bytes, 3, meta.samplePosition);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDIVelocityAmp::MIDIVelocityAmpEditor : public InternalPluginEditor
{
public:
    // rangeValue is built from range. This works because range is declared before rangeValue and
    // so is constructed first.
    explicit MIDIVelocityAmpEditor (MIDIVelocityAmp& block)
        : InternalPluginEditor (block),
          range (block.getRangeMin(), block.getRangeMax()),
          rangeValue (range, RangeValueLabel::numbers)
    {
        // Steps of 1 over 0..127 keep the slider on whole velocities, matching the two integer
        // parameters.
        range.setRange (0.0, 127.0, 1.0);
        range.updateSlider();
        addAndMakeVisible (range);
        rangeLabel.attachToComponent (&range, true);
        addAndMakeVisible (rangeLabel);
        addAndMakeVisible (rangeValue);

        // The factor follows as quickly as the range slider beside it.
        bindings.setPollInterval (33);
        // The slider keeps a pointer to amplificationLook; the destructor clears it again.
        amplification.setLookAndFeel (&amplificationLook);
        amplification.setSliderStyle (juce::Slider::LinearHorizontal);
        amplification.setTextBoxStyle (juce::Slider::TextBoxRight, false, 100, 20);
        amplification.setRange (0.0, 10.0, 0.01);
        // The binding keeps the slider and the velocityAmp parameter in step; the slider's 0 to 10
        // range matches the parameter's range.
        bindings.bind (amplification, block.getVelocityAmp());
        addAndMakeVisible (amplification);
        amplificationLabel.attachToComponent (&amplification, true);
        addAndMakeVisible (amplificationLabel);

        // Minimum and maximum height are both 100, so the editor resizes only in width.
        setResizeLimits (550, 100, 4096, 100);
        setSize (560, 100);
    }

    ~MIDIVelocityAmpEditor() override { amplification.setLookAndFeel (nullptr); }

    void resized() override
    {
        // Name labels are attached to the left of their sliders: up to 150 pixels from x = 0.
        auto row1 = getLocalBounds().withTrimmedTop (10).removeFromTop (40);
        auto row2 = getLocalBounds().withTrimmedTop (50).removeFromTop (40);

        row1.removeFromLeft (150);
        // The 300-pixel slider and the 100-pixel value label, after the 150 pixels kept for
        // labels, add up to the 550-pixel minimum width.
        range.setBounds (row1.removeFromLeft (300));
        rangeValue.setBounds (row1.removeFromLeft (100));

        row2.removeFromLeft (150);
        amplification.setBounds (row2.removeFromLeft (400));
    }

private:
    CustomLookAndFeel amplificationLook;

    RangeSlider range;
    juce::Label rangeLabel { "rangeLabel", "Velocity remapping range" };
    RangeValueLabel rangeValue;

    juce::Slider amplification;
    juce::Label amplificationLabel { "amplificationLabel", "Velocity amplification" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIVelocityAmpEditor)
};

juce::AudioProcessorEditor* MIDIVelocityAmp::createEditor()
{
    return new MIDIVelocityAmpEditor (*this);
}

} // namespace quarniva
