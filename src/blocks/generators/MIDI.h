#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/** Small MIDI helpers shared by the blocks. */
struct MIDI
{
    /** A message holding exactly the given bytes, with no framing added or removed (the
        bytes need not be a System Exclusive message at all), stamped with timeStamp.
        Allocates for long messages: message thread. Null or empty data gives the empty
        message (JUCE's default, F0 F7). */
    static juce::MidiMessage createSysExMessage (const juce::uint8* data, int numBytes, double timeStamp);
};

} // namespace quarniva
