/*
 * Builds one MIDI channel message from four whole-number parameters (message type, channel and two
 * data bytes). buildMessage clamps every field, so out-of-range values still give a well-formed
 * message. processBlock hands the output buffer, the queue, the first input buffer and the drop
 * counter to writeTriggeredOutput, with a callback that builds one message from the parameters'
 * current values. The editor's Send button builds a message from the values its controls show and
 * adds it to the same queue through send().
 */
#include "blocks/generators/MIDISendMessage.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/TriggeredOutput.h"

namespace quarniva
{

MIDISendMessage::MIDISendMessage (const BlockType& type)
    : InternalPlugin (type)
{
    // Takes the raw pointer before ownership moves into addHostedParameter; the parameter's id and
    // name are the same string.
    auto add = [this] (const char* id, int min, int max, int initial)
    {
        auto parameter = std::make_unique<juce::AudioParameterInt> (id, id, min, max, initial);
        auto* raw = parameter.get();
        addHostedParameter (std::move (parameter));
        return raw;
    };

    // Status holds the upper four bits of the status byte, 8 to 14, with 11 (control change) to
    // start.
    status = add ("Status", 8, 14, 11);
    channel = add ("Channel", 1, 16, 1);
    data1 = add ("Data1", 0, 127, 0);
    data2 = add ("Data2", 0, 127, 0);
}

juce::MidiMessage MIDISendMessage::buildMessage (int statusType, int midiChannel, int firstData, int secondData) noexcept
{
    // Status 9 on channel 1 gives 9 * 16 + 0 = 144 (0x90); status 11 on channel 16 gives 176 + 15
    // = 191 (0xBF).
    const auto statusByte = juce::jlimit (8, 14, statusType) * 16 + juce::jlimit (1, 16, midiChannel) - 1;
    const auto d1 = juce::jlimit (0, 127, firstData);
    const auto d2 = juce::jlimit (0, 127, secondData);

    // Program change (Cx) and channel pressure (Dx) have one data byte.
    if (statusType == 12 || statusType == 13)
        return juce::MidiMessage (statusByte, d1);

    return juce::MidiMessage (statusByte, d1, d2);
}

bool MIDISendMessage::send (int statusType, int midiChannel, int firstData, int secondData)
{
    // Returns what queue.add reports for the message.
    return queue.add (buildMessage (statusType, midiChannel, firstData, secondData));
}

void MIDISendMessage::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // The callback fills one slot and returns 1, matching the template argument, and reads the
    // parameters when it is called.
    generators::writeTriggeredOutput<1> (*midi[0], numSamples, queue, *inBuffers.getUnchecked (0), droppedMessages, [this] (juce::MidiMessage* messages)
    {
        messages[0] = buildMessage (status->get(), channel->get(), data1->get(), data2->get());
        return 1;
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDISendMessage::MIDISendMessageEditor : public InternalPluginEditor
{
public:
    explicit MIDISendMessageEditor (MIDISendMessage& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        // Item ids are the message types, 8 to 14, the values of "Status".
        const char* typeNames[] { "Note Off", "Note On", "Poly Press", "CC", "PC", "Channel Press", "Pitch Bend" };
        // The loop runs over the ids 8 to 14, and id - 8 picks each one's name.
        for (int id = 8; id <= 14; ++id)
            typeBox.addItem (typeNames[id - 8], id);
        bindings.bind (typeBox, block.getStatusParameter());
        addAndMakeVisible (typeBox);
        typeLabel.attachToComponent (&typeBox, true);

        addWholeNumberSlider (channelSlider, channelLabel, block.getChannelParameter());
        addWholeNumberSlider (data1Slider, data1Label, block.getData1Parameter());
        addWholeNumberSlider (data2Slider, data2Label, block.getData2Parameter());

        sendButton.onClick = [this] { sendShownMessage(); };
        addAndMakeVisible (sendButton);

        setSize (400, 220);
    }

    void resized() override
    {
        const auto w = getWidth();
        typeBox.setBounds (100, 20, 120, 24);
        channelSlider.setBounds (100, 60, w - 110, 24);
        data1Slider.setBounds (100, 100, w - 110, 24);
        data2Slider.setBounds (100, 140, w - 110, 24);
        sendButton.setBounds (105, 180, w - 160, 30);
    }

private:
    void sendShownMessage()
    {
        // What the controls show, which may be ahead of the parameters.
        block.send (typeBox.getSelectedId() != 0 ? typeBox.getSelectedId() : block.getStatusParameter().get(),
                    (int) channelSlider.getValue(), (int) data1Slider.getValue(), (int) data2Slider.getValue());
    }

    MIDISendMessage& block;
    juce::ComboBox typeBox;
    juce::Label typeLabel { "typeLabel", "Message type" };
    juce::Slider channelSlider, data1Slider, data2Slider;
    juce::Label channelLabel { "channelLabel", "MIDI Channel" };
    juce::Label data1Label { "data1Label", "Data 1" };
    juce::Label data2Label { "data2Label", "Data 2" };
    juce::TextButton sendButton { "Send" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDISendMessageEditor)
};

// The caller takes ownership of the editor returned, as JUCE's createEditor expects.
juce::AudioProcessorEditor* MIDISendMessage::createEditor()
{
    return new MIDISendMessageEditor (*this);
}

} // namespace quarniva
