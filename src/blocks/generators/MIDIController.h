#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"
#include "blocks/generators/ControllerLayout.h"
#include "blocks/generators/ReceivedMidiStore.h"

namespace quarniva
{

/**
    "MIDI Controller": a control surface the user builds from faders, knobs and buttons,
    each sending a MIDI message from output port 1. Output port 2 passes the input on
    unchanged. The layout (the controls and the editor size) is the block's state; named
    layouts are kept in the application settings and shared by every Controller block.
    A layout holds at most LayoutModel::maxItems controls: a restored state with more is
    refused whole, with a message naming the block (getStateProblem).

    Incoming messages wait for the editor, which moves the controls that send the same
    kind of message on the same channel and number (without sending anything). They are
    kept in a store of inputCapacityBytes that forgets the oldest when full, so a block
    with no editor open never grows.

    Threads:
    - processBlock: audio thread; allocates nothing.
    - sendMessage, takeInput, the layouts, state, editor: message thread.
*/
class MIDIController : public InternalPlugin
{
public:
    explicit MIDIController (const BlockType& type);

    static constexpr int inputCapacityBytes = 16 * 1024;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The state is one "CUSTOMPLUGINSETTINGSMIDIController" element holding the layout. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    class MIDIControllerEditor;

    LayoutsModel& getLayouts() noexcept { return layouts; }

    /** Queues a message for the start of the next buffer of port 1; false when the queue is full. */
    bool sendMessage (const juce::MidiMessage& message) { return outgoing.add (message); }

    /** Calls fn (const uint8*, int) with each message received since the last call, oldest
        first, and forgets them. */
    template <typename Fn>
    void takeInput (Fn&& fn) { input.take (std::forward<Fn> (fn)); }

    int getNumInputDropped() const noexcept { return input.getNumDropped(); }

    juce::String getStateTag() const;

private:
    LayoutsModel layouts;
    ReceivedMidiStore input { inputCapacityBytes };
    MidiHandOverQueue outgoing { 8192 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIController)
};

} // namespace quarniva
