#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Transposer Up" and "MIDI Transposer Down": notes in, twelve outputs, output k
    carrying every note moved by k + 1 semitones (minor second to octave). Anything that
    is not a note-on or note-off is dropped. Note numbers wrap round modulo 128, so a
    note-on and its note-off always land on the same (possibly wrapped) note.
    No parameters, no editor. processBlock runs on the audio thread.
*/
class MIDITransposerUp : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

class MIDITransposerDown : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }
};

} // namespace quarniva
