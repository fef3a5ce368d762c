#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"
#include "blocks/generators/ReceivedMidiStore.h"

namespace quarniva
{

/**
    "MIDI SysEx Operator": shows the System Exclusive messages reaching its input as
    hexadecimal text, lets the user edit that text, keep named texts in a list shared by
    every block of this kind (the settings key "SysEx"), and send the text's messages from
    output port 1. Output port 2 passes the whole input on unchanged.

    Received System Exclusive messages wait for the editor in a store that keeps only the
    most recent receivedCapacityBytes (256 KiB; older ones are forgotten), so a block with
    no editor open never grows. Sent messages reach the audio thread through a queue
    allocated at construction.

    The longest message is maxMessageBytes: the framework's MIDI buffer, which carries
    every message between blocks, keeps no event of 64 KiB or more.

    Threads:
    - processBlock: audio thread; allocates nothing beyond what the port buffers need.
    - send, takeReceived, the text, the saved list, state: message thread.
*/
class MIDISysEx : public InternalPlugin
{
public:
    explicit MIDISysEx (const BlockType& type);

    /** The longest message a MIDI buffer carries, so the longest received or sent. */
    static constexpr int maxMessageBytes = 65535;
    static constexpr int receivedCapacityBytes = 256 * 1024;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    class MIDISysExEditor;

    /** The editor's text, in the formatted form; saved with the block. */
    const juce::String& getSysExText() const noexcept { return sysExText; }
    void setSysExText (const juce::String& text) { sysExText = text; }

    /** Queues the messages of a text for the next buffer of port 1 (see SysExText::toMessages);
        all of them or none (false): none when they do not fit the queue or one of them is
        longer than maxMessageBytes, which no MIDI buffer would take. */
    bool send (const juce::String& text);

    /** Calls fn (const uint8*, int) with each System Exclusive message received since the
        last call, oldest first, and forgets them. */
    template <typename Fn>
    void takeReceived (Fn&& fn) { received.take (std::forward<Fn> (fn)); }

    int getNumReceivedDropped() const noexcept { return received.getNumDropped(); }

    //==============================================================================
    /** The saved SysEx texts, name to text, names compared without regard to case. */
    const juce::StringPairArray& getSavedSysEx() const noexcept { return savedSysEx; }

    /** Refills the list from the settings. */
    void loadSavedSysEx();

    /** Stores the block's text under a name (replacing a name that matches regardless of
        case) and writes the list to the settings at once. The list is read again first,
        so what another editor saved meanwhile is kept. False for an empty name. */
    bool saveSysEx (const juce::String& name);

    /** Removes the entry matching the name regardless of case, reading the list again
        first, and writes the list at once. */
    void deleteSysEx (const juce::String& name);

private:
    void writeSavedSysEx();

    juce::String sysExText;
    juce::StringPairArray savedSysEx { true };

    ReceivedMidiStore received { receivedCapacityBytes };
    MidiHandOverQueue outgoing { 256 * 1024 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDISysEx)
};

} // namespace quarniva
