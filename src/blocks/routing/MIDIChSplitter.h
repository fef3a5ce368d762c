#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Ch Splitter": sorts a stream by MIDI channel onto sixteen outputs; output k
    carries channel k + 1. System messages (status 0xF0 and above) have no channel and
    leave at no output. No parameters, no editor. processBlock runs on the audio thread.
*/
class MIDIChSplitter : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

} // namespace quarniva
