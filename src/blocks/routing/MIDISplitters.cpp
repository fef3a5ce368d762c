/*
 * Two splitter blocks that share one routine. It copies input 0's events, unchanged, onto every
 * other output between two processStatuses calls.
 */
#include "blocks/routing/MIDISplitters.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    void copyToEveryOutput (InternalPlugin& block, int numSamples, juce::MidiBuffer** midi) noexcept
    {
        // Only the single input port is passed here; the second call covers all outputs.
        block.processStatuses (midi, 1, numSamples, true);

        // Output 0 is the input's own buffer, so only outputs 1 onward receive copies.
        const auto numOuts = block.getNumMidiOuts();

        // The render sequence hands the outputs beyond the input's port over empty.
        for (int k = 1; k < numOuts; ++k)
            midi[k]->addEvents (*midi[0], 0, numSamples, 0);

        block.processStatuses (midi, numOuts, numSamples, false);
    }
}

void MIDISplitter4::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    copyToEveryOutput (*this, audio.getNumSamples(), midi);
}

void MIDISplitter8::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    copyToEveryOutput (*this, audio.getNumSamples(), midi);
}

} // namespace quarniva
