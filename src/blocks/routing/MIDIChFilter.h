#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/NoteRouteMemory.h"

#include <array>

namespace quarniva
{

/**
    "MIDI Ch Filter": passes the channel messages of the channels switched on and drops
    everything else, system messages included. A note-off (or a note-on of velocity 0)
    is passed or dropped as its note-on was, and a sustain pedal release as its press
    was, whatever the switches became meanwhile; Reset All Controllers passes when its
    channel is switched on or a passed press is held (see NoteRouteMemory).

    One boolean parameter per channel, "Channel1" to "Channel16", all on by default.
    processBlock runs on the audio thread and reads each parameter without a lock; the
    editor and state restores write them on the message thread.
*/
class MIDIChFilter : public InternalPlugin
{
public:
    explicit MIDIChFilter (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDIChFilterEditor;

    /** The parameter of a channel counted from 0. */
    juce::AudioParameterBool& getChannelParameter (int channelIndex) const { return *channels[(size_t) channelIndex]; }

private:
    std::array<juce::AudioParameterBool*, 16> channels {};
    NoteRouteMemory noteRoutes; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIChFilter)
};

} // namespace quarniva
