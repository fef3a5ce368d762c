/*
 * Implements the random generator block in three steps. processBlock decides whether a set goes
 * out in a buffer. sendMessage writes one message to each of the nine output ports. pickRandomData
 * chooses each message's channel and data bytes from the random source, the fixed parameters or
 * the trigger. Every draw comes from one juce::Random, so the order in which these methods draw
 * fixes the sequence that setSeed makes repeatable. The editor pairs each random switch with its
 * fixed-value slider and disables whichever control the current mode ignores.
 */
#include "blocks/generators/MIDIRandomGenerator.h"

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/TypedOutputPorts.h"

namespace quarniva
{

MIDIRandomGenerator::MIDIRandomGenerator (const BlockType& type)
    : InternalPlugin (type),
      random (juce::Time::currentTimeMillis())
{
    useInputAsClock = addBlockParameter<juce::AudioParameterBool> ("useInputAsClock", "Use MIDI input as trigger", true);
    // Two decimals are what a user reads and types; the framework would show seven.
    probability = addBlockParameter<juce::AudioParameterFloat> ("probability", "Sets per second, on average",
                                                                juce::NormalisableRange<float> (0.0f, 1.0f), 0.1f,
                                                                juce::AudioParameterFloatAttributes()
                                                                    .withStringFromValueFunction ([] (float value, int)
                                                                    {
                                                                        return juce::String (value, 2);
                                                                    }));
    isChanRand = addBlockParameter<juce::AudioParameterBool> ("isChanRand", "Use random MIDI channel", true);
    // The manual channel is 1-based here; pickRandomData turns it into 0 to 15.
    chanNum = addBlockParameter<juce::AudioParameterInt> ("chanNum", "Manual channel", 1, 16, 1);
    isData1Rand = addBlockParameter<juce::AudioParameterBool> ("isData1Rand", "Use random data byte1", true);
    data1Num = addBlockParameter<juce::AudioParameterInt> ("data1Num", "Manual data byte1", 0, 127, 0);
    isData2Rand = addBlockParameter<juce::AudioParameterBool> ("isData2Rand", "Use random data byte2", true);
    data2Num = addBlockParameter<juce::AudioParameterInt> ("data2Num", "Manual data byte2", 0, 127, 0);
}

//==============================================================================
void MIDIRandomGenerator::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // With no samples there is no position to place a message at, so nothing is emitted.
    if (numSamples > 0)
    {
        if (useInputAsClock->get())
        {
            // Each input message produces one set. The set does not land at the trigger's own
            // position, because sendMessage draws a random position for every message it writes.
            for (const auto meta : *inBuffers.getUnchecked (0))
                sendMessage (midi, meta.data, meta.numBytes, numSamples);
        }
        else
        {
            // Before preparation there is no rate to spread the sets over.
            const auto sampleRate = getSampleRate();
            // A set goes out when numSamples × probability / sampleRate exceeds u, drawn from 0 to
            // 1. So the chance per buffer equals the expected number of sets in that buffer's
            // span, capped at one. Example: 512 samples at 48000 Hz with probability 0.1 gives
            // about 0.00107, so a set every 938 buffers on average, which is 0.1 sets per second.
            const auto u = random.nextDouble();

            if (sampleRate > 0.0 && numSamples * (double) probability->get() / sampleRate > u)
                sendMessage (midi, nullptr, 0, numSamples);
        }
    }

    endProcessing (midi, numSamples);
}

void MIDIRandomGenerator::sendMessage (juce::MidiBuffer** midi, const juce::uint8* trigger, int triggerSize,
                                       int numSamples) noexcept
{
    // Only the trigger's status byte reaches buildPortMessage, and 0 stands for no trigger.
    const auto triggerStatus = (trigger != nullptr && triggerSize > 0) ? trigger[0] : (juce::uint8) 0;

    for (int port = 0; port <= randomTypePort; ++port)
    {
        // Values are drawn anew for each port, so the random fields of the nine messages in a set
        // are independent of each other.
        const auto values = pickRandomData (trigger, triggerSize);
        juce::uint8 bytes[3];
        int length = 0;

        if (port == randomTypePort)
        {
            // Note off, note on, polyphonic pressure, controller, program, channel pressure, pitch bend.
            const auto type = (juce::uint8) ((8 + drawBelow (7)) << 4);
            length = TypedOutputPorts::buildChannelMessage (type, values.channel, values.data1, values.data2, bytes);
        }
        else
        {
            length = TypedOutputPorts::buildPortMessage (port, values.channel, values.data1, values.data2,
                                                         triggerStatus, bytes);
        }

        // A length of 0 means no message was built for this port. The position lies from 0 to
        // numSamples - 2, so the last sample is never used; a one-sample buffer puts the message
        // at 0 without a draw. The draws per port come in a fixed order: values, then type, then
        // position.
        if (length > 0)
            midi[port]->addEvent (bytes, length, drawBelow (numSamples - 1));
    }
}

MIDIRandomGenerator::Values MIDIRandomGenerator::pickRandomData (const juce::uint8* trigger, int triggerSize) noexcept
{
    // Trigger bytes count only in trigger mode; interval sets pass no trigger and so take the
    // manual parameters.
    const auto hasTrigger = trigger != nullptr && triggerSize > 0 && useInputAsClock->get();

    auto triggerData = [&] (int index)
    {
        // A byte that a short trigger lacks reads as 0; for example, the two-byte trigger C0 05
        // gives data2 0.
        return (juce::uint8) (triggerSize > index ? TypedOutputPorts::toDataByte (trigger[index]) : 0);
    };

    Values values;

    // A draw happens only for a random field, so switching a field to manual shifts all later
    // values in the sequence. The manual channel is clamped to 1 to 16 and then lowered by one, so
    // 10 becomes 9.
    if (isChanRand->get())
        values.channel = drawBelow (16);
    else if (hasTrigger)
        values.channel = TypedOutputPorts::channelOf (trigger[0]);
    else
        values.channel = juce::jlimit (1, 16, chanNum->get()) - 1;

    if (isData1Rand->get())
        values.data1 = (juce::uint8) drawBelow (128);
    else
        values.data1 = hasTrigger ? triggerData (1) : TypedOutputPorts::toDataByte (data1Num->get());

    if (isData2Rand->get())
        values.data2 = (juce::uint8) drawBelow (128);
    else
        values.data2 = hasTrigger ? triggerData (2) : TypedOutputPorts::toDataByte (data2Num->get());

    return values;
}

//==============================================================================
/** Each parameter under its whole name: a switch, or a slider with its value beside it. */
class MIDIRandomGenerator::MIDIRandomGeneratorEditor : public InternalPluginEditor
{
public:
    explicit MIDIRandomGeneratorEditor (MIDIRandomGenerator& owner)
        : InternalPluginEditor (owner)
    {
        // In trigger mode the rate is not used, so its slider is disabled while this switch is on.
        bindings.bind (triggerButton, owner.getUseInputAsClockParameter(),
                       [this] (bool on) { probabilitySlider.setEnabled (! on); });
        addAndMakeVisible (triggerButton);

        probabilitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
        probabilitySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 22);
        // Steps of 0.01 match the two decimals the parameter shows.
        probabilitySlider.setRange (0.0, 1.0, 0.01);
        bindings.bind (probabilitySlider, owner.getProbabilityParameter());
        addAndMakeVisible (probabilitySlider);
        addAndMakeVisible (probabilityLabel);

        // Each row pairs a random switch with the manual value it overrides, in the order channel,
        // first byte, second byte.
        const std::pair<juce::AudioParameterBool*, juce::AudioParameterInt*> rows[] {
            { &owner.getChannelRandomParameter(), &owner.getChannelParameter() },
            { &owner.getData1RandomParameter(), &owner.getData1Parameter() },
            { &owner.getData2RandomParameter(), &owner.getData2Parameter() } };

        for (int i = 0; i < 3; ++i)
        {
            auto* slider = &valueSliders[i];
            // The lambda keeps the address of a slider in the editor's own array, which lives as
            // long as the editor. It disables that slider while the switch says random.
            bindings.bind (randomButtons[i], *rows[i].first, [slider] (bool on) { slider->setEnabled (! on); });
            addAndMakeVisible (randomButtons[i]);
            addWholeNumberSlider (valueSliders[i], valueLabels[i], *rows[i].second, 50, 22);
        }

        setSize (460, 250);
    }

    void resized() override
    {
        constexpr int rowHeight = 26, gap = 6, labelWidth = 190; // the longest label at full size
        // Rows are taken from the top in order: the trigger switch and the rate row, then a switch
        // and a value row for each of the three fields.
        auto area = getLocalBounds().reduced (10);

        triggerButton.setBounds (area.removeFromTop (rowHeight));
        area.removeFromTop (gap);
        auto row = area.removeFromTop (rowHeight);
        probabilityLabel.setBounds (row.removeFromLeft (labelWidth));
        probabilitySlider.setBounds (row);

        for (int i = 0; i < 3; ++i)
        {
            area.removeFromTop (gap);
            randomButtons[i].setBounds (area.removeFromTop (rowHeight));
            row = area.removeFromTop (rowHeight);
            // Leaving labelWidth free on the left lines the value sliders up with the probability
            // slider.
            row.removeFromLeft (labelWidth);
            valueSliders[i].setBounds (row);
        }
    }

private:
    juce::ToggleButton triggerButton { "Send a set for every message at the input" };
    juce::Label probabilityLabel { {}, "Sets per second, on average" };
    juce::Slider probabilitySlider;
    juce::ToggleButton randomButtons[3] { juce::ToggleButton ("Random MIDI channel"),
                                          juce::ToggleButton ("Random first data byte"),
                                          juce::ToggleButton ("Random second data byte") };
    juce::Slider valueSliders[3];
    juce::Label valueLabels[3] { { {}, "Channel otherwise" }, { {}, "First byte otherwise" }, { {}, "Second byte otherwise" } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIRandomGeneratorEditor)
};

// The caller takes ownership of the returned editor, as JUCE's createEditor expects.
juce::AudioProcessorEditor* MIDIRandomGenerator::createEditor()
{
    return new MIDIRandomGeneratorEditor (*this);
}

} // namespace quarniva
