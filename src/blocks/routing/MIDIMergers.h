#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Merger 4" and "MIDI Merger 8": join several MIDI streams into one.

    Every input is merged into input port 0's buffer, which is also the single output
    port's buffer, so the events of input 1 stay where they are and the others are
    inserted by sample position. Events at the same position come out in input order.
    No parameters, no editor. processBlock runs on the audio thread.
*/
class MIDIMerger4 : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

class MIDIMerger8 : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

} // namespace quarniva
