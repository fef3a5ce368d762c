/*
 * Wires a loopback MIDI input "Keys" through a test block to a loopback output "Synth" inside a
 * graph played by a fake sound card, then drives the card one buffer at a time. It checks that
 * notes arrive within one buffer, that nothing is sent twice, that activity lights fade per
 * buffer, that nothing is allocated, that active sensing is filtered, that a 64 KB SysEx passes
 * intact, and how closed outputs and removed nodes behave. Two further tests exercise a single
 * AudioGraphIOProcessor without a device.
 */
#include "engine/AudioGraphIOProcessor.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    using test::midiWire;
    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;
    // 512 samples at 48 kHz is 10.667 ms, the amount each render takes off an activity light.
    constexpr double bufferMs = blockSize * 1000.0 / sampleRate;

    /** A device manager with a hand-driven sound card and loopback MIDI devices
        "Keys" (input) and "Synth" (output), a graph played through the manager, and the
        road Keys (in) -> test block -> Synth (out), wired as the document does it. */
    struct DeviceRoad : public ::testing::Test
    {
        DeviceRoad()
        {
            // The loopback devices are added before SetUp calls initialise, so the manager can
            // find and enable them by name.
            manager.getLoopback().addInput ("Keys");
            manager.getLoopback().addOutput ("Synth");
        }

        void SetUp() override
        {
            // initialise returns an empty string on success and an error text otherwise.
            ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
            manager.setMidiInputEnabled ("Keys", true);
            manager.setMidiOutputEnabled ("Synth", true);

            inNode = new AudioGraphIOProcessor (IOType::midiInputNode, "Keys", sampleRate);
            outNode = new AudioGraphIOProcessor (IOType::midiOutputNode, "Synth", sampleRate);
            const auto inId = graph.addNode (inNode)->nodeID;
            block = new test::TestBlock (1, 1);
            const auto blockId = graph.addNode (block)->nodeID;
            const auto outId = graph.addNode (outNode)->nodeID;
            graph.addConnection (midiWire (inId, 0, blockId, 0));
            graph.addConnection (midiWire (blockId, 0, outId, 0));

            player.setProcessor (&graph);
            manager.addAudioCallback (&player);
            // Called directly because this fixture never runs the message loop; without it there
            // is no rebuilt graph for render to play.
            graph.handleAsyncUpdate(); // the rebuild the preparation scheduled

            // From here on, messages the device delivers on its own thread go into the input
            // node's collector.
            manager.addMidiInputCallback ("Keys", inNode);
            outNode->setOutput (manager.getOpenMidiOutput ("Synth"));

            render(); // starts the collector's time base
        }

        void TearDown() override
        {
            // The callback is removed before the processor is cleared, so the device cannot call
            // the player while the graph is being detached.
            manager.removeAudioCallback (&player);
            player.setProcessor (nullptr);
        }

        void render (int numBlocks = 1) { ASSERT_TRUE (manager.getFakeDevice()->renderBlocks (numBlocks)); }

        void feed (const juce::MidiMessage& m)
        {
            // Requires exactly one device to take the message, then blocks until it is delivered,
            // so the next render is certain to collect it.
            ASSERT_EQ (manager.getLoopback().feed ("Keys", m), 1);
            ASSERT_TRUE (manager.getLoopback().waitUntilDelivered (5000));
        }

        std::vector<juce::MidiMessage> received() const
        {
            // Waits up to 5 s for pending output sends, so an empty result means nothing was sent
            // rather than not sent yet.
            EXPECT_TRUE (manager.waitUntilMidiOutputsSent (5000));
            std::vector<juce::MidiMessage> result;
            for (auto& r : manager.getLoopback().getReceived ("Synth"))
                result.push_back (r.message);
            return result;
        }

        // One fake card at 48 kHz running 512-sample blocks, so each render matches bufferMs.
        test::TestDeviceManager manager { test::TestDeviceManager::fakeTypes (
            { DeviceShape { "Card", 2, 2, { sampleRate }, { blockSize }, blockSize } }) };
        AudioProcessorGraph graph;
        FullAudioProcessorPlayer player;
        // Not owned here: the graph deletes a node once it is removed and the graph is rebuilt.
        AudioGraphIOProcessor* inNode = nullptr;
        AudioGraphIOProcessor* outNode = nullptr;
        test::TestBlock* block = nullptr;
    };

    bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        // Sizes are compared first, so memcmp never reads past the shorter message.
        return a.getRawDataSize() == b.getRawDataSize()
            && std::memcmp (a.getRawData(), b.getRawData(), (size_t) a.getRawDataSize()) == 0;
    }

    TEST_F (DeviceRoad, ANoteFedIntoTheInputReachesTheOutputDeviceWithinOneBuffer)
    {
        const auto note = juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90);
        feed (note);
        // Feeding alone sends nothing; output happens only when a buffer is rendered.
        EXPECT_TRUE (received().empty());

        render (1);

        const auto out = received();
        ASSERT_EQ (out.size(), 1u);
        EXPECT_TRUE (sameBytes (out[0], note));
        ASSERT_EQ (block->getReceivedAt (0).size(), 1u);

        // Both nodes lit: the input node's output side, the output node's both sides.
        EXPECT_EQ (inNode->getOutActivity(), statusDurationMs);
        // The output node lights both sides, even though it only forwards what it receives.
        EXPECT_EQ (outNode->getInActivity(), statusDurationMs);
        EXPECT_EQ (outNode->getOutActivity(), statusDurationMs);

        // Nothing is sent twice, and the lights fade by one buffer's duration per buffer.
        render (1);
        EXPECT_EQ (received().size(), 1u);
        // One more buffer leaves statusDurationMs - 10.667 ms.
        EXPECT_DOUBLE_EQ (outNode->getInActivity(), statusDurationMs - bufferMs);
        render (4);
        // After five buffers in all the light reads zero, which holds only if statusDurationMs is
        // at most 53.3 ms and the fade stops at zero.
        EXPECT_EQ (outNode->getInActivity(), 0.0);
        EXPECT_EQ (inNode->getOutActivity(), 0.0);
    }

    TEST_F (DeviceRoad, TheAudioCallbackDoesNotAllocateOnTheWayFromInputToOutput)
    {
        // Four warm-up buffers come first, so any one-time allocations happen before counting
        // begins.
        render (4);
        feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        feed (juce::MidiMessage::controllerEvent (1, 7, 100));

        const test::ScopedAllocationCount allocations;
        render (1);
        // The count covers only the render; received() waits and copies outside the counted scope.
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (received().size(), 2u);
    }

    TEST_F (DeviceRoad, ActiveSensingNeverArrives)
    {
        const auto note = juce::MidiMessage::noteOff (1, 60);
        // 0xfe is MIDI active sensing; the two copies around the note must be filtered out
        // somewhere between input and output.
        feed (juce::MidiMessage (0xfe));
        feed (note);
        feed (juce::MidiMessage (0xfe));
        render (2);

        const auto out = received();
        ASSERT_EQ (out.size(), 1u);
        EXPECT_TRUE (sameBytes (out[0], note));
    }

    TEST_F (DeviceRoad, AnOutputNodeWhoseDeviceIsClosedDrainsItsInputAndStillShowsActivity)
    {
        // Closing the device detaches it from the node at once, before any re-wiring.
        manager.setMidiOutputEnabled ("Synth", false);
        // Disabling the output clears the node's output pointer right away, without rewire or
        // render.
        EXPECT_EQ (outNode->getOutput(), nullptr);

        feed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        render (1);
        EXPECT_EQ (outNode->getInActivity(), statusDurationMs);
        // With no device, the node still empties its input and lights both sides, so the note is
        // discarded, not held.
        EXPECT_EQ (outNode->getOutActivity(), statusDurationMs);

        // Re-opened and re-wired: the discarded note is not sent late.
        manager.setMidiOutputEnabled ("Synth", true);
        outNode->setOutput (manager.getOpenMidiOutput ("Synth"));
        render (3);
        // Three buffers after re-wiring, the note fed while the output was closed has still not
        // been sent.
        EXPECT_TRUE (received().empty());

        feed (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
        render (1);
        EXPECT_EQ (received().size(), 1u);
    }

    TEST_F (DeviceRoad, ANodeThatIsGoneIsNoLongerCalledByItsDevice)
    {
        // Removed from the graph and destroyed before any re-wiring took its collector away.
        const auto inId = test::idOf (graph, *inNode);
        graph.removeNode (inId);
        // Rebuilding here deletes the node; the device's callback registration is not removed
        // explicitly first.
        graph.handleAsyncUpdate(); // the sequence that held the node is replaced: it is deleted
        inNode = nullptr;

        // The device keeps delivering; nobody is left to call.
        for (int i = 0; i < 20; ++i)
            manager.getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100));
        ASSERT_TRUE (manager.getLoopback().waitUntilDelivered (5000));
        render (2);
        EXPECT_TRUE (received().empty());
    }

    TEST_F (DeviceRoad, ASysExOfSixtyFourKilobytesCrossesTheGraphIntact)
    {
        // 64 KB less 7 bytes: the longest event a MidiBuffer handles.
        std::vector<juce::uint8> payload (65529 - 2);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = (juce::uint8) ((i * 7 + i / 128) & 0x7f);

        const auto sysEx = juce::MidiMessage::createSysExMessage (payload.data(), (int) payload.size());
        ASSERT_EQ (sysEx.getRawDataSize(), 65529);

        const auto before = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        const auto after = juce::MidiMessage::noteOff (1, 60);
        feed (before);
        feed (sysEx);
        feed (after);
        render (1);

        const auto out = received();
        ASSERT_EQ (out.size(), 3u);
        EXPECT_TRUE (sameBytes (out[0], before));
        EXPECT_TRUE (sameBytes (out[1], sysEx));
        EXPECT_TRUE (sameBytes (out[2], after));
        // Requires the output's drop counter to stay at zero, so the SysEx was not lost in a full
        // queue.
        EXPECT_EQ (manager.getNumMidiOutputMessagesDropped ("Synth"), 0);
    }

    TEST_F (DeviceRoad, KeepTimingChosenInTheManagerReachesTheOpenOutput)
    {
        // Timing kept, a note at sample 480 of a 10.7 ms buffer leaves one buffer period
        // plus 10 ms after the callback; the time is read from the device's own record.
        manager.setMidiOutputKeepsTiming ("Synth", true);
        // Sample 480 at 48 kHz is 10 ms into the buffer.
        block->queue (0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 480);

        const auto before = juce::Time::getMillisecondCounterHiRes();
        render (1);
        ASSERT_TRUE (manager.waitUntilMidiOutputsSent (5000));
        const auto sent = manager.getLoopback().getReceived ("Synth");
        ASSERT_EQ (sent.size(), 1u);
        // Captured before render, so the elapsed time must be at least 10.667 + 10 = 20.667 ms.
        EXPECT_GE (sent[0].timeMs - before, bufferMs + 10.0);
    }

    TEST (AudioGraphIOProcessor, IsNamedAfterItsDeviceAndDescribedByItsCategory)
    {
        struct Case
        {
            IOType type;
            const char* name;
            const char* category;
        };

        for (auto c : { Case { IOType::midiInputNode, "Keys (in)", "MIDI Input" },
                        Case { IOType::midiOutputNode, "Keys (out)", "MIDI Output" } })
        {
            AudioGraphIOProcessor node (c.type, "Keys", 48000.0);
            EXPECT_EQ (node.getName(), c.name);
            // An input node only produces MIDI and an output node only accepts it.
            EXPECT_EQ (node.acceptsMidi(), c.type == IOType::midiOutputNode);
            EXPECT_EQ (node.producesMidi(), c.type == IOType::midiInputNode);
            EXPECT_TRUE (node.isMidiEffect());

            juce::PluginDescription d;
            node.fillInPluginDescription (d);
            EXPECT_EQ (d.name, "Keys");
            EXPECT_EQ (d.descriptiveName, c.name);
            EXPECT_EQ (d.category, c.category);
            EXPECT_EQ (d.pluginFormatName, "Internal");
            EXPECT_EQ (d.manufacturerName, "Quarniva");
            EXPECT_EQ (d.version, "1.0.0");
            // The id is the hash of the device name joined to the category, for example "KeysMIDI
            // Input".
            EXPECT_EQ (d.uniqueId, (juce::String ("Keys") + c.category).hashCode());
            EXPECT_FALSE (d.isInstrument);
        }
    }

    TEST (AudioGraphIOProcessor, AnInputNodeWithNoWiresStillDrainsItsCollector)
    {
        AudioGraphIOProcessor node (IOType::midiInputNode, "Keys", 48000.0);
        // Prepared directly with no graph, so nothing is wired to its output.
        node.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> audio (1, 256);
        juce::MidiBuffer midi;

        auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        node.addMessageToQueue (note);

        node.processBlock (audio, midi);
        EXPECT_EQ (midi.getNumEvents(), 1);
        // 256 samples at 48 kHz take 5.333 ms off the in-side light.
        EXPECT_EQ (node.getInActivity(), statusDurationMs - 256 * 1000.0 / 48000.0); // fresh buffer: only the output lights
        EXPECT_EQ (node.getOutActivity(), statusDurationMs);

        midi.clear();
        node.processBlock (audio, midi);
        // The second block is empty, so the first one drained the collector.
        EXPECT_TRUE (midi.isEmpty());
    }
} // namespace
} // namespace quarniva
