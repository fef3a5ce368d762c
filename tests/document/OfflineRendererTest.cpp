/*
 * Drives the offline renderer end to end, from a document and a standard MIDI input file on disk
 * to a MIDI output file with one track per output block. The fixture writes the chain document and
 * input file and points the settings at them. Its render helper clears the warnings before each
 * run and collects a summary, so each test checks only its own run. Tests change the settings or
 * rewrite the input, render, then read the output back as text tracks or through StandardMidiFile.
 * Failure cases check that the error message is a single line and that the output file keeps its
 * previous content.
 */
#include "document/OfflineRenderer.h"

#include "blocks/generators/StandardMidiFile.h"

#include "document/DocumentFixture.h"
#include "support/RenderTestFiles.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace quarniva::test
{

namespace
{
    using namespace RenderTestFiles;

    class OfflineRendererTest : public DocumentFixture
    {
    protected:
        OfflineRendererTest()
        {
            // Each test starts from the same chain document and input file; tests that need other
            // input overwrite these or point the settings elsewhere.
            writeChainDocument (file ("chain.sml"));
            writeMidiFile (file ("in.mid"), makeInputFile());

            settings.document = file ("chain.sml");
            settings.input = file ("in.mid");
            settings.output = file ("out.mid");
        }

        juce::Result render()
        {
            // Without the clear, warnings from an earlier render in the same test would count
            // toward the next check.
            warnings.clear();
            return renderer.render (settings, warnings, &summary);
        }

        // Channel is passed to JUCE as given (1-based); the output text of these tests shows it
        // 0-based, so channel 2 appears as channel=1.
        struct Note { int channel, number; bool on; int tick; };

        /** An input file of one track of these notes, 480 ticks a quarter note. */
        juce::File writeNotes (const juce::String& name, std::initializer_list<Note> notes)
        {
            juce::MidiFile midi;
            midi.setTicksPerQuarterNote (480);
            juce::MidiMessageSequence track;

            // Events go in at their own tick, in the list's order, so two events at one tick keep
            // their given order in the track.
            for (auto& n : notes)
                track.addEvent (n.on ? juce::MidiMessage::noteOn (n.channel, n.number, (juce::uint8) 100)
                                     : juce::MidiMessage::noteOff (n.channel, n.number, (juce::uint8) 0),
                                n.tick);

            midi.addTrack (track);
            writeMidiFile (file (name), midi);
            // The file is returned so a caller can assign it straight to settings.input.
            return file (name);
        }

        OfflineRenderer renderer;
        OfflineRenderer::Settings settings;
        juce::StringArray warnings;
        OfflineRenderer::Summary summary;
    };
}

TEST_F (OfflineRendererTest, EveryOutputBlockGetsItsTrackWithEveryEventAtItsTickWhateverTheBufferSize)
{
    // Sizes include one that divides nothing evenly (37) and one larger than the whole input, so
    // events must not shift with buffer boundaries.
    for (const int bufferSize : { 512, 64, 37, 4096 })
    {
        SCOPED_TRACE (bufferSize);
        settings.bufferSize = bufferSize;
        // Deleting first means each size is checked against its own output, not one left by the
        // previous pass.
        file ("out.mid").deleteFile();

        ASSERT_TRUE (render().wasOk());
        EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");

        const auto tracks = readTracks (file ("out.mid"));
        ASSERT_EQ (tracks.size(), 2u);
        EXPECT_EQ (tracks.at ("Synth"), expectedSynth (4));
        EXPECT_EQ (tracks.at ("Echo"), expectedEcho());

        EXPECT_EQ (summary.numInputBlocks, 1);
        EXPECT_EQ (summary.numOutputBlocks, 2);
        EXPECT_EQ (summary.numEventsRead, 9);
        EXPECT_EQ (summary.numEventsWritten, 13 + 9);
    }
}

TEST_F (OfflineRendererTest, OutputKeepsTheInputTimeBaseAndItsTempoChangesInTheFirstTrack)
{
    ASSERT_TRUE (render().wasOk());

    juce::FileInputStream in (file ("out.mid"));
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in, false));
    EXPECT_EQ (midi.getTimeFormat(), 480);

    juce::Array<double> tempoTicks;
    for (const auto* event : *midi.getTrack (0))
        if (event->message.isTempoMetaEvent())
            tempoTicks.add (event->message.getTimeStamp());

    // 1920 ticks is four quarter notes at the 480-tick time base, so the tempo change keeps its
    // tick position in the output.
    EXPECT_EQ (tempoTicks, juce::Array<double> ({ 0.0, 1920.0 }));

    // Tracks after the first hold only block events; no tempo event may be copied into them.
    for (int t = 1; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            EXPECT_FALSE (event->message.isTempoMetaEvent());
}

TEST_F (OfflineRendererTest, APresetIsRenderedInsteadOfTheSavedGraph)
{
    settings.preset = "Octave";
    ASSERT_TRUE (render().wasOk());
    EXPECT_EQ (readTracks (file ("out.mid")).at ("Synth"), expectedSynth (12));
}

TEST_F (OfflineRendererTest, NotesLeftSoundingAtTheEndOfTheTailAreEndedThere)
{
    // The second note-on for 70 at tick 960 has no matching note-off, and note 60 is never ended,
    // so both are still sounding when the tail ends.
    writeNotes ("in.mid", { { 1, 60, true, 0 }, { 2, 70, true, 480 }, { 2, 70, true, 960 }, { 2, 70, false, 1200 } });
    settings.tailSeconds = 0.5;
    settings.bufferSize = 480;

    ASSERT_TRUE (render().wasOk());

    // The last event at 1200 ticks (1.25 s at the default 120 bpm, sample 60000), then the
    // tail, rounded up to whole buffers; 960 ticks per second.
    const auto numSamples = 60000 + 1 + 24000;
    // Worked through: 84001 samples need (84001 + 479) / 480 = 176 buffers, 84480 samples, 1.76 s,
    // and 1.76 × 960 = 1689.6, which rounds to tick 1690.
    const auto numBuffers = (numSamples + 479) / 480;
    const auto endTick = juce::String (juce::roundToInt (numBuffers * 480 / 48000.0 * 960.0));
    EXPECT_THAT (readTracks (file ("out.mid")).at ("Echo"),
                 ::testing::IsSupersetOf ({ endTick + " note_off channel=0 note=60 velocity=0",
                                            endTick + " note_off channel=1 note=70 velocity=0" }));
}

TEST_F (OfflineRendererTest, BlocksThatCannotBeLoadedAreNamedAndTheRestRenders)
{
    auto xml = juce::parseXML (file ("chain.sml"));
    ASSERT_NE (xml, nullptr);
    // An instrument block whose plugin file cannot exist, inserted first so it precedes the blocks
    // that do load.
    xml->insertChildElement (juce::parseXML ("<FILTER uid=\"20\" x=\"0.5\" y=\"0.5\">"
                                             "<PLUGIN name=\"Nowhere Synth\" format=\"VST3\" category=\"Synth\" "
                                             "manufacturer=\"Nobody\" version=\"1\" file=\"/nonexistent/Nowhere.vst3\" "
                                             "uniqueId=\"1234\" isInstrument=\"1\" numInputs=\"0\" numOutputs=\"2\"/>"
                                             "<STATE/></FILTER>").release(), 0);
    ASSERT_TRUE (xml->writeTo (file ("chain.sml")));

    ASSERT_TRUE (render().wasOk());
    // Exactly one warning: the unloadable block is reported once and nothing else in the chain
    // complains.
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_THAT (warnings[0].toStdString(), ::testing::HasSubstr ("\"Nowhere Synth\""));
    EXPECT_EQ (readTracks (file ("out.mid")).at ("Echo"), expectedEcho());
}

TEST_F (OfflineRendererTest, FailuresSayWhatIsWrongAndLeaveTheOutputAlone)
{
    file ("not-a-document.sml").replaceWithText ("<SOMETHING/>");
    file ("not-midi.mid").replaceWithText ("MThd? no");

    {
        // These graphs only exist long enough to save two documents, one without an input block
        // and one without an output block.
        FilterGraph onlyOutput (formats);
        RenderTestFiles::addInternal (onlyOutput, "Synth", "MIDI Output", 1);
        ASSERT_TRUE (onlyOutput.saveDocument (file ("no-input.sml")).wasOk());

        FilterGraph onlyInput (formats);
        RenderTestFiles::addInternal (onlyInput, "Keys", "MIDI Input", 1);
        ASSERT_TRUE (onlyInput.saveDocument (file ("no-output.sml")).wasOk());
    }

    struct Case
    {
        const char* document;
        const char* input;
        const char* preset;
        const char* expected;
    };

    const Case cases[] {
        { "missing.sml", "in.mid", "", "no such file" },
        { "not-a-document.sml", "in.mid", "", "Not a valid filter graph file" },
        { "chain.sml", "missing.mid", "", "no such file" },
        { "chain.sml", "not-midi.mid", "", "not a standard MIDI file" },
        { "chain.sml", "in.mid", "Nope", "no preset named \"Nope\"" },
        { "no-input.sml", "in.mid", "", "no MIDI input block" },
        { "no-output.sml", "in.mid", "", "no MIDI output block" },
    };

    // A sentinel text: any failed render that touched the output would change it.
    file ("out.mid").replaceWithText ("previous");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document + juce::String (" ") + c.input);
        settings.document = file (c.document);
        settings.input = file (c.input);
        settings.preset = c.preset;

        const auto result = render();
        ASSERT_TRUE (result.failed());
        EXPECT_THAT (result.getErrorMessage().toStdString(), ::testing::HasSubstr (c.expected));
        // A multi-line message would fail here, so every error must read as a single line.
        EXPECT_FALSE (result.getErrorMessage().containsChar ('\n'));
        EXPECT_EQ (file ("out.mid").loadFileAsString(), "previous");
    }
}

TEST_F (OfflineRendererTest, HostileInputFilesAndAFolderAsOutputAreRefusedAndTheOutputLeftAlone)
{
    // A note number of 192 (a data byte of 128 or more) in the second track.
    const juce::uint8 badNote[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xe0,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xff, 0x2f, 0x00,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0xc0, 0x40, 0x00, 0xff, 0x2f, 0x00 };
    ASSERT_TRUE (file ("bad-note.mid").replaceWithData (badNote, sizeof (badNote)));
    // A named pipe is a path that exists but is not a regular file, like the two device files
    // below.
    ASSERT_EQ (::mkfifo (file ("pipe.mid").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (file ("folder.mid").createDirectory().wasOk());
    // The same sentinel as the previous test, checked after every case.
    file ("out.mid").replaceWithText ("previous");

    struct Case
    {
        juce::File input, output;
        const char* expected;
    };

    const Case cases[] {
        { file ("bad-note.mid"), file ("out.mid"), "track 2, byte offset 36: a data byte of 192 inside a message" },
        { juce::File ("/dev/zero"), file ("out.mid"), "not a regular file" },
        { juce::File ("/dev/urandom"), file ("out.mid"), "not a regular file" },
        { file ("pipe.mid"), file ("out.mid"), "not a regular file" },
        { file ("in.mid"), file ("folder.mid"), "it is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.getFullPathName() + " > " + c.output.getFullPathName());
        settings.input = c.input;
        settings.output = c.output;

        const auto result = render();
        ASSERT_TRUE (result.failed());
        EXPECT_THAT (result.getErrorMessage().toStdString(), ::testing::HasSubstr (c.expected));
        EXPECT_EQ (file ("out.mid").loadFileAsString(), "previous");
        // A refused render must not replace or remove the folder given as its output.
        EXPECT_TRUE (file ("folder.mid").isDirectory());
    }
}

TEST_F (OfflineRendererTest, EventsAtOneTickComeOutInTheInputFilesOrder)
{
    // On channel 2 (straight to "Synth"): a note-on and its note-off at the same tick, then
    // again later. The note-off must not overtake its note-on.
    settings.input = writeNotes ("same-tick.mid", { { 2, 62, true, 0 }, { 2, 62, false, 0 }, { 2, 64, true, 480 }, { 2, 64, false, 480 } });

    ASSERT_TRUE (render().wasOk());
    const auto output = StandardMidiFile::load (file ("out.mid"));
    // The error message is printed only if loading the output fails.
    ASSERT_NE (output.file, nullptr) << output.result.getErrorMessage();

    juce::StringArray synth;

    // The first track holds the "Synth" output here, where channel 2 goes straight through.
    for (const auto& e : output.file->tracks[0].events)
        if (e.message.isNoteOnOrOff())
            synth.add (juce::String (e.tick) + (e.message.isNoteOn() ? " on " : " off ") + juce::String (e.message.getNoteNumber()));

    // Same-tick pairs must come out on before off, in the input order.
    EXPECT_EQ (synth.joinIntoString (", "), "0 on 62, 0 off 62, 480 on 64, 480 off 64");
}

} // namespace quarniva::test
