#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Velocity Amplifier": rescales note velocities linearly into a range
    ("rangeMin" for velocity 0 up to "rangeMax" for 127; a maximum below the minimum
    inverts the scale), then multiplies them by "velocityAmp" (0 to 10) and clamps the
    result to 0..127. Other messages pass unchanged.

    A note-on with velocity 0 is a note-off and keeps velocity 0: scaled into a range
    above 0 it would turn into a note-on and leave the note sounding for ever.

    processBlock runs on the audio thread and reads the parameters without a lock.
*/
class MIDIVelocityAmp : public InternalPlugin
{
public:
    explicit MIDIVelocityAmp (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDIVelocityAmpEditor;

    /** The velocity a note message leaves with. */
    static int amplify (int velocity, int rangeMin, int rangeMax, float factor) noexcept;

    juce::AudioParameterInt& getRangeMin() const       { return *rangeMin; }
    juce::AudioParameterInt& getRangeMax() const       { return *rangeMax; }
    juce::AudioParameterFloat& getVelocityAmp() const  { return *velocityAmp; }

private:
    juce::AudioParameterInt* rangeMin = nullptr;
    juce::AudioParameterInt* rangeMax = nullptr;
    juce::AudioParameterFloat* velocityAmp = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIVelocityAmp)
};

} // namespace quarniva
