/*
 * Wraps the given bytes in a juce::MidiMessage as they are, falling back to the empty message for
 * null or empty input.
 */
#include "blocks/generators/MIDI.h"

namespace quarniva
{

juce::MidiMessage MIDI::createSysExMessage (const juce::uint8* data, int numBytes, double timeStamp)
{
    if (data == nullptr || numBytes <= 0)
        return juce::MidiMessage (juce::MidiMessage(), timeStamp);

    return juce::MidiMessage (data, numBytes, timeStamp);
}

} // namespace quarniva
