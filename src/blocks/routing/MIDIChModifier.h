#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/NoteRouteMemory.h"

#include <array>

namespace quarniva
{

/**
    "MIDI Ch Remap": moves every channel message to the channel configured for its source
    channel; system messages are dropped. A note-off (or a note-on of velocity 0) goes to
    the channel its note-on went to, and a sustain pedal release to the channel its press
    went to, whatever the map became meanwhile; Reset All Controllers goes to the
    channel mapped now and also to a held pedal's, when that differs (see NoteRouteMemory).

    One integer parameter per source channel, "Channel1" to "Channel16", holding the
    target channel 1 to 16 (by default the channel itself). processBlock runs on the
    audio thread and reads each parameter without a lock; the editor and state restores
    write them on the message thread.
*/
class MIDIChModifier : public InternalPlugin
{
public:
    explicit MIDIChModifier (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDIChModifierEditor;

    /** The target parameter of a source channel counted from 0. */
    juce::AudioParameterInt& getChannelParameter (int channelIndex) const { return *channels[(size_t) channelIndex]; }

private:
    std::array<juce::AudioParameterInt*, 16> channels {};
    NoteRouteMemory noteRoutes; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIChModifier)
};

} // namespace quarniva
