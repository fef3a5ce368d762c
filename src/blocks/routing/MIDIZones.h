#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/NoteRouteMemory.h"

#include <array>

namespace quarniva
{

/**
    "MIDI Zones": splits or layers a keyboard. Each of sixteen zones, one per output
    channel, owns a note range and a switch; a note leaves once, on the zone's channel,
    for every switched-on zone whose range holds it. Other channel messages (controllers,
    pitch bend, pressure) reach every switched-on zone; system messages are dropped.

    Parameters per zone n = 1 to 16, in the order minimum, maximum, switch: "Ch<n>Min",
    "Ch<n>Max" (notes 0 to 127) and "Ch<n>Active" (off by default, so a new block passes
    nothing). A note-off (or a note-on of velocity 0) goes to the zones its note-on went
    to, and a sustain pedal release to the zones its press went to, whatever the zones
    became meanwhile; Reset All Controllers goes to the zones switched on now and to
    those of a held pedal (see NoteRouteMemory).

    processBlock runs on the audio thread and reads the parameters without a lock.
*/
class MIDIZones : public InternalPlugin
{
public:
    explicit MIDIZones (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDIZonesEditor;

    juce::AudioParameterInt& getMinParameter (int zoneIndex) const     { return *minimums[(size_t) zoneIndex]; }
    juce::AudioParameterInt& getMaxParameter (int zoneIndex) const     { return *maximums[(size_t) zoneIndex]; }
    juce::AudioParameterBool& getActiveParameter (int zoneIndex) const { return *switches[(size_t) zoneIndex]; }

private:
    std::array<juce::AudioParameterInt*, 16> minimums {}, maximums {};
    std::array<juce::AudioParameterBool*, 16> switches {};
    NoteRouteMemory noteRoutes; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIZones)
};

} // namespace quarniva
