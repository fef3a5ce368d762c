// JACK MIDI end to end: a JACK server with the dummy backend, the program's JACK device,
// and another JACK program (support/jack_midi_peer.py) that sends MIDI at chosen frame
// offsets into an input block and records what the output block sends back. The peer's
// sender runs before the program and its receiver after it in JACK's graph order, so
// every event must come back in the same cycle at the same frame.

#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceManager.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/JackMidiDeviceSystem.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "support/GraphTestUtils.h"
#include "support/JackTestServer.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>

namespace quarniva
{
namespace
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    const juce::String scripts = juce::String (QUARNIVA_TEST_DATA_DIR) + "/../support";

    juce::String jackName (const juce::String& port) { return JackMidiDeviceSystem::prefix + port; }

    template <typename Condition>
    bool waitFor (Condition condition, int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs && ! condition(); waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    }

    std::unique_ptr<juce::XmlElement> jackSetup()
    {
        auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        xml->setAttribute ("deviceType", "JACK");
        xml->setAttribute ("audioDeviceName", "system");
        return xml;
    }

    /** The ports connected to a port, as a client of its own sees them. */
    juce::StringArray connectionsOf (const juce::String& port)
    {
        juce::StringArray names;
        jack_status_t status {};
        auto* client = jack_client_open ("connection-reader", JackNoStartServer, &status);
        if (client == nullptr)
            return names;

        if (auto* p = jack_port_by_name (client, port.toRawUTF8()))
            if (auto* connected = jack_port_get_all_connections (client, p))
            {
                for (auto** name = connected; *name != nullptr; ++name)
                    names.add (*name);
                jack_free (connected);
            }

        jack_client_close (client);
        return names;
    }

    bool connect (const juce::String& source, const juce::String& destination)
    {
        jack_status_t status {};
        auto* client = jack_client_open ("patchbay", JackNoStartServer, &status);
        if (client == nullptr)
            return false;
        const bool ok = jack_connect (client, source.toRawUTF8(), destination.toRawUTF8()) == 0;
        jack_client_close (client);
        return ok;
    }

    /** The program as a musician runs it on JACK: the device manager, and a graph of an
        input block wired through a pass-through block to an output block. */
    struct JackSession
    {
        explicit JackSession (const juce::XmlElement& setup)
        {
            error = manager.initialise (0, 2, &setup);
            player.setProcessor (&graph);
            manager.addAudioCallback (&player);
        }

        ~JackSession()
        {
            wiring.release();
            manager.removeAudioCallback (&player);
            player.setProcessor (nullptr);
        }

        void addChain (const juce::String& inputDevice, const juce::String& outputDevice)
        {
            const auto inId = graph.addNode (new AudioGraphIOProcessor (IOType::midiInputNode, inputDevice, 48000.0))->nodeID;
            auto& through = test::addTestBlock (graph, 1, 1);
            const auto throughId = test::idOf (graph, through);
            const auto outId = graph.addNode (new AudioGraphIOProcessor (IOType::midiOutputNode, outputDevice, 48000.0))->nodeID;
            graph.addConnection (test::midiWire (inId, 0, throughId, 0));
            graph.addConnection (test::midiWire (throughId, 0, outId, 0));
            graph.handleAsyncUpdate(); // the new sequence now, not at the next message
            wiring.rewire (graph);
        }

        DeviceManager manager { std::make_unique<LoopbackMidiDeviceSystem>() };
        AudioProcessorGraph graph;
        FullAudioProcessorPlayer player;
        DeviceNodeWiring wiring { manager };
        juce::String error;
    };

    /** Runs the plan through the peer. JACK skips a client that is late (an xrun: this
        machine pauses now and then), and the events of that cycle are lost in every JACK
        program; a run with an xrun is run again. */
    bool runPlan (test::JackPeer& peer, const std::vector<test::JackPeer::Planned>& plan, DeviceManager& manager)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            auto* device = manager.getCurrentAudioDevice();
            const int xrunsBefore = device != nullptr ? device->getXRunCount() : 0;

            if (! peer.run (plan))
                return false;

            if (device == manager.getCurrentAudioDevice() && device != nullptr && device->getXRunCount() == xrunsBefore)
                return true;
        }

        return true; // what it got, for the checks to judge
    }

    /** A JACK client of the test's own with one MIDI input port ("listener:in") that
        keeps the first short messages arriving there. */
    struct JackListener
    {
        JackListener()
        {
            jack_status_t status {};
            client = jack_client_open ("listener", JackNoStartServer, &status);

            if (client == nullptr)
                return;

            port = jack_port_register (client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, [] (jack_nframes_t numFrames, void* listener)
            {
                static_cast<JackListener*> (listener)->process (numFrames);
                return 0;
            }, this);
            jack_activate (client);
        }

        ~JackListener()
        {
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
        }

        void process (jack_nframes_t numFrames)
        {
            auto* buffer = jack_port_get_buffer (port, numFrames);
            auto kept = received.load (std::memory_order_relaxed);

            for (juce::uint32 i = 0; i < jack_midi_get_event_count (buffer) && kept < (int) events.size(); ++i)
            {
                jack_midi_event_t event;
                if (jack_midi_event_get (&event, buffer, i) == 0 && event.size == 3)
                    std::copy (event.buffer, event.buffer + 3, events[(size_t) kept++].begin());
            }

            received.store (kept, std::memory_order_release);
        }

        jack_client_t* client = nullptr;
        jack_port_t* port = nullptr;
        std::array<std::array<juce::uint8, 3>, 256> events {};
        std::atomic<int> received { 0 };
    };

    std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    std::vector<juce::uint8> sysExOf (int numBytes)
    {
        std::vector<juce::uint8> sysex { 0xf0 };
        for (int i = 1; i < numBytes - 1; ++i)
            sysex.push_back ((juce::uint8) (i % 128));
        sysex.push_back (0xf7);
        return sysex;
    }

    class JackMidi : public ::testing::TestWithParam<int>
    {
    };

    TEST_P (JackMidi, EveryEventComesBackAtItsFrameInTheSameCycle)
    {
    #if defined (__SANITIZE_THREAD__)
        // Built with ThreadSanitizer, the program's JACK cycle is slow enough that the
        // Python peer sometimes never finishes its plan on a loaded machine; the
        // AddressSanitizer build checks the frames. Both builds check the rest.
        GTEST_SKIP() << "frame checks run by the AddressSanitizer build";
    #endif
        const int period = GetParam();
        test::ScopedJackServer server (period);
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        test::JackPeer peer ("peer", scripts);
        ASSERT_TRUE (peer.waitUntilReady()) << "the JACK peer did not start (python3-jack-client)";

        JackSession session (*jackSetup());
        ASSERT_EQ (session.error, "");
        ASSERT_EQ (session.manager.getCurrentAudioDeviceType(), "JACK");

        const auto in = jackName (peer.sendPort()), out = jackName (peer.receivePort());
        ASSERT_TRUE (session.manager.getMidiDevices().getInputNames().contains (in));
        ASSERT_TRUE (session.manager.getMidiDevices().getOutputNames().contains (out));
        session.manager.setMidiInputEnabled (in, true);
        session.manager.setMidiOutputEnabled (out, true);
        session.addChain (in, out);

        // The program's ports are named after the devices and joined to the peer's.
        EXPECT_EQ (session.manager.getJackMidi().getOwnPortName (in), "Quarniva Plexadra:" + peer.sendPort());
        EXPECT_TRUE (connectionsOf (peer.sendPort()).contains ("Quarniva Plexadra:" + peer.sendPort()));
        EXPECT_TRUE (connectionsOf (peer.receivePort()).contains ("Quarniva Plexadra:" + peer.receivePort()));

        // First and last frame, frames in between, several events in one frame, a cycle
        // with nothing, and a SysEx of 1 KB.
        const int last = period - 1;
        std::vector<test::JackPeer::Planned> plan {
            { 0, 0, bytesOf (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)) },
            { 0, 17, bytesOf (juce::MidiMessage::controllerEvent (2, 7, 99)) },
            { 0, last, bytesOf (juce::MidiMessage::noteOff (1, 60)) },
            { 1, 5, bytesOf (juce::MidiMessage::noteOn (3, 61, (juce::uint8) 1)) },
            { 1, 5, bytesOf (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 2)) },
            { 1, period / 2, bytesOf (juce::MidiMessage::pitchWheel (16, 12345)) },
            { 3, 1, sysExOf (1024) },
            { 3, 2, bytesOf (juce::MidiMessage::programChange (4, 9)) },
            { 4, last, bytesOf (juce::MidiMessage::midiClock()) },
        };
        for (int cycle = 5; cycle < 40; ++cycle)
            plan.push_back ({ cycle, (cycle * 37) % period, bytesOf (juce::MidiMessage::noteOn (1, cycle, (juce::uint8) 64)) });

        ASSERT_TRUE (runPlan (peer, plan, session.manager));
        EXPECT_EQ (peer.period, period);
        ASSERT_EQ (peer.sent.size(), plan.size());
        auto describe = [] (const std::vector<test::JackPeer::Event>& events)
        {
            juce::String text;
            for (auto& e : events)
                text << juce::String (e.frameTime) << ":" << juce::String::toHexString (e.bytes.data(), juce::jmin (4, (int) e.bytes.size())) << " ";
            return text.toStdString();
        };
        ASSERT_EQ (peer.received.size(), peer.sent.size()) << "sent " << describe (peer.sent) << "\nreceived " << describe (peer.received);

        for (size_t i = 0; i < peer.sent.size(); ++i)
        {
            EXPECT_EQ (peer.received[i].frameTime, peer.sent[i].frameTime) << "event " << i;
            EXPECT_EQ (peer.received[i].bytes, peer.sent[i].bytes) << "event " << i;
        }

        EXPECT_EQ (session.manager.getJackMidi().getNumDropped(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (Periods, JackMidi, ::testing::Values (128, 512));

    TEST (JackMidiPorts, NamesAndConnectionsSurviveARestart)
    {
        test::ScopedJackServer server;
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        test::JackPeer peer ("keys", scripts), patchbayPeer ("pads", scripts);
        ASSERT_TRUE (peer.waitUntilReady() && patchbayPeer.waitUntilReady());

        const auto in = jackName (peer.sendPort());
        const juce::String ownPort = "Quarniva Plexadra:" + peer.sendPort();
        std::unique_ptr<juce::XmlElement> saved;

        {
            JackSession first (*jackSetup());
            ASSERT_EQ (first.error, "");
            first.manager.setMidiInputEnabled (in, true);
            ASSERT_TRUE (connect (patchbayPeer.sendPort(), ownPort)) << "a patchbay joins a second source";
            ASSERT_TRUE (waitFor ([&] { return connectionsOf (ownPort).size() == 2; }));
            saved = first.manager.createStateXml();
        }

        EXPECT_TRUE (connectionsOf (ownPort).isEmpty()) << "the port goes with the program";

        JackSession second (*saved);
        ASSERT_EQ (second.error, "");
        EXPECT_TRUE (second.manager.isMidiInputEnabled (in));
        EXPECT_EQ (second.manager.getJackMidi().getOwnPortName (in), ownPort);

        const auto connections = connectionsOf (ownPort);
        EXPECT_TRUE (connections.contains (peer.sendPort())) << connections.joinIntoString (", ");
        EXPECT_TRUE (connections.contains (patchbayPeer.sendPort())) << connections.joinIntoString (", ");
    }

    TEST (JackMidiPorts, AClientThatStartsLaterIsConnectedByName)
    {
    #if defined (__SANITIZE_THREAD__)
        // Built with ThreadSanitizer, the program's JACK cycle is slow enough that the
        // Python peer sometimes never finishes its plan on a loaded machine; the
        // AddressSanitizer build checks the frames. Both builds check the rest.
        GTEST_SKIP() << "frame checks run by the AddressSanitizer build";
    #endif
        test::ScopedJackServer server;
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        auto setup = jackSetup();
        setup->createNewChildElement ("MIDIINPUT")->setAttribute ("name", jackName ("late-send:out"));
        setup->createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", jackName ("late-recv:in"));

        JackSession session (*setup);
        ASSERT_EQ (session.error, "");
        EXPECT_FALSE (session.manager.isMidiInputEnabled (jackName ("late-send:out")));

        test::JackPeer late ("late", scripts);
        ASSERT_TRUE (late.waitUntilReady());

        ASSERT_TRUE (waitFor ([&] { return session.manager.isMidiInputEnabled (jackName ("late-send:out"))
                                           && session.manager.isMidiOutputEnabled (jackName ("late-recv:in")); }));
        EXPECT_TRUE (waitFor ([&] { return connectionsOf (late.sendPort()).contains ("Quarniva Plexadra:late-send:out"); }));
        EXPECT_TRUE (waitFor ([&] { return connectionsOf (late.receivePort()).contains ("Quarniva Plexadra:late-recv:in"); }));

        // And MIDI flows once the blocks are there.
        session.addChain (jackName (late.sendPort()), jackName (late.receivePort()));
        ASSERT_TRUE (runPlan (late, { { 0, 3, bytesOf (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90)) } }, session.manager));
        ASSERT_EQ (late.received.size(), 1u);
        EXPECT_EQ (late.received[0].frameTime, late.sent[0].frameTime);
    }

    TEST (JackMidiPorts, AnotherThreadsMessagesLeaveAfterWhatAGraphOnAnotherDeviceQueuedBefore)
    {
        // A graph run by another device queues its messages for the next JACK cycle; a
        // note-off sent meanwhile from another thread (a panic, a closing output) must
        // leave behind the note-on it ends, or that note sounds on.
    #if defined (__SANITIZE_THREAD__)
        // The listener is a JACK client in this process: JACK hands it the program's port
        // buffers in graph order through its server, which ThreadSanitizer cannot see.
        GTEST_SKIP() << "order checked by the AddressSanitizer build";
    #endif
        test::ScopedJackServer server (1024);
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        JackListener listener;
        ASSERT_NE (listener.client, nullptr);

        JackSession session (*jackSetup());
        ASSERT_EQ (session.error, "");
        const auto out = jackName ("listener:in");
        ASSERT_TRUE (waitFor ([&] { return session.manager.getMidiDevices().getOutputNames().contains (out); }));
        session.manager.setMidiOutputEnabled (out, true);
        ASSERT_TRUE (waitFor ([&] { return connectionsOf ("listener:in").size() == 1; }));
        auto* output = session.manager.getOpenMidiOutput (out);
        ASSERT_NE (output, nullptr);

        // This thread plays the other device's audio thread, then another thread, in turn.
        constexpr int numNotes = 10;

        for (int i = 0; i < numNotes; ++i)
        {
            juce::MidiBuffer noteOn, noteOff;
            noteOn.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), 0);
            noteOff.addEvent (juce::MidiMessage::noteOff (1, 60 + i, (juce::uint8) 0), 0);
            output->sendBlockOfMessages (noteOn, {});
            output->sendBlockOfMessagesNow (noteOff);
        }

        ASSERT_TRUE (waitFor ([&] { return listener.received.load (std::memory_order_acquire) >= 2 * numNotes; }, 10000))
            << listener.received.load();

        for (int i = 0; i < numNotes; ++i)
        {
            const auto& on = listener.events[(size_t) (2 * i)];
            const auto& off = listener.events[(size_t) (2 * i + 1)];
            EXPECT_TRUE (on[0] == 0x90 && on[1] == 60 + i) << "message " << 2 * i;
            EXPECT_TRUE (off[0] == 0x80 && off[1] == 60 + i) << "message " << 2 * i + 1;
        }
    }

    TEST (JackMidiPorts, ADeviceChosenWhileTheServerIsGoneStaysWhenItReturns)
    {
        test::ScopedJackServer server;
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        JackSession session (*jackSetup());
        ASSERT_EQ (session.error, "");
        session.manager.onAudioDeviceLost = [] (const juce::String&) {};

        server.stop (SIGKILL);
        ASSERT_TRUE (waitFor ([&] { return session.manager.isWaitingForLostDevice(); }));

        // The fallback runs; the user then picks a set-up of it in the settings panel.
        ASSERT_EQ (session.manager.getCurrentAudioDeviceType(), "Virtual");
        auto chosen = session.manager.getAudioDeviceSetup();
        chosen.bufferSize = 1024;
        ASSERT_EQ (session.manager.setAudioDeviceSetup (chosen, true), "");
        EXPECT_FALSE (session.manager.isWaitingForLostDevice());
        EXPECT_EQ (session.manager.createStateXml()->getStringAttribute ("deviceType"), "Virtual");

        server.start();
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();
        waitFor ([] { return false; }, 2500); // the manager would have looked twice by now
        EXPECT_EQ (session.manager.getCurrentAudioDeviceType(), "Virtual");
    }

    TEST (JackMidiPorts, ALostServerFallsBackTellsOnceAndReconnects)
    {
        test::ScopedJackServer server;
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        JackSession session (*jackSetup());
        ASSERT_EQ (session.error, "");

        juce::StringArray told;
        session.manager.onAudioDeviceLost = [&] (const juce::String& message) { told.add (message); };

        {
            test::JackPeer peer ("gone", scripts);
            ASSERT_TRUE (peer.waitUntilReady());
            session.manager.setMidiInputEnabled (jackName (peer.sendPort()), true);
            session.manager.setMidiOutputEnabled (jackName (peer.receivePort()), true);
            session.addChain (jackName (peer.sendPort()), jackName (peer.receivePort()));

            server.stop (SIGKILL);
        }

        ASSERT_TRUE (waitFor ([&] { return session.manager.getCurrentAudioDeviceType() != "JACK"; }));
        EXPECT_NE (session.manager.getCurrentAudioDevice(), nullptr) << "the graph keeps a clock";
        EXPECT_EQ (told.size(), 1);
        EXPECT_TRUE (session.manager.isWaitingForLostDevice());
        ASSERT_NE (session.manager.createStateXml(), nullptr);
        EXPECT_EQ (session.manager.createStateXml()->getStringAttribute ("deviceType"), "JACK")
            << "the user's choice is kept";

        server.start();
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        test::JackPeer peer ("gone", scripts);
        ASSERT_TRUE (peer.waitUntilReady());

        ASSERT_TRUE (waitFor ([&] { return session.manager.getCurrentAudioDeviceType() == "JACK"; }));
        EXPECT_EQ (told.size(), 1);

        ASSERT_TRUE (waitFor ([&] { return connectionsOf (peer.sendPort()).contains ("Quarniva Plexadra:" + peer.sendPort()); }));
        ASSERT_TRUE (runPlan (peer, { { 0, 9, bytesOf (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90)) } }, session.manager));
        ASSERT_EQ (peer.received.size(), 1u);
        EXPECT_EQ (peer.received[0].frameTime, peer.sent[0].frameTime);
    }
} // namespace
} // namespace quarniva
