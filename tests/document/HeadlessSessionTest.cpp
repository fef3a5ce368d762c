/*
 * Tests HeadlessSession, which loads a saved document, optionally swaps in a named preset, and
 * runs it on a virtual audio device and loopback MIDI devices. Every test follows the order load,
 * start, feed input, stop. Messages fed to the "Keys" input are checked on the "Synth" and "Echo"
 * outputs, and the open-device list and warnings are checked too. The tests also cover a missing
 * output, a missing plugin, a preset in place of the saved graph, and documents that cannot be
 * loaded at all.
 */
#include "document/HeadlessSession.h"

#include "document/DocumentFixture.h"
#include "engine/VirtualAudioIODeviceType.h"
#include "support/RenderTestFiles.h"
#include "support/TestDeviceManager.h"

#include <gmock/gmock.h>

namespace quarniva::test
{

namespace
{
    // The fixture gives the loopback one input, "Keys", and two outputs, "Synth" and "Echo", which
    // the chain document's blocks name. Each test may remove devices or rewrite the file before
    // loading.
    class HeadlessSessionTest : public DocumentFixture
    {
    protected:
        HeadlessSessionTest()
        {
            devices.getLoopback().addInput ("Keys");
            devices.getLoopback().addOutput ("Synth");
            devices.getLoopback().addOutput ("Echo");
            // No saved set-up is passed, so no MIDI device is enabled beforehand; the first test
            // relies on this when it checks "Keys" before start.
            devices.initialise (0, 2, nullptr);
            // Each test gets a fresh copy of the chain document. The second test edits it on disk
            // before loading it.
            RenderTestFiles::writeChainDocument (file ("chain.sml"));
        }

        // Returns a new snapshot on each call. It first waits up to 5000 ms for the outputs'
        // sending threads, so later messages only show up in later calls.
        std::vector<juce::MidiMessage> receivedBy (const juce::String& output) const
        {
            std::vector<juce::MidiMessage> received;
            devices.waitUntilMidiOutputsSent (5000); // outputs send from threads of their own

            for (const auto& r : devices.getLoopback().getReceived (output))
                received.push_back (r.message);

            return received;
        }

        /** Runs the message loop until the output has received this many messages. */
        bool waitForReceived (const juce::String& output, size_t count)
        {
            // Checks before each 10 ms turn of the message loop, so it returns at once if enough
            // messages have arrived. It gives up after 2000 turns, and the result comes from one
            // last snapshot.
            for (int i = 0; i < 2000 && receivedBy (output).size() < count; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            return receivedBy (output).size() >= count;
        }

        // Used only to print what did arrive when an assertion fails.
        static juce::String describe (const std::vector<juce::MidiMessage>& messages)
        {
            juce::StringArray lines;

            for (const auto& m : messages)
                lines.add (m.getDescription());

            return lines.joinIntoString ("; ");
        }

        // The factory registers the virtual audio device type, which yields the "Virtual Device
        // (Virtual)" entry expected in describeOpenDevices.
        TestDeviceManager devices { [] (juce::OwnedArray<juce::AudioIODeviceType>& types)
                                    { types.add (new VirtualAudioIODeviceType()); } };
    };
}

// Each flow feeds its first message right after start, while the device starts and the
// graph's blocks are prepared: preparing must not drop what an input block has queued.
TEST_F (HeadlessSessionTest, RunsTheDocumentOnTheDevicesItsBlocksNameAndEndsSoundingNotesOnStop)
{
    HeadlessSession session (formats, devices);
    juce::StringArray warnings;

    // Nothing was enabled in a saved set-up: the session opens what its blocks name.
    ASSERT_TRUE (session.load (file ("chain.sml"), {}, warnings).wasOk());
    // Loading alone opens no MIDI devices; start is what enables them.
    EXPECT_FALSE (devices.isMidiInputEnabled ("Keys"));
    ASSERT_TRUE (session.start (warnings));
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");
    EXPECT_TRUE (devices.isMidiInputEnabled ("Keys"));
    EXPECT_TRUE (devices.isMidiOutputEnabled ("Synth"));
    EXPECT_TRUE (devices.isMidiOutputEnabled ("Echo"));
    // An exact, ordered match: the audio device comes first, then inputs, then outputs.
    EXPECT_EQ (session.describeOpenDevices(),
               juce::StringArray ({ "Audio device: Virtual Device (Virtual), 48000 Hz, 512 samples",
                                    "MIDI input: Keys", "MIDI output: Synth", "MIDI output: Echo" }));

    // A note left on, then a note played and ended: the synth hears both notes (and the
    // channel 1 note a major third up as well).
    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // One channel-1 note yields two messages, note 60 and its third, 64. The channel-2 note adds
    // one to make 3, and its note-off adds one to make 4, so only channel 1 is doubled.
    ASSERT_TRUE (waitForReceived ("Synth", 2)) << describe (receivedBy ("Synth"));
    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (2, 50, (juce::uint8) 90));
    ASSERT_TRUE (waitForReceived ("Synth", 3)) << describe (receivedBy ("Synth"));
    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOff (2, 50, (juce::uint8) 0));
    ASSERT_TRUE (waitForReceived ("Synth", 4)) << describe (receivedBy ("Synth"));
    // The four messages are two note-ons still sounding on channel 1, plus the channel-2 note-on
    // and note-off.
    ASSERT_EQ (receivedBy ("Synth").size(), 4u);

    // The delayed copies may or may not have left yet: whatever the echo sent on, it ends.
    const auto noteOffs = session.stop();
    EXPECT_FALSE (session.isRunning());

    const auto synth = receivedBy ("Synth");
    // Six messages: the earlier four plus one note-off each for 60 and 64.
    ASSERT_EQ (synth.size(), 6u);
    std::vector<int> endedNotes;

    // Only the messages added by the stop are checked, and their order is not fixed.
    for (size_t i = 4; i < synth.size(); ++i)
    {
        EXPECT_TRUE (synth[i].isNoteOff());
        EXPECT_EQ (synth[i].getChannel(), 1);
        endedNotes.push_back (synth[i].getNoteNumber());
    }

    EXPECT_THAT (endedNotes, ::testing::UnorderedElementsAre (60, 64));

    int echoOn = 0, echoOff = 0;

    for (const auto& m : receivedBy ("Echo"))
    {
        echoOn += m.isNoteOn() ? 1 : 0;
        echoOff += m.isNoteOff() ? 1 : 0;
    }

    // However many delayed copies left before the stop, each note-on has a matching note-off.
    EXPECT_EQ (echoOn, echoOff);
    // At least the two synth note-offs; the echo output may add more.
    EXPECT_GE (noteOffs, 2);

    // Stopped: the graph no longer runs and its blocks have let go of the devices.
    devices.getLoopback().clearReceived();
    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    devices.getLoopback().waitUntilDelivered (2000);
    // Gives any leftover routing a turn of the message loop before checking that nothing reached
    // the synth.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (receivedBy ("Synth").empty());
}

TEST_F (HeadlessSessionTest, MissingDevicesAndBlocksAreNamedAndTheRestRuns)
{
    // The document still names "Echo", which is now missing, so start must warn but carry on.
    devices.getLoopback().removeOutput ("Echo");

    auto xml = juce::parseXML (file ("chain.sml"));
    ASSERT_NE (xml, nullptr);
    // Inserted as the first child: a block whose plugin file does not exist, so it cannot be
    // created.
    xml->insertChildElement (juce::parseXML ("<FILTER uid=\"20\" x=\"0.5\" y=\"0.5\">"
                                             "<PLUGIN name=\"Nowhere Synth\" format=\"VST3\" category=\"Synth\" "
                                             "manufacturer=\"Nobody\" version=\"1\" file=\"/nonexistent/Nowhere.vst3\" "
                                             "uniqueId=\"1234\" isInstrument=\"1\" numInputs=\"0\" numOutputs=\"2\"/>"
                                             "<STATE/></FILTER>").release(), 0);
    ASSERT_TRUE (xml->writeTo (file ("chain.sml")));

    HeadlessSession session (formats, devices);
    juce::StringArray warnings;
    ASSERT_TRUE (session.load (file ("chain.sml"), {}, warnings).wasOk());
    ASSERT_TRUE (session.start (warnings));
    EXPECT_THAT (warnings.joinIntoString ("\n").toStdString(), ::testing::HasSubstr ("\"Nowhere Synth\""));
    EXPECT_THAT (warnings.joinIntoString ("\n").toStdString(), ::testing::HasSubstr ("MIDI output \"Echo\" is not connected"));

    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    ASSERT_TRUE (waitForReceived ("Synth", 2));
    // Two note-offs, one each for notes 60 and 64; no echo output is open to add more.
    EXPECT_EQ (session.stop(), 2);
}

TEST_F (HeadlessSessionTest, APresetRunsInsteadOfTheSavedGraph)
{
    HeadlessSession session (formats, devices);
    juce::StringArray warnings;
    // The "Octave" preset replaces the saved graph, so the second note is 72 instead of the saved
    // chain's 64.
    ASSERT_TRUE (session.load (file ("chain.sml"), "Octave", warnings).wasOk());
    ASSERT_TRUE (session.start (warnings));

    devices.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    ASSERT_TRUE (waitForReceived ("Synth", 2));
    std::vector<int> notes;

    for (const auto& m : receivedBy ("Synth"))
        notes.push_back (m.getNoteNumber());

    EXPECT_THAT (notes, ::testing::UnorderedElementsAre (60, 72));
}

TEST_F (HeadlessSessionTest, ADocumentThatCannotBeReadOrAMissingPresetStartsNothing)
{
    file ("bad.sml").replaceWithText ("not xml at all");
    HeadlessSession session (formats, devices);
    juce::StringArray warnings;

    // Failure cases in turn: a missing file, text that is not XML, and an existing file with an
    // unknown preset name.
    EXPECT_TRUE (session.load (file ("missing.sml"), {}, warnings).failed());
    EXPECT_TRUE (session.load (file ("bad.sml"), {}, warnings).failed());
    const auto noPreset = session.load (file ("chain.sml"), "Nope", warnings);
    EXPECT_THAT (noPreset.getErrorMessage().toStdString(), ::testing::HasSubstr ("no preset named \"Nope\""));
    // None of the failed loads leaves a document behind, so start has nothing to run and opens no
    // inputs.
    EXPECT_EQ (session.getDocument(), nullptr);
    EXPECT_FALSE (session.start (warnings));
    EXPECT_FALSE (session.isRunning());
    EXPECT_EQ (devices.getOpenMidiInputNames().size(), 0);
}

} // namespace quarniva::test
