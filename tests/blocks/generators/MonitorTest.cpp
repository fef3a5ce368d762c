// MIDI Monitor: thru and filters, the bounded listing, the recording saved as a MIDI file
// read back by an independent reader (python3-mido), the text log with CR LF, saving that
// never loses the old file, state, and the editor.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MidiMonitorEditor.h"
#include "blocks/generators/MidiMonitorPlugin.h"

#include <unistd.h>

namespace quarniva::test
{

namespace
{
    // Members initialise in declaration order: the folder first, then the monitor, then the
    // runner, which binds to the monitor and so must come after it. The runner runs at 48000 Hz
    // with 512-sample buffers, the numbers the timing tests count with.
    struct MonitorFixture : public ::testing::Test
    {
        // Each test gets its own folder, created here and removed with all it holds when the
        // fixture is destroyed.
        MonitorFixture() { folder.createDirectory(); }
        ~MonitorFixture() override { folder.deleteRecursively(); }

        /** Runs the events through the block and takes them to the message thread. */
        std::vector<PortEvent> feed (const std::vector<PortEvent>& events, int numSamples = 512)
        {
            // The runner's output is returned so a test can check thru while also reading the
            // listing and recording.
            auto out = runner.run (events, numSamples);
            // Called after each run, so the listing, line listener and recording reflect this
            // buffer before the test looks at them.
            monitor->takeQueuedMessages();
            return out;
        }

        /** Reads a MIDI file with python3-mido: one "type data..." line per message of track 0, with absolute ticks. */
        juce::StringArray readWithMido (const juce::File& file)
        {
            // The script is rewritten on every call; it prints the header, then each message of
            // track 0 at its running tick total, meta events by type and name.
            const auto script = folder.getChildFile ("read.py");
            script.replaceWithText ("import sys, mido\n"
                                    "f = mido.MidiFile(sys.argv[1])\n"
                                    "print('format', f.type, 'tpq', f.ticks_per_beat, 'tracks', len(f.tracks))\n"
                                    "t = 0\n"
                                    "for m in f.tracks[0]:\n"
                                    "    t += m.time\n"
                                    "    print(t, m.hex() if not m.is_meta else m.type + ' ' + str(getattr(m, 'name', '')))\n");
            juce::ChildProcess python;
            // If python3 cannot be started the function returns one explanatory line, which fails
            // the comparison with a readable message instead of crashing.
            if (! python.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), file.getFullPathName() }))
                return { "python3 did not start" };
            const auto output = python.readAllProcessOutput();
            // Waits at most 20000 ms for the reader to exit after its output has been read.
            python.waitForProcessToFinish (20000);
            // Output is trimmed before splitting, so a trailing newline adds no empty last line.
            return juce::StringArray::fromLines (output.trim());
        }

        // The process id in the name, made unique by getNonexistentChildFile, keeps parallel test
        // processes from sharing a folder.
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("quarniva-monitor-" + juce::String ((int) ::getpid()), {}, false) };
        std::unique_ptr<MidiMonitorPlugin> monitor { std::make_unique<MidiMonitorPlugin> (blockType ("MIDI Monitor")) };
        BlockRunner runner { *monitor, 48000.0, 512 };
    };
}

// Filters affect what is shown and recorded, never what passes through.
TEST_F (MonitorFixture, ThruPassesEverythingWhileFiltersHideFromDisplayAndRecording)
{
    monitor->setFilter (1, false); // Notes

    // Three events at samples 3, 9 and 20: note on, controller 7, note off.
    const std::vector<PortEvent> input { ev (0, 3, { 0x90, 60, 100 }), ev (0, 9, { 0xb0, 7, 90 }), ev (0, 20, { 0x80, 60, 0 }) };
    EXPECT_EQ (feed (input), input) << "thru, notes included";
    // With notes hidden, only the controller reaches the recording.
    EXPECT_EQ (monitor->getRecorder().getNumEvents(), 1) << "only the controller is recorded";

    // With thru off nothing comes out, yet recording goes on: the second controller brings the
    // count to 2.
    monitor->setIndexedValue (MidiMonitorPlugin::thru, 0.0f);
    EXPECT_TRUE (feed (input).empty());
    EXPECT_EQ (monitor->getRecorder().getNumEvents(), 2);
}

TEST_F (MonitorFixture, ListingKeepsItsLineLimitAndShowsBytesAndText)
{
    OpenBlockEditor open (*monitor);
    auto& editor = dynamic_cast<MidiMonitorEditor&> (*open.editor);
    // The limit is set after the editor opens; four note-ons then push out the oldest, note 60.
    monitor->setMaxLines (3);

    for (int note = 60; note < 64; ++note)
        feed ({ ev (0, 0, { 0x90, (juce::uint8) note, 100 }) });

    EXPECT_EQ (editor.getNumLines(), 3);
    // Each line shows hex bytes, channel and a note name counted so that 60 is C3.
    EXPECT_EQ (editor.getDisplayText(), "90 3D 64  Ch.1  Note On: C#3 (61), Velocity: 100\n"
                                        "90 3E 64  Ch.1  Note On: D3 (62), Velocity: 100\n"
                                        "90 3F 64  Ch.1  Note On: D#3 (63), Velocity: 100");

    // 6000 clocks in takes of 100, as a busy stream reaches the editor's timer.
    monitor->setMaxLines (5000);
    // 100 clocks per 16-sample buffer over 60 takes give 6000 clock lines against a limit of 5000.
    const std::vector<PortEvent> clocks (100, ev (0, 0, { 0xf8 }));
    for (int take = 0; take < 60; ++take)
        feed (clocks, 16);
    EXPECT_LE (editor.getNumLines(), 5000);
    // The accepted range lets the listing trim in batches, so it may hold fewer than the limit but
    // no fewer than three quarters of it.
    EXPECT_GE (editor.getNumLines(), 3750);
    // The visible TextEditor shows exactly the text the editor reports.
    EXPECT_EQ (open.find<juce::TextEditor>().front()->getText(), editor.getDisplayText());
}

TEST_F (MonitorFixture, SavedMidiFileReadsBackWithItsTicksAndTheRecordingStaysUnchanged)
{
    // At 120 beats a minute and 48000 Hz a quarter note is 24000 samples = 960 ticks.
    feed ({ ev (0, 0, { 0x90, 60, 100 }) });
    // The first buffer plus 45 empty ones reach sample 46 × 512 = 23552; offset 448 in the next
    // buffer is then 24000, one beat at 120 beats a minute.
    for (int b = 0; b < 45; ++b)
        feed ({});
    feed ({ ev (0, 448, { 0x80, 60, 0 }), ev (0, 448, { 0xf0, 1, 2, 3, 0xf7 }) }); // sample 24000

    const auto file = folder.getChildFile ("take.mid");
    // The file is written straight from the recorder.
    ASSERT_TRUE (monitor->writeMidiFile (file).wasOk());
    // Three recorded events stay three after writing, so the file's track name is added only on
    // the way out.
    EXPECT_EQ (monitor->getRecorder().getNumEvents(), 3) << "the track name goes into the file only";

    // Expected lines: format 1 with one track at 960 ticks a quarter; 24000 samples read back as
    // tick 960, and end_of_track follows the last event at the same tick.
    const auto lines = readWithMido (file);
    EXPECT_EQ (lines.joinIntoString (" / "), (juce::StringArray { "format 1 tpq 960 tracks 1", "0 track_name midiMonitor", "0 90 3C 64", "960 80 3C 00",
                                           "960 F0 01 02 03 F7", "960 end_of_track" }).joinIntoString (" / "));
}

TEST_F (MonitorFixture, SavingNeverLosesTheOldFileAndABareNameWritesBoth)
{
    OpenBlockEditor open (*monitor);
    auto& editor = dynamic_cast<MidiMonitorEditor&> (*open.editor);
    // 0xfa and 0xfc are Start and Stop, one line each in the log.
    feed ({ ev (0, 0, { 0xfa }), ev (0, 1, { 0xfc }) });

    // A name without extension writes both log.mid and log.txt; the text joins lines with CR LF
    // and has no line break after the last.
    ASSERT_TRUE (editor.saveTo (folder.getChildFile ("log")).wasOk());
    EXPECT_TRUE (folder.getChildFile ("log.mid").existsAsFile());
    juce::MemoryBlock text;
    ASSERT_TRUE (folder.getChildFile ("log.txt").loadFileAsData (text));
    EXPECT_EQ (text.toString(), "FA  MIDI Start\r\nFC  MIDI Stop");

    // A .txt name writes the text log alone, with no .mid beside it.
    ASSERT_TRUE (editor.saveTo (folder.getChildFile ("only.txt")).wasOk());
    EXPECT_FALSE (folder.getChildFile ("only.mid").exists());

    // A folder that cannot be written: the save fails, says so, and the old file stays.
    const auto locked = folder.getChildFile ("locked");
    locked.createDirectory();
    const auto old = locked.getChildFile ("old.mid");
    old.replaceWithText ("old");
    // The folder is made read-only so no new file can be created next to old.mid.
    locked.setReadOnly (true);

    const auto result = editor.saveTo (old);
    // Write permission is restored before any assertion, so the fixture can still delete the
    // folder if a check fails.
    locked.setReadOnly (false);

    // Root ignores the read-only flag, so the checks only hold for other users.
    if (::geteuid() != 0) // root writes anyway
    {
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        EXPECT_EQ (old.loadFileAsString(), "old");
    }
}

TEST_F (MonitorFixture, StateRoundTripsSettingsAndFilters)
{
    // Each setting is moved off its default, so the round trip can only pass if the state really
    // carries it.
    monitor->setIndexedValue (MidiMonitorPlugin::timeMode, 0.5f);
    monitor->setIndexedValue (MidiMonitorPlugin::hue, 0.25f);
    monitor->setFilter (8, false);
    monitor->setMaxLines (123);

    juce::MemoryBlock state;
    monitor->getStateInformation (state);
    // The binary state wraps XML; filter 8 being off is stored as useSysEx 0, and the default of 1
    // passed in makes a missing attribute fail.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MIDIMONITORBLOCK");
    EXPECT_EQ (xml->getIntAttribute ("useSysEx", 1), 0);

    // A fresh plugin receives the state; filter 1, never changed, must still read as on.
    MidiMonitorPlugin restored (blockType ("MIDI Monitor"));
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (restored.getIndexedValue (MidiMonitorPlugin::timeMode), 0.5f);
    EXPECT_FLOAT_EQ (restored.getIndexedValue (MidiMonitorPlugin::hue), 0.25f);
    EXPECT_FALSE (restored.getFilter (8));
    EXPECT_TRUE (restored.getFilter (1));
    EXPECT_EQ (restored.getMaxLines(), 123);
    EXPECT_EQ (restored.getProgramName (0), "midiMonitor");
}

TEST_F (MonitorFixture, TimesStartAgainAtTheFirstMessageAfterClearing)
{
    // The listener gathers every batch of lines the monitor reports, so the test sees the time
    // text each line was given.
    monitor->setIndexedValue (MidiMonitorPlugin::showTime, 1.0f);
    std::vector<MidiMonitorPlugin::Line> shown;
    monitor->setLineListener ([&shown] (const std::vector<MidiMonitorPlugin::Line>& lines)
                              { shown.insert (shown.end(), lines.begin(), lines.end()); });

    feed ({ ev (0, 0, { 0x90, 60, 100 }) });
    // Sixty empty buffers move time far from zero before the clearing.
    for (int b = 0; b < 60; ++b)
        feed ({});

    monitor->clearRecording();
    // The lines shown before the clearing are dropped so the counts below cover only what follows
    // it.
    shown.clear();

    // A whole beat later (24000 samples at 120 beats a minute) than the first message
    // after the clearing, in the same buffer and in the next ones.
    feed ({ ev (0, 300, { 0x90, 62, 100 }), ev (0, 400, { 0x80, 62, 0 }) });
    // That buffer plus 46 empty ones span 47 × 512 = 24064 samples, so offset 236 next is 24300,
    // exactly 24000 samples, one beat, after sample 300: hence 1|2|000.
    for (int b = 0; b < 46; ++b)
        feed ({});
    feed ({ ev (0, 236, { 0x90, 64, 100 }) });

    ASSERT_EQ (shown.size(), 3u);
    EXPECT_EQ (shown[0].time, "1|1|000");
    EXPECT_EQ (shown[2].time, "1|2|000");
    // Only the three messages after the clearing are recorded.
    EXPECT_EQ (monitor->getRecorder().getNumEvents(), 3);
}

TEST_F (MonitorFixture, EditorShowsTimesAndLooksRight)
{
    monitor->setIndexedValue (MidiMonitorPlugin::showTime, 1.0f);
    OpenBlockEditor open (*monitor);
    auto& editor = dynamic_cast<MidiMonitorEditor&> (*open.editor);
    EXPECT_GE (open.editor->getWidth(), 580);

    feed ({ ev (0, 0, { 0x90, 60, 100 }), ev (0, 100, { 0xb0, 64, 127 }), ev (0, 200, { 0xe0, 0, 64 }), ev (0, 300, { 0xf8 }) });
    // Menu item 103 switches the time column to sample delta; the message pump lets the change
    // take effect before more input arrives.
    editor.handleMenu (103); // sample delta
    pumpMessages (50);
    // The lone 0xff at offset 45 reads as System Reset, with s.0045 being that offset padded to
    // four digits.
    feed ({ ev (0, 45, { 0xff }) });

    // Five lines: the four earlier messages and the reset.
    const auto lines = juce::StringArray::fromLines (editor.getDisplayText());
    ASSERT_EQ (lines.size(), 5);
    // The first line keeps the bars, beats and ticks time it was listed with, even after the mode
    // changed.
    EXPECT_EQ (lines[0], "90 3C 64  1|1|000  Ch.1  Note On: C3 (60), Velocity: 100");
    EXPECT_EQ (lines[4], "FF  b.2 s.0045  System Reset");
    // Writes a picture only when QUARNIVA_SCREENSHOT_DIR is set; otherwise it does nothing.
    open.screenshot ("midi-monitor.png");
}

} // namespace quarniva::test
