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
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

class MIDISplitter8 : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

} // namespace quarniva
