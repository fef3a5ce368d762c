// The real program, started as its own process with no display at all: rendering a MIDI
// file through a set-up (read back by an independent reader, Debian's python3-mido),
// its errors and exit codes, a window-less live run stopped by a signal, and the files
// an install puts in place.

#include "blocks/framework/AppSettings.h"
#include "support/ChildProcessUnderTest.h"
#include "support/RenderTestFiles.h"
#include "support/ScopedTestSettings.h"

#include <gmock/gmock.h>

namespace quarniva::test
{

namespace
{
    using namespace RenderTestFiles;

    // Debian's interpreter, where python3-mido lives (not whichever python3 is first on PATH).
    constexpr const char* python = "/usr/bin/python3";

    // The script prints the ticks per beat, then each track's name, then one line per message with
    // its absolute tick, found by adding up the delta times. Track names and end-of-track markers
    // are skipped. The other fields of each message are printed as key=value pairs sorted by key,
    // so a note at tick 960 prints as "960 note_on channel=… note=… velocity=…" whatever order
    // mido keeps them in.
    constexpr const char* midoReader = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print("ticks_per_beat", f.ticks_per_beat)
for track in f.tracks:
    print("track", track.name)
    tick = 0
    for msg in track:
        tick += msg.time
        if msg.type in ("track_name", "end_of_track"):
            continue
        d = msg.dict()
        d.pop("time")
        kind = d.pop("type")
        print(tick, kind, " ".join("%s=%s" % (k, d[k]) for k in sorted(d)))
)";

    /** A test folder and the program's environment: no display, settings kept in the folder. */
    class ExecutableTest : public ::testing::Test
    {
    protected:
        // Both folders exist before any test body runs, so the program can write its settings and
        // the tests their files.
        ExecutableTest()
        {
            folder.createDirectory();
            settingsFolder.createDirectory();
        }

        // Deleting the one folder also removes the settings folder, the rendered files and any
        // install prefix made inside it.
        ~ExecutableTest() override { folder.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        // DISPLAY, WAYLAND_DISPLAY and XAUTHORITY are given empty values so the child finds no
        // display. The settings override points the program at this test's own settings folder,
        // not the user's.
        ChildProcessUnderTest::Environment environment() const
        {
            return { { "DISPLAY", {} }, { "WAYLAND_DISPLAY", {} }, { "XAUTHORITY", {} },
                     { AppSettings::folderOverrideVariable, settingsFolder.getFullPathName() } };
        }

        // The arguments are taken by value, so putting the executable in front leaves the caller's
        // array as it was.
        ChildProcessUnderTest::Result runProgram (juce::StringArray arguments) const
        {
            arguments.insert (0, QUARNIVA_EXECUTABLE);
            return ChildProcessUnderTest::run (arguments, environment());
        }

        /** Lines of the standard error that are not warnings (nor the framework's version
            banner, which debug builds print). */
        static juce::StringArray errorLines (const juce::String& err)
        {
            // The error output is split into lines and blank lines are dropped before warnings are
            // filtered out.
            juce::StringArray lines;
            lines.addLines (err);
            lines.removeEmptyStrings();

            // The loop runs from the end so that removing a line does not shift the next one under
            // the index. For example, with three lines where the second starts "Warning:", i goes
            // 2, 1 (removed), 0, and both other lines are still checked.
            for (int i = lines.size(); --i >= 0;)
                if (lines[i].startsWith ("Warning:") || lines[i].startsWith ("JUCE v"))
                    lines.remove (i);

            return lines;
        }

        // The name carries this process's id, and getNonexistentChildFile picks a name not yet on
        // disk, so two test runs never share a folder.
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("quarniva-cli-" + juce::String ((int) ::getpid()), {}, false) };
        const juce::File settingsFolder { folder.getChildFile ("settings") };
    };

    // Lines are grouped by the name of the track they came from. Tempo, time-signature and
    // key-signature lines go to meta, apart from the other events, so each group can be checked on
    // its own.
    struct MidoTracks
    {
        int ticksPerBeat = 0;
        juce::StringArray names;
        std::map<juce::String, std::vector<juce::String>> events, meta;
    };

    // The script is written next to the MIDI file and run with the fixed interpreter. A non-zero
    // exit is reported but the output is still parsed, so an empty MidoTracks makes the later
    // checks fail.
    MidoTracks readWithMido (const juce::File& midiFile, const juce::File& scriptFile)
    {
        scriptFile.replaceWithText (midoReader);
        const auto result = ChildProcessUnderTest::run ({ python, scriptFile.getFullPathName(), midiFile.getFullPathName() }, {});
        EXPECT_EQ (result.exitCode, 0) << result.err;

        MidoTracks tracks;
        juce::String current;
        juce::StringArray lines;
        lines.addLines (result.out);

        for (const auto& line : lines)
        {
            // The two header prefixes are tested first. Only after them are lines sorted into
            // meta, by substring, or into events.
            if (line.startsWith ("ticks_per_beat "))
                tracks.ticksPerBeat = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            else if (line.startsWith ("track "))
                tracks.names.add (current = line.fromFirstOccurrenceOf (" ", false, false));
            else if (line.contains ("set_tempo") || line.contains ("time_signature") || line.contains ("key_signature"))
                tracks.meta[current].push_back (line);
            else if (line.isNotEmpty())
                tracks.events[current].push_back (line);
        }

        // Events are sorted as strings, not by tick, so expected lists must use the same order:
        // "1920 …" sorts before "480 …". Meta lines are not sorted and stay in file order.
        for (auto& [name, events] : tracks.events)
            std::sort (events.begin(), events.end());

        return tracks;
    }
}

// The full path runs document plus MIDI in, the program renders with no display, and the written
// file is read back by mido. Each track's events are then compared with the lists from
// RenderTestFiles.
TEST_F (ExecutableTest, RendersAMidiFileThroughASetUpWithoutADisplay)
{
    writeChainDocument (file ("chain.sml"));
    writeMidiFile (file ("in.mid"), makeInputFile());

    const auto result = runProgram ({ "--render", file ("chain.sml").getFullPathName(),
                                      "--in", file ("in.mid").getFullPathName(),
                                      "--out", file ("out.mid").getFullPathName() });
    ASSERT_TRUE (result.finished);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (errorLines (result.err).isEmpty()) << result.err;
    EXPECT_THAT (result.out.toStdString(), ::testing::HasSubstr ("Rendered 9 events"));

    const auto tracks = readWithMido (file ("out.mid"), file ("reader.py"));
    EXPECT_EQ (tracks.ticksPerBeat, 480);
    EXPECT_EQ (tracks.names, juce::StringArray ({ "Synth", "Echo" }));
    EXPECT_EQ (tracks.events.at ("Synth"), expectedSynth (4));
    EXPECT_EQ (tracks.events.at ("Echo"), expectedEcho());

    // The time base travels with the first track, so any player times the file as the input.
    EXPECT_EQ (tracks.meta.at ("Synth"), (std::vector<juce::String> { "0 set_tempo tempo=500000", "1920 set_tempo tempo=1000000" }));
    // count is used rather than at, since at throws when the Echo track has no meta lines at all.
    EXPECT_EQ (tracks.meta.count ("Echo"), 0u);
}

// Each case runs the program once. By this table, usage mistakes (an unknown option, a missing
// --out, a bad --rate) exit with 2; failures reading or writing files exit with 1.
TEST_F (ExecutableTest, CommandLinesEndWithTheirExitCodeAndFailuresWithOneLine)
{
    writeChainDocument (file ("chain.sml"));
    writeMidiFile (file ("in.mid"), makeInputFile());
    file ("not-a-document.sml").replaceWithText ("<NOTAGRAPH/>");
    file ("not-midi.mid").replaceWithText ("plain text");

    const auto path = [this] (const char* name) { return file (name).getFullPathName(); };

    // A null expectedOut or expectedError means that stream is not checked for this case.
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* expectedOut;   // in standard output
        const char* expectedError; // in the one error line
    };

    const std::vector<Case> cases {
        { { "--version" }, 0, "Quarniva Plexadra 1.0.1", nullptr },
        { { "--help" }, 0, "--render DOCUMENT --in IN.mid --out OUT.mid", nullptr },
        { { "-h" }, 0, "--headless DOCUMENT", nullptr },
        { { "--list-devices" }, 0, "Virtual Device", nullptr },
        { { "--frobnicate" }, 2, nullptr, "Unknown option \"--frobnicate\"" },
        { { "--render", path ("chain.sml"), "--in", path ("in.mid") }, 2, nullptr, "--render needs --out" },
        { { "--render", path ("chain.sml"), "--in", path ("in.mid"), "--out", path ("o.mid"), "--rate", "0" }, 2, nullptr, "--rate" },
        { { "--render", path ("missing.sml"), "--in", path ("in.mid"), "--out", path ("o.mid") }, 1, nullptr, "no such file" },
        { { "--render", path ("not-a-document.sml"), "--in", path ("in.mid"), "--out", path ("o.mid") }, 1, nullptr, "Not a valid filter graph file" },
        { { "--render", path ("chain.sml"), "--in", path ("missing.mid"), "--out", path ("o.mid") }, 1, nullptr, "Cannot read the MIDI file" },
        { { "--render", path ("chain.sml"), "--in", path ("not-midi.mid"), "--out", path ("o.mid") }, 1, nullptr, "not a standard MIDI file" },
        { { "--render", path ("chain.sml"), "--in", path ("in.mid"), "--out", path ("o.mid"), "--preset", "Nope" }, 1, nullptr, "no preset named \"Nope\"" },
        { { "--render", path ("chain.sml"), "--in", path ("in.mid"), "--out", "/nonexistent-folder/o.mid" }, 1, nullptr, "Cannot write the MIDI file" },
        { { "--headless", path ("missing.sml") }, 1, nullptr, "no such file" },
        { { "--headless", path ("not-a-document.sml") }, 1, nullptr, "Not a valid filter graph file" },
    };

    // SCOPED_TRACE labels each failure with the command line. The ASSERTs stop the whole test at
    // the first run that did not finish or gave the wrong number of error lines.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runProgram (c.arguments);
        ASSERT_TRUE (result.finished);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;

        if (c.expectedOut != nullptr)
        {
            EXPECT_THAT (result.out.toStdString(), ::testing::HasSubstr (c.expectedOut));
        }

        if (c.expectedError != nullptr)
        {
            const auto lines = errorLines (result.err);
            // A failure must give exactly one line that is not a warning, beginning with the
            // program's name.
            ASSERT_EQ (lines.size(), 1) << result.err;
            EXPECT_THAT (lines[0].toStdString(), ::testing::StartsWith ("QuarnivaPlexadra: "));
            EXPECT_THAT (lines[0].toStdString(), ::testing::HasSubstr (c.expectedError));
        }
    }

    // Every case that names o.mid fails, so its absence shows a failed render leaves no partial
    // output file.
    EXPECT_FALSE (file ("o.mid").exists());
}

TEST_F (ExecutableTest, RunsASetUpHeadlessOnTheVirtualDeviceUntilASignalAndExitsCleanly)
{
    writeChainDocument (file ("chain.sml"));

    {
        // The store sits in its own block so it is saved and destroyed before the program reads
        // the same settings folder. It selects the Virtual device at 48000 Hz, which the output
        // check further down expects.
        auto store = AppSettings::createStore (settingsFolder);
        store->getUserSettings()->setValue (SettingsKeys::audioDeviceState,
                                            juce::parseXML ("<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Virtual Device\" "
                                                            "audioInputDeviceName=\"Virtual Device\" audioDeviceRate=\"48000.0\"/>").get());
        ASSERT_TRUE (store->getUserSettings()->saveIfNeeded());
    }

    // Each signal gets a fresh child, so SIGTERM and SIGINT are each shown to end the run with
    // exit code 0.
    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        // The child gets the same display-less environment, so it reads the device set-up saved
        // just above.
        ChildProcessUnderTest child ({ QUARNIVA_EXECUTABLE, "--headless", file ("chain.sml").getFullPathName() }, environment());
        ASSERT_TRUE (child.started());

        // Generous: a sanitised build on a busy machine starts slowly.
        ASSERT_TRUE (child.waitForOutput ("press Ctrl+C to stop", 120000)) << child.wait (1000).err;

        // Longer than the program's wait before it keeps unsaved work: headless, it keeps none.
        if (signalNumber == SIGTERM)
            juce::Thread::sleep (3000);

        // The signal is sent only after the ready line has appeared, so it reaches a running
        // set-up and not one still starting.
        child.sendSignal (signalNumber);

        // result.finished is false if the child has not ended within two minutes.
        const auto result = child.wait (120000);
        ASSERT_TRUE (result.finished);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_THAT (result.out.toStdString(), ::testing::HasSubstr ("Audio device: Virtual Device (Virtual), 48000 Hz"));
        EXPECT_THAT (result.out.toStdString(), ::testing::HasSubstr ("Stopped"));

        // The set-up names devices this machine lacks: said, and the rest runs.
        EXPECT_THAT (result.err.toStdString(), ::testing::HasSubstr ("Warning: MIDI input \"Keys\" is not connected"));
        // No recovery file may appear, even after the three-second wait before SIGTERM.
        EXPECT_TRUE (settingsFolder.findChildFiles (juce::File::findFiles, false, "Recovery *").isEmpty());
    }
}

// cmake installs the build into a prefix inside the test folder, so nothing outside that folder is
// touched.
TEST_F (ExecutableTest, InstallsTheProgramADesktopEntryAnIconAndTheDocumentMimeType)
{
    const auto prefix = file ("prefix");
    const auto install = ChildProcessUnderTest::run ({ QUARNIVA_CMAKE_COMMAND, "--install", QUARNIVA_BUILD_DIR,
                                                       "--prefix", prefix.getFullPathName() }, {});
    ASSERT_EQ (install.exitCode, 0) << install.out << install.err;

    EXPECT_TRUE (prefix.getChildFile ("bin/QuarnivaPlexadra").existsAsFile());
    EXPECT_TRUE (prefix.getChildFile ("share/icons/hicolor/scalable/apps/quarniva-plexadra.svg").existsAsFile());

    const auto desktopEntry = prefix.getChildFile ("share/applications/quarniva-plexadra.desktop");
    ASSERT_TRUE (desktopEntry.existsAsFile());
    // The validator must exit with 0 and print nothing, so warnings fail the test as well as
    // errors.
    const auto validated = ChildProcessUnderTest::run ({ "/usr/bin/desktop-file-validate", desktopEntry.getFullPathName() }, {});
    EXPECT_EQ (validated.exitCode, 0) << validated.out << validated.err;
    EXPECT_TRUE (validated.out.trim().isEmpty() && validated.err.trim().isEmpty()) << validated.out << validated.err;
    EXPECT_THAT (desktopEntry.loadFileAsString().toStdString(), ::testing::HasSubstr ("MimeType=application/x-quarniva-plexadra;"));
    // Docks group the running window under the entry by the window's class, which the
    // framework names after the application.
    EXPECT_TRUE (juce::StringArray::fromLines (desktopEntry.loadFileAsString())
                     .contains (juce::String ("StartupWMClass=") + AppSettings::applicationName));

    // The MIME package parses, and the database tool accepts it and maps ".sml" to it.
    const auto mimePackage = prefix.getChildFile ("share/mime/packages/quarniva-plexadra.xml");
    // The package is first parsed here, and its root must be mime-info.
    ASSERT_TRUE (mimePackage.existsAsFile());
    const auto parsed = juce::parseXML (mimePackage);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getTagName(), "mime-info");

    // xmllint with --noout prints nothing for a good file, so only its exit code is checked.
    const auto wellFormed = ChildProcessUnderTest::run ({ "/usr/bin/xmllint", "--noout", mimePackage.getFullPathName() }, {});
    EXPECT_EQ (wellFormed.exitCode, 0) << wellFormed.err;

    // The database is built inside the prefix. The globs2 file it writes must map the ".sml"
    // pattern to the document type.
    const auto database = ChildProcessUnderTest::run ({ "/usr/bin/update-mime-database", "-V",
                                                        prefix.getChildFile ("share/mime").getFullPathName() }, {});
    EXPECT_EQ (database.exitCode, 0) << database.out << database.err;
    EXPECT_FALSE (database.err.containsIgnoreCase ("error")) << database.err;
    EXPECT_TRUE (prefix.getChildFile ("share/mime/application/x-quarniva-plexadra.xml").existsAsFile());
    EXPECT_THAT (prefix.getChildFile ("share/mime/globs2").loadFileAsString().toStdString(),
                 ::testing::HasSubstr ("60:application/x-quarniva-plexadra:*.sml"));
}

// Without lintian the test is skipped rather than failed.
TEST_F (ExecutableTest, TheDebianPackageNamesWhatItNeedsAndPassesLintianWithoutErrors)
{
    const juce::File lintian ("/usr/bin/lintian");

    if (! lintian.existsAsFile())
        GTEST_SKIP() << "needs lintian (scripts/packages.txt)";

    // Stripping and the library look-up take minutes on a sanitizer build under load.
    const auto built = ChildProcessUnderTest::run ({ QUARNIVA_CMAKE_COMMAND, "--build", QUARNIVA_BUILD_DIR,
                                                     "--target", "package-deb" }, {}, 540000);
    // The build runs the package-deb target with a nine-minute limit.
    ASSERT_EQ (built.exitCode, 0) << built.out << built.err;

    // The package name carries the version and architecture, so it must change whenever either
    // does.
    const auto package = juce::File (QUARNIVA_BUILD_DIR).getChildFile ("quarniva-plexadra_1.0.1_amd64.deb");
    ASSERT_TRUE (package.existsAsFile());

    // Each call runs dpkg-deb again and trims the printed value; on failure Depends is read a
    // second time for the message.
    const auto field = [&package] (const char* name)
    {
        return ChildProcessUnderTest::run ({ "/usr/bin/dpkg-deb", "--field", package.getFullPathName(), name }, {}).out.trim();
    };

    // The window's libraries are opened at run time, so no tool finds them in the binary.
    for (auto* library : { "libx11-6", "libxext6", "libxcursor1", "libxinerama1", "libxrender1", "libxrandr2" })
        EXPECT_TRUE (field ("Depends").contains (library)) << library << " in " << field ("Depends");

    // The maintainer field must not contain "localhost".
    EXPECT_FALSE (field ("Maintainer").contains ("localhost")) << field ("Maintainer");

    const auto contents = ChildProcessUnderTest::run ({ "/usr/bin/dpkg-deb", "--contents", package.getFullPathName() }, {}).out;

    for (auto* document : { "./usr/share/doc/quarniva-plexadra/copyright", "./usr/share/doc/quarniva-plexadra/changelog.gz" })
        EXPECT_TRUE (contents.contains (document)) << document << " missing from\n" << contents;

    // With --fail-on error, lintian exits non-zero only for errors. The test also rejects any "E:
    // " line in its output.
    const auto lint = ChildProcessUnderTest::run ({ lintian.getFullPathName(), "--fail-on", "error", package.getFullPathName() }, {});
    EXPECT_EQ (lint.exitCode, 0) << lint.out << lint.err;
    EXPECT_FALSE (lint.out.contains ("E: ")) << lint.out;
}

} // namespace quarniva::test
