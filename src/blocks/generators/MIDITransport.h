#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"

namespace quarniva
{

/**
    "MIDI Transport": sends the system real-time messages Start (FA), Stop (FC) and
    Continue (FB), and System Reset (FF), when the user presses its buttons. Each press
    gives exactly one message, at the start of the next buffer, in the order pressed.

    System Reset makes connected synthesizers reset, so it goes out only from the "Reset"
    button: a reset of the processor (the graph resets every node, for example when the
    audio device restarts) sends nothing.

    Threads: send() on the message thread (the editor); processBlock on the audio thread
    takes out what was sent since the previous buffer.
*/
class MIDITransport : public InternalPlugin
{
public:
    explicit MIDITransport (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor: four buttons, "Play", "Pause", "Continue" and "Reset". */
    class MIDITransportEditor;

    enum class Command : juce::uint8
    {
        play = 0xfa,
        pause = 0xfc,
        resume = 0xfb,
        systemReset = 0xff
    };

    /** Queues the command's message for the next buffer; false if the queue is full. */
    bool send (Command command);

private:
    MidiHandOverQueue queue { 4096 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDITransport)
};

} // namespace quarniva
