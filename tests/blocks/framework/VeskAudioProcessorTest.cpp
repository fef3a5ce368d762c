// Default settings files of the blocks built on VeskAudioProcessor, through the curve block:
// where they are looked for, what a good file does, and that a short or malformed one
// changes nothing (with the kept fuzz corpus replayed).
#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/MidiCurve.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace quarniva::test
{

namespace
{
    // Each test gets its own settings folder, and curves come from the registry as the program
    // would create them, so creating a curve already applies any default file present in that
    // folder.
    class DefaultFileFixture : public ::testing::Test
    {
    protected:
        // The registry returns a general block; release moves ownership into the pointer that is
        // returned, and the dynamic_cast gives null if the entry is not a MidiCurve.
        static std::unique_ptr<MidiCurve> makeCurve()
        {
            auto block = BlockRegistry::create ("MIDI Curve");
            return std::unique_ptr<MidiCurve> (dynamic_cast<MidiCurve*> (block.release()));
        }

        // States are compared as raw bytes: a fresh block's bytes against those of a block after a
        // load show whether a file changed anything.
        static juce::MemoryBlock stateOf (juce::AudioProcessor& block)
        {
            juce::MemoryBlock state;
            block.getStateInformation (state);
            return state;
        }

        /** A bank file: a 160-byte header, then the state. */
        static juce::MemoryBlock bankFile (const juce::MemoryBlock& state)
        {
            juce::MemoryBlock file;
            file.append ("CcnK", 4);
            file.setSize (VeskAudioProcessor::bankHeaderBytes, true);
            file.append (state.getData(), state.getSize());
            return file;
        }

        // Matches the name returned by getBankFileName, which is checked in a later test.
        juce::File defaultFile() const { return settings.folder.getChildFile ("midiCurve.fxb"); }

        // Holds the folder that each test writes its default files into, for as long as the
        // fixture lives.
        ScopedTestSettings settings;
    };
}

TEST_F (DefaultFileFixture, ABlockLoadsItsOwnFileFromTheSettingsFolder)
{
    // Program 0 inverted, program 3 with velocity off; saved while on program 3.
    auto source = makeCurve();
    // The curve value is set while program 0 is current; the velocity change is made after
    // switching, so it lands on program 3, and the saved state has program 3 as the current one.
    source->setIndexedValueNotifyingHost (MidiCurve::yIndex (0), 1.0f);
    source->setCurrentProgram (3);
    source->setIndexedValueNotifyingHost (MidiCurve::velocityIndex, 0.0f);
    // The file must exist before the next curve is made, because the load happens when that curve
    // is created.
    ASSERT_TRUE (defaultFile().replaceWithData (bankFile (stateOf (*source)).getData(), bankFile (stateOf (*source)).getSize()));

    auto curve = makeCurve();
    // Although the state was saved on program 3, the loaded curve is on program 0, while program
    // 0's curve value and program 3's velocity both come back.
    EXPECT_EQ (curve->getCurrentProgram(), 0) << "a new block starts on program 0";
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::yIndex (0)), 1.0f);
    EXPECT_EQ (curve->getPrograms().getValue (3, "Velocity"), 0.0f);
    EXPECT_TRUE (curve->loadDefaultFxb());
}

TEST_F (DefaultFileFixture, FilesAreLookedForInTheSettingsFolderThenBesideTheExecutable)
{
    auto curve = makeCurve();
    // The settings folder comes first, so a file there is looked at before one beside the
    // executable.
    const auto folders = curve->getDefaultFileFolders();
    const auto executableFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    ASSERT_EQ (folders.size(), 2);
    EXPECT_EQ (folders[0], settings.folder);
    EXPECT_EQ (folders[1], executableFolder);
    EXPECT_EQ (curve->defaultFolder, executableFolder);
    EXPECT_EQ (curve->getBankFileName(), "midiCurve.fxb");

    // A file named after the executable is no default file of the curve.
    auto other = makeCurve();
    other->setIndexedValueNotifyingHost (MidiCurve::yIndex (0), 1.0f);
    const auto file = bankFile (stateOf (*other));
    // The file holds a good, changed state under the executable's name, so only its name keeps the
    // curve from loading it.
    const auto executableNamed = settings.folder.getChildFile (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                                   .getFileNameWithoutExtension() + ".fxb");
    ASSERT_TRUE (executableNamed.replaceWithData (file.getData(), file.getSize()));
    EXPECT_FALSE (makeCurve()->loadDefaultFxb());
}

TEST_F (DefaultFileFixture, AShortOrMalformedFileChangesNothing)
{
    // This reference is taken before any file is written, so no default file applies to it.
    const auto plain = stateOf (*makeCurve());

    auto source = makeCurve();
    source->setIndexedValueNotifyingHost (MidiCurve::yIndex (0), 1.0f);
    const auto good = stateOf (*source);
    juce::MemoryBlock otherTag;
    // A well-formed binary XML state whose tag belongs to another block, so it is refused by its
    // tag rather than by its format.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PLUGINSETTINGSMIDIClock"), otherTag);

    // Each case is written over the same file in turn; the last one shows that a good state is
    // refused without the bank header in front of it.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> files {
        { "empty", {} },
        { "shorter than its header", juce::MemoryBlock ("CcnK", 4) },
        { "only a header", bankFile ({}) },
        { "garbage after the header", bankFile (juce::MemoryBlock ("not a state at all", 18)) },
        { "a cut state", bankFile (juce::MemoryBlock (good.getData(), good.getSize() / 3)) },
        { "another block's state", bankFile (otherTag) },
        { "a good state without its header", good },
    };

    for (const auto& [what, bytes] : files)
    {
        SCOPED_TRACE (what);
        // replaceWithData overwrites the previous case's file, so each curve sees only the current
        // case.
        ASSERT_TRUE (defaultFile().replaceWithData (bytes.getData(), bytes.getSize()));

        auto curve = makeCurve();
        EXPECT_FALSE (curve->loadDefaultFxb());
        // The curve's bytes must equal the untouched curve's, so a refused file leaves no partial
        // change behind.
        EXPECT_EQ (stateOf (*curve), plain);
    }
}

TEST_F (DefaultFileFixture, TheKeptFuzzCorpusLoadsWholeOrNotAtAll)
{
    // If the corpus folder is missing or empty, the assertion fails and reports its path.
    const auto corpus = juce::File (QUARNIVA_TEST_DATA_DIR).getChildFile ("fuzz-corpus/curve");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();

    const auto plain = stateOf (*makeCurve());
    int applied = 0;

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        ASSERT_TRUE (input.copyFileTo (defaultFile()));

        auto curve = makeCurve();

        // A refused input must leave the curve untouched; an accepted one is checked below by
        // saving and restoring it.
        if (! curve->loadDefaultFxb())
        {
            EXPECT_EQ (stateOf (*curve), plain);
            continue;
        }

        ++applied;
        const auto saved = stateOf (*curve);
        auto copy = makeCurve();
        // Restoring the saved state into a fresh curve and saving again must give the same bytes,
        // so the loaded state is one the block can reproduce.
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (stateOf (*copy), saved);
    }

    // Guards against a corpus in which every input is refused, since the loop would then never
    // exercise the accepted path.
    EXPECT_GT (applied, 0) << "the corpus holds good files too";
}

TEST_F (DefaultFileFixture, HostileDefaultFilesOfEitherBlockChangeNothingAndNeverHang)
{
    // A monitor file of about 700 KB nesting elements deep once crashed the program; a
    // pipe would block its creation, a device would be read forever.
    std::string deep ("<MIDIMONITORBLOCK>");

    // Appending "<a>" without closing tags until the text reaches 700 KiB takes 238,928 passes:
    // (716,800 − 18) / 3, rounded up, leaving one element nested that many levels deep.
    while (deep.size() < 700 * 1024)
        deep += "<a>";

    juce::MemoryBlock deepState;
    // Four fixed bytes, then a 32-bit length in host byte order that counts the terminating null,
    // then the text together with that null.
    deepState.append ("\x56\x43\x32\x21", 4);
    const auto length = (juce::int32) deep.size() + 1;
    deepState.append (&length, 4);
    deepState.append (deep.c_str(), deep.size() + 1);

    // Each case creates its hostile file at the given path and reports whether that worked, so a
    // failed setup stops the test instead of passing silently.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> make;
    };

    const Case cases[] = {
        { "elements nested deep", [&deepState] (const juce::File& f)
          {
              const auto file = bankFile (deepState);
              return f.replaceWithData (file.getData(), file.getSize());
          } },
        { "a named pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "a link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, true); } },
        { "a file beyond the size limit", [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              // Seeking to maxDefaultFileBytes and writing one byte makes the file exactly one
              // byte over the limit without writing the bytes before it.
              return out.openedOk() && out.setPosition (VeskAudioProcessor::maxDefaultFileBytes) && out.writeByte (' ');
          } },
    };

    // Both blocks meet each file name, their own and the other block's, so each one must either
    // refuse or ignore all of them.
    for (const auto* blockName : { "MIDI Curve", "MIDI Monitor" })
    {
        const auto plain = stateOf (*BlockRegistry::create (blockName));

        for (const auto* fileName : { "midiCurve.fxb", "MIDI_Monitor.fxb", "MIDI_Monitor.fxp" })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (blockName) + ", " + fileName + ": " + c.what);
                const auto file = settings.folder.getChildFile (fileName);
                // mkfifo fails on an existing path, so the previous case's file is removed first;
                // it is removed again afterwards so the next block does not meet it.
                file.deleteFile();
                ASSERT_TRUE (c.make (file));

                // Creating the block is what reads the default file, so a hang on the pipe or on
                // /dev/zero would show up here.
                auto block = BlockRegistry::create (blockName);
                ASSERT_NE (block, nullptr);
                EXPECT_EQ (stateOf (*block), plain);
                file.deleteFile();
            }
        }
    }
}

} // namespace quarniva::test
