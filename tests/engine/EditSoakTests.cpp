// A graph plays on the Virtual device while the message thread runs a seeded sequence of
// edits: blocks added (some slow to prepare) and removed, wires added and removed, a
// block taken out for its bus window and put back, MIDI devices switched on and off, the
// buffer size changed. On the path no edit touches, every message comes out exactly once,
// in order and at its sample; the audio callback is never held up by a block being
// prepared and allocates nothing once warm. Run under ThreadSanitizer by scripts/test.

#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/MultiPortMidiProcessor.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"
#include "support/PortForwarder.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quarniva
{
namespace
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;
    using NodeID = AudioProcessorGraph::NodeID;

    using test::midiWire;

    /** A multi-port node without the block framework; the role decides what it does. */
    using SoakNode = test::PortForwarder;

    /** Emits message k (k counted over every run) at sample 7k modulo the buffer length. */
    class Source : public SoakNode
    {
    public:
        Source() : SoakNode (0, 1) {}

        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            const auto k = runs.load (std::memory_order_relaxed);
            const juce::uint8 bytes[] { 0xb0, (juce::uint8) ((k >> 7) & 0x7f), (juce::uint8) (k & 0x7f) };
            midi[0]->addEvent (bytes, 3, (int) ((k * 7) % audio.getNumSamples()));
            runs.store (k + 1, std::memory_order_release);
        }

        std::atomic<juce::int64> runs { 0 };
    };

    /** Records what reaches it, with the buffer length it came in. */
    class Sink : public SoakNode
    {
    public:
        Sink() : SoakNode (1, 0) { received.reserve (1 << 20); }

        struct Record
        {
            int value, samplePosition, numSamples;
        };

        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            for (const auto meta : *midi[0])
            {
                if (received.size() < received.capacity() && meta.numBytes == 3)
                    received.push_back ({ (meta.data[1] << 7) | meta.data[2], meta.samplePosition, audio.getNumSamples() });
                else
                    ++unexpected;
            }

            midi[0]->clear();
        }

        std::vector<Record> received; // read once the device has stopped
        int unexpected = 0;
    };

    /** Added while the graph plays: it prepares for as long as it takes to see the audio
        thread run the source three more times, which it can only do if the running
        sequence keeps playing meanwhile. */
    class SlowToPrepare : public test::PlainProcessor
    {
    public:
        explicit SlowToPrepare (Source& s) : test::PlainProcessor (true, true), source (s) {}

        void prepareToPlay (double, int) override
        {
            if (prepared++ > 0)
                return;

            const auto start = source.runs.load (std::memory_order_acquire);

            for (int i = 0; i < 10000 && ! sawAudioRunning; ++i)
            {
                sawAudioRunning = source.runs.load (std::memory_order_acquire) >= start + 3;
                juce::Thread::sleep (1);
            }
        }

        Source& source;
        int prepared = 0;
        bool sawAudioRunning = false;
    };

    /** Drives the player and watches every callback: a callback in which the graph was
        prepared but did not run its source, and allocations once counting is on. */
    struct WatchingCallback : public juce::AudioIODeviceCallback
    {
        WatchingCallback (AudioProcessorGraph& g, Source& s) : graph (g), source (s) { player.setProcessor (&graph); }
        ~WatchingCallback() override { player.setProcessor (nullptr); }

        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts,
                                               int numSamples, const juce::AudioIODeviceCallbackContext& context) override
        {
            const auto runsBefore = source.runs.load (std::memory_order_relaxed);
            const auto wasPrepared = graph.isPrepared();

            {
                const test::ScopedAllocationCount count;
                player.audioDeviceIOCallbackWithContext (ins, numIns, outs, numOuts, numSamples, context);

                if (countAllocations.load())
                    allocations += count.getCount();
            }

            if (wasPrepared && source.runs.load (std::memory_order_relaxed) == runsBefore)
                ++skippedWhilePrepared;

            ++callbacks;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice* device) override { player.audioDeviceAboutToStart (device); }
        void audioDeviceStopped() override { player.audioDeviceStopped(); }

        AudioProcessorGraph& graph;
        Source& source;
        FullAudioProcessorPlayer player;
        std::atomic<bool> countAllocations { false };
        std::atomic<size_t> allocations { 0 };
        std::atomic<int> callbacks { 0 }, skippedWhilePrepared { 0 };
    };

    /** Re-wires the device nodes whenever the graph or the manager announces a change, as
        the document component does. */
    class RewiringOnChange : public juce::ChangeListener
    {
    public:
        RewiringOnChange (AudioProcessorGraph& g, DeviceManager& m) : graph (g), manager (m), wiring (m)
        {
            graph.addChangeListener (this);
            manager.addChangeListener (this);
        }

        ~RewiringOnChange() override
        {
            graph.removeChangeListener (this);
            manager.removeChangeListener (this);
            wiring.release();
        }

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override { wiring.rewire (graph); }

        AudioProcessorGraph& graph;
        DeviceManager& manager;
        DeviceNodeWiring wiring;
    };

    void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    TEST (EditSoak, TheUntouchedPathDeliversEveryMessageOnceInOrderAtItsSampleWhileTheGraphIsEdited)
    {
        test::TestDeviceManager manager (test::TestDeviceManager::fakeTypes ({}));
        auto& loopback = manager.getLoopback();
        const juce::StringArray inputs { "In 0", "In 1" }, outputs { "Out 0", "Out 1" };
        for (auto& name : inputs)
            loopback.addInput (name);
        for (auto& name : outputs)
            loopback.addOutput (name);

        ASSERT_EQ (manager.initialise (0, 2, nullptr), "");
        ASSERT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");

        auto setup = manager.getAudioDeviceSetup();
        setup.bufferSize = 64;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");

        AudioProcessorGraph graph;
        auto* source = new Source();
        auto* through = new SoakNode (1, 1);
        auto* sink = new Sink();
        const auto sourceId = graph.addNode (source)->nodeID;
        const auto throughId = graph.addNode (through)->nodeID;
        const auto sinkId = graph.addNode (sink)->nodeID;
        const auto pathIn = midiWire (sourceId, 0, throughId, 0), pathOut = midiWire (throughId, 0, sinkId, 0);
        graph.addConnection (pathIn);
        graph.addConnection (pathOut);
        const std::set<NodeID> path { sourceId, throughId, sinkId };

        for (auto& name : inputs)
            graph.addNode (new AudioGraphIOProcessor (IOType::midiInputNode, name, 48000.0));
        for (auto& name : outputs)
            graph.addNode (new AudioGraphIOProcessor (IOType::midiOutputNode, name, 48000.0));

        RewiringOnChange wiring (graph, manager);
        WatchingCallback watch (graph, *source);
        manager.addAudioCallback (&watch);

        for (int i = 0; i < 500 && source->runs.load() < 50; ++i)
            pump (10);
        ASSERT_GE (source->runs.load(), 50) << "the graph never started";
        watch.countAllocations = true;

        juce::Random random (20261212);
        std::vector<bool> slowOnesSawAudio;
        std::set<NodeID> takenOut;
        int numRestarts = 0;

        auto randomNode = [&] (bool mayBeOnPath) -> AudioProcessorGraph::Node*
        {
            for (int attempt = 0; attempt < 8; ++attempt)
            {
                auto* node = graph.getNode (random.nextInt (graph.getNumNodes()));

                if (mayBeOnPath || path.count (node->nodeID) == 0)
                    return node;
            }

            return nullptr;
        };

        auto isDeviceOutput = [] (AudioProcessorGraph::Node* node)
        {
            auto* device = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor());
            return device != nullptr && device->getType() == IOType::midiOutputNode;
        };

        for (int step = 0; step < 2500; ++step)
        {
            switch (graph.getNumNodes() > 30 ? 5 : random.nextInt (16))
            {
                case 0:
                case 1:
                    graph.addNode (new SoakNode (1 + random.nextInt (3), 1 + random.nextInt (3)));
                    break;

                case 2:
                    graph.addNode (new test::PlainProcessor (true, true));
                    break;

                case 3:
                case 4:
                    // From anywhere but the path's inner ends, to anything off the path; device
                    // outputs get no traffic, so the loopback's own recording never runs on the
                    // audio thread.
                    if (auto* from = randomNode (true); from != nullptr && from->nodeID != throughId && from->nodeID != sinkId)
                        if (auto* to = randomNode (false); to != nullptr && ! isDeviceOutput (to))
                            graph.addConnection (midiWire (from->nodeID, random.nextInt (3), to->nodeID, random.nextInt (3)));
                    break;

                case 5:
                    if (auto* node = randomNode (false);
                        node != nullptr && dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()) == nullptr)
                    {
                        takenOut.erase (node->nodeID);
                        graph.removeNode (node->nodeID);
                    }
                    break;

                case 6:
                case 7:
                {
                    const auto wires = graph.getConnections();
                    if (! wires.empty())
                        if (const auto& wire = wires[(size_t) random.nextInt ((int) wires.size())]; wire != pathIn && wire != pathOut)
                            graph.removeConnection (wire);
                    break;
                }

                case 8:
                    // The bus window opens on a block and closes again some steps later.
                    if (auto* node = randomNode (false))
                    {
                        if (takenOut.count (node->nodeID) > 0)
                        {
                            EXPECT_TRUE (graph.resumeNode (*node->getProcessor()));
                            takenOut.erase (node->nodeID);
                        }
                        else if (graph.suspendNode (*node->getProcessor()))
                        {
                            takenOut.insert (node->nodeID);
                        }
                    }
                    break;

                case 9:
                {
                    const auto name = inputs[random.nextInt (inputs.size())];
                    manager.setMidiInputEnabled (name, ! manager.isMidiInputEnabled (name));
                    break;
                }

                case 10:
                {
                    const auto name = outputs[random.nextInt (outputs.size())];
                    manager.setMidiOutputEnabled (name, ! manager.isMidiOutputEnabled (name));
                    break;
                }

                case 11:
                    if (slowOnesSawAudio.size() < 6)
                    {
                        // Added while the graph plays (not right after a restart, when
                        // nothing plays until every node is prepared for the new size).
                        for (int i = 0; i < 1000 && ! graph.isPrepared(); ++i)
                            pump (2);

                        auto* slow = new SlowToPrepare (*source);
                        auto node = graph.addNode (slow);

                        for (int i = 0; i < 1000 && ! node->isPrepared(); ++i)
                            pump (2);

                        slowOnesSawAudio.push_back (slow->sawAudioRunning);
                    }
                    break;

                case 12:
                    if (step % 5 == 0)
                    {
                        auto newSetup = manager.getAudioDeviceSetup();
                        newSetup.bufferSize = newSetup.bufferSize == 64 ? 128 : 64;
                        EXPECT_EQ (manager.setAudioDeviceSetup (newSetup, true), "");
                        ++numRestarts;
                    }
                    break;

                default:
                    pump (5);
                    break;
            }

            pump (1);
        }

        for (auto id : takenOut)
            if (auto* node = graph.getNodeForId (id))
                graph.resumeNode (*node->getProcessor());

        for (int i = 0; i < 100; ++i)
            pump (2);

        watch.countAllocations = false;
        manager.removeAudioCallback (&watch);

        EXPECT_GT (numRestarts, 0);
        EXPECT_GT (watch.callbacks.load(), 100);
        EXPECT_EQ (watch.skippedWhilePrepared.load(), 0) << "callbacks in which the prepared graph did not play";
        EXPECT_EQ (watch.allocations.load(), 0u) << "allocations on the audio thread";

        EXPECT_FALSE (slowOnesSawAudio.empty());
        for (auto saw : slowOnesSawAudio)
            EXPECT_TRUE (saw) << "the audio stopped while a block was being prepared";

        // Every message the source emitted, once, in order, at its sample.
        EXPECT_EQ (sink->unexpected, 0);
        ASSERT_EQ ((juce::int64) sink->received.size(), source->runs.load());

        for (size_t k = 0; k < sink->received.size(); ++k)
        {
            const auto& r = sink->received[k];
            ASSERT_EQ (r.value, (int) (k & 0x3fff)) << "message " << k;
            ASSERT_EQ (r.samplePosition, (int) ((k * 7) % (size_t) r.numSamples)) << "message " << k;
        }
    }
} // namespace
} // namespace quarniva
