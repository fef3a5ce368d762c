/*
 * Two merger blocks that share one routine. It moves every MIDI input's events into port 0's
 * buffer, which is also the output.
 */
#include "blocks/routing/MIDIMergers.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    void mergeIntoFirstPort (InternalPlugin& block, int numSamples, juce::MidiBuffer** midi) noexcept
    {
        const auto numIns = block.getNumMidiIns();
        block.processStatuses (midi, numIns, numSamples, true);

        // The loop starts at 1 because port 0 is the destination. addEvent places each event by
        // sample position, after any events already at that position, so equal positions keep
        // input order.
        for (int k = 1; k < numIns; ++k)
        {
            routing::forEachInRange (*midi[k], numSamples, [&] (const juce::MidiMessageMetadata& meta)
            {
                midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
            });

            // Moved events are cleared from input k, so they leave the block only through port 0.
            routing::clearInRange (*midi[k], numSamples);
        }

        // processStatuses brackets the merge: it is called over the inputs with true before, and
        // over the outputs with false after.
        block.processStatuses (midi, block.getNumMidiOuts(), numSamples, false);
    }
}

void MIDIMerger4::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    mergeIntoFirstPort (*this, audio.getNumSamples(), midi);
}

void MIDIMerger8::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    mergeIntoFirstPort (*this, audio.getNumSamples(), midi);
}

} // namespace quarniva
