#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDINotesFilter::MIDINotesFilter (const BlockType& type)
    : InternalPlugin (type.name, type.numIns, type.numOuts,
                      type.inLabels, type.outLabels, type.inShortLabels, type.outShortLabels)
{
    for (int n = 1; n <= 16; ++n)
    {
        const auto number = juce::String (n);

        auto minimum = std::make_unique<juce::AudioParameterInt> ("Ch" + number + "Min", "Channel " + number + " Min", 0, 127, 0);
        minimums[(size_t) n - 1] = minimum.get();
        addHostedParameter (std::move (minimum));

        auto maximum = std::make_unique<juce::AudioParameterInt> ("Ch" + number + "Max", "Channel " + number + " Max", 0, 127, 127);
        maximums[(size_t) n - 1] = maximum.get();
        addHostedParameter (std::move (maximum));
    }
}

void MIDINotesFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        if (! routing::isNoteMessage (meta))
            return;

        const auto channel = (size_t) (meta.data[0] & 0x0f);
        const auto note = (int) meta.data[1];

        if (minimums[channel]->get() <= note && maximums[channel]->get() >= note)
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

juce::String getNoteRangeName (int noteNumber)
{
    // Middle C (note 60) is in octave 3.
    return juce::MidiMessage::getMidiNoteName (noteNumber, true, true, 3);
}

juce::String getNoteRangeText (int lowNote, int highNote)
{
    return getNoteRangeName (lowNote) + ":" + getNoteRangeName (highNote);
}

} // namespace quarniva
