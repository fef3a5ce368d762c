#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/NoteRouteMemory.h"

#include <array>

namespace quarniva
{

/**
    "MIDI Notes Filter": keeps, per MIDI channel, only the notes inside that channel's
    range; every other message is dropped.

    Parameters per channel n = 1 to 16, in the order minimum, maximum: "Ch<n>Min" and
    "Ch<n>Max", notes 0 to 127, defaulting to the whole range. A note-off (or a note-on
    of velocity 0) is passed or dropped as its note-on was, whatever the ranges became
    meanwhile; one whose note-on the block never saw is filtered by the ranges in force.

    processBlock runs on the audio thread and reads the parameters without a lock.
*/
class MIDINotesFilter : public InternalPlugin
{
public:
    explicit MIDINotesFilter (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDINotesFilterEditor;

    juce::AudioParameterInt& getMinParameter (int channelIndex) const { return *minimums[(size_t) channelIndex]; }
    juce::AudioParameterInt& getMaxParameter (int channelIndex) const { return *maximums[(size_t) channelIndex]; }

private:
    std::array<juce::AudioParameterInt*, 16> minimums {}, maximums {};
    NoteRouteMemory noteRoutes; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDINotesFilter)
};

} // namespace quarniva
