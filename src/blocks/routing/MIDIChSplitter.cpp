/*
 * Copies each channel message of input 0 to the output buffer indexed by its channel nibble, so
 * status 0x93 lands at output 3; system messages are dropped.
 */
#include "blocks/routing/MIDIChSplitter.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

void MIDIChSplitter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        if (status < 0xf0)
            midi[status & 0x0f]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    endProcessing (midi, numSamples);
}

} // namespace quarniva
