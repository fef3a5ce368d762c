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
    auto minimum = std::make_unique<juce::AudioParameterInt> ("rangeMin", "Lowest velocity", 0, 127, 0);
    rangeMin = minimum.get();
    addHostedParameter (std::move (minimum));

    auto maximum = std::make_unique<juce::AudioParameterInt> ("rangeMax", "Highest velocity", 0, 127, 127);
    rangeMax = maximum.get();
    addHostedParameter (std::move (maximum));

    auto factor = std::make_unique<juce::AudioParameterFloat> ("velocityAmp", "Velocity multiply factor",
                                                               juce::NormalisableRange<float> (0.0f, 10.0f), 1.0f);
    velocityAmp = factor.get();
    addHostedParameter (std::move (factor));
}

int MIDIVelocityAmp::amplify (int velocity, int lo, int hi, float factor) noexcept
{
    const auto remapped = juce::jlimit (0, 127, juce::roundToInt (((float) velocity / 127.0f * (float) (hi - lo) + (float) lo)
                                                                  / 127.0f * 127.0f));
    return juce::jlimit (0, 127, juce::roundToInt ((float) remapped * factor));
}

void MIDIVelocityAmp::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto releasesNote = (meta.data[0] & 0xf0) == 0x90 && meta.numBytes >= 3 && meta.data[2] == 0;

        if (! routing::isNoteMessage (meta) || meta.numBytes < 3 || releasesNote)
        {
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
            return;
        }

        const juce::uint8 bytes[3] = { meta.data[0], meta.data[1],
                                       (juce::uint8) amplify (meta.data[2], rangeMin->get(), rangeMax->get(), velocityAmp->get()) };
        midi[0]->addEvent (bytes, 3, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDIVelocityAmp::MIDIVelocityAmpEditor : public InternalPluginEditor,
                                               private juce::Button::Listener,
                                               private juce::Slider::Listener,
                                               private juce::Timer
{
public:
    explicit MIDIVelocityAmpEditor (MIDIVelocityAmp& owner)
        : InternalPluginEditor (owner),
          block (owner),
          range (owner.getRangeMin(), owner.getRangeMax()),
          rangeValue (range, RangeValueLabel::numbers)
    {
        range.setRange (0.0, 127.0, 1.0);
        range.updateSlider();
        range.addListener (this);
        addAndMakeVisible (range);
        rangeLabel.attachToComponent (&range, true);
        addAndMakeVisible (rangeLabel);
        addAndMakeVisible (rangeValue);

        amplification.setLookAndFeel (&amplificationLook);
        amplification.setSliderStyle (juce::Slider::LinearHorizontal);
        amplification.setTextBoxStyle (juce::Slider::TextBoxRight, false, 100, 20);
        amplification.setRange (0.0, 10.0, 0.01);
        amplification.setValue (block.getVelocityAmp().get(), juce::dontSendNotification);
        amplification.addListener (this);
        addAndMakeVisible (amplification);
        amplificationLabel.attachToComponent (&amplification, true);
        addAndMakeVisible (amplificationLabel);

        setResizeLimits (550, 100, 4096, 100);
        setSize (560, 100);
        startTimer (33);
    }

    ~MIDIVelocityAmpEditor() override
    {
        stopTimer();
        amplification.setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Name labels are attached to the left of their sliders: up to 150 pixels from x = 0.
        auto row1 = getLocalBounds().withTrimmedTop (10).removeFromTop (40);
        auto row2 = getLocalBounds().withTrimmedTop (50).removeFromTop (40);

        row1.removeFromLeft (150);
        range.setBounds (row1.removeFromLeft (300));
        rangeValue.setBounds (row1.removeFromLeft (100));

        row2.removeFromLeft (150);
        amplification.setBounds (row2.removeFromLeft (400));
    }

private:
    void buttonClicked (juce::Button*) override {}

    void sliderValueChanged (juce::Slider* slider) override
    {
        if (slider == &range)
        {
            rangeValue.refresh();
        }
        else if (slider == &amplification)
        {
            auto& parameter = block.getVelocityAmp();
            parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) amplification.getValue()));
        }
    }

    void sliderDragStarted (juce::Slider* slider) override
    {
        if (slider == &amplification)
            block.getVelocityAmp().beginChangeGesture();
    }

    void sliderDragEnded (juce::Slider* slider) override
    {
        if (slider == &amplification)
            block.getVelocityAmp().endChangeGesture();
    }

    void timerCallback() override
    {
        const auto factor = (double) block.getVelocityAmp().get();

        if (! amplification.isMouseButtonDown() && std::abs (amplification.getValue() - factor) > 0.001)
            amplification.setValue (factor, juce::dontSendNotification);
    }

    MIDIVelocityAmp& block;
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
