#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"

#include <atomic>

namespace quarniva
{

/**
    "MIDI Program": sends a program change, optionally preceded by bank select MSB
    (controller 0) and LSB (controller 32), each time a message reaches the trigger input,
    and when the user presses "Send".

    A trigger's messages go out at the trigger's sample position, in the order bank MSB,
    bank LSB, program; messages sent from the editor go out together at the start of the
    next buffer, before that buffer's triggers.

    Threads: the parameters change on the message thread and are read on the audio thread
    without a lock; send() runs on the message thread; processBlock on the audio thread.
*/
class MIDIProgram : public InternalPlugin
{
public:
    explicit MIDIProgram (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor: channel, bank and program sliders, two bank toggles and "Send". */
    class MIDIProgramEditor;

    juce::AudioParameterInt& getProgramParameter() const      { return *program; }
    juce::AudioParameterInt& getChannelParameter() const      { return *channel; }
    juce::AudioParameterInt& getBankLSBParameter() const      { return *bankLSB; }
    juce::AudioParameterInt& getBankMSBParameter() const      { return *bankMSB; }
    juce::AudioParameterBool& getSendBankMSBParameter() const { return *sendBankMSB; }
    juce::AudioParameterBool& getSendBankLSBParameter() const { return *sendBankLSB; }

    /** One selection: what a trigger or "Send" puts out. */
    struct Selection
    {
        int program = 0, midiChannel = 1, bankMSB = 0, bankLSB = 0;
        bool sendMSB = false, sendLSB = false;
    };

    /** The selection the parameters hold now. */
    Selection getSelection() const noexcept;

    /** Fills messages (room for 3) with the selection's messages in sending order and
        returns how many there are. */
    static int buildMessages (const Selection& selection, juce::MidiMessage* messages) noexcept;

    /** Queues a selection's messages for the next buffer; false if the queue is full. */
    bool send (const Selection& selection);

private:
    juce::AudioParameterInt* program = nullptr;
    juce::AudioParameterInt* channel = nullptr;
    juce::AudioParameterInt* bankLSB = nullptr;
    juce::AudioParameterInt* bankMSB = nullptr;
    juce::AudioParameterBool* sendBankMSB = nullptr;
    juce::AudioParameterBool* sendBankLSB = nullptr;

    MidiHandOverQueue queue { 4096 };
    std::atomic<juce::uint32> droppedMessages { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIProgram)
};

} // namespace quarniva
