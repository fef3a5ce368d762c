/*
 * Per-channel note range filter. The constructor registers a minimum and maximum parameter for
 * each of the 16 channels. processBlock passes a note only if it lies inside its channel's range,
 * and lets noteRoutes decide note-offs by their earlier note-on. Non-note messages never reach the
 * output.
 */
#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/NoteRangeRows.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDINotesFilter::MIDINotesFilter (const BlockType& type)
    : InternalPlugin (type)
{
    // n runs 1 to 16 for the parameter names; the arrays are indexed from 0, so "Ch1Min" is
    // minimums[0].
    for (int n = 1; n <= 16; ++n)
    {
        const auto number = juce::String (n);

        minimums[(size_t) n - 1] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Min", "Channel " + number + " Min", 0, 127, 0);
        maximums[(size_t) n - 1] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Max", "Channel " + number + " Max", 0, 127, 127);
    }
}

void MIDINotesFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // Events are read from the saved input copy and written to output 0, so only events added here
    // leave the block.
    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        if (! routing::isNoteMessage (meta))
            return;

        // The low nibble of the status is the channel index: 0x93 gives index 3, the "Ch4"
        // parameters.
        const auto channel = (size_t) (meta.data[0] & 0x0f);
        const auto note = (int) meta.data[1];

        // A note-off goes where its note-on went, whatever the range says now.
        const auto passes = noteRoutes.route (meta, [&]
        {
            // The lambda gives 1 to pass and 0 to drop, inclusive at both ends: with range 60 to
            // 72, notes 60 and 72 pass and 73 is dropped.
            return minimums[channel]->get() <= note && maximums[channel]->get() >= note ? 1 : 0;
        }) != 0;

        if (passes)
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDINotesFilter::MIDINotesFilterEditor : public InternalPluginEditor
{
public:
    explicit MIDINotesFilterEditor (MIDINotesFilter& block)
        : InternalPluginEditor (block),
          rows (*this, block, "From Ch ", { 100, 110, 360 })
    {
        setSize (450, 400);
    }

private:
    NoteRangeRows rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDINotesFilterEditor)
};

juce::AudioProcessorEditor* MIDINotesFilter::createEditor()
{
    return new MIDINotesFilterEditor (*this);
}

} // namespace quarniva
