#include "blocks/generators/MidiFileLoader.h"

#include <cmath>

namespace quarniva
{

int PlayableMidiFile::Track::firstIndexAtOrAfter (double time) const noexcept
{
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

Outcome read (const void* data, size_t numBytes)
{
    auto failure = [] (const juce::String& why) { return Outcome { nullptr, juce::Result::fail (why) }; };

    if (numBytes > (size_t) maxFileBytes)
        return failure ("The file is too large for a MIDI file");

    juce::MemoryInputStream stream (data, numBytes, false);
    juce::MidiFile midiFile;

    if (! midiFile.readFrom (stream, false))
        return failure ("The file is not a standard MIDI file, or it is damaged");

    // A division of 0 ticks would make every time infinite.
    if (midiFile.getTimeFormat() == 0)
        return failure ("The MIDI file has no valid time division");

    midiFile.convertTimestampTicksToSeconds();

    auto playable = std::make_unique<PlayableMidiFile>();
    playable->tracks.resize ((size_t) midiFile.getNumTracks());

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto& source = *midiFile.getTrack (t);
        auto& track = playable->tracks[(size_t) t];

        for (const auto* holder : source)
        {
            const auto& message = holder->message;
            const auto time = message.getTimeStamp();

            if (! std::isfinite (time) || time < 0.0)
                return failure ("The MIDI file holds events at impossible times");

            track.endTime = juce::jmax (track.endTime, time);

            if (! message.isMetaEvent())
                track.events.addEvent (message);
        }

        track.events.sort();
        playable->length = juce::jmax (playable->length, track.endTime);
    }

    return { std::move (playable), juce::Result::ok() };
}

Outcome load (const juce::File& file)
{
    if (! file.existsAsFile())
        return { nullptr, juce::Result::fail ("The file \"" + file.getFullPathName() + "\" does not exist") };

    if (file.getSize() > maxFileBytes)
        return { nullptr, juce::Result::fail ("The file is too large for a MIDI file") };

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return { nullptr, juce::Result::fail ("The file \"" + file.getFullPathName() + "\" cannot be read") };

    return read (bytes.getData(), bytes.getSize());
}

} // namespace MidiFileLoader
} // namespace quarniva
