#include "blocks/routing/MIDITypeFilter.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

namespace
{
    bool isInside (int value, const juce::AudioParameterInt& lower, const juce::AudioParameterInt& upper) noexcept
    {
        return value >= lower.get() && value <= upper.get();
    }
}

MIDITypeFilter::MIDITypeFilter (const BlockType& type)
    : InternalPlugin (type.name, type.numIns, type.numOuts,
                      type.inLabels, type.outLabels, type.inShortLabels, type.outShortLabels)
{
    auto addIntParameter = [this] (const juce::String& identifier, const juce::String& parameterName,
                                   int minValue, int maxValue, int defaultValue)
    {
        auto parameter = std::make_unique<juce::AudioParameterInt> (identifier, parameterName, minValue, maxValue, defaultValue);
        auto* raw = parameter.get();
        addHostedParameter (std::move (parameter));
        return raw;
    };

    channelRangeMin = addIntParameter ("channelRangeMin", "Lower channel", 1, 16, 1);
    channelRangeMax = addIntParameter ("channelRangeMax", "Upper channel", 1, 16, 16);
    data1RangeMin   = addIntParameter ("data1RangeMin", "Lower data1", 0, 127, 0);
    data1RangeMax   = addIntParameter ("data1RangeMax", "Upper data1", 0, 127, 127);
    data2RangeMin   = addIntParameter ("data2RangeMin", "Lower data2", 0, 127, 0);
    data2RangeMax   = addIntParameter ("data2RangeMax", "Upper data2", 0, 127, 127);
}

int MIDITypeFilter::getTypeIndex (const juce::uint8* data, int numBytes) noexcept
{
    const auto status = data[0];
    const auto kind = status & 0xf0;
    const auto d2 = numBytes > 2 ? data[2] : 0;

    if (kind == 0x90 && d2 != 0)  return 0;
    if (kind == 0x80 || kind == 0x90) return 1;
    if (kind == 0xd0)             return 2;
    if (kind == 0xa0)             return 3;
    if (kind == 0xb0)             return 4;
    if (kind == 0xc0)             return 5;
    if (kind == 0xe0)             return 6;
    if (status == 0xf0)           return 7;
    return thruOutput;
}

bool MIDITypeFilter::passes (const juce::uint8* data, int numBytes) const noexcept
{
    const auto status = data[0];

    if (status < 0xf0 && ! isInside ((status & 0x0f) + 1, *channelRangeMin, *channelRangeMax))
        return false;

    // Every byte after the status of a channel or system common message is a data byte
    // (below 0x80); in a system exclusive message the closing 0xF7 may come first.
    if (numBytes >= 2 && data[1] < 0x80 && ! isInside (data[1], *data1RangeMin, *data1RangeMax))
        return false;

    if (numBytes >= 3 && data[2] < 0x80 && ! isInside (data[2], *data2RangeMin, *data2RangeMax))
        return false;

    return true;
}

void MIDITypeFilter::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        if (! passes (meta.data, meta.numBytes))
            return;

        const auto type = getTypeIndex (meta.data, meta.numBytes);

        if (type < thruOutput)
            midi[type]->addEvent (meta.data, meta.numBytes, meta.samplePosition);

        midi[thruOutput]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
    });

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

} // namespace quarniva
