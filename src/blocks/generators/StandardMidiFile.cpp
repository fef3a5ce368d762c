/*
 * Reads a standard MIDI file from memory into tracks of tick-stamped events, and writes sequences
 * as a format 1 file. Reading rejects damaged data with a message that names the track and byte
 * offset. It also refuses a file that exceeds any limit in Limits (bytes, tracks, events, tempo
 * changes, length in seconds, events per second), and it leaves out, with a warning, the system
 * exclusive forms it cannot use. After the tracks, read builds the tempo map from the conductor
 * events of all tracks. The writer builds the whole file in memory, and writeToFile moves it over
 * the target only after it is complete on disk.
 */
#include "blocks/generators/StandardMidiFile.h"

#include "blocks/framework/SafeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarniva
{

namespace
{
    // This is the largest delta time that four variable-length bytes can hold, 28 bits; write
    // refuses gaps beyond it.
    constexpr juce::uint32 maxVariableLength = 0x0fffffff; // four bytes of seven bits
    // Every warning is counted, but only the first ten are kept as text; read adds one summary
    // line for the rest.
    constexpr int maxWarnings = 10;

    // For example, the bytes 00 00 00 06 read as 6.
    juce::uint32 readBigEndian (const juce::uint8* p, int numBytes) noexcept
    {
        juce::uint32 value = 0;

        for (int i = 0; i < numBytes; ++i)
            value = (value << 8) | p[i];

        return value;
    }

    /** The bytes of one chunk being read, with the offset of its start in the file so
        that messages can say where a fault is. */
    class Cursor
    {
    public:
        // The cursor reads at most the chunk's length, and its positions are relative to the
        // chunk. The file offset is added only for messages.
        Cursor (const juce::uint8* dataToRead, size_t size, size_t offsetInFile)
            : data (dataToRead), end (size), fileOffset (offsetInFile)
        {
        }

        bool atEnd() const noexcept       { return position >= end; }
        size_t remaining() const noexcept { return end - position; }
        size_t offset() const noexcept    { return fileOffset + position; }
        const juce::uint8* here() const noexcept { return data + position; }

        bool readByte (juce::uint8& byte) noexcept
        {
            if (atEnd())
                return false;

            byte = data[position++];
            return true;
        }

        /** At most four bytes; false when the number runs past the chunk or is longer. */
        bool readVariableLength (juce::uint32& value) noexcept
        {
            value = 0;

            for (int i = 0; i < 4; ++i)
            {
                juce::uint8 byte;

                if (! readByte (byte))
                    return false;

                value = (value << 7) | (byte & 0x7fu);

                if ((byte & 0x80) == 0)
                    return true;
            }

            return false;
        }

        // Every caller checks the length against remaining() first, so the position never moves
        // past the end.
        void skip (size_t numBytes) noexcept { position += numBytes; }

    private:
        const juce::uint8* data;
        size_t end, position = 0, fileOffset;
    };

    // C0 and D0 messages take two bytes; the other channel messages take three.
    int channelMessageLength (juce::uint8 status) noexcept
    {
        const auto kind = status & 0xf0;
        return (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    }

    /** Reads one track chunk into track. A failure's text names the track and offset. */
    juce::Result readTrack (Cursor& in, int trackNumber, StandardMidiFile::Track& track,
                            int& numEventsInFile, juce::StringArray& warnings, int& numWarnings)
    {
        const auto where = [trackNumber] (size_t offset)
        {
            return "track " + juce::String (trackNumber) + ", byte offset " + juce::String ((juce::int64) offset);
        };

        // The counter is shared by all tracks, so the limit of ten applies to the whole file.
        const auto warn = [&] (const juce::String& text)
        {
            if (++numWarnings <= maxWarnings)
                warnings.add (text);
        };

        // The tick is the running sum of delta times, kept in 64 bits. The running status is 0
        // until the first channel status, and meta or system exclusive events leave it unchanged.
        juce::int64 tick = 0;
        juce::uint8 runningStatus = 0;

        while (! in.atEnd())
        {
            juce::uint32 delta;

            if (! in.readVariableLength (delta))
                return juce::Result::fail ("damaged at " + where (in.offset()) + ": a broken delta time");

            tick += delta;
            const auto eventOffset = in.offset();
            juce::uint8 status;

            if (! in.readByte (status))
                return juce::Result::fail ("damaged at " + where (eventOffset) + ": an event is cut off");

            // The event count is shared by all tracks, so the limit applies to the whole file, not
            // to each track.
            if (++numEventsInFile > StandardMidiFile::Limits::maxEvents)
                return juce::Result::fail ("more than " + juce::String (StandardMidiFile::Limits::maxEvents)
                                           + " events, the most a MIDI file may hold here");

            if (status == 0xff)
            {
                juce::uint8 type;
                juce::uint32 length;

                // The length must fit in what is left of this chunk, so the skip below stays
                // inside the data.
                if (! in.readByte (type) || ! in.readVariableLength (length) || length > in.remaining())
                    return juce::Result::fail ("damaged at " + where (eventOffset) + ": a meta event runs past its track");

                // Meta types are seven-bit values, so a type of 80 or more is treated as damage.
                if (type >= 0x80)
                    return juce::Result::fail ("damaged at " + where (eventOffset) + ": a meta event of type "
                                               + juce::String (type));

                in.skip (length);

                // Events after an end-of-track event are ignored, and the end event itself is not
                // stored, because the writer adds its own.
                if (type == 0x2f)
                    return juce::Result::ok(); // end of track: whatever follows is not read

                // The event as it stands in the file: FF, type, length, data.
                const auto* eventStart = in.here() - (in.offset() - eventOffset);
                track.events.push_back ({ tick, juce::MidiMessage (eventStart, (int) (in.offset() - eventOffset), (double) tick) });
                continue;
            }

            if (status == 0xf0 || status == 0xf7)
            {
                juce::uint32 length;

                // The length counts everything after it, including the closing F7.
                if (! in.readVariableLength (length) || length > in.remaining())
                    return juce::Result::fail ("damaged at " + where (eventOffset)
                                               + ": a system exclusive message runs past its track");

                const auto* body = in.here();
                in.skip (length);

                if (status == 0xf7)
                {
                    warn ("The MIDI file's escaped message at " + where (eventOffset) + " is left out");
                    continue;
                }

                // One complete message: data bytes, then F7. Packets split over several
                // events, or holding bytes of 128 or more, are left out.
                bool complete = length >= 1 && body[length - 1] == 0xf7;

                for (juce::uint32 i = 0; complete && i + 1 < length; ++i)
                    complete = body[i] < 0x80;

                if (! complete)
                {
                    warn ("The MIDI file's damaged or split system exclusive message at " + where (eventOffset) + " is left out");
                    continue;
                }

                // The file stores a length instead of the F0 byte, so the message is rebuilt as F0
                // followed by the body with its F7.
                juce::MemoryBlock bytes;
                bytes.append ("\xf0", 1);
                bytes.append (body, length);
                track.events.push_back ({ tick, juce::MidiMessage (bytes.getData(), (int) bytes.getSize(), (double) tick) });
                continue;
            }

            juce::uint8 message[3] { status, 0, 0 };
            int numDataRead = 0;

            // Running status: a data byte where a status should be reuses the last channel status.
            // For example, after 90 3C 64, the bytes 3E 64 read as 90 3E 64.
            if (status < 0x80)
            {
                if (runningStatus == 0)
                    return juce::Result::fail ("damaged at " + where (eventOffset) + ": a data byte of "
                                               + juce::String (status) + " without a status");

                message[0] = runningStatus;
                message[1] = status;
                numDataRead = 1;
            }
            else if (status >= 0xf0)
            {
                // F0, F7 and FF were handled above, so any other system status byte here cannot be
                // stored in a file.
                return juce::Result::fail ("damaged at " + where (eventOffset) + ": a status byte of "
                                           + juce::String (status) + ", which a MIDI file may not hold");
            }
            else
            {
                runningStatus = status;
            }

            const auto length = channelMessageLength (message[0]);

            // Data bytes already taken through running status are not read again; each new data
            // byte must stay below 80.
            for (int i = 1 + numDataRead; i < length; ++i)
            {
                const auto dataOffset = in.offset();

                if (! in.readByte (message[i]))
                    return juce::Result::fail ("damaged at " + where (eventOffset) + ": an event is cut off");

                if (message[i] >= 0x80)
                    return juce::Result::fail ("damaged at " + where (dataOffset) + ": a data byte of "
                                               + juce::String (message[i]) + " inside a message");
            }

            track.events.push_back ({ tick, juce::MidiMessage (message, length, (double) tick) });
        }

        return juce::Result::ok();
    }

    /** The event seconds of all tracks; refuses bursts denser than the limit. */
    juce::Result checkDensity (const StandardMidiFile& file)
    {
        // Meta events are not counted. Each of the other events is converted to seconds through
        // the tempo map, so checkDensity must run after the map is built.
        std::vector<double> seconds;

        for (const auto& track : file.tracks)
            for (const auto& event : track.events)
                if (! event.message.isMetaEvent())
                    seconds.push_back (file.getTempoMap().ticksToSeconds ((double) event.tick));

        std::sort (seconds.begin(), seconds.end());
        constexpr auto limit = (size_t) StandardMidiFile::Limits::maxEventsPerSecond;

        // After sorting, if event i and the event limit places before it lie less than a second
        // apart, then more than the limit fall within one second. For example, with a limit of 3,
        // times 0, 0.2, 0.4, 0.9 fail at i = 3.
        for (size_t i = limit; i < seconds.size(); ++i)
            if (seconds[i] - seconds[i - limit] < 1.0)
                return juce::Result::fail ("more than " + juce::String ((int) limit)
                                           + " events within one second, the most a MIDI file may hold here");

        return juce::Result::ok();
    }

    //==============================================================================
    void writeVariableLength (juce::MemoryOutputStream& out, juce::uint32 value)
    {
        juce::uint8 bytes[4];
        int n = 0;

        do
        {
            bytes[n++] = (juce::uint8) (value & 0x7f);
            value >>= 7;
        }
        while (value > 0 && n < 4);

        while (--n >= 0)
            out.writeByte ((char) (bytes[n] | (n > 0 ? 0x80 : 0)));
    }

    /** The length a meta event's bytes claim, when it matches what follows; else -1. */
    int metaDataStart (const juce::uint8* data, int size) noexcept
    {
        // The function returns the index of the first data byte only when the declared length
        // exactly matches the bytes that follow. For example, FF 03 02 41 42 declares a length of
        // 2 at index 2, and 2 + 1 + 2 = 5 is the size, so it returns 3.
        if (size < 3 || data[0] != 0xff || data[1] >= 0x80)
            return -1;

        juce::uint32 length = 0;
        int i = 2;

        for (; i < size && i < 6; ++i)
        {
            length = (length << 7) | (data[i] & 0x7fu);

            if ((data[i] & 0x80) == 0)
                return (juce::int64) i + 1 + length == (juce::int64) size ? i + 1 : -1;
        }

        return -1;
    }
}

//==============================================================================
StandardMidiFile::ReadOutcome StandardMidiFile::read (const void* data, size_t numBytes)
{
    const auto failure = [] (const juce::String& why) { return ReadOutcome { nullptr, juce::Result::fail (why), {} }; };
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if ((juce::int64) numBytes > Limits::maxFileBytes)
        return failure ("larger than " + juce::File::descriptionOfSizeInBytes (Limits::maxFileBytes)
                        + ", the most a MIDI file may have here");

    // Fourteen bytes are the smallest header: "MThd", a four-byte length and six bytes of format,
    // track count and division.
    if (numBytes < 14 || std::memcmp (bytes, "MThd", 4) != 0)
        return failure ("not a standard MIDI file");

    const auto headerLength = readBigEndian (bytes + 4, 4);

    // The header must be at least six bytes and fit after its own eight-byte chunk header. Any
    // longer header is stepped over when the first chunk's position is set below.
    if (headerLength < 6 || headerLength > numBytes - 8)
        return failure ("damaged: its header has a length of " + juce::String ((juce::int64) headerLength));

    auto file = std::make_unique<StandardMidiFile>();
    file->format = (int) readBigEndian (bytes + 8, 2);
    const auto numTracks = (int) readBigEndian (bytes + 10, 2);
    // The division is read as a signed 16-bit number, because a negative value marks the
    // frame-based form checked by isValidTimeFormat.
    file->timeFormat = (short) (juce::int16) readBigEndian (bytes + 12, 2);

    if (file->format > 2)
        return failure ("a MIDI file of format " + juce::String (file->format) + ", which does not exist");

    if (numTracks == 0)
        return failure ("a MIDI file without tracks");

    if (numTracks > Limits::maxTracks)
        return failure (juce::String (numTracks) + " tracks, more than the "
                        + juce::String (Limits::maxTracks) + " a MIDI file may have here");

    if (! isValidTimeFormat (file->timeFormat))
        return failure ("a MIDI file without a valid time division");

    ReadOutcome outcome;
    size_t position = 8 + headerLength;
    int numEvents = 0, numWarnings = 0;

    // Chunks are read until the declared number of tracks is found or fewer than eight bytes
    // remain. Fewer tracks than declared are accepted if there is at least one, and bytes after
    // the last track are not read.
    while ((int) file->tracks.size() < numTracks && numBytes - position >= 8)
    {
        const auto chunkLength = readBigEndian (bytes + position + 4, 4);
        const bool isTrack = std::memcmp (bytes + position, "MTrk", 4) == 0;
        const auto trackNumber = (int) file->tracks.size() + 1;

        // The chunk length is checked against the bytes that remain, so a cursor over the chunk
        // never reads past the data.
        if (chunkLength > numBytes - position - 8)
            return failure ("damaged: " + juce::String (isTrack ? "track " + juce::String (trackNumber) : "a chunk")
                            + " runs past the end of the file");

        if (isTrack)
        {
            // The cursor's file offset is the first byte after the chunk header, so error offsets
            // count from the start of the file.
            Cursor in (bytes + position + 8, chunkLength, position + 8);
            file->tracks.emplace_back();
            const auto read = readTrack (in, trackNumber, file->tracks.back(), numEvents, outcome.warnings, numWarnings);

            if (read.failed())
                return failure (read.getErrorMessage());
        }

        position += 8 + chunkLength; // other chunks are skipped, as the format asks
    }

    if (file->tracks.empty())
        return failure ("damaged: it holds no track");

    if (numWarnings > maxWarnings)
        outcome.warnings.add ("... and " + juce::String (numWarnings - maxWarnings) + " more events of the MIDI file are left out");

    // The tempo map, from the conductor events of all tracks in tick order (tracks in
    // file order at the same tick, so the one read last wins).
    std::vector<const Event*> conductor;

    for (const auto& track : file->tracks)
        for (const auto& event : track.events)
            if (event.message.isTempoMetaEvent() || event.message.isTimeSignatureMetaEvent() || event.message.isKeySignatureMetaEvent())
                conductor.push_back (&event);

    // The stable sort keeps file order among events at the same tick. The pointers stay valid
    // because the tracks are not changed after this point.
    std::stable_sort (conductor.begin(), conductor.end(), [] (const Event* a, const Event* b) { return a->tick < b->tick; });

    const auto numTempoChanges = std::count_if (conductor.begin(), conductor.end(),
                                                [] (const Event* e) { return e->message.isTempoMetaEvent(); });

    // Only tempo events count toward this limit; time and key signatures do not.
    if (numTempoChanges > Limits::maxTempoChanges)
        return failure ("more than " + juce::String (Limits::maxTempoChanges)
                        + " tempo changes, the most a MIDI file may have here");

    juce::MidiMessageSequence conductorEvents;

    for (const auto* event : conductor)
        conductorEvents.addEvent (event->message);

    file->tempoMap = std::make_unique<MidiFileTempoMap> (file->timeFormat, conductorEvents);

    // Ticks only grow within a track, so the last event of each track holds its largest tick, and
    // the largest of these sets the file's length.
    juce::int64 lastTick = 0;

    for (const auto& track : file->tracks)
        if (! track.events.empty())
            lastTick = juce::jmax (lastTick, track.events.back().tick);

    file->lengthInSeconds = file->tempoMap->ticksToSeconds ((double) lastTick);

    // A length that is not finite, as a broken tempo map could give, is refused like an overlong
    // one.
    if (! std::isfinite (file->lengthInSeconds) || file->lengthInSeconds > Limits::maxSeconds)
        return failure ("longer than " + juce::String (Limits::maxSeconds / 3600.0) + " hours, the most a MIDI file may last here");

    if (const auto dense = checkDensity (*file); dense.failed())
        return failure (dense.getErrorMessage());

    outcome.file = std::move (file);
    return outcome;
}

StandardMidiFile::ReadOutcome StandardMidiFile::load (const juce::File& file)
{
    juce::MemoryBlock bytes;
    const auto opened = SafeFile::readRegularFile (file, Limits::maxFileBytes, bytes);

    if (opened.failed())
        return { nullptr, opened, {} };

    return read (bytes.getData(), bytes.getSize());
}

//==============================================================================
bool StandardMidiFile::isValidTimeFormat (short timeFormat) noexcept
{
    // A positive division is ticks per quarter note. A negative one holds minus the frame rate in
    // its high byte and ticks per frame in its low byte. For example, E7 28 gives 256 - 231 = 25
    // fps and 40 ticks a frame; only 24, 25, 29 and 30 are accepted.
    if (timeFormat > 0)
        return true;

    if (timeFormat == 0)
        return false;

    const auto word = (juce::uint16) timeFormat;
    const auto framesPerSecond = 256 - (word >> 8);
    const auto ticksPerFrame = word & 0xff;

    return (framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 || framesPerSecond == 30)
        && ticksPerFrame > 0;
}

// The writable messages are channel messages of exact length with seven-bit data, F0 messages
// ending in F7 with a seven-bit body, and meta events with a consistent length. End of track is
// excluded because write adds its own. Anything else, such as clock or other real-time bytes, is
// not written.
bool StandardMidiFile::isWritable (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    if (size < 1)
        return false;

    const auto status = data[0];

    if (status >= 0x80 && status < 0xf0)
    {
        if (size != channelMessageLength (status))
            return false;

        for (int i = 1; i < size; ++i)
            if (data[i] >= 0x80)
                return false;

        return true;
    }

    if (status == 0xf0)
    {
        if (size < 2 || data[size - 1] != 0xf7)
            return false;

        for (int i = 1; i < size - 1; ++i)
            if (data[i] >= 0x80)
                return false;

        return true;
    }

    if (status == 0xff)
        return metaDataStart (data, size) > 0 && data[1] != 0x2f;

    return false;
}

juce::Result StandardMidiFile::write (juce::OutputStream& out, short timeFormat,
                                      const std::vector<const juce::MidiMessageSequence*>& tracksToWrite,
                                      int* numLeftOut)
{
    if (! isValidTimeFormat (timeFormat))
        return juce::Result::fail ("a MIDI file cannot have that time division");

    if (tracksToWrite.empty() || tracksToWrite.size() > 65535)
        return juce::Result::fail ("a MIDI file holds from 1 to 65535 tracks");

    // End-of-track events are skipped without being counted, so leftOut counts only messages that
    // were really lost.
    int leftOut = 0;
    juce::MemoryOutputStream file;
    file.write ("MThd", 4);
    file.writeIntBigEndian (6);
    // The header always says format 1, whatever the number of tracks.
    file.writeShortBigEndian (1);
    file.writeShortBigEndian ((short) (juce::uint16) tracksToWrite.size());
    file.writeShortBigEndian (timeFormat);

    for (const auto* sequence : tracksToWrite)
    {
        struct Timed
        {
            juce::int64 tick;
            const juce::MidiMessage* message;
        };

        std::vector<Timed> events;

        if (sequence != nullptr)
        {
            for (const auto* holder : *sequence)
            {
                const auto& message = holder->message;

                // An unwritable message is skipped, and the rest of the track is still written.
                if (! isWritable (message))
                {
                    if (! message.isEndOfTrackMetaEvent())
                        ++leftOut;

                    continue;
                }

                const auto time = message.getTimeStamp();
                // Timestamps are taken as ticks, clamped to 0 through 1e15 and rounded. A
                // timestamp that is not finite becomes tick 0.
                const auto tick = std::isfinite (time) ? (juce::int64) std::llround (juce::jlimit (0.0, 1.0e15, time)) : (juce::int64) 0;
                events.push_back ({ tick, &message });
            }
        }

        // Sorting by tick gives non-negative deltas, and the stable order keeps events that share
        // a tick, such as the name event, in their sequence order.
        std::stable_sort (events.begin(), events.end(), [] (const Timed& a, const Timed& b) { return a.tick < b.tick; });

        juce::MemoryOutputStream track;
        juce::int64 lastTick = 0;

        for (const auto& event : events)
        {
            const auto delta = event.tick - lastTick;

            // A gap over 28 bits cannot be written as one delta, so the whole write fails.
            if (delta > (juce::int64) maxVariableLength)
                return juce::Result::fail ("its events are too far apart for a MIDI file");

            writeVariableLength (track, (juce::uint32) delta);
            lastTick = event.tick;

            const auto* data = event.message->getRawData();
            const auto size = event.message->getRawDataSize();

            // A system exclusive message is stored as F0, then the length of the rest, then the
            // rest including F7.
            if (data[0] == 0xf0)
            {
                track.writeByte ((char) 0xf0);
                writeVariableLength (track, (juce::uint32) (size - 1));
                track.write (data + 1, (size_t) (size - 1));
            }
            else
            {
                track.write (data, (size_t) size); // channel message, or meta event as it stands
            }
        }

        // Each track ends with a zero delta and the end-of-track meta event FF 2F 00.
        track.write ("\x00\xff\x2f\x00", 4);

        if (track.getDataSize() > 0xffffffffu)
            return juce::Result::fail ("a track is too long for a MIDI file");

        file.write ("MTrk", 4);
        // The chunk length is written as 32 bits big-endian, which the check above keeps in range.
        file.writeIntBigEndian ((int) (juce::uint32) track.getDataSize());
        file.write (track.getData(), track.getDataSize());
    }

    if (numLeftOut != nullptr)
        *numLeftOut = leftOut;

    // Nothing reaches the caller's stream until every track is built, so a failed write leaves
    // that stream untouched.
    return out.write (file.getData(), file.getDataSize()) ? juce::Result::ok()
                                                          : juce::Result::fail ("it cannot be written");
}

// The file is built in memory first, so a failure in write returns before the target or any
// temporary file is touched.
juce::Result StandardMidiFile::writeToFile (const juce::File& target, short timeFormat,
                                            const std::vector<const juce::MidiMessageSequence*>& tracksToWrite,
                                            int* numLeftOut)
{
    const auto failure = juce::Result::fail ("it cannot be written");

    if (target.isDirectory())
        return juce::Result::fail ("it is a folder");

    juce::MemoryOutputStream bytes;
    const auto written = write (bytes, timeFormat, tracksToWrite, numLeftOut);

    if (written.failed())
        return written;

    juce::TemporaryFile temporary (target);

    {
        // The stream is closed at the end of its block, before the temporary file's size is
        // checked and the file is moved.
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getDataSize()))
            return failure;

        out.flush();

        if (out.getStatus().failed())
            return failure;
    }

    // Comparing the size on disk with the bytes built confirms that the whole file arrived before
    // it replaces the target.
    if (temporary.getFile().getSize() != (juce::int64) bytes.getDataSize())
        return failure;

    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failure;
}

} // namespace quarniva
