// MIDI Player: files read through the loader (tempo, formats, damaged files), sample
// positions at two speeds, stops and jumps that end sounding notes, loop, track choice,
// the transport control input, state and the editor.
#include "blocks/routing/BlockRunner.h"
#include "support/AllocationCounter.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIPlayer.h"
#include "blocks/generators/MIDIPlayerEditor.h"

#include <random>
#include <unistd.h>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // A message with its position in file ticks, before any tempo is applied.
    struct TimedEvent
    {
        int tick;
        juce::MidiMessage message;
    };

    /** A standard MIDI file of the given format; tempo events go in the first track. */
    juce::MemoryBlock makeMidiFile (const std::vector<std::vector<TimedEvent>>& tracks, int ticksPerQuarter = 480, int format = 1)
    {
        // Each inner vector becomes one track with events placed at their ticks, and the file is
        // written in the requested format, so format 0 takes one track only.
        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarter);

        for (const auto& events : tracks)
        {
            juce::MidiMessageSequence sequence;
            for (auto e : events)
                sequence.addEvent (e.message, e.tick);
            file.addTrack (sequence);
        }

        juce::MemoryOutputStream out;
        file.writeTo (out, format);
        return out.getMemoryBlock();
    }

    // Converts seconds per quarter to whole microseconds: 0.5 becomes 500000.
    juce::MidiMessage tempo (double secondsPerQuarter) { return juce::MidiMessage::tempoMetaEvent (juce::roundToInt (secondsPerQuarter * 1.0e6)); }
    juce::MidiMessage noteOn (int channel, int note) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
    // Velocity 0, so the player's output must carry 0 as the third byte.
    juce::MidiMessage noteOff (int channel, int note) { return juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0); }

    // Matches controller 123 (all notes off) on any channel; the tests expect one per channel, 16
    // in all.
    bool isAllNotesOff (const PortEvent& e) { return e.bytes.size() == 3 && (e.bytes[0] & 0xf0) == 0xb0 && e.bytes[1] == 123; }

    int countAllNotesOff (const std::vector<PortEvent>& events)
    {
        return (int) std::count_if (events.begin(), events.end(), isAllNotesOff);
    }

    // Drops every controller message, so note expectations ignore the controller resets the player
    // sends around stops and jumps; each event must have at least one byte.
    std::vector<PortEvent> withoutControllers (const std::vector<PortEvent>& events)
    {
        std::vector<PortEvent> kept;
        for (const auto& e : events)
            if ((e.bytes[0] & 0xf0) != 0xb0)
                kept.push_back (e);
        return kept;
    }

    // Each test makes its own BlockRunner, so it can choose the sample rate; the player and the
    // temp folder are shared by the test's steps.
    struct PlayerFixture : public ::testing::Test
    {
        PlayerFixture() { folder.createDirectory(); }
        ~PlayerFixture() override { folder.deleteRecursively(); }

        juce::File write (const juce::String& name, const juce::MemoryBlock& data)
        {
            auto file = folder.getChildFile (name);
            file.replaceWithData (data.getData(), data.getSize());
            return file;
        }

        // A load failure fails the test with the player's error text, yet the file is still
        // returned.
        juce::File load (const juce::MemoryBlock& data, const juce::String& name = "song.mid")
        {
            auto file = write (name, data);
            EXPECT_TRUE (player.loadMIDIFile (file).wasOk()) << player.getLoadError();
            return file;
        }

        /** Runs buffers with no input, stamping each event with its sample counted from the first. */
        std::vector<PortEvent> runFor (BlockRunner& runner, int numBuffers, int blockSize = 512, std::vector<PortEvent> firstInputs = {})
        {
            std::vector<PortEvent> all;
            for (int b = 0; b < numBuffers; ++b)
            {
                for (auto e : runner.run (b == 0 ? firstInputs : std::vector<PortEvent> {}, blockSize))
                {
                    e.sample += b * blockSize;
                    all.push_back (e);
                }
            }
            return all;
        }

        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("quarniva-player-" + juce::String ((int) ::getpid()), {}, false) };
        MIDIPlayer player { blockType ("MIDI Player") };
    };
}

//==============================================================================
TEST (PlayerFileLoader, ReadsTimesInSecondsThroughTempoChangesAndDropsMetaEvents)
{
    // 480 ticks a quarter: 0.5 s a quarter, then from tick 960 (1 s) 0.25 s a quarter.
    const auto data = makeMidiFile ({ { { 0, tempo (0.5) }, { 960, tempo (0.25) }, { 0, juce::MidiMessage::textMetaEvent (1, "hello") },
                                        { 480, noteOn (1, 60) }, { 1440, noteOff (1, 60) } } },
                                    480, 0);

    // At 480 ticks a quarter, tick 480 is 0.5 s and tick 960 is 1 s; there the tempo halves, so
    // tick 1440 is 1 + 480 × 0.25 / 480 = 1.25 s.
    const auto outcome = MidiFileLoader::read (data.getData(), data.getSize());
    ASSERT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    ASSERT_EQ (outcome.file->tracks.size(), 1u);

    const auto& events = outcome.file->tracks[0].events;
    // The text meta event is dropped, leaving only the note on and note off.
    ASSERT_EQ (events.getNumEvents(), 2) << "meta events are not MIDI";
    EXPECT_DOUBLE_EQ (events.getEventPointer (0)->message.getTimeStamp(), 0.5);
    EXPECT_DOUBLE_EQ (events.getEventPointer (1)->message.getTimeStamp(), 1.25);
    // The length must reach at least the last event's time.
    EXPECT_GE (outcome.file->length, 1.25);
}

TEST (PlayerFileLoader, RefusesWhatIsNotAWellFormedFileAndSaysWhy)
{
    const auto good = makeMidiFile ({ { { 0, noteOn (1, 60) }, { 480, noteOff (1, 60) } } });
    // The last three bytes are cut, so the final track ends early.
    juce::MemoryBlock truncated (good.getData(), good.getSize() - 3);
    juce::MemoryBlock noDivision (good);
    // Bytes 12 and 13 hold the time division in a standard MIDI header; zeroing them gives a
    // division of 0.
    static_cast<juce::uint8*> (noDivision.getData())[12] = 0;
    static_cast<juce::uint8*> (noDivision.getData())[13] = 0;

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "text", juce::MemoryBlock ("hello world", 11) },
        { "truncated", truncated },
        { "zero time division", noDivision },
    };

    for (const auto& [what, data] : cases)
    {
        const auto outcome = MidiFileLoader::read (data.getData(), data.getSize());
        // Each bad input must fail, give a reason and produce no file.
        EXPECT_TRUE (outcome.result.failed()) << what;
        EXPECT_TRUE (outcome.result.getErrorMessage().isNotEmpty()) << what;
        EXPECT_EQ (outcome.file, nullptr) << what;
    }

    // Loading from a path that does not exist fails through the same result.
    EXPECT_TRUE (MidiFileLoader::load (juce::File ("/nonexistent/none.mid")).result.failed());
}

TEST (PlayerFileLoader, SurvivesDamagedFiles)
{
    // Random damage to a real file: every outcome is a file or a failure, never a crash
    // (run under the address sanitizer).
    const auto good = makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 240, juce::MidiMessage::controllerEvent (1, 7, 90) },
                                        { 480, noteOff (1, 60) } },
                                      { { 0, noteOn (2, 62) }, { 960, noteOff (2, 62) },
                                        { 1000, juce::MidiMessage::createSysExMessage ("\x01\x02\x03", 3) } } });
    // A fixed seed makes every run damage the same bytes, so any failure can be repeated.
    std::mt19937 random (21);

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock data (good);
        auto* bytes = static_cast<juce::uint8*> (data.getData());
        // Between one and eight bytes are overwritten with random values.
        const auto numChanges = 1 + (int) (random() % 8);

        for (int c = 0; c < numChanges; ++c)
            bytes[random() % data.getSize()] = (juce::uint8) random();

        // Every fifth round also cuts the data to a random length below its size, zero included.
        const auto size = round % 5 == 0 ? random() % data.getSize() : data.getSize();
        const auto outcome = MidiFileLoader::read (bytes, size);
        // Success and a file must always go together: no file on failure, no failure with a file.
        EXPECT_EQ (outcome.result.wasOk(), outcome.file != nullptr);
    }
}

//==============================================================================
TEST_F (PlayerFixture, FormatZeroPlaysEachEventAtItsSampleAtTwoSpeeds)
{
    // 0.5 s a quarter: tick 480 is 0.5 s, tick 960 is 1 s.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 480, noteOn (1, 60) }, { 960, noteOff (1, 60) } } }, 480, 0));

    // At 48000 Hz tick 480 (0.5 s) is sample 24000 and tick 960 is 48000; double speed halves
    // both. The 120 buffers, 61440 samples, pass the end in either case.
    for (const auto& [speed, onSample, offSample] : { std::tuple { 1.0, 24000, 48000 }, std::tuple { 2.0, 12000, 24000 } })
    {
        // Each speed gets a fresh runner; the second pass still expects the note-on at 12000, so
        // play() after the end starts again from the beginning.
        BlockRunner runner (player);
        player.setSpeed (speed);
        player.play();

        const auto out = withoutControllers (runFor (runner, 120));
        EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, onSample, { 0x90, 60, 100 }), ev (0, offSample, { 0x80, 60, 0 }) }))
            << "speed " << speed;
        EXPECT_FALSE (player.isPlaying()) << "stops at the file's last event";
        // Once stopped at the end, the position equals the file's length.
        EXPECT_DOUBLE_EQ (player.getPosition(), player.getLength());
    }
}

TEST_F (PlayerFixture, ADenseStretchPlaysOnInTheNextBuffersInsteadOfGrowingTheOutput)
{
    // 3000 notes at tick 0: 27,000 bytes, far beyond one output buffer's room.
    std::vector<TimedEvent> events { { 0, tempo (0.5) } };
    for (int i = 0; i < 3000; ++i)
        events.push_back ({ 0, noteOn (1 + i % 16, i % 128) });
    // The last note-off sits 48000 ticks (25 s) later, so the player is still playing through all
    // 40 buffers.
    events.push_back ({ 48000, noteOff (1, 1) });
    load (makeMidiFile ({ events }, 480, 0));

    // processBlock is called directly so the output buffer's capacity is fixed by the test rather
    // than by the runner.
    player.setRateAndBufferSizeDetails (48000.0, 512);
    player.prepareToPlay (48000.0, 512);
    player.play();

    juce::MidiBuffer port;
    // The port is given 4096 bytes up front; the player must fit its output into that room and
    // carry the rest over rather than grow it.
    port.ensureSize (4096);
    juce::MidiBuffer* midi[] = { &port };
    juce::AudioBuffer<float> audio (1, 512);
    std::vector<Bytes> played;
    std::size_t allocations = 0;

    for (int b = 0; b < 40; ++b)
    {
        port.clear();
        const ScopedAllocationCount count;
        player.processBlock (audio, midi);
        // Allocations are counted only around processBlock, so the test's own copying is excluded.
        allocations += count.getCount();

        for (const auto meta : port)
            played.emplace_back (meta.data, meta.data + meta.numBytes);
    }

    EXPECT_EQ (allocations, 0u);
    // The 3000 notes must all arrive across the buffers, each exactly once.
    ASSERT_EQ (played.size(), 3000u) << "every event of the stretch, none twice";

    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ (played[(size_t) i], (Bytes { (juce::uint8) (0x90 | (i % 16)), (juce::uint8) (i % 128), 100 })) << i;
}

TEST_F (PlayerFixture, AnEventRoundedOntoTheBufferLengthStaysInTheBuffer)
{
    // 30000 ticks a quarter of 0.5 s: 60000 ticks a second. At 44100 Hz tick 696 is
    // sample 511.56, which rounds to 512: the length of a 512-sample buffer.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 696, noteOff (1, 60) }, { 2000, noteOn (1, 61) } } }, 30000, 0));

    // 44100 Hz with 512-sample buffers makes tick 696 round to 512, the first sample past this
    // buffer.
    BlockRunner runner (player, 44100.0, 512);
    player.play();
    const auto first = runner.run ({});

    // That note-off is kept at sample 511, the buffer's last, and note 61 at tick 2000 does not
    // appear yet.
    EXPECT_EQ (first, (std::vector<PortEvent> { ev (0, 0, { 0x90, 60, 100 }), ev (0, 511, { 0x80, 60, 0 }) }));
}

TEST_F (PlayerFixture, StoppingEndsTheNotesLeftSoundingAndNoMetaEventReachesTheOutput)
{
    // 4800 ticks at 480 a quarter and 0.5 s a quarter is 5 s, so the note is still sounding when
    // the player pauses.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, juce::MidiMessage::textMetaEvent (3, "Piano") }, { 0, noteOn (3, 64) },
                            { 4800, noteOff (3, 64) }, { 4800, juce::MidiMessage::endOfTrack() } } }));
    BlockRunner runner (player);
    player.play();

    // Four buffers give only the note-on; the text meta and end-of-track never reach the output.
    const auto started = runFor (runner, 4);
    EXPECT_EQ (started, (std::vector<PortEvent> { ev (0, 0, { 0x92, 64, 100 }) })) << "no FF meta at the output";

    player.pause();
    // The pause yields the sounding note's own off, then an all-notes-off on each of the 16
    // channels.
    const auto stopped = runner.run ({});
    ASSERT_FALSE (stopped.empty());
    EXPECT_EQ (stopped.front(), ev (0, 0, { 0x82, 64, 0 })) << "the sounding note ends first";
    EXPECT_EQ (countAllNotesOff (stopped), 16);

    EXPECT_TRUE (runner.run ({}).empty()) << "sent once";
}

TEST_F (PlayerFixture, LoopRestartsAtZeroWithNotesOffAtTheJump)
{
    // The note-off of 60 and note-on of 62 share tick 48, the file's end.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 48, noteOff (1, 60) }, { 48, noteOn (1, 62) } } }));
    // 48 ticks = 0.05 s = 2400 samples: the file ends in the fifth buffer of 512 and its
    // last note is still sounding there.
    BlockRunner runner (player);
    // With loop on the player keeps playing after the end.
    player.setLoop (true);
    player.play();

    const auto out = runFor (runner, 6);
    EXPECT_TRUE (player.isPlaying());

    std::vector<PortEvent> notes = withoutControllers (out);
    ASSERT_GE (notes.size(), 5u);
    EXPECT_EQ (notes[0], ev (0, 0, { 0x90, 60, 100 }));
    // Tick 48 is 0.05 s, 2400 samples, inside the fifth buffer (2048 to 2559).
    EXPECT_EQ (notes[1], ev (0, 2400, { 0x80, 60, 0 }));
    EXPECT_EQ (notes[2], ev (0, 2400, { 0x90, 62, 100 }));
    // The jump takes place at 2560, the start of the sixth buffer, where note 62 is ended before
    // the file begins again.
    EXPECT_EQ (notes[3], ev (0, 2560, { 0x80, 62, 0 })) << "the jump back ends the last note";
    EXPECT_EQ (notes[4], ev (0, 2560, { 0x90, 60, 100 })) << "then the file starts again";
    EXPECT_EQ (countAllNotesOff (out), 16);
}

TEST_F (PlayerFixture, AFileShorterThanABufferLoopsAtItsOwnLengthWithoutControllerResets)
{
    // One tick is 50 samples: the file lasts 200 samples, less than a buffer of 512.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 2, noteOff (1, 60) }, { 4, noteOn (1, 62) } } }));
    BlockRunner runner (player);
    player.setLoop (true);
    player.play();

    const auto out = runFor (runner, 5);
    EXPECT_TRUE (player.isPlaying());
    // Seams of a short loop send no controllers at all.
    EXPECT_EQ (withoutControllers (out).size(), out.size()) << "no controller resets at the seams";

    // Every pass starts 200 samples after the last one, across buffer boundaries too,
    // and the note the pass leaves sounding ends at the seam, before the next pass.
    std::vector<PortEvent> expected;
    // Seams fall at 0, 200 … 2400 within 5 × 512 = 2560 samples. Note 62 starts at the end of each
    // pass and is ended at that same sample, before note 60 opens the next pass; events past 2560
    // are left out.
    for (int seam = 0; seam < 5 * 512; seam += 200)
    {
        if (seam > 0)
            expected.push_back (ev (0, seam, { 0x80, 62, 0 }));
        expected.push_back (ev (0, seam, { 0x90, 60, 100 }));
        if (seam + 100 < 5 * 512)
            expected.push_back (ev (0, seam + 100, { 0x80, 60, 0 }));
        if (seam + 200 < 5 * 512)
            expected.push_back (ev (0, seam + 200, { 0x90, 62, 100 }));
    }
    EXPECT_EQ (out, expected);
}

TEST_F (PlayerFixture, TrackChoicePlaysOneTrackAndEndsTheOthersNotesOnce)
{
    // Format 1: a tempo track, then two tracks on channels 1 and 2.
    load (makeMidiFile ({ { { 0, tempo (0.5) } },
                          { { 0, noteOn (1, 60) }, { 4800, noteOff (1, 60) } },
                          { { 0, noteOn (2, 70) }, { 24, noteOff (2, 70) }, { 48, noteOn (2, 72) }, { 4800, noteOff (2, 72) } } }));
    ASSERT_EQ (player.getNumTracks(), 3);

    BlockRunner runner (player);
    player.play();
    // With all tracks playing, both first notes sound in the first buffer.
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0x90, 60, 100 }), ev (0, 0, { 0x91, 70, 100 }) }));

    // Track numbers are 1-based, 0 meaning all tracks, as the failed-load test and the editor's
    // menu show.
    player.selectTrack (3);
    const auto switched = runFor (runner, 8);
    EXPECT_EQ (countAllNotesOff (switched), 16);
    const auto notes = withoutControllers (switched);
    ASSERT_EQ (notes.size(), 4u) << "ends both notes, then only track 3 plays";
    // The two sounding notes end first, channel 1 before channel 2.
    EXPECT_EQ (notes[0].bytes, (Bytes { 0x80, 60, 0 }));
    EXPECT_EQ (notes[1].bytes, (Bytes { 0x81, 70, 0 }));
    // Playback goes on from where it was, not from 0: track 3's own note-off at tick 24 is sample
    // 1200, which is 688 when counted from the second buffer at 512.
    EXPECT_EQ (notes[2], ev (0, 688, { 0x81, 70, 0 })) << "tick 24 = 0.025 s = sample 1200, counted here from 512";
    // Tick 48 is sample 2400, shown as 2400 − 512 = 1888.
    EXPECT_EQ (notes[3], ev (0, 1888, { 0x91, 72, 100 }));

    player.selectTrack (4);
    // A track number beyond the file's count is ignored and the selection stays at 3.
    EXPECT_EQ (player.getSelectedTrack(), 3) << "no such track";
}

TEST_F (PlayerFixture, ControlInputObeysTransportMessagesOnly)
{
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 4800, noteOff (1, 60) } } }));
    BlockRunner runner (player);

    // The control input is not passed through, and a note-on does not start playback.
    EXPECT_TRUE (runner.run ({ ev (0, 0, { 0x91, 60, 100 }) }).empty()) << "a note-on is no command";
    EXPECT_FALSE (player.isPlaying());

    // 0xfa (Start) starts playback in the same buffer, so the first note sounds at sample 0.
    EXPECT_EQ (runner.run ({ ev (0, 0, { 0xfa }) }), (std::vector<PortEvent> { ev (0, 0, { 0x90, 60, 100 }) }));
    runFor (runner, 3);

    // Start while playing: back to 0, and the jump ends the note before it plays again.
    const auto restarted = runner.run ({ ev (0, 0, { 0xfa }) });
    // A second Start jumps back to 0: the sounding note ends, then plays again at the same sample.
    EXPECT_EQ (withoutControllers (restarted), (std::vector<PortEvent> { ev (0, 0, { 0x80, 60, 0 }), ev (0, 0, { 0x90, 60, 100 }) }));
    EXPECT_EQ (countAllNotesOff (restarted), 16);

    // 0xfc (Stop) pauses without rewinding, so the position stays above 0.
    runner.run ({ ev (0, 0, { 0xfc }) });
    EXPECT_FALSE (player.isPlaying());
    const auto paused = player.getPosition();
    EXPECT_GT (paused, 0.0);

    // 0xfb (Continue) resumes from the paused position.
    runner.run ({ ev (0, 0, { 0xfb }) });
    EXPECT_TRUE (player.isPlaying());
    EXPECT_GT (player.getPosition(), paused) << "continues from where it stopped";

    // 0xff (System Reset) stops and rewinds to 0.
    runner.run ({ ev (0, 0, { 0xff }) });
    EXPECT_FALSE (player.isPlaying());
    EXPECT_DOUBLE_EQ (player.getPosition(), 0.0);
}

TEST_F (PlayerFixture, SeekingWhilePlayingEndsNotesAndPlaysOnFromThere)
{
    // At 480 ticks a quarter and 0.5 s a quarter, tick 960 is 1.0 s: note 60 ends and note 64
    // starts there.
    load (makeMidiFile ({ { { 0, tempo (0.5) }, { 0, noteOn (1, 60) }, { 960, noteOff (1, 60) }, { 960, noteOn (1, 64) },
                            { 1920, noteOff (1, 64) } } }));
    BlockRunner runner (player);
    player.play();
    // Two buffers in, note 60 is sounding when the seek happens.
    runFor (runner, 2);

    player.seek (0.995); // 0.005 s = 240 samples before the second note
    const auto out = runner.run ({});
    // The seek ends note 60 at sample 0; the file's own off for 60 and on for 64 follow at 240.
    EXPECT_EQ (withoutControllers (out), (std::vector<PortEvent> { ev (0, 0, { 0x80, 60, 0 }), ev (0, 240, { 0x80, 60, 0 }), ev (0, 240, { 0x90, 64, 100 }) }))
        << "the jump ends the first note at once; the file's own events follow";
    EXPECT_EQ (countAllNotesOff (out), 16);
}

TEST_F (PlayerFixture, AFailedLoadLeavesNoFileAndSaysWhy)
{
    // Both notes start at tick 0, so after one buffer with all tracks selected they both sound.
    load (makeMidiFile ({ { { 0, noteOn (1, 60) } }, { { 0, noteOn (2, 60) } } }));
    BlockRunner runner (player);
    player.play();
    runner.run ({});
    player.selectTrack (2);

    // A short byte string that the loader must refuse.
    const auto broken = write ("broken.mid", juce::MemoryBlock ("MThd\0\0\0\6\0\1\0\x09\1\xe0MTrk", 18));
    EXPECT_TRUE (player.loadMIDIFile (broken).failed());
    // After a failed load no tracks remain and the selection falls back to 0.
    EXPECT_EQ (player.getNumTracks(), 0);
    EXPECT_EQ (player.getSelectedTrack(), 0);
    EXPECT_TRUE (player.getLoadError().isNotEmpty());
    // The path of the failed file is still kept.
    EXPECT_EQ (player.getFilePath(), broken.getFullPathName()) << "the document still names its file";

    player.play();
    const auto out = runner.run ({});
    // Playing again only ends the old file's two notes, on channels 1 and 2; nothing new plays,
    // and the next buffer is empty.
    EXPECT_EQ (withoutControllers (out), (std::vector<PortEvent> { ev (0, 0, { 0x80, 60, 0 }), ev (0, 0, { 0x81, 60, 0 }) }))
        << "the old file's notes end; nothing else plays";
    EXPECT_TRUE (runner.run ({}).empty());
}

TEST_F (PlayerFixture, StateKeepsOnlyThePathAndLoadsItBack)
{
    const auto file = load (makeMidiFile ({ { { 0, noteOn (1, 60) } }, { { 0, noteOn (2, 60) } } }));
    player.setLoop (true);

    juce::MemoryBlock state;
    player.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // The state's single attribute is the file path; looping and playing are not stored.
    EXPECT_EQ (xml->getTagName(), "CUSTOMPLUGINSETTINGSMIDIPlayer");
    EXPECT_EQ (xml->getStringAttribute ("MIDIFile"), file.getFullPathName());
    EXPECT_EQ (xml->getNumAttributes(), 1);

    MIDIPlayer restored (blockType ("MIDI Player"));
    restored.setStateInformation (state.getData(), (int) state.getSize());
    // Restoring loads the file from that path, giving its 2 tracks, but leaves the player stopped
    // and not looping.
    EXPECT_EQ (restored.getNumTracks(), 2);
    EXPECT_EQ (restored.getFilePath(), file.getFullPathName());
    EXPECT_FALSE (restored.isPlaying());
    EXPECT_FALSE (restored.isLooping());
}

TEST (PlayerTime, FormatsMinutesSecondsAndMilliseconds)
{
    // The format is minutes, seconds and milliseconds: 59.9996 rounds up and carries to 01:00:000,
    // and 3661.007 shows as 01:01:007, with no field for hours.
    const std::vector<std::pair<double, const char*>> cases {
        { 0.0, "00:00:000" }, { 75.5, "01:15:500" }, { 200.25, "03:20:250" }, { 59.9996, "01:00:000" }, { 3661.007, "01:01:007" },
    };

    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (MIDIPlayer::formatTime (seconds), text) << seconds;
}

TEST_F (PlayerFixture, EditorLoadsShowsTimeAndChoosesTracks)
{
    const auto file = write ("two.mid", makeMidiFile ({ { { 0, tempo (0.5) } }, { { 0, noteOn (1, 60) }, { 4800, noteOff (1, 60) } } }));
    // Speed is set before the editor exists, so the check below can show the editor resets it.
    player.setSpeed (2.0);
    OpenBlockEditor open (player);
    auto& editor = dynamic_cast<MIDIPlayer::MIDIPlayerEditor&> (*open.editor);
    EXPECT_EQ (open.editor->getWidth(), 400);
    EXPECT_EQ (open.editor->getHeight(), 240);
    EXPECT_DOUBLE_EQ (player.getSpeed(), 1.0) << "a new editor starts at speed 1";

    editor.loadFile (file);
    auto* tracks = open.find<juce::ComboBox>().front();
    // Three items: "All tracks" plus one per track, the tempo track included.
    ASSERT_EQ (tracks->getNumItems(), 3);
    EXPECT_EQ (tracks->getItemText (0), "All tracks");
    EXPECT_EQ (tracks->getItemText (2), "Track number 2");
    EXPECT_EQ (tracks->getSelectedId(), 1);

    // Menu id 3 selects track 2: ids are track numbers plus one, with id 1 for all tracks.
    tracks->setSelectedId (3);
    pumpMessages (50);
    EXPECT_EQ (player.getSelectedTrack(), 2);

    // The pump gives the editor's timer time to refresh the time text.
    pumpMessages (150);
    // 4800 ticks at 480 a quarter and 0.5 s a quarter give the 5 s total.
    EXPECT_EQ (editor.getTimeText(), "00:00:000 / 00:05:000");
    EXPECT_TRUE (editor.getLoadButtonText().startsWith (file.getFileName())) << editor.getLoadButtonText();
    EXPECT_EQ (editor.getChooserStart(), file.getParentDirectory()) << "the chooser opens where the file is";
    open.screenshot ("midi-player.png");

    // A SysEx with a byte of 146 inside is left out; the rest plays, and the editor says so.
    const juce::uint8 damagedSysEx[] { 0x01, 0x92 };
    const auto damaged = write ("damaged.mid", makeMidiFile ({ { { 0, juce::MidiMessage::createSysExMessage (damagedSysEx, 2) },
                                                                 { 0, noteOn (1, 60) }, { 480, noteOff (1, 60) } } }));
    editor.loadFile (damaged);
    pumpMessages (150);
    // The time text then ends with "(events left out)" and its tooltip names track 1.
    EXPECT_TRUE (editor.getTimeText().endsWith ("(events left out)")) << editor.getTimeText();
    EXPECT_TRUE (editor.getTimeTooltip().contains ("track 1")) << editor.getTimeTooltip();
    open.screenshot ("midi-player-left-out.png");

    // A missing file empties the track menu and the time text starts with "Not loaded: ".
    editor.loadFile (folder.getChildFile ("missing.mid"));
    EXPECT_EQ (tracks->getNumItems(), 0);
    EXPECT_TRUE (editor.getTimeText().startsWith ("Not loaded: ")) << editor.getTimeText();
    open.screenshot ("midi-player-failed.png");
}

} // namespace quarniva::test
