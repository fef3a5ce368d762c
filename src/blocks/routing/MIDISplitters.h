#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Splitter 4" and "MIDI Splitter 8": copy one MIDI stream to every output.

    Output 0 shares the input's buffer and is left untouched; every other output gets a
    copy of the input's events at the same sample positions. No parameters, no editor.
    processBlock runs on the audio thread.
*/
class MIDISplitter4 : public InternalPlugin
{
public:
    explicit MIDISplitter4 (const BlockType& type);

    int getNumMidiIns() const override  { return 1; }
    int getNumMidiOuts() const override { return 4; }
    bool acceptsMidi() const override   { return getNumMidiIns() > 0; }
    bool producesMidi() const override  { return getNumMidiOuts() > 0; }

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
};

class MIDISplitter8 : public InternalPlugin
{
public:
    explicit MIDISplitter8 (const BlockType& type);

    int getNumMidiIns() const override  { return 1; }
    int getNumMidiOuts() const override { return 8; }
    bool acceptsMidi() const override   { return getNumMidiIns() > 0; }
    bool producesMidi() const override  { return getNumMidiOuts() > 0; }

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
};

} // namespace quarniva
