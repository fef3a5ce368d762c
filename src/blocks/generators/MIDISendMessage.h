#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"

#include <atomic>

namespace quarniva
{

/**
    "MIDI Send Message": sends one channel message of a chosen type ("Status", the upper
    four bits 8 to 14), "Channel" (1 to 16) and data bytes ("Data1", "Data2") each time a
    message reaches the trigger input, and when the user presses "Send".

    A trigger's message goes out at the trigger's sample position; messages sent from the
    editor go out at the start of the next buffer, before that buffer's triggers. Program
    change and channel pressure carry one data byte, every other type two.

    Threads: the parameters change on the message thread and are read on the audio thread
    without a lock; send() runs on the message thread; processBlock on the audio thread.
*/
class MIDISendMessage : public InternalPlugin
{
public:
    explicit MIDISendMessage (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor: message type, channel, two data sliders and "Send". */
    class MIDISendMessageEditor;

    juce::AudioParameterInt& getStatusParameter() const  { return *status; }
    juce::AudioParameterInt& getChannelParameter() const { return *channel; }
    juce::AudioParameterInt& getData1Parameter() const   { return *data1; }
    juce::AudioParameterInt& getData2Parameter() const   { return *data2; }

    /** The message for a type (8 to 14), channel (1 to 16) and data bytes; values out of
        range are brought into it. */
    static juce::MidiMessage buildMessage (int statusType, int midiChannel, int firstData, int secondData) noexcept;

    /** Queues a message for the next buffer (the editor's "Send"); false if the queue is full. */
    bool send (int statusType, int midiChannel, int firstData, int secondData);

private:
    juce::AudioParameterInt* status = nullptr;
    juce::AudioParameterInt* channel = nullptr;
    juce::AudioParameterInt* data1 = nullptr;
    juce::AudioParameterInt* data2 = nullptr;

    MidiHandOverQueue queue { 4096 };
    std::atomic<juce::uint32> droppedMessages { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDISendMessage)
};

} // namespace quarniva
