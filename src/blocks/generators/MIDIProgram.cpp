#include "blocks/generators/MIDIProgram.h"
#include "blocks/framework/InternalPluginEditor.h"

namespace quarniva
{

MIDIProgram::MIDIProgram (const BlockType& type)
    : InternalPlugin (type)
{
    auto addInt = [this] (const char* id, const char* displayName, int min, int max, int initial)
    {
        auto parameter = std::make_unique<juce::AudioParameterInt> (id, displayName, min, max, initial);
        auto* raw = parameter.get();
        addHostedParameter (std::move (parameter));
        return raw;
    };

    auto addBool = [this] (const char* id, const char* displayName)
    {
        auto parameter = std::make_unique<juce::AudioParameterBool> (id, displayName, false);
        auto* raw = parameter.get();
        addHostedParameter (std::move (parameter));
        return raw;
    };

    program = addInt ("Program", "Program", 0, 127, 0);
    channel = addInt ("Channel", "Channel", 1, 16, 1);
    bankLSB = addInt ("BankLSB", "Bank LSB", 0, 127, 0);
    bankMSB = addInt ("BankMSB", "Bank MSB", 0, 127, 0);
    sendBankMSB = addBool ("SendBankMSB", "Send Bank MSB");
    sendBankLSB = addBool ("SendBankLSB", "Send Bank LSB");
}

MIDIProgram::Selection MIDIProgram::getSelection() const noexcept
{
    return { program->get(), channel->get(), bankMSB->get(), bankLSB->get(), sendBankMSB->get(), sendBankLSB->get() };
}

int MIDIProgram::buildMessages (const Selection& selection, juce::MidiMessage* messages) noexcept
{
    const auto ch = juce::jlimit (1, 16, selection.midiChannel);
    int count = 0;

    if (selection.sendMSB)
        messages[count++] = juce::MidiMessage::controllerEvent (ch, 0, juce::jlimit (0, 127, selection.bankMSB));

    if (selection.sendLSB)
        messages[count++] = juce::MidiMessage::controllerEvent (ch, 32, juce::jlimit (0, 127, selection.bankLSB));

    messages[count++] = juce::MidiMessage::programChange (ch, juce::jlimit (0, 127, selection.program));
    return count;
}

bool MIDIProgram::send (const Selection& selection)
{
    juce::MidiMessage messages[3];
    const auto count = buildMessages (selection, messages);

    // As one group, so that a bank select never goes out a buffer ahead of its program.
    return queue.addGroup (messages, count);
}

void MIDIProgram::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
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
        juce::MidiMessage messages[3];
        const auto count = buildMessages (getSelection(), messages);

        for (const auto meta : triggers)
            for (int i = 0; i < count; ++i)
                out.addEvent (messages[i].getRawData(), messages[i].getRawDataSize(), meta.samplePosition);
    }

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDIProgram::MIDIProgramEditor : public InternalPluginEditor,
                                       private juce::Timer,
                                       private juce::Button::Listener,
                                       private juce::Slider::Listener
{
public:
    explicit MIDIProgramEditor (MIDIProgram& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        setUpSlider (channelSlider, channelLabel, 1.0, 16.0, block.getChannelParameter());
        setUpSlider (bankMSBSlider, bankMSBLabel, 0.0, 127.0, block.getBankMSBParameter());
        setUpSlider (bankLSBSlider, bankLSBLabel, 0.0, 127.0, block.getBankLSBParameter());
        setUpSlider (programSlider, programLabel, 0.0, 127.0, block.getProgramParameter());

        for (auto* toggle : { &sendMSBToggle, &sendLSBToggle })
        {
            toggle->setToggleState (parameterOf (toggle).get(), juce::dontSendNotification);
            toggle->addListener (this);
            addAndMakeVisible (toggle);
        }

        sendMSBToggle.setTooltip ("Send Bank MSB (controller 0) before the program change");
        sendLSBToggle.setTooltip ("Send Bank LSB (controller 32) before the program change");
        updateEnablement();

        sendButton.addListener (this);
        addAndMakeVisible (sendButton);

        setSize (400, 200);
        startTimer (200);
    }

    ~MIDIProgramEditor() override { stopTimer(); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        const auto w = getWidth();
        channelSlider.setBounds (100, 10, w - 110, 24);
        bankMSBSlider.setBounds (100, 40, w - 160, 24);
        sendMSBToggle.setBounds (w - 50, 40, 50, 24);
        bankLSBSlider.setBounds (100, 75, w - 160, 24);
        sendLSBToggle.setBounds (w - 50, 70, 50, 24);
        programSlider.setBounds (100, 120, w - 110, 24);
        sendButton.setBounds (105, 150, w - 160, 30);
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
        if (slider == &bankMSBSlider) return block.getBankMSBParameter();
        if (slider == &bankLSBSlider) return block.getBankLSBParameter();
        return block.getProgramParameter();
    }

    juce::AudioParameterBool& parameterOf (juce::Button* toggle) const
    {
        return toggle == &sendMSBToggle ? block.getSendBankMSBParameter() : block.getSendBankLSBParameter();
    }

    void sliderValueChanged (juce::Slider* slider) override
    {
        parameterOf (slider) = (int) slider->getValue();
    }

    void buttonClicked (juce::Button* button) override
    {
        if (button == &sendButton)
        {
            // The sliders as shown; the bank toggles as the parameters hold them.
            Selection selection;
            selection.program = (int) programSlider.getValue();
            selection.midiChannel = (int) channelSlider.getValue();
            selection.bankMSB = (int) bankMSBSlider.getValue();
            selection.bankLSB = (int) bankLSBSlider.getValue();
            selection.sendMSB = block.getSendBankMSBParameter().get();
            selection.sendLSB = block.getSendBankLSBParameter().get();
            block.send (selection);
            return;
        }

        parameterOf (button) = button->getToggleState();
        updateEnablement();
    }

    void timerCallback() override
    {
        for (auto* slider : { &channelSlider, &bankMSBSlider, &bankLSBSlider, &programSlider })
        {
            const auto value = parameterOf (slider).get();
            if ((int) slider->getValue() != value)
                slider->setValue (value, juce::sendNotificationAsync);
        }

        for (auto* toggle : { &sendMSBToggle, &sendLSBToggle })
        {
            const auto on = parameterOf (toggle).get();
            if (toggle->getToggleState() != on)
                toggle->setToggleState (on, juce::dontSendNotification);
        }

        updateEnablement();
    }

    void updateEnablement()
    {
        bankMSBSlider.setEnabled (sendMSBToggle.getToggleState());
        bankLSBSlider.setEnabled (sendLSBToggle.getToggleState());
    }

    MIDIProgram& block;
    juce::Slider channelSlider, bankMSBSlider, bankLSBSlider, programSlider;
    juce::Label channelLabel { "channelLabel", "MIDI Channel" };
    juce::Label bankMSBLabel { "bankMSBLabel", "Bank MSB" };
    juce::Label bankLSBLabel { "bankLSBLabel", "Bank LSB" };
    juce::Label programLabel { "programLabel", "Program" };
    juce::ToggleButton sendMSBToggle { "Send Bank MSB" }, sendLSBToggle { "Send Bank LSB" };
    juce::TextButton sendButton { "Send" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIProgramEditor)
};

juce::AudioProcessorEditor* MIDIProgram::createEditor()
{
    return new MIDIProgramEditor (*this);
}

} // namespace quarniva
