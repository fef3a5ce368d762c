// The graph inside a real JACK callback: the test starts a JACK server with the dummy
// backend (jackd -d dummy -r 48000 -p 256, from the jackd2 package) and stops it at the
// end. When the server cannot be started the test fails and says why.

#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceManager.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "support/GraphTestUtils.h"
#include "support/JackTestServer.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    /** A pass-through block that notes where and how it runs. */
    struct ThreadProbe : public test::TestBlock
    {
        ThreadProbe() : test::TestBlock (1, 1) {}

        using test::TestBlock::processBlock;

        // Records the calling thread, block length and a running count before passing audio and
        // MIDI on, so the test thread can see where and how the graph ran.
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            thread = juce::Thread::getCurrentThreadId();
            numSamples = audio.getNumSamples();
            ++buffers;
            test::TestBlock::processBlock (audio, midi);
        }

        // These are atomic because the audio thread writes them while the test thread reads them.
        std::atomic<juce::Thread::ThreadID> thread { nullptr };
        std::atomic<int> numSamples { 0 }, buffers { 0 };
    };

    TEST (JackDevice, TheGraphRunsInJacksCallback)
    {
        // Starts the JACK server and stops it when this goes out of scope; a non-empty error means
        // it did not start.
        test::ScopedJackServer server;
        ASSERT_TRUE (server.error.isEmpty()) << server.error.toStdString();

        // The loopback MIDI system gives the test "Keys" and "Synth" devices without hardware,
        // which the test can feed and read back.
        DeviceManager manager (std::make_unique<LoopbackMidiDeviceSystem>());
        auto& loopback = static_cast<LoopbackMidiDeviceSystem&> (manager.getMidiDeviceSystem());
        loopback.addInput ("Keys");
        loopback.addOutput ("Synth");

        juce::StringArray typeNames;
        juce::AudioIODeviceType* jack = nullptr;
        for (auto* type : manager.getAvailableDeviceTypes())
        {
            typeNames.add (type->getTypeName());
            if (type->getTypeName() == "JACK")
                jack = type;
        }
        // Compares the exact list and order of device types the manager offers.
        EXPECT_EQ (typeNames, juce::StringArray ("ALSA", "JACK", "Virtual"));
        ASSERT_NE (jack, nullptr);
        ASSERT_FALSE (jack->getDeviceNames().isEmpty());

        // Saved device state in the form initialise reads: the JACK type, its first device, and
        // the Keys input and Synth output enabled.
        juce::XmlElement saved ("DEVICESETUP");
        saved.setAttribute ("deviceType", "JACK");
        saved.setAttribute ("audioDeviceName", jack->getDeviceNames()[0]);
        saved.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Keys");
        saved.createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", "Synth");

        // An empty string from initialise means the saved setup was opened without error.
        ASSERT_EQ (manager.initialise (256, 256, &saved), "");
        ASSERT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);

        AudioProcessorGraph graph;
        // The raw pointers are kept so the test can reach the nodes after handing them to the
        // graph.
        auto* inNode = new AudioGraphIOProcessor (IOType::midiInputNode, "Keys", 48000.0);
        auto* outNode = new AudioGraphIOProcessor (IOType::midiOutputNode, "Synth", 48000.0);
        auto* probe = new ThreadProbe();
        const auto inId = graph.addNode (inNode)->nodeID;
        const auto probeId = graph.addNode (probe)->nodeID;
        const auto outId = graph.addNode (outNode)->nodeID;
        // Wires a MIDI chain of Keys into the probe and the probe into Synth.
        graph.addConnection (test::midiWire (inId, 0, probeId, 0));
        graph.addConnection (test::midiWire (probeId, 0, outId, 0));

        FullAudioProcessorPlayer player;
        player.setProcessor (&graph);
        manager.addAudioCallback (&player);
        // The input node receives Keys' messages directly; the output node sends to the opened
        // Synth output.
        manager.addMidiInputCallback ("Keys", inNode);
        outNode->setOutput (manager.getOpenMidiOutput ("Synth"));

        // Generous: the limit only bounds a failure, and a sanitizer slows the graph a lot.
        auto waitFor = [] (auto condition)
        {
            // Up to 3000 rounds of 10 ms, about 30 seconds, pumping the message loop between
            // checks.
            for (int i = 0; i < 3000 && ! condition(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return condition();
        };

        ASSERT_TRUE (waitFor ([&] { return probe->buffers.load() > 10; })) << "the graph never ran";
        EXPECT_EQ (probe->numSamples.load(), 256);
        // A thread other than the test's own shows that the graph runs in JACK's callback.
        EXPECT_NE (probe->thread.load(), juce::Thread::getCurrentThreadId());

        const auto note = juce::MidiMessage::noteOn (2, 50, (juce::uint8) 60);
        // The note enters at Keys and has to leave at Synth through the whole chain.
        ASSERT_EQ (loopback.feed ("Keys", note), 1);
        EXPECT_TRUE (waitFor ([&] { return ! loopback.getReceived ("Synth").empty(); }));

        // The callback is removed before the processor is cleared, so the player is no longer
        // called when it loses the graph.
        manager.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }
} // namespace
} // namespace quarniva
