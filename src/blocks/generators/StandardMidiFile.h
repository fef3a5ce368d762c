#pragma once

#include "blocks/generators/MidiFileTempoMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quarniva
{

/**
    Standard MIDI files, read and written by the program's own code.

    Reading takes bytes from anywhere, so every count is checked against a stated limit
    before the work it would cause: a file beyond a limit is refused with one line saying
    which, never read in part. Within a track the events keep the file's own order, also
    among events at the same tick (a note-on before its note-off at the same time stays
    first). A byte of 128 or more where a channel message needs a data byte loses the
    thread of the track, so the file is refused, naming the track and the byte offset;
    a system exclusive packet holding such a byte, or an escape packet (F7), is complete
    in itself and is left out with a warning naming the same.

    Writing is valid by construction: only channel messages of their proper length with
    data bytes below 128, complete system exclusive messages and well-formed meta events
    are written; other messages (real-time, system common, damaged ones) cannot be held
    by a MIDI file and are left out and counted. A delta time too large for the file's
    variable-length numbers refuses the write.

    Threads: any; no shared state.
*/
class StandardMidiFile
{
public:
    /** Limits on what a file may hold, each far beyond real music and each low enough
        that the program stays responsive (see the figures' comments). */
    struct Limits
    {
        /** Read into memory whole. The largest real song files are a few megabytes. */
        static constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;
        /** The header allows 65535; real files have at most a few hundred. */
        static constexpr int maxTracks = 1024;
        /** Over all tracks, meta events included: about 100 MB of events in memory. */
        static constexpr int maxEvents = 1000000;
        /** Real files change tempo a few thousand times at most. */
        static constexpr int maxTempoChanges = 100000;
        /** A day: longer than any performance, short enough to render. */
        static constexpr double maxSeconds = 24.0 * 60.0 * 60.0;
        /** Over all tracks within any one second of file time: ten times what a MIDI
            cable carries. Denser bursts would make every buffer they fall in slow. */
        static constexpr int maxEventsPerSecond = 10000;
    };

    struct Event
    {
        juce::int64 tick;
        juce::MidiMessage message; // its time stamp is the tick
    };

    struct Track
    {
        std::vector<Event> events; // file order; ticks never decrease
    };

    /** The time format word of the header: ticks per quarter note when positive, or
        minus the frame rate (24, 25, 29, 30) in the high byte and ticks per frame in the
        low byte. */
    short timeFormat = 480;
    int format = 1;
    std::vector<Track> tracks;

    /** Ticks to seconds and back, through the file's tempo events. */
    const MidiFileTempoMap& getTempoMap() const noexcept { return *tempoMap; }
    /** Time of the latest event in seconds, meta events included. */
    double getLengthInSeconds() const noexcept { return lengthInSeconds; }

    struct ReadOutcome
    {
        std::unique_ptr<StandardMidiFile> file; // null on failure
        juce::Result result = juce::Result::ok();
        juce::StringArray warnings;            // events left out, one line each
    };

    static ReadOutcome read (const void* data, size_t numBytes);
    /** Reads a regular file (see SafeFile); devices, pipes and folders are refused. */
    static ReadOutcome load (const juce::File& file);

    //==============================================================================
    /** True when the time format word is one a file may carry. */
    static bool isValidTimeFormat (short timeFormat) noexcept;

    /** True when the message can be written to a file as it is. */
    static bool isWritable (const juce::MidiMessage& message) noexcept;

    /** Writes a file of format 1: each sequence one track, its time stamps in ticks (rounded, negative ones at 0,
        stable-sorted), an end-of-track event added. Messages that are not writable, and
        end-of-track events of the sequences, are left out and counted in numLeftOut. */
    static juce::Result write (juce::OutputStream& out, short timeFormat,
                               const std::vector<const juce::MidiMessageSequence*>& tracksToWrite,
                               int* numLeftOut = nullptr);

    /** Writes beside the target and renames over it once complete: a failed write leaves
        the old file as it was. A folder is never replaced. */
    static juce::Result writeToFile (const juce::File& target, short timeFormat,
                                     const std::vector<const juce::MidiMessageSequence*>& tracksToWrite,
                                     int* numLeftOut = nullptr);

private:
    std::unique_ptr<MidiFileTempoMap> tempoMap;
    double lengthInSeconds = 0.0;
};

} // namespace quarniva
