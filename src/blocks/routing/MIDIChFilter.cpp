#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIChFilter::MIDIChFilter (const BlockType& type)
    : InternalPlugin (type.name, type.numIns, type.numOuts,
                      type.inLabels, type.outLabels, type.inShortLabels, type.outShortLabels)
{
    for (int k = 1; k <= 16; ++k)
    {
        auto parameter = std::make_unique<juce::AudioParameterBool> ("Channel" + juce::String (k),
                                                                     "Channel " + juce::String (k), true);
        channels[(size_t) k - 1] = parameter.get();
        addHostedParameter (std::move (parameter));
    }
}

void MIDIChFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        if (status < 0xf0 && channels[status & 0x0f]->get())
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

} // namespace quarniva
