#pragma once

#include "engine/MidiRing.h"

#include <atomic>

namespace quarniva
{

/**
    Carries the messages the monitor passes from the audio thread to the message thread,
    each with its times, in a MidiRing of fixed size allocated at construction. When the
    ring is full a message is counted as dropped rather than waited for or allocated.

    Threads: push() on one thread (the audio thread), no lock, no allocation; pop() on one
    other thread (the message thread).
*/
class MidiMonitorEventQueue
{
public:
    /** What the monitor knows of a message besides its bytes. */
    struct Stamp
    {
        double recordingTick = 0.0;     // ticks of 960 a quarter since the recording's origin
        double quarterNotes = 0.0;      // transport position of the message
        double tempo = 120.0;           // beats a minute
        int numerator = 4, denominator = 4;
        juce::int64 buffer = 0;         // buffers processed since creation
        int sample = 0;                 // position inside that buffer
        int numBytes = 0;
    };

    explicit MidiMonitorEventQueue (int capacityBytes = 1 << 18);

    bool push (const Stamp& stamp, const juce::uint8* data) noexcept;

    /** Calls fn (const Stamp&, const uint8* data) for every message pushed so far. */
    template <typename Fn>
    void pop (Fn&& fn)
    {
        ring.forEachReady ([&fn] (const Stamp& stamp, const juce::uint8* data) { fn (stamp, data); });
    }

    int getNumDropped() const noexcept { return dropped.load(); }

private:
    MidiRing<Stamp> ring;
    std::atomic<int> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE (MidiMonitorEventQueue)
};

} // namespace quarniva
