// The message thread edits the graph and opens and closes MIDI devices while the Virtual
// device runs the graph and MIDI keeps arriving on the devices' threads. The nodes are
// re-wired to their devices by the shipped wiring only when change messages arrive, as
// the document does, so every gap between a change and its message is exercised. Run under ThreadSanitizer by
// scripts/test.

#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/MultiPortMidiProcessor.h"
#include "support/GraphTestUtils.h"
#include "support/PortForwarder.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarniva
{
namespace
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    // Counts device callbacks so the test can require that audio kept running throughout the
    // churn.
    struct CallbackCounter : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            ++count;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        // Atomic because the audio thread increments it while the test thread reads it.
        std::atomic<int> count { 0 };
    };

    /** Re-wires the device nodes with the shipped DeviceNodeWiring whenever the graph or
        the manager announces a change, as the document component does. */
    class RewiringOnChange : public juce::ChangeListener
    {
    public:
        // The wiring is built from the manager it rewires against; both broadcasters are listened
        // to for as long as this object exists.
        RewiringOnChange (AudioProcessorGraph& g, DeviceManager& m) : graph (g), manager (m), wiring (m)
        {
            graph.addChangeListener (this);
            manager.addChangeListener (this);
        }

        ~RewiringOnChange() override
        {
            graph.removeChangeListener (this);
            manager.removeChangeListener (this);
        }

        // Written only from listener callbacks and read after the message loop has been run on the
        // same thread.
        int numRewirings = 0;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            // Runs on the message thread, so rewiring lags behind each edit by however long the
            // change message takes.
            wiring.rewire (graph);
            ++numRewirings;
        }

        AudioProcessorGraph& graph;
        DeviceManager& manager;
        DeviceNodeWiring wiring;
    };

    using test::midiWire;
    using test::PortForwarder;

    TEST (DeviceStress, GraphEditsAndDevicesComingAndGoingWhileTheVirtualDeviceRunsTheGraph)
    {
        // No fake card shapes are given; the test then requires the Virtual type to be the current
        // one.
        test::TestDeviceManager manager (test::TestDeviceManager::fakeTypes ({}));
        auto& loopback = manager.getLoopback();

        const juce::StringArray inputs { "In 0", "In 1", "In 2" }, outputs { "Out 0", "Out 1", "Out 2" };
        for (auto& name : inputs)
            loopback.addInput (name);
        for (auto& name : outputs)
            loopback.addOutput (name);

        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        ASSERT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");

        // Short buffers: more callbacks, more interleavings.
        auto setup = manager.getAudioDeviceSetup();
        // At 64 samples, short buffers mean more callbacks and so more interleavings with the
        // edits.
        setup.bufferSize = 64;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");

        AudioProcessorGraph graph;
        FullAudioProcessorPlayer player;
        CallbackCounter callbacks;
        RewiringOnChange wiring (graph, manager);

        player.setProcessor (&graph);
        manager.addAudioCallback (&player);
        manager.addAudioCallback (&callbacks);

        std::atomic<bool> feeding { true };
        // Feeds a random note to a random input every 500 µs, whether or not that input is open.
        std::thread feeder ([&]
        {
            // The feeder has its own generator, so no Random is shared with the message thread.
            juce::Random random (11);
            while (feeding)
            {
                loopback.feed (inputs[random.nextInt (inputs.size())],
                               juce::MidiMessage::noteOn (1 + random.nextInt (16), random.nextInt (128), (juce::uint8) 100));
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

        juce::Random random (2024);
        auto randomNode = [&]() -> AudioProcessorGraph::Node*
        {
            // Returns null on an empty graph, so callers skip the edit.
            return graph.getNumNodes() > 0 ? graph.getNode (random.nextInt (graph.getNumNodes())) : nullptr;
        };

        for (int step = 0; step < 1000; ++step)
        {
            // More than 24 nodes forces a removal, which caps growth; otherwise ops 0 to 8 are
            // edits and 9 pumps the message loop.
            const int op = graph.getNumNodes() > 24 ? 6 : random.nextInt (10);

            switch (op)
            {
                case 0:
                    graph.addNode (new AudioGraphIOProcessor (IOType::midiInputNode, inputs[random.nextInt (inputs.size())],
                                                              48000.0));
                    break;

                case 1:
                    graph.addNode (new AudioGraphIOProcessor (IOType::midiOutputNode,
                                                              outputs[random.nextInt (outputs.size())], 48000.0));
                    break;

                case 2:
                    graph.addNode (new PortForwarder (1 + random.nextInt (3), 1 + random.nextInt (3)));
                    break;

                case 3:
                case 4:
                    if (auto* source = randomNode())
                        if (auto* dest = randomNode())
                            graph.addConnection (midiWire (source->nodeID, random.nextInt (3),
                                                                 dest->nodeID, random.nextInt (3)));
                    break;

                case 5:
                {
                    // A copy is taken, so the indexed wire stays valid while it is being removed.
                    const auto wires = graph.getConnections();
                    if (! wires.empty())
                        graph.removeConnection (wires[(size_t) random.nextInt ((int) wires.size())]);
                    break;
                }

                case 6:
                    if (auto* node = randomNode())
                        graph.removeNode (node->nodeID);
                    break;

                case 7:
                {
                    const auto name = inputs[random.nextInt (inputs.size())];
                    manager.setMidiInputEnabled (name, ! manager.isMidiInputEnabled (name));
                    break;
                }

                case 8:
                {
                    const auto name = outputs[random.nextInt (outputs.size())];
                    manager.setMidiOutputEnabled (name, ! manager.isMidiOutputEnabled (name));
                    // Outputs closed with timed messages still queued, and both ways of sending.
                    manager.setMidiOutputKeepsTiming (name, ! manager.midiOutputKeepsTiming (name));
                    break;
                }

                default:
                    // Let the asynchronous rebuilds and change messages catch up now and then.
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                    break;
            }

            // A 1 ms pump after each step lets some change messages arrive between edits and
            // others pile up.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        // The feeder is stopped and joined before the final checks, so later deliveries come only
        // from the single test note.
        feeding = false;
        feeder.join();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        EXPECT_GT (wiring.numRewirings, 100);
        EXPECT_GT (callbacks.count.load(), 100);

        // Still sound afterwards: a fresh road from In 0 to Out 0 carries a note.
        graph.clear();
        manager.setMidiInputEnabled ("In 0", true);
        manager.setMidiOutputEnabled ("Out 0", true);
        const auto inId = graph.addNode (new AudioGraphIOProcessor (IOType::midiInputNode, "In 0", 48000.0))->nodeID;
        const auto outId = graph.addNode (new AudioGraphIOProcessor (IOType::midiOutputNode, "Out 0", 48000.0))->nodeID;
        graph.addConnection (midiWire (inId, 0, outId, 0));
        // Gives the rebuild and the rewiring it triggers time to run before the note is fed.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        // Cleared so earlier churn traffic on Out 0 cannot count as the note's arrival.
        loopback.clearReceived();

        const auto note = juce::MidiMessage::noteOn (5, 77, (juce::uint8) 77);
        ASSERT_EQ (loopback.feed ("In 0", note), 1);

        bool arrived = false;
        // Polls for up to 500 × 10 ms, that is 5 s.
        for (int i = 0; i < 500 && ! arrived; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            for (auto& r : loopback.getReceived ("Out 0"))
                arrived = arrived || (r.message.getRawDataSize() == note.getRawDataSize()
                                          && std::memcmp (r.message.getRawData(), note.getRawData(), 3) == 0);
        }
        EXPECT_TRUE (arrived);

        manager.removeAudioCallback (&callbacks);
        manager.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }
} // namespace
} // namespace quarniva
