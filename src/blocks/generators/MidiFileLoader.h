#pragma once

#include "blocks/generators/StandardMidiFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quarniva
{

/**
    A standard MIDI file made ready for playback: each track's MIDI events with their
    times in seconds (tempo changes applied), in time order.

    Meta events (tempo, texts, end of track) shape the file but are not MIDI: they are
    left out of the tracks. Their times still count towards a track's length, so a track
    that ends in silence keeps its length.

    Threads: built on the message thread, then read-only; playback reads it on the audio
    thread without allocating.
*/
struct PlayableMidiFile
{
    struct Track
    {
        juce::MidiMessageSequence events;
        /** Time of the track's last event, meta events included; 0 for an empty track. */
        double endTime = 0.0;

        /** Index of the first event at or after time (binary search; no allocation). */
        int firstIndexAtOrAfter (double time) const noexcept;
    };

    std::vector<Track> tracks;
    /** The latest end time over all tracks. */
    double length = 0.0;
};

/**
    Reads standard MIDI files for the player (through StandardMidiFile, with its limits).
    A file that cannot be opened, is not a regular file, is not a well-formed MIDI file or
    exceeds a limit gives a failure saying why, never a partial file.

    Threads: any; no shared state.
*/
namespace MidiFileLoader
{
    /** Files larger than this are refused rather than read into memory. */
    inline constexpr juce::int64 maxFileBytes = StandardMidiFile::Limits::maxFileBytes;

    /** The file patterns the file chooser offers (Linux matches case). */
    inline const char* const filePatterns = "*.mid;*.MID;*.midi;*.smf";

    struct Outcome
    {
        std::unique_ptr<PlayableMidiFile> file;
        juce::Result result = juce::Result::ok();
        juce::StringArray warnings; // events of the file left out
    };

    Outcome load (const juce::File& file);
    Outcome read (const void* data, size_t numBytes);
}

} // namespace quarniva
