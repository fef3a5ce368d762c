#include "blocks/generators/MIDISendMessage.h"
#include "blocks/framework/InternalPluginEditor.h"

namespace quarniva
{

MIDISendMessage::MIDISendMessage (const BlockType& type)
    : InternalPlugin (type)
{
    auto add = [this] (const char* id, int min, int max, int initial)
    {
        auto parameter = std::make_unique<juce::AudioParameterInt> (id, id, min, max, initial);
        auto* raw = parameter.get();
        addHostedParameter (std::move (parameter));
        return raw;
    };

    status = add ("Status", 8, 14, 11);
    channel = add ("Channel", 1, 16, 1);
    data1 = add ("Data1", 0, 127, 0);
    data2 = add ("Data2", 0, 127, 0);
}

juce::MidiMessage MIDISendMessage::buildMessage (int statusType, int midiChannel, int firstData, int secondData) noexcept
{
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
    return queue.add (buildMessage (statusType, midiChannel, firstData, secondData));
}

void MIDISendMessage::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();
    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    auto& out = *midi[0];

    if (numSamples > 0)
        queue.drainInto (out, 0);

    const auto& triggers = *inBuffers.getUnchecked (0);

    if (! triggers.isEmpty())
    {
        const auto message = buildMessage (status->get(), channel->get(), data1->get(), data2->get());

        for (const auto meta : triggers)
            out.addEvent (message.getRawData(), message.getRawDataSize(), meta.samplePosition);
    }

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDISendMessage::MIDISendMessageEditor : public InternalPluginEditor,
                                               private juce::Timer,
                                               private juce::Button::Listener,
                                               private juce::Slider::Listener,
                                               private juce::ComboBox::Listener
{
public:
    explicit MIDISendMessageEditor (MIDISendMessage& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        const char* typeNames[] { "Note Off", "Note On", "Poly Press", "CC", "PC", "Channel Press", "Pitch Bend" };
        for (int id = 8; id <= 14; ++id)
            typeBox.addItem (typeNames[id - 8], id);
        typeBox.setSelectedId (block.getStatusParameter().get(), juce::dontSendNotification);
        typeBox.addListener (this);
        addAndMakeVisible (typeBox);
        typeLabel.attachToComponent (&typeBox, true);

        setUpSlider (channelSlider, channelLabel, 1.0, 16.0, block.getChannelParameter());
        setUpSlider (data1Slider, data1Label, 0.0, 127.0, block.getData1Parameter());
        setUpSlider (data2Slider, data2Label, 0.0, 127.0, block.getData2Parameter());

        sendButton.addListener (this);
        addAndMakeVisible (sendButton);

        setSize (400, 220);
        startTimer (200);
    }

    ~MIDISendMessageEditor() override { stopTimer(); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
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
    void setUpSlider (juce::Slider& slider, juce::Label& label, double min, double max, juce::AudioParameterInt& parameter)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 24);
        slider.setRange (min, max, 1.0);
        slider.setValue (parameter.get(), juce::dontSendNotification);
        slider.addListener (this);
        addAndMakeVisible (slider);
        label.attachToComponent (&slider, true);
    }

    juce::AudioParameterInt& parameterOf (juce::Slider* slider) const
    {
        if (slider == &channelSlider) return block.getChannelParameter();
        if (slider == &data1Slider)   return block.getData1Parameter();
        return block.getData2Parameter();
    }

    void sliderValueChanged (juce::Slider* slider) override
    {
        parameterOf (slider) = (int) slider->getValue();
    }

    void comboBoxChanged (juce::ComboBox*) override
    {
        if (typeBox.getSelectedId() != 0)
            block.getStatusParameter() = typeBox.getSelectedId();
    }

    void buttonClicked (juce::Button*) override
    {
        // What the controls show, which may be ahead of the parameters.
        block.send (typeBox.getSelectedId() != 0 ? typeBox.getSelectedId() : block.getStatusParameter().get(),
                    (int) channelSlider.getValue(), (int) data1Slider.getValue(), (int) data2Slider.getValue());
    }

    void timerCallback() override
    {
        for (auto* slider : { &channelSlider, &data1Slider, &data2Slider })
        {
            const auto value = parameterOf (slider).get();
            if ((int) slider->getValue() != value)
                slider->setValue (value, juce::sendNotificationAsync);
        }

        const auto statusType = block.getStatusParameter().get();
        if (typeBox.getSelectedId() != statusType)
            typeBox.setSelectedId (statusType, juce::dontSendNotification);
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

juce::AudioProcessorEditor* MIDISendMessage::createEditor()
{
    return new MIDISendMessageEditor (*this);
}

} // namespace quarniva
