// Feeds arbitrary bytes to the MIDI file reader. A file it reads must hold only events the
// writer writes, and write and read again to the same events at the same ticks; a refusal
// must say why. It must never crash, hang, read out of bounds or ask for unbounded memory.
#include "blocks/generators/MidiFileLoader.h"
#include "blocks/generators/StandardMidiFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
    bool sameEvents (const quarniva::StandardMidiFile& a, const quarniva::StandardMidiFile& b)
    {
        if (a.tracks.size() != b.tracks.size())
            return false;

        for (size_t t = 0; t < a.tracks.size(); ++t)
        {
            const auto& x = a.tracks[t].events;
            const auto& y = b.tracks[t].events;

            if (x.size() != y.size())
                return false;

            for (size_t i = 0; i < x.size(); ++i)
                if (x[i].tick != y[i].tick || x[i].message.getRawDataSize() != y[i].message.getRawDataSize()
                     || std::memcmp (x[i].message.getRawData(), y[i].message.getRawData(), (size_t) x[i].message.getRawDataSize()) != 0)
                    return false;
        }

        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using quarniva::StandardMidiFile;

    const auto outcome = StandardMidiFile::read (data, size);

    if (outcome.file == nullptr)
    {
        if (outcome.result.wasOk() || outcome.result.getErrorMessage().isEmpty())
            __builtin_trap();

        return 0;
    }

    std::vector<juce::MidiMessageSequence> sequences (outcome.file->tracks.size());
    std::vector<const juce::MidiMessageSequence*> tracks;

    for (size_t t = 0; t < sequences.size(); ++t)
    {
        for (const auto& event : outcome.file->tracks[t].events)
        {
            if (! StandardMidiFile::isWritable (event.message))
                __builtin_trap();

            sequences[t].addEvent (event.message.withTimeStamp ((double) event.tick));
        }

        tracks.push_back (&sequences[t]);
    }

    juce::MemoryOutputStream out;
    int leftOut = -1;

    if (StandardMidiFile::write (out, outcome.file->timeFormat, tracks, &leftOut).failed() || leftOut != 0)
        __builtin_trap();

    const auto again = StandardMidiFile::read (out.getData(), out.getDataSize());

    if (again.file == nullptr || ! sameEvents (*outcome.file, *again.file))
        __builtin_trap();

    // The player's view of the same bytes: a file exactly when the reader gives one.
    if ((quarniva::MidiFileLoader::read (data, size).file != nullptr) != (outcome.file != nullptr))
        __builtin_trap();

    return 0;
}
