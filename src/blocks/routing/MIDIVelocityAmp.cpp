#include "blocks/routing/MIDIVelocityAmp.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIVelocityAmp::MIDIVelocityAmp (const BlockType& type)
    : InternalPlugin (type.name, type.numIns, type.numOuts,
                      type.inLabels, type.outLabels, type.inShortLabels, type.outShortLabels)
{
    auto minimum = std::make_unique<juce::AudioParameterInt> ("rangeMin", "Lowest velocity", 0, 127, 0);
    rangeMin = minimum.get();
    addHostedParameter (std::move (minimum));

    auto maximum = std::make_unique<juce::AudioParameterInt> ("rangeMax", "Highest velocity", 0, 127, 127);
    rangeMax = maximum.get();
    addHostedParameter (std::move (maximum));

    auto factor = std::make_unique<juce::AudioParameterFloat> ("velocityAmp", "Velocity multiply factor",
                                                               juce::NormalisableRange<float> (0.0f, 10.0f), 1.0f);
    velocityAmp = factor.get();
    addHostedParameter (std::move (factor));
}

int MIDIVelocityAmp::amplify (int velocity, int lo, int hi, float factor) noexcept
{
    const auto remapped = juce::jlimit (0, 127, juce::roundToInt (((float) velocity / 127.0f * (float) (hi - lo) + (float) lo)
                                                                  / 127.0f * 127.0f));
    return juce::jlimit (0, 127, juce::roundToInt ((float) remapped * factor));
}

void MIDIVelocityAmp::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto releasesNote = (meta.data[0] & 0xf0) == 0x90 && meta.numBytes >= 3 && meta.data[2] == 0;

        if (! routing::isNoteMessage (meta) || meta.numBytes < 3 || releasesNote)
        {
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
            return;
        }

        const juce::uint8 bytes[3] = { meta.data[0], meta.data[1],
                                       (juce::uint8) amplify (meta.data[2], rangeMin->get(), rangeMax->get(), velocityAmp->get()) };
        midi[0]->addEvent (bytes, 3, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

} // namespace quarniva
