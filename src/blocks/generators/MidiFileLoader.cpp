/*
 * Turns a parsed StandardMidiFile into a PlayableMidiFile by converting each event's tick to
 * seconds through the file's tempo map. Each track gets a binary-search lookup so playback can
 * start at any time. read and load differ only in the source handed to StandardMidiFile; both go
 * through makePlayable.
 */
#include "blocks/generators/MidiFileLoader.h"

#include <cmath>

namespace quarniva
{

int PlayableMidiFile::Track::firstIndexAtOrAfter (double time) const noexcept
{
    // This is a lower bound over [0, numEvents) that returns numEvents when every event is
    // earlier; with times 0, 1, 1, 2 and time 1, the result is 1.
    int low = 0, high = events.getNumEvents();

    while (low < high)
    {
        const auto middle = (low + high) / 2;

        if (events.getEventPointer (middle)->message.getTimeStamp() < time)
            low = middle + 1;
        else
            high = middle;
    }

    return low;
}

namespace MidiFileLoader
{

namespace
{
    Outcome makePlayable (StandardMidiFile::ReadOutcome read)
    {
        // A failed read keeps its result and warnings, and no playable file is built.
        if (read.file == nullptr)
            return { nullptr, read.result, read.warnings };

        const auto& source = *read.file;
        const auto& tempoMap = source.getTempoMap();
        auto playable = std::make_unique<PlayableMidiFile>();
        // There is one track per file track, empty ones included, so track indices match the
        // file's.
        playable->tracks.resize (source.tracks.size());

        for (size_t t = 0; t < source.tracks.size(); ++t)
        {
            auto& track = playable->tracks[t];

            // Ticks never decrease within a track, so each event is appended at the end,
            // and events at the same time keep the file's order.
            for (const auto& event : source.tracks[t].events)
            {
                const auto seconds = tempoMap.ticksToSeconds ((double) event.tick);
                // Meta events count towards endTime before they are left out just below.
                track.endTime = juce::jmax (track.endTime, seconds);

                if (! event.message.isMetaEvent())
                    track.events.addEvent (event.message.withTimeStamp (seconds));
            }

            // Tracks ending at 3.0 s and 5.5 s, for example, give a length of 5.5 s.
            playable->length = juce::jmax (playable->length, track.endTime);
        }

        return { std::move (playable), juce::Result::ok(), read.warnings };
    }
}

Outcome read (const void* data, size_t numBytes)
{
    return makePlayable (StandardMidiFile::read (data, numBytes));
}

Outcome load (const juce::File& file)
{
    return makePlayable (StandardMidiFile::load (file));
}

} // namespace MidiFileLoader
} // namespace quarniva
