#pragma once

// What the processing benchmarks share: one traffic (16 note-ons per buffer of 256 samples
// at 48 kHz) and a pass-through block that follows the blocks' standard frame (activity
// values, input taken aside, output written back), the yardstick for real blocks.
#include "blocks/framework/InternalPlugin.h"

namespace quarniva::bench
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int eventsPerBuffer = 16;

/** Adds one buffer's traffic, spread evenly over the buffer; counter walks the channels and notes. */
inline void addGeneratedEvents (juce::MidiBuffer& midi, int& counter)
{
    for (int i = 0; i < eventsPerBuffer; ++i, ++counter)
        midi.addEvent (juce::MidiMessage::noteOn (1 + counter % 16, counter % 128, (juce::uint8) 100),
                       i * blockSize / eventsPerBuffer);
}

/** Passes its input on in the standard frame. Note-transparent, as the routing blocks
    are, unless told otherwise: then the graph tracks the notes of the wire into it, as it
    does for blocks that keep notes (an arpeggiator, a delay) and for device outputs. */
template <bool noteTransparent>
class PassThroughBlockOf final : public InternalPlugin
{
public:
    PassThroughBlockOf() : InternalPlugin ("Pass", 1, 1, { "In" }, { "Out" }, { "In" }, { "Out" }) {}

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
    {
        const auto numSamples = beginProcessing (audio, midi);
        midi[0]->swapWith (*inBuffers[0]);
        endProcessing (midi, numSamples);
    }

    bool isNoteTransparent() const override { return noteTransparent; }
};

using PassThroughBlock = PassThroughBlockOf<true>;
using NoteKeepingPassThroughBlock = PassThroughBlockOf<false>;

} // namespace quarniva::bench
