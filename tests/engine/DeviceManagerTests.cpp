/*
 * Exercises the device manager against fake audio device types and a loopback MIDI system, so no
 * real hardware is needed. The cases cover reading a saved DEVICESETUP element, opening what it
 * names (or falling back when it cannot), and writing it back so that a second manager reading the
 * output ends in the same setup. Further tests cover opening no inputs when none are asked for,
 * choosing 48 kHz, falling back to the Virtual type, and remembering absent MIDI devices and
 * per-output keepTiming. The rest covers enabling and disabling MIDI outputs, registering and
 * removing MIDI input callbacks by device name, starting and stopping audio callbacks, and keeping
 * libjack quiet on stderr when no JACK server runs.
 */
#include "engine/LoopbackMidiDeviceSystem.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quarniva
{
namespace
{
    using test::TestDeviceManager;
    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;

    // The fields are name, input count, output count, rates, buffer sizes and default buffer size.
    // The cases that name no size expect this default of 512.
    DeviceShape fourChannelDevice()
    {
        return DeviceShape { "Four", 4, 4, { 44100.0, 48000.0, 96000.0 }, { 256, 512 }, 512 };
    }

    // Returns null for text that is not XML.
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        return juce::parseXML (text);
    }

    // Change broadcasts are delivered on the message loop, so tests pump for 50 ms before reading
    // counters.
    void pumpMessages()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    /** Counts the messages a MIDI callback receives, from any thread. */
    struct CountingCallback : public juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override { ++count; }
        std::atomic<int> count { 0 };
    };

    //==============================================================================
    struct XmlCase
    {
        // Used to name the test instance.
        const char* name;
        // Shown in traces and by PrintTo.
        const char* description;
        const char* xml;
        const char* expectedType;
        const char* expectedDevice;
        double expectedRate;
        int expectedBufferSize;
        const char* expectedActiveInputs; // base 2, highest channel first
        bool expectedDefaultInputs;
    };

    // gtest prints a failing parameter through this overload, so a failure shows the description
    // instead of raw struct bytes.
    void PrintTo (const XmlCase& c, std::ostream* os) { *os << c.description; }

    class DeviceSetupXml : public ::testing::TestWithParam<XmlCase> {};

    // Both managers see the same single fake device type, so any difference in the round trip
    // comes from the XML alone.
    TEST_P (DeviceSetupXml, OpensWhatTheXmlSaysAndWritesItBackTheSame)
    {
        const auto& c = GetParam();
        SCOPED_TRACE (c.description);

        TestDeviceManager manager (TestDeviceManager::fakeTypes ({ fourChannelDevice() }));
        const auto xml = parse (c.xml);
        ASSERT_NE (xml, nullptr);
        // 256 input and 256 output channels are requested, so the XML decides which inputs are
        // active; an empty string means initialise succeeded.
        EXPECT_EQ (manager.initialise (256, 256, xml.get()), "");

        const auto setup = manager.getAudioDeviceSetup();
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), juce::String (c.expectedType));
        EXPECT_EQ (setup.outputDeviceName, juce::String (c.expectedDevice));
        EXPECT_EQ (setup.inputDeviceName, juce::String (c.expectedDevice));
        EXPECT_EQ (setup.sampleRate, c.expectedRate);
        EXPECT_EQ (setup.bufferSize, c.expectedBufferSize);
        EXPECT_EQ (setup.useDefaultInputChannels, c.expectedDefaultInputs);

        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        // Channel 0 is the rightmost digit, so "101" means channels 0 and 2 and "1111" means all
        // four.
        EXPECT_EQ (device->getActiveInputChannels().toString (2), juce::String (c.expectedActiveInputs));

        // Round trip: a second manager started from what the first wrote ends up the same
        // and writes the same element again.
        const auto written = manager.createStateXml();
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (written->getTagName(), "DEVICESETUP");
        // The written form always uses the separate input and output names, even when the source
        // used audioDeviceName.
        EXPECT_FALSE (written->hasAttribute ("audioDeviceName"));

        TestDeviceManager again (TestDeviceManager::fakeTypes ({ fourChannelDevice() }));
        EXPECT_EQ (again.initialise (256, 256, written.get()), "");
        // The whole setup is compared with ==, so rate, size, names and channel sets must all
        // survive the round trip.
        EXPECT_TRUE (again.getAudioDeviceSetup() == setup);
        EXPECT_TRUE (again.createStateXml()->isEquivalentTo (written.get(), false))
            << again.createStateXml()->toString() << "\n" << written->toString();
    }

    // The five cases show the reading rules. audioDeviceName wins over the separate names. A
    // lower-case tag is still read. An unknown type is found again through its device name. A
    // missing device falls back to the first type's default. When the XML names no rate, 44100 is
    // used with the default buffer size of 512. The lambda names each instance after its case.
    INSTANTIATE_TEST_SUITE_P (
        Cases, DeviceSetupXml,
        ::testing::Values (
            XmlCase { "ExplicitRateSizeAndInputSet", "explicit rate, size and a base-2 input set: 101 is channels 0 and 2",
                      R"(<DEVICESETUP deviceType="Fake" audioOutputDeviceName="Four" audioInputDeviceName="Four"
                                      audioDeviceRate="96000" audioDeviceBufferSize="256" audioDeviceInChans="101"/>)",
                      "Fake", "Four", 96000.0, 256, "101", false },
            XmlCase { "AudioDeviceNameOverrides", "audioDeviceName overrides the two separate names",
                      R"(<DEVICESETUP deviceType="Fake" audioDeviceName="Four"
                                      audioOutputDeviceName="Nope" audioInputDeviceName="Nope"/>)",
                      "Fake", "Four", 44100.0, 512, "1111", true },
            XmlCase { "DefaultChannelSets", "no channel attributes: the default sets",
                      R"(<devicesetup deviceType="Fake" audioOutputDeviceName="Four" audioInputDeviceName="Four"
                                      audioDeviceRate="44100"/>)",
                      "Fake", "Four", 44100.0, 512, "1111", true },
            XmlCase { "UnknownTypeFoundByDeviceName", "an unknown type is found again from the device name",
                      R"(<DEVICESETUP deviceType="Gone" audioOutputDeviceName="Four" audioInputDeviceName="Four"/>)",
                      "Fake", "Four", 44100.0, 512, "1111", true },
            XmlCase { "MissingDeviceFallsBack", "a device that is gone falls back to the first type's default",
                      R"(<DEVICESETUP deviceType="Fake" audioOutputDeviceName="Gone" audioInputDeviceName="Gone"/>)",
                      "Fake", "Four", 44100.0, 512, "1111", true }),
        [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    TEST (DeviceManager, WithNoInputsNeededOpensNoInputChannelsWhateverTheSavedSetUpSays)
    {
        // The program carries no audio and opens no inputs, so no microphone is heard and a
        // device with outputs only opens as well as any other.
        const DeviceShape speakers { "Speakers", 0, 2, { 48000.0 }, { 512 }, 512 };

        // The first saved setup asks for inputs 0 and 2 on a four-input device, and the second
        // names a device with no inputs.
        for (const auto* saved : { R"(<DEVICESETUP deviceType="Fake" audioOutputDeviceName="Four" audioInputDeviceName="Four"
                                                   audioDeviceInChans="101"/>)",
                                   R"(<DEVICESETUP deviceType="Fake" audioOutputDeviceName="Speakers"/>)" })
        {
            TestDeviceManager manager (TestDeviceManager::fakeTypes ({ fourChannelDevice(), speakers }));
            const auto xml = parse (saved);
            // The first argument asks for zero input channels, which must override the saved input
            // set.
            EXPECT_EQ (manager.initialise (0, 256, xml.get()), "") << saved;

            auto* device = manager.getCurrentAudioDevice();
            ASSERT_NE (device, nullptr) << saved;
            // The saved output device is still the one that opens.
            EXPECT_EQ (device->getName(), xml->getStringAttribute ("audioOutputDeviceName"));
            EXPECT_TRUE (device->getActiveInputChannels().isZero()) << saved;
            EXPECT_FALSE (device->getActiveOutputChannels().isZero()) << saved;
        }
    }

    TEST (DeviceManager, ChoosesFortyEightKilohertzWhenNothingIsRequested)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes (
            { DeviceShape { "Odd rates", 2, 2, { 32000.0, 48000.0, 96000.0 }, { 512 }, 512 } }));

        // With no saved setup, 48000 is chosen even though 32000 is listed first.
        EXPECT_EQ (manager.initialise (2, 2, nullptr), "");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (manager.getAudioDeviceSetup().sampleRate, 48000.0);
    }

    TEST (DeviceManager, FallsBackToTheVirtualDeviceWhenNoOtherTypeHasADevice)
    {
        for (const auto* saved : { "", R"(<DEVICESETUP deviceType="Fake" audioDeviceName="Gone"/>)" })
        {
            SCOPED_TRACE (saved);
            // No fake type has any device, so both an empty setup and one naming a vanished device
            // end on the Virtual type at 48000 Hz and 512 samples.
            TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
            const auto xml = parse (saved);

            EXPECT_EQ (manager.initialise (256, 256, xml.get()), "");
            ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
            EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");
            EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "Virtual Device");
            EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
            EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
        }
    }

    TEST (DeviceManager, ReportsADeviceThatDoesNotExist)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({ fourChannelDevice() }));
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = "Missing";
        // With the second argument set to true, an unknown name gives this error and leaves no
        // device open.
        EXPECT_EQ (manager.setAudioDeviceSetup (setup, true), "No such device: Missing");
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);

        manager.restartLastAudioDevice(); // the names were forgotten: nothing to restart
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    }

    //==============================================================================
    TEST (DeviceManager, MidiDevicesNamedInTheXmlButAbsentStayListedAfterTheOpenOnes)
    {
        // Only Keys and Synth exist on the system. Pads and Other exist but are not named, so they
        // stay closed.
        const auto xml = parse (R"(<DEVICESETUP deviceType="Virtual" audioDeviceName="Virtual Device">
                                     <MIDIINPUT name="Unplugged keys"/>
                                     <MIDIINPUT name="Keys"/>
                                     <MIDIOUTPUT name="Unplugged synth"/>
                                     <MIDIOUTPUT name="Synth"/>
                                   </DEVICESETUP>)");
        juce::String written;
        {
            TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
            manager.getLoopback().addInput ("Keys");
            manager.getLoopback().addInput ("Pads");
            manager.getLoopback().addOutput ("Synth");
            manager.getLoopback().addOutput ("Other");

            ASSERT_EQ (manager.initialise (2, 2, xml.get()), "");
            EXPECT_EQ (manager.getOpenMidiInputNames(), juce::StringArray ("Keys"));
            EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Synth"));

            const auto state = manager.createStateXml();
            juce::StringArray ins, outs;
            for (auto* e : state->getChildWithTagNameIterator ("MIDIINPUT"))
                ins.add (e->getStringAttribute ("name"));
            for (auto* e : state->getChildWithTagNameIterator ("MIDIOUTPUT"))
                outs.add (e->getStringAttribute ("name"));

            // Open devices are written first and absent remembered ones after them, so the names
            // are not lost when a device is unplugged.
            EXPECT_EQ (ins, juce::StringArray ("Keys", "Unplugged keys"));
            EXPECT_EQ (outs, juce::StringArray ("Synth", "Unplugged synth"));
            written = state->toString();
        }

        // Once connected, the remembered devices open at the next start.
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addInput ("Unplugged keys");
        manager.getLoopback().addOutput ("Unplugged synth");
        manager.getLoopback().addOutput ("Synth");
        const auto again = parse (written);
        ASSERT_EQ (manager.initialise (2, 2, again.get()), "");
        // Both remembered outputs now open. The order of the open names does not follow the
        // written order, so it comes from elsewhere.
        EXPECT_EQ (manager.getOpenMidiInputNames(), juce::StringArray ("Unplugged keys"));
        EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Unplugged synth", "Synth"));
    }

    TEST (DeviceManager, KeepTimingIsRememberedPerOutputAndOlderSetUpsReadAsOff)
    {
        // Written before the choice existed: no attribute, so every output sends at once,
        // and the set-up is written back as it was.
        const auto older = parse (R"(<DEVICESETUP deviceType="Virtual" audioDeviceName="Virtual Device">
                                       <MIDIOUTPUT name="Synth"/>
                                       <MIDIOUTPUT name="Drums"/>
                                     </DEVICESETUP>)");
        juce::String written;
        {
            TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
            manager.getLoopback().addOutput ("Synth");
            manager.getLoopback().addOutput ("Drums");
            ASSERT_EQ (manager.initialise (2, 2, older.get()), "");
            // With no keepTiming attribute, an output reads as not keeping timing.
            EXPECT_FALSE (manager.midiOutputKeepsTiming ("Synth"));
            EXPECT_FALSE (manager.midiOutputKeepsTiming ("Drums"));
            const auto state = manager.createStateXml();
            for (auto* e : state->getChildWithTagNameIterator ("MIDIOUTPUT"))
                EXPECT_FALSE (e->hasAttribute ("keepTiming"));

            manager.setMidiOutputKeepsTiming ("Drums", true);
            EXPECT_TRUE (manager.midiOutputKeepsTiming ("Drums"));
            written = manager.createStateXml()->toString();
        }

        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addOutput ("Synth");
        manager.getLoopback().addOutput ("Drums");
        const auto again = parse (written);
        ASSERT_EQ (manager.initialise (2, 2, again.get()), "");
        EXPECT_FALSE (manager.midiOutputKeepsTiming ("Synth"));
        // Only the output that was switched on keeps timing after the reload.
        EXPECT_TRUE (manager.midiOutputKeepsTiming ("Drums"));

        // Kept while the device is closed and reopened.
        manager.setMidiOutputEnabled ("Drums", false);
        manager.setMidiOutputEnabled ("Drums", true);
        EXPECT_TRUE (manager.midiOutputKeepsTiming ("Drums"));
        EXPECT_TRUE (manager.createStateXml()->isEquivalentTo (again.get(), false))
            << manager.createStateXml()->toString();
    }

    TEST (DeviceManager, EnablingAnOpenOutputChangesNothingAndDisablingClosesEveryOneOfThatName)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addOutput ("Synth");
        manager.getLoopback().addOutput ("Drums");
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

        ChangeCounter changes;
        manager.addChangeListener (&changes);

        manager.setMidiOutputEnabled ("Synth", true);
        manager.setMidiOutputEnabled ("Drums", true);
        pumpMessages();
        // At least one change, since the two enables may arrive as a single broadcast.
        EXPECT_GE (changes.count, 1);
        EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Synth", "Drums"));
        EXPECT_EQ (manager.getLoopback().getNumOpenOutputs(), 2);

        changes.count = 0;
        // Enabling an output that is already open sends no change and does not open it a second
        // time.
        manager.setMidiOutputEnabled ("Synth", true);
        pumpMessages();
        EXPECT_EQ (changes.count, 0);
        EXPECT_EQ (manager.getLoopback().getNumOpenOutputs(), 2);

        manager.setMidiOutputEnabled ("Synth", false);
        pumpMessages();
        // Disabling sends exactly one change and closes the system-side output.
        EXPECT_EQ (changes.count, 1);
        EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Drums"));
        EXPECT_EQ (manager.getOpenMidiOutput ("Synth"), nullptr);
        EXPECT_EQ (manager.getLoopback().getNumOpenOutputs(), 1);

        // A device the system does not list is not opened, but the change is announced.
        changes.count = 0;
        manager.setMidiOutputEnabled ("Nowhere", true);
        pumpMessages();
        EXPECT_EQ (changes.count, 1);
        // The announced name is not reported as enabled, because nothing opened.
        EXPECT_FALSE (manager.isMidiOutputEnabled ("Nowhere"));

        manager.removeChangeListener (&changes);
    }

    TEST (DeviceManager, RemovingCallbacksWithANullCallbackRemovesOnlyThatDevicesAndActiveSensingNeverArrives)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        auto& loopback = manager.getLoopback();
        loopback.addInput ("A");
        loopback.addInput ("B");
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        manager.setMidiInputEnabled ("A", true);
        manager.setMidiInputEnabled ("B", true);

        CountingCallback a1, a2, b, any;
        manager.addMidiInputCallback ("A", &a1);
        manager.addMidiInputCallback ("A", &a2);
        manager.addMidiInputCallback ("B", &b);
        // An empty name registers the callback for every input device.
        manager.addMidiInputCallback ({}, &any);

        // A null callback removes every callback registered under A, and leaves B's callback and
        // the all-devices one in place.
        manager.removeMidiInputCallback ("A", nullptr);

        const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        EXPECT_EQ (loopback.feed ("A", note), 1);
        EXPECT_EQ (loopback.feed ("B", note), 1);
        // Status byte 0xfe, active sensing, is fed to both inputs but never delivered to any
        // callback.
        EXPECT_EQ (loopback.feed ("A", juce::MidiMessage (0xfe)), 1);
        EXPECT_EQ (loopback.feed ("B", juce::MidiMessage (0xfe)), 1);
        // Delivery happens on the loopback's thread, so counts are read only after it has drained.
        ASSERT_TRUE (loopback.waitUntilDelivered (5000));

        EXPECT_EQ (a1.count, 0);
        EXPECT_EQ (a2.count, 0);
        EXPECT_EQ (b.count, 1);
        // The all-devices callback got one note from A and one from B, and neither active-sensing
        // message.
        EXPECT_EQ (any.count, 2);

        // Removing one callback leaves the others of that name.
        manager.addMidiInputCallback ("A", &a1);
        manager.addMidiInputCallback ("A", &a2);
        // Only a1 is removed from A; a2 stays registered there and gets the next note.
        manager.removeMidiInputCallback ("A", &a1);
        loopback.feed ("A", note);
        ASSERT_TRUE (loopback.waitUntilDelivered (5000));
        EXPECT_EQ (a1.count, 0);
        EXPECT_EQ (a2.count, 1);

        // A callback going away is removed from every name it was registered under.
        manager.addMidiInputCallback ("B", &a2);
        // Static, so it reaches a2's registrations under both A and B. a2 stays at 1 while b,
        // still registered, reaches 2.
        DeviceManager::removeMidiInputCallbackEverywhere (&a2);
        loopback.feed ("A", note);
        loopback.feed ("B", note);
        ASSERT_TRUE (loopback.waitUntilDelivered (5000));
        EXPECT_EQ (a2.count, 1);
        EXPECT_EQ (b.count, 2);
    }

    TEST (DeviceManager, AudioCallbacksAreStartedWhenAddedAndStoppedWhenRemoved)
    {
        struct Callback : public juce::AudioIODeviceCallback
        {
            // Fills every output with 0.25 and counts the blocks it renders.
            void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outs, int numOuts,
                                                   int numSamples, const juce::AudioIODeviceCallbackContext&) override
            {
                for (int c = 0; c < numOuts; ++c)
                    juce::FloatVectorOperations::fill (outs[c], 0.25f, numSamples);
                ++blocks;
            }
            void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
            void audioDeviceStopped() override { ++stops; }
            int blocks = 0, starts = 0, stops = 0;
        };

        TestDeviceManager manager (TestDeviceManager::fakeTypes ({ fourChannelDevice() }));
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

        Callback first, second;
        manager.addAudioCallback (&first);
        manager.addAudioCallback (&second);
        // A second add of the same callback is ignored, so it is started only once.
        manager.addAudioCallback (&second);
        EXPECT_EQ (first.starts, 1);
        EXPECT_EQ (second.starts, 1);

        // Renders three blocks on the fake device, and each registered callback is called for each
        // block.
        ASSERT_TRUE (manager.getFakeDevice()->renderBlocks (3));
        EXPECT_EQ (first.blocks, 3);
        EXPECT_EQ (second.blocks, 3);

        // A restart with another rate stops and starts every callback.
        auto setup = manager.getAudioDeviceSetup();
        setup.sampleRate = 96000.0;
        // Changing the rate restarts the device, so each callback is stopped once and started a
        // second time.
        EXPECT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        EXPECT_EQ (first.stops, 1);
        EXPECT_EQ (first.starts, 2);

        manager.removeAudioCallback (&first);
        // Removing a callback while the device runs stops it, which brings its stop count to 2.
        EXPECT_EQ (first.stops, 2);
        manager.removeAudioCallback (&second);
    }

    TEST (DeviceManagerTerminal, NoJackServerMeansNothingOnTheTerminal)
    {
        // A server name that nobody runs, and no starting of one.
        setenv ("JACK_DEFAULT_SERVER", ("quarniva-none-" + juce::String ((int) getpid())).toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);

        const auto capture = juce::File::createTempFile (".stderr");
        // Flushed first, so earlier buffered output does not end up in the capture file.
        std::fflush (stderr);
        const int saved = dup (STDERR_FILENO);
        const int file = open (capture.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (file, 0);
        // From here until it is restored, stderr, including libjack's own writes, goes to the
        // temporary file.
        dup2 (file, STDERR_FILENO);
        close (file);

        {
            // The manager is created in its own scope, so messages written during shutdown are
            // captured too. Listing the device types is what probes JACK.
            DeviceManager manager (std::make_unique<LoopbackMidiDeviceSystem>());
            manager.getAvailableDeviceTypes();
        }

        // Flushed again before stderr is restored, so nothing buffered is lost or sent to the
        // terminal.
        std::fflush (stderr);
        dup2 (saved, STDERR_FILENO);
        close (saved);

        // JUCE's own debug builds add one status line of their own (release builds, the
        // program as users run it, do not): only libjack's lines count here.
        const auto text = capture.loadFileAsString().replace ("Unable to connect to JACK server\n", {});
        capture.deleteFile();
        // Either word would show that libjack wrote to the terminal.
        EXPECT_FALSE (text.containsIgnoreCase ("jack") || text.containsIgnoreCase ("server")) << text;
    }
} // namespace
} // namespace quarniva
