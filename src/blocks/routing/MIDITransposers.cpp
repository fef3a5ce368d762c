#include "blocks/routing/MIDITransposers.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    const juce::StringArray intervalLabels { "Minor 2nd", "Major 2nd", "Minor 3rd", "Major 3rd", "Perfect 4th",
                                             "Diminished 5th", "Perfect 5th", "Minor 6th", "Major 6th",
                                             "Minor 7th", "Major 7th", "Perfect octave" };

    const juce::StringArray intervalShortLabels { "Min2nd", "Maj2nd", "Min3rd", "Maj3rd", "4th", "Dim5th",
                                                  "5th", "Min6th", "Maj6th", "Min7th", "Maj7th", "Octave" };

    /** direction is +1 or -1. */
    void transpose (InternalPlugin& block, juce::MidiBuffer** midi,
                    const juce::MidiBuffer& input, int direction) noexcept
    {
        const auto numOuts = block.getNumMidiOuts();

        routing::forEachEvent (input, [&] (const juce::MidiMessageMetadata& meta)
        {
            if (! routing::isNoteMessage (meta))
                return;

            juce::uint8 bytes[3] = {};
            const auto numBytes = juce::jmin (meta.numBytes, 3);
            std::copy (meta.data, meta.data + numBytes, bytes);

            for (int k = 0; k < numOuts; ++k)
            {
                bytes[1] = (juce::uint8) ((meta.data[1] + direction * (k + 1)) & 0x7f);
                midi[k]->addEvent (bytes, numBytes, meta.samplePosition);
            }
        });
    }
}

MIDITransposerUp::MIDITransposerUp()
    : InternalPlugin ("MIDI Transposer Up", 1, 12, { "Input notes" }, intervalLabels, { "In" }, intervalShortLabels)
{
}

void MIDITransposerUp::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);
    transpose (*this, midi, *inBuffers.getUnchecked (0), +1);
    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

MIDITransposerDown::MIDITransposerDown()
    : InternalPlugin ("MIDI Transposer Down", 1, 12, { "Input notes" }, intervalLabels, { "In" }, intervalShortLabels)
{
}

void MIDITransposerDown::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);
    transpose (*this, midi, *inBuffers.getUnchecked (0), -1);
    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

} // namespace quarniva
