#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quarniva
{

/**
    The time base of a standard MIDI file: converts its ticks to seconds and back, both
    ways through the same table, so that a tick turned into seconds and back comes home.

    Files counting in beats (ticks per quarter note) follow their tempo events, gathered
    from every track (at the same tick, the one read last wins); before the first one the
    tempo is 120 beats per minute. Files counting in SMPTE frames have a fixed rate
    (frames per second × ticks per frame; the "29" format means 29.97 frames per second)
    and ignore tempo events.

    Threads: any; the map does not change after construction.
*/
class MidiFileTempoMap
{
public:
    /** The map of a file as read by juce::MidiFile (time stamps in ticks). */
    explicit MidiFileTempoMap (const juce::MidiFile& file);

    /** The map of a time format word and the file's tempo, time and key signature events
        (time stamps in ticks, in tick order; other events are ignored). Building it takes
        time linear in the number of events. */
    MidiFileTempoMap (short timeFormat, const juce::MidiMessageSequence& conductorEvents);

    double ticksToSeconds (double ticks) const noexcept;
    double secondsToTicks (double seconds) const noexcept;

    /** The tempo and time and key signature events of the file, in tick order, for a
        file written back with the same time base. */
    juce::MidiMessageSequence getConductorEvents() const { return conductorEvents; }

    /** The time format word of the file (juce::MidiFile::getTimeFormat). */
    short getTimeFormat() const noexcept { return timeFormat; }

private:
    void buildSegments();

    struct Segment
    {
        double startTick, startSeconds, secondsPerTick;
    };

    std::vector<Segment> segments; // sorted by startTick, never empty
    juce::MidiMessageSequence conductorEvents;
    short timeFormat;
};

} // namespace quarniva
