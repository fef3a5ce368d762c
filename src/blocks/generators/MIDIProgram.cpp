/*
 * Builds the MIDI Program block. Six hosted parameters hold a selection, and buildMessages turns
 * any selection into at most three messages. Two paths send those messages. On the audio thread,
 * processBlock gives writeTriggeredOutput the hand-over queue and a builder that reads the
 * parameters at that moment. On the message thread, the editor's Send button reads its sliders and
 * queues the messages through send(). Both paths go through buildMessages, so the message order
 * and the clamping are the same for both.
 */
#include "blocks/generators/MIDIProgram.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/TriggeredOutput.h"

namespace quarniva
{

MIDIProgram::MIDIProgram (const BlockType& type)
    : InternalPlugin (type)
{
    // Each helper hands the new parameter to the block and returns the raw pointer, which still
    // names the same object after the unique_ptr is moved. The getters dereference these pointers,
    // so they must be set here.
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

    // The channel is 1-based (1 to 16), as juce::MidiMessage takes it. Both bank toggles start
    // off, so by default only a program change goes out.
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
    // Clamping here covers any Selection, not only one read from the parameters. Example: sendMSB
    // on, sendLSB off, bankMSB 200, program 5, channel 0 gives controller 0 value 127 on channel
    // 1, then program change 5, and returns 2.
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
    // Three is the most buildMessages writes: both bank selects and the program change.
    juce::MidiMessage messages[3];
    const auto count = buildMessages (selection, messages);

    // As one group, so that a bank select never goes out a buffer ahead of its program.
    return queue.addGroup (messages, count);
}

void MIDIProgram::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // The template count 3 matches the largest group buildMessages makes. Input port 0 is the
    // trigger. The builder calls getSelection itself, so each trigger uses the parameter values as
    // they are when the audio thread handles it.
    generators::writeTriggeredOutput<3> (*midi[0], numSamples, queue, *inBuffers.getUnchecked (0), droppedMessages,
                                         [this] (juce::MidiMessage* messages) { return buildMessages (getSelection(), messages); });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDIProgram::MIDIProgramEditor : public InternalPluginEditor
{
public:
    explicit MIDIProgramEditor (MIDIProgram& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        // The Send button reads these sliders, not the parameters, so it sends whatever they show.
        addWholeNumberSlider (channelSlider, channelLabel, block.getChannelParameter());
        addWholeNumberSlider (bankMSBSlider, bankMSBLabel, block.getBankMSBParameter());
        addWholeNumberSlider (bankLSBSlider, bankLSBLabel, block.getBankLSBParameter());
        addWholeNumberSlider (programSlider, programLabel, block.getProgramParameter());

        // A bank byte that is not sent cannot be edited.
        bindings.bind (sendMSBToggle, block.getSendBankMSBParameter(), [this] (bool on) { bankMSBSlider.setEnabled (on); });
        bindings.bind (sendLSBToggle, block.getSendBankLSBParameter(), [this] (bool on) { bankLSBSlider.setEnabled (on); });
        sendMSBToggle.setTooltip ("Send Bank MSB (controller 0) before the program change");
        sendLSBToggle.setTooltip ("Send Bank LSB (controller 32) before the program change");
        addAndMakeVisible (sendMSBToggle);
        addAndMakeVisible (sendLSBToggle);

        sendButton.onClick = [this] { sendShownSelection(); };
        addAndMakeVisible (sendButton);

        setSize (400, 200);
    }

    void resized() override
    {
        const auto w = getWidth();
        // Rows start at x = 100. The bank sliders are 50 pixels shorter than the others, which
        // leaves the right-hand 50 pixels for their toggles.
        channelSlider.setBounds (100, 10, w - 110, 24);
        bankMSBSlider.setBounds (100, 40, w - 160, 24);
        sendMSBToggle.setBounds (w - 50, 40, 50, 24);
        bankLSBSlider.setBounds (100, 75, w - 160, 24);
        sendLSBToggle.setBounds (w - 50, 70, 50, 24);
        programSlider.setBounds (100, 120, w - 110, 24);
        sendButton.setBounds (105, 150, w - 160, 30);
    }

private:
    void sendShownSelection()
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

// The caller takes ownership of the returned editor, as JUCE's createEditor expects.
juce::AudioProcessorEditor* MIDIProgram::createEditor()
{
    return new MIDIProgramEditor (*this);
}

} // namespace quarniva
