#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/** How long a port stays lit after it carried a message, in milliseconds of audio time. */
constexpr double statusDurationMs = 40.0;

/**
    A processor with any number of numbered MIDI input and output ports, mixed into a
    juce::AudioProcessor. The graph wires its ports one by one (channel index 4096 + k is
    port k) and hands it one MIDI buffer per port on every audio buffer; any other
    processor has one MIDI port each way.

    Port buffers: midi holds at least max (ins, outs) buffers. On entry midi[i] holds what
    arrived at input port i during this audio buffer, and only that: every event's sample
    position is from 0 up to (not including) the audio buffer's sample count. Input port i
    and output port i share midi[i]; on return midi[j] holds what output port j emits. The
    audio buffer carries only the sample count (its channel is a scratch channel shared by
    every node).

    Threads: the port counts are read on the message thread when the graph is compiled and
    must not change while the processor is in a graph; processBlock and
    processBlockBypassed are called on the audio thread only.
*/
class MultiPortMidiProcessor
{
public:
    virtual ~MultiPortMidiProcessor() = default;

    virtual int getNumMidiIns() const = 0;
    virtual int getNumMidiOuts() const = 0;

    virtual void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) = 0;

    /** True when every note this processor emits is an input note passed on as it arrives
        (perhaps to another port, channel, note or velocity) and ends with that note's
        note-off: it holds and makes no note of its own (filters, splitters, transposers).
        The graph then need not track what reaches it: when a wire above it goes, the
        notes are released further down, where they are tracked. Message thread. */
    virtual bool isNoteTransparent() const { return false; }

    /** Called instead of processBlock while the node is bypassed. */
    virtual void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) = 0;

    /** Offers storage of room bytes per input port, one empty buffer each in spares, for
        a processor that keeps its own copies of its inputs. A processor whose own buffers
        have less room swaps them with the spares (pointer swaps only), so that what it
        hands back to the port buffers has as much room as the graph's pool reserves: a
        burst written into them then never grows a buffer. Audio thread, before
        processBlock; the spares belong to the caller and are freed on the message thread. */
    virtual void adoptInputRoom (juce::MidiBuffer* /*spares*/, int /*numSpares*/, size_t /*room*/) noexcept {}
};

} // namespace quarniva
