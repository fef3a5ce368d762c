// MIDI files from outside: the hostile files a run of damaged inputs found (each made by a
// small generator here, each refused or read with a clear status, none hanging), the
// file's own order of events at one tick, files that are not regular files, and the
// writer, whose every file an independent reader (python3-mido) takes.
#include "blocks/generators/MidiFileLoader.h"
#include "blocks/generators/StandardMidiFile.h"
#include "support/ChildProcessUnderTest.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Appends each value as one byte, keeping only its low 8 bits.
    void append (Bytes& bytes, std::initializer_list<int> values)
    {
        for (auto v : values)
            bytes.push_back ((juce::uint8) v);
    }

    // Writes a MIDI variable-length quantity: seven bits per byte, most significant group first,
    // with the high bit set on every byte but the last. The bytes are built low group first and
    // then reversed. For example, 1000 = 7 × 128 + 104 gives 0x87 0x68, and 0x0fffffff gives ff ff
    // ff 7f.
    void appendVariableLength (Bytes& bytes, juce::uint32 value)
    {
        Bytes reversed { (juce::uint8) (value & 0x7f) };

        while ((value >>= 7) > 0)
            reversed.push_back ((juce::uint8) (0x80 | (value & 0x7f)));

        bytes.insert (bytes.end(), reversed.rbegin(), reversed.rend());
    }

    // Writes the low numBytes bytes of value, most significant first, as the header fields and
    // chunk lengths require.
    void appendBigEndian (Bytes& bytes, juce::uint32 value, int numBytes)
    {
        for (int i = numBytes; --i >= 0;)
            bytes.push_back ((juce::uint8) (value >> (8 * i)));
    }

    /** A file from a header and raw track bodies (each gets its chunk header; no
        end-of-track is added). */
    Bytes smf (int format, int division, const std::vector<Bytes>& trackBodies, int numTracksInHeader = -1)
    {
        // The header chunk is 14 bytes and each track chunk header 8 more, so the first track body
        // starts at file offset 22; the reader's byte offsets below are counted from the file
        // start this way.
        Bytes bytes { 'M', 'T', 'h', 'd' };
        appendBigEndian (bytes, 6, 4);
        appendBigEndian (bytes, (juce::uint32) format, 2);
        // numTracksInHeader lets a test claim a track count that differs from the bodies given; -1
        // means the real count.
        appendBigEndian (bytes, (juce::uint32) (numTracksInHeader >= 0 ? numTracksInHeader : (int) trackBodies.size()), 2);
        appendBigEndian (bytes, (juce::uint32) division, 2);

        for (const auto& body : trackBodies)
        {
            append (bytes, { 'M', 'T', 'r', 'k' });
            appendBigEndian (bytes, (juce::uint32) body.size(), 4);
            bytes.insert (bytes.end(), body.begin(), body.end());
        }

        return bytes;
    }

    // A delta of 0 followed by the end-of-track meta event.
    const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };

    Bytes withEnd (Bytes body)
    {
        body.insert (body.end(), endOfTrack.begin(), endOfTrack.end());
        return body;
    }

    /** n events, each a delta then the given bytes. */
    Bytes repeated (int n, juce::uint32 delta, const Bytes& event)
    {
        Bytes body;
        // Reserves room for each event plus a delta of up to four bytes, which covers every value
        // up to 0x0fffffff.
        body.reserve ((size_t) n * (event.size() + 4));

        for (int i = 0; i < n; ++i)
        {
            appendVariableLength (body, delta);
            body.insert (body.end(), event.begin(), event.end());
        }

        return withEnd (body);
    }

    StandardMidiFile::ReadOutcome read (const Bytes& bytes)
    {
        return StandardMidiFile::read (bytes.data(), bytes.size());
    }

    // Creates a folder under the system temp folder, named with the process id, and deletes it
    // with everything inside when the test ends.
    struct TempFolder
    {
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }

        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("quarniva-smf-" + juce::String ((int) ::getpid()), {}, false) };
    };
}

//==============================================================================
TEST (StandardMidiFileReading, HostileFilesAreRefusedWithAClearStatus)
{
    struct Case
    {
        const char* what;
        Bytes file;
        const char* expectedError;
    };

    // 200,000 tempo meta events (type 0x51, three data bytes), each one tick after the last, to go
    // past the reader's limit of 100000 tempo changes.
    Bytes manyTempos;
    {
        Bytes body;

        for (int i = 0; i < 200000; ++i)
            append (body, { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 });

        manyTempos = smf (0, 480, { withEnd (body) });
    }

    Bytes hugeHeader = smf (0, 480, { withEnd ({}) });
    // Byte 4 is the top byte of the header's length field, so the length becomes 0x7f000006, about
    // two gigabytes.
    hugeHeader[4] = 0x7f;

    // Offsets in the messages are file offsets. For the note of 192 the body is 00 90 c0, so 0xc0
    // sits at 22 + 2 = 24; in the velocity case 0xc8 is body byte 6, so offset 28. Sixteen deltas
    // of 0x0fffffff at one tick per quarter note come to about 4.29 billion beats. SMPTE divisions
    // put the negated frame rate in the high byte, so 0xe9 means 23 frames and 0xe700 means 25
    // frames with 0 ticks per frame.
    const Case cases[] = {
        { "a note number of 192", smf (0, 480, { withEnd ({ 0x00, 0x90, 0xc0, 0x40 }) }), "track 1, byte offset 24: a data byte of 192" },
        { "a velocity of 200 after running status", smf (0, 480, { withEnd ({ 0x00, 0x90, 0x3c, 0x40, 0x10, 0x3c, 0xc8 }) }),
          "track 1, byte offset 28: a data byte of 200" },
        { "200,000 tempo changes", manyTempos, "more than 100000 tempo changes" },
        { "the largest delta times with a division of 1", smf (0, 1, { repeated (16, 0x0fffffff, { 0x90, 0x3c, 0x40 }) }),
          "longer than 24 hours" },
        { "a million notes in one track", smf (0, 480, { repeated (1000001, 1, { 0x90, 0x3c, 0x40 }) }), "more than 1000000 events" },
        { "20,000 notes at one tick", smf (0, 480, { repeated (20000, 0, { 0x90, 0x3c, 0x40 }) }), "events within one second" },
        { "an SMPTE division of 23 frames", smf (0, 0xe901, { withEnd ({}) }), "without a valid time division" },
        { "an SMPTE division of no ticks per frame", smf (0, 0xe700, { withEnd ({}) }), "without a valid time division" },
        { "a time division of 0", smf (0, 0, { withEnd ({}) }), "without a valid time division" },
        { "a header claiming two gigabytes", hugeHeader, "its header has a length" },
        { "format 7", smf (7, 480, { withEnd ({}) }), "format 7" },
        { "no tracks", smf (1, 480, {}), "without tracks" },
        { "65535 tracks", smf (1, 480, { withEnd ({}) }, 65535), "65535 tracks" },
        { "a track longer than the file", [] { auto f = smf (0, 480, { withEnd ({ 0x00, 0x90, 0x3c, 0x40 }) }); f.resize (f.size() - 2); return f; }(),
          "track 1 runs past the end of the file" },
        { "a delta time of five bytes", smf (0, 480, { withEnd ({ 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3c, 0x40 }) }), "a broken delta time" },
        { "a meta event longer than its track", smf (0, 480, { { 0x00, 0xff, 0x01, 0x7f, 'a' } }), "a meta event runs past its track" },
        { "a system real-time byte as a status", smf (0, 480, { withEnd ({ 0x00, 0xf8 }) }), "a status byte of 248" },
        { "a data byte with no status before it", smf (0, 480, { withEnd ({ 0x00, 0x3c, 0x40 }) }), "without a status" },
        { "text", Bytes { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!' }, "not a standard MIDI file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto outcome = read (c.file);
        EXPECT_EQ (outcome.file, nullptr);
        // Each error message need only contain the expected phrase.
        EXPECT_THAT (outcome.result.getErrorMessage().toStdString(), ::testing::HasSubstr (c.expectedError));

        // The player shows the same reason and holds no file.
        const auto loaded = MidiFileLoader::read (c.file.data(), c.file.size());
        EXPECT_EQ (loaded.file, nullptr);
        EXPECT_EQ (loaded.result.getErrorMessage(), outcome.result.getErrorMessage());
    }
}

TEST (StandardMidiFileReading, SmpteTimeIsFramesTimesTicksPerFrame)
{
    // 25 frames of 40 ticks: 1000 ticks a second; 29 means 29.97 frames.
    const auto at25 = read (smf (0, 0xe728, { withEnd ({ 0x87, 0x68, 0x90, 0x3c, 0x40 }) })); // tick 1000
    // 0xe728 is 25 frames of 40 ticks, which is 1000 ticks a second. The delta 0x87 0x68 is 1000,
    // so the note-on lands at 1.0 s, and that is also the file's length.
    ASSERT_NE (at25.file, nullptr) << at25.result.getErrorMessage();
    EXPECT_DOUBLE_EQ (at25.file->getTempoMap().ticksToSeconds (1000.0), 1.0);
    EXPECT_DOUBLE_EQ (at25.file->getLengthInSeconds(), 1.0);

    // 0xe3 is the code for 29.97 frames a second. At one tick per frame, 30000 ticks take 30000 /
    // 29.97 = 1001 seconds.
    const auto at2997 = read (smf (0, 0xe301, { withEnd ({}) }));
    ASSERT_NE (at2997.file, nullptr) << at2997.result.getErrorMessage();
    EXPECT_NEAR (at2997.file->getTempoMap().ticksToSeconds (30000.0), 1001.0, 1.0e-9);
}

TEST (StandardMidiFileReading, EventsAtOneTickKeepTheFilesOrder)
{
    // A note-on and its note-off at the same tick, then a controller: read as written,
    // not with the note-off moved first.
    const auto file = smf (0, 480, { withEnd ({ 0x00, 0x90, 0x3c, 0x40, 0x00, 0x80, 0x3c, 0x00, 0x00, 0xb0, 0x07, 0x64,
                                                0x00, 0x90, 0x3e, 0x40, 0x00, 0x90, 0x3e, 0x00 }) });
    // Of the five events, the last is 0x90 with velocity 0, which the reader gives as a note-off;
    // the note-off right after the first note-on keeps its place.
    const auto outcome = read (file);
    ASSERT_NE (outcome.file, nullptr) << outcome.result.getErrorMessage();
    const auto& events = outcome.file->tracks[0].events;
    ASSERT_EQ (events.size(), 5u);
    EXPECT_TRUE (events[0].message.isNoteOn());
    EXPECT_TRUE (events[1].message.isNoteOff());
    EXPECT_TRUE (events[2].message.isController());
    EXPECT_TRUE (events[3].message.isNoteOn());
    EXPECT_TRUE (events[4].message.isNoteOff()) << "a note-on of velocity 0 after the note-on";

    // The loader's playable sequence keeps the same order at the shared tick.
    const auto playable = MidiFileLoader::read (file.data(), file.size());
    ASSERT_NE (playable.file, nullptr);
    const auto& played = playable.file->tracks[0].events;
    ASSERT_EQ (played.getNumEvents(), 5);
    EXPECT_TRUE (played.getEventPointer (0)->message.isNoteOn());
    EXPECT_TRUE (played.getEventPointer (1)->message.isNoteOff());
    EXPECT_TRUE (played.getEventPointer (3)->message.isNoteOn());
}

TEST (StandardMidiFileReading, DamagedSystemExclusiveAndEscapesAreLeftOutWithAWarning)
{
    const auto file = smf (0, 480, { withEnd ({ 0x00, 0xf0, 0x03, 0x01, 0x92, 0xf7,     // a byte of 146 inside
                                                0x00, 0xf7, 0x01, 0xf8,                 // an escaped clock
                                                0x00, 0xf0, 0x03, 0x7e, 0x01, 0xf7,     // a good one
                                                0x00, 0x90, 0x3c, 0x40 }) });
    const auto outcome = read (file);
    ASSERT_NE (outcome.file, nullptr) << outcome.result.getErrorMessage();
    // The SysEx holding 0x92 and the escaped clock are left out, leaving the good SysEx and the
    // note-on. Each warning gives the offset of the dropped event's status byte: 0xf0 is body byte
    // 1, at offset 23, and the escape's 0xf7 is body byte 7, at offset 29.
    ASSERT_EQ (outcome.file->tracks[0].events.size(), 2u);
    EXPECT_TRUE (outcome.file->tracks[0].events[0].message.isSysEx());
    ASSERT_EQ (outcome.warnings.size(), 2);
    EXPECT_THAT (outcome.warnings[0].toStdString(), ::testing::HasSubstr ("track 1, byte offset 23"));
    EXPECT_THAT (outcome.warnings[1].toStdString(), ::testing::HasSubstr ("track 1, byte offset 29"));
}

TEST (StandardMidiFileReading, OnlyRegularFilesAreRead)
{
    TempFolder temp;
    const auto fifo = temp.folder.getChildFile ("pipe.mid");
    // mkfifo makes a named pipe, which would block a reader until some writer opened it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = temp.folder.getChildFile ("zero.mid");
    // A symbolic link to /dev/zero; /dev/zero and /dev/urandom give endless data. The link, both
    // devices, the pipe and the folder itself must all be refused with the same message.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));

    for (const auto& file : { juce::File ("/dev/zero"), juce::File ("/dev/urandom"), fifo, link, temp.folder })
    {
        SCOPED_TRACE (file.getFullPathName());
        const auto outcome = StandardMidiFile::load (file);
        EXPECT_EQ (outcome.file, nullptr);
        EXPECT_EQ (outcome.result.getErrorMessage(), "not a regular file");
        EXPECT_EQ (MidiFileLoader::load (file).file, nullptr);
    }
}

TEST (StandardMidiFileReading, EveryKeptFuzzInputIsRefusedWithAReasonOrWritesAndReadsBackTheSame)
{
    // The kept inputs sit in a folder under the test data path; passing false to findChildFiles
    // skips subfolders.
    const auto corpus = juce::File (QUARNIVA_TEST_DATA_DIR).getChildFile ("fuzz-corpus/midifile");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();
    int numRead = 0;

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        const auto outcome = StandardMidiFile::load (input);

        if (outcome.file == nullptr)
        {
            EXPECT_TRUE (outcome.result.getErrorMessage().isNotEmpty());
            continue;
        }

        ++numRead;
        // Each read track is rebuilt as a MidiMessageSequence timestamped in ticks, the form write
        // takes. sequences is sized before any pointer into it is taken, so those pointers stay
        // valid.
        std::vector<juce::MidiMessageSequence> sequences (outcome.file->tracks.size());
        std::vector<const juce::MidiMessageSequence*> tracks;

        for (size_t t = 0; t < sequences.size(); ++t)
        {
            for (const auto& event : outcome.file->tracks[t].events)
                sequences[t].addEvent (event.message.withTimeStamp ((double) event.tick));

            tracks.push_back (&sequences[t]);
        }

        juce::MemoryOutputStream out;
        // Starting at -1 proves that write really sets the count of left-out events, which must be
        // 0 since anything read must be writable.
        int leftOut = -1;
        ASSERT_TRUE (StandardMidiFile::write (out, outcome.file->timeFormat, tracks, &leftOut).wasOk());
        EXPECT_EQ (leftOut, 0);

        const auto again = StandardMidiFile::read (out.getData(), out.getDataSize());
        ASSERT_NE (again.file, nullptr) << again.result.getErrorMessage();
        ASSERT_EQ (again.file->tracks.size(), outcome.file->tracks.size());

        // Ticks and raw bytes are compared event by event, so the rewritten file must read back
        // the same as the first reading.
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            const auto& a = outcome.file->tracks[t].events;
            const auto& b = again.file->tracks[t].events;
            ASSERT_EQ (a.size(), b.size());

            for (size_t i = 0; i < a.size(); ++i)
            {
                EXPECT_EQ (a[i].tick, b[i].tick);
                EXPECT_EQ (juce::String::toHexString (a[i].message.getRawData(), a[i].message.getRawDataSize()),
                           juce::String::toHexString (b[i].message.getRawData(), b[i].message.getRawDataSize()));
            }
        }
    }

    EXPECT_GT (numRead, 0) << "the corpus holds good files too";
}

//==============================================================================
TEST (StandardMidiFileWriting, OnlyWhatAFileCanHoldIsWrittenAndAnIndependentReaderTakesIt)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "out"), 0.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 0.0);
    // Of the ten events, three cannot be in a file and are counted as left out: the clock, the
    // lone 0xff byte and the note of 192. The controller at -5 sorts first and is written at tick
    // 0, and the end-of-track at 40 comes before the program change at 50.
    track.addEvent (juce::MidiMessage::midiClock(), 10.0);                                           // real-time
    track.addEvent (juce::MidiMessage (0xff, 10.0), 10.0);                                              // a lone reset
    track.addEvent (juce::MidiMessage (0x90, 0xc0, 0x40, 20.0));                                       // note 192
    track.addEvent (juce::MidiMessage::createSysExMessage ("\x7e\x01", 2).withTimeStamp (30.0));
    track.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90).withTimeStamp (-5.0));               // before 0
    track.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (40.0));
    track.addEvent (juce::MidiMessage::programChange (3, 5).withTimeStamp (50.0));

    juce::MemoryOutputStream out;
    int leftOut = -1;
    ASSERT_TRUE (StandardMidiFile::write (out, 480, { &track }, &leftOut).wasOk());
    EXPECT_EQ (leftOut, 3);

    const auto back = StandardMidiFile::read (out.getData(), out.getDataSize());
    ASSERT_NE (back.file, nullptr) << back.result.getErrorMessage();
    EXPECT_TRUE (back.warnings.isEmpty());
    juce::StringArray kinds;

    // Each event becomes tick:first-two-bytes. The added end-of-track is not among the events read
    // back, while the program change at 50 is kept.
    for (const auto& e : back.file->tracks[0].events)
        kinds.add (juce::String (e.tick) + ":" + juce::String::toHexString (e.message.getRawData(), juce::jmin (2, e.message.getRawDataSize())));

    EXPECT_EQ (kinds.joinIntoString (" "), "0:b1 07 0:ff 03 0:90 3c 0:80 3c 30:f0 7e 50:c2 05");

    TempFolder temp;
    const auto midiFile = temp.folder.getChildFile ("out.mid");
    ASSERT_TRUE (midiFile.replaceWithData (out.getData(), out.getDataSize()));
    const auto script = temp.folder.getChildFile ("read.py");
    script.replaceWithText ("import sys, mido\n"
                            "f = mido.MidiFile(sys.argv[1])\n"
                            "print(' '.join(m.type for m in f.tracks[0]))\n");
    // Runs an outside reader, python3 with mido, which must open the file and list its events,
    // ending with a single end_of_track after the program change.
    const auto mido = ChildProcessUnderTest::run ({ "/usr/bin/python3", script.getFullPathName(), midiFile.getFullPathName() }, {});
    EXPECT_EQ (mido.exitCode, 0) << mido.err;
    EXPECT_EQ (mido.out.trim(), "control_change track_name note_on note_off sysex program_change end_of_track");
}

TEST (StandardMidiFileWriting, RefusesWhatItCannotWriteValidly)
{
    juce::MidiMessageSequence far;
    far.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    // 0x10000000 ticks is one more than the largest delta a four-byte variable-length quantity can
    // hold, 0x0fffffff.
    far.addEvent (juce::MidiMessage::noteOff (1, 60), (double) 0x10000000);

    juce::MemoryOutputStream out;
    EXPECT_TRUE (StandardMidiFile::write (out, 480, { &far }).failed());
    EXPECT_TRUE (StandardMidiFile::write (out, 0, { &far }).failed()) << "time division 0";
    EXPECT_TRUE (StandardMidiFile::write (out, (short) 0xe900, { &far }).failed()) << "23 frames";
    // The failed writes put nothing on the stream, not even a header.
    EXPECT_EQ (out.getDataSize(), 0u);

    TempFolder temp;
    // Writing to a folder's path is refused, and the folder is left in place.
    EXPECT_EQ (StandardMidiFile::writeToFile (temp.folder, 480, { &far }).getErrorMessage(), "it is a folder");
    EXPECT_TRUE (temp.folder.isDirectory());
}

} // namespace quarniva::test
