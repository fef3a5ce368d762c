#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/**
    Something that looks at, and may edit, the stream of a MIDI device node on the audio
    thread: an input node's messages just after they left the device queue, an output
    node's just before they go to the device. The MIDI learn engine is one.

    Threads: both calls come from the audio thread and must neither allocate nor wait.
*/
class MidiStreamTap
{
public:
    virtual ~MidiStreamTap() = default;

    /** The messages an input node hands to the graph in this buffer; the tap may remove some. */
    virtual void inputArrived (juce::uint32 tapToken, juce::MidiBuffer& midi, int numSamples) noexcept = 0;

    /** The messages an output node is about to send; the tap may add some. */
    virtual void outputLeaving (juce::uint32 tapToken, juce::MidiBuffer& midi, int numSamples) noexcept = 0;
};

} // namespace quarniva
