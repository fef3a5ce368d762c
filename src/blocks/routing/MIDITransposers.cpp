/*
 * Up and down transposer blocks share one routine. It copies each note message onto every output
 * and shifts output k's note by k + 1 semitones in the given direction.
 */
#include "blocks/routing/MIDITransposers.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    /** direction is +1 or -1. */
    void transpose (InternalPlugin& block, juce::MidiBuffer** midi,
                    const juce::MidiBuffer& input, int direction) noexcept
    {
        const auto numOuts = block.getNumMidiOuts();

        routing::forEachEvent (input, [&] (const juce::MidiMessageMetadata& meta)
        {
            if (! routing::isNoteMessage (meta))
                return;

            // A local copy is used because only byte 1 changes per output; at most 3 bytes are
            // copied, the length of a note message.
            juce::uint8 bytes[3] = {};
            const auto numBytes = juce::jmin (meta.numBytes, 3);
            std::copy (meta.data, meta.data + numBytes, bytes);

            for (int k = 0; k < numOuts; ++k)
            {
                // The note wraps through & 0x7f. Example, up: note 60 gives 61 on output 0 and 72
                // on output 11. Down: note 5 on output 11 gives 5 - 12 = -7, which wraps to 121.
                bytes[1] = (juce::uint8) ((meta.data[1] + direction * (k + 1)) & 0x7f);
                midi[k]->addEvent (bytes, numBytes, meta.samplePosition);
            }
        });
    }
}

void MIDITransposerUp::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);
    transpose (*this, midi, *inBuffers.getUnchecked (0), +1);
    endProcessing (midi, numSamples);
}

void MIDITransposerDown::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);
    transpose (*this, midi, *inBuffers.getUnchecked (0), -1);
    endProcessing (midi, numSamples);
}

} // namespace quarniva
