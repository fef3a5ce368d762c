// Edits, device restarts and bus changes while the graph plays: the running sequence keeps
// playing until its successor is ready, every node ends prepared for the running stream,
// a processor is never released while it processes, and bursts never grow the MIDI pool
// on the audio thread.

#include "blocks/framework/BlockRegistry.h"
#include "engine/AudioGraphIOProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quarniva::test
{
namespace
{
    /** Queues that many controller messages at the source, runs one buffer and returns what
        it allocated. */
    std::size_t allocationsOfBurst (TestBlock& source, OfflineGraphRunner& runner, int numMessages)
    {
        for (int i = 0; i < numMessages; ++i)
            source.queue (0, juce::MidiMessage::controllerEvent (1, 7, i & 0x7f), i % 480);

        const ScopedAllocationCount allocations;
        runner.run (1);
        return allocations.getCount();
    }

    /** Remembers what it was prepared for; may run a test's action inside prepareToPlay. */
    class PrepareRecorder : public PlainProcessor
    {
    public:
        PrepareRecorder() : PlainProcessor (true, true, 0, 0) {}

        void prepareToPlay (double rate, int size) override
        {
            ++numPrepares;
            preparedRate = rate;
            preparedSize = size;

            if (duringPrepare)
                duringPrepare();
        }

        std::function<void()> duringPrepare;
        int numPrepares = 0;
        double preparedRate = 0.0;
        int preparedSize = 0;
    };

    TEST (GraphEditingWhilePlaying, TheRunningSequenceKeepsPlayingWhileANewNodePrepares)
    {
        AudioProcessorGraph graph;
        auto& running = addTestBlock (graph, 1, 1);
        OfflineGraphRunner runner (graph);
        runner.run (2);
        const auto before = running.buffersProcessed;

        // The audio thread's buffers while the new node prepares, run from inside its
        // prepareToPlay: they must still run the old sequence.
        auto* added = new PrepareRecorder();
        added->duringPrepare = [&] { runner.run (3); };
        graph.addNode (added);
        runner.rebuild();

        EXPECT_EQ (added->numPrepares, 1);
        EXPECT_EQ (running.buffersProcessed, before + 3);

        runner.run (1);
        EXPECT_EQ (added->blocksProcessed, 1);
    }

    TEST (GraphEditingWhilePlaying, ADeviceRestartLeavesEveryNodePreparedForTheNewStream)
    {
        AudioProcessorGraph graph;
        auto* first = new PrepareRecorder();
        graph.addNode (first);
        OfflineGraphRunner runner (graph, 48000.0, 480);
        ASSERT_EQ (first->preparedRate, 48000.0);

        // An edit and a device restart in the same message-loop turn: the edit's rebuild is
        // still pending when the device stops.
        auto* second = new PrepareRecorder();
        graph.addNode (second);
        graph.releaseResources();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        graph.setPlayConfigDetails (0, 0, 96000.0, 256);
        graph.prepareToPlay (96000.0, 256);
        runner.rebuild();

        for (auto* node : { first, second })
        {
            EXPECT_EQ (node->preparedRate, 96000.0);
            EXPECT_EQ (node->preparedSize, 256);
        }

        // A new rate without a release in between re-prepares too.
        graph.setPlayConfigDetails (0, 0, 44100.0, 256);
        graph.prepareToPlay (44100.0, 256);
        runner.rebuild();
        EXPECT_EQ (first->preparedRate, 44100.0);
        EXPECT_EQ (second->preparedRate, 44100.0);

        // The same stream again prepares nothing.
        const auto prepares = first->numPrepares;
        graph.prepareToPlay (44100.0, 256);
        runner.rebuild();
        EXPECT_EQ (first->numPrepares, prepares);
    }

    /** A plug-in that takes its time in processBlock and tells whether it was released
        while processing. */
    class SlowPlugin : public PlainProcessor
    {
    public:
        SlowPlugin() : PlainProcessor (true, true) {}

        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
        {
            inside = true;
            entered.signal();
            leave.wait (300); // the suspending thread cannot signal while it waits for this call
            inside = false;
            PlainProcessor::processBlock (audio, midi);
        }

        void releaseResources() override
        {
            if (inside)
                releasedWhileProcessing = true;
        }

        std::atomic<bool> inside { false }, releasedWhileProcessing { false };
        juce::WaitableEvent entered, leave;
    };

    struct SuspendCase
    {
        const char* name;
        std::function<void (AudioProcessorGraph&, juce::AudioProcessor&)> suspend;
    };

    class SuspendingAPlugin : public ::testing::TestWithParam<SuspendCase> {};

    TEST_P (SuspendingAPlugin, NeverReleasesItWhileItProcessesAndTheRestKeepsPlaying)
    {
        AudioProcessorGraph graph;
        auto* plugin = new SlowPlugin();
        graph.addNode (plugin);
        auto& other = addTestBlock (graph, 1, 1);
        OfflineGraphRunner runner (graph);

        std::thread audio ([&] { runner.run (1); });
        ASSERT_TRUE (plugin->entered.wait (5000));

        // The bus window's steps: suspend, then release (the graph releases it itself).
        GetParam().suspend (graph, *plugin);
        plugin->releaseResources();
        plugin->leave.signal();
        audio.join();

        EXPECT_FALSE (plugin->releasedWhileProcessing);

        const auto pluginRuns = plugin->blocksProcessed;
        const auto otherRuns = other.buffersProcessed;
        runner.run (2);
        EXPECT_EQ (plugin->blocksProcessed, pluginRuns) << "a suspended plug-in is skipped";
        EXPECT_EQ (other.buffersProcessed, otherRuns + 2);
    }

    INSTANTIATE_TEST_SUITE_P (Ways, SuspendingAPlugin,
                              ::testing::Values (SuspendCase { "ThroughTheGraph", [] (AudioProcessorGraph& g, juce::AudioProcessor& p)
                                                               {
                                                                   ASSERT_TRUE (g.suspendNode (p));
                                                               } },
                                                 SuspendCase { "UnderItsOwnCallbackLock", [] (AudioProcessorGraph&, juce::AudioProcessor& p)
                                                               {
                                                                   const juce::ScopedLock sl (p.getCallbackLock());
                                                                   p.suspendProcessing (true);
                                                               } }),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST (GraphEditingWhilePlaying, AResumedNodeIsPreparedAgainAndRunsOnce)
    {
        AudioProcessorGraph graph;
        auto* plugin = new PrepareRecorder();
        graph.addNode (plugin);
        OfflineGraphRunner runner (graph, 48000.0, 480);

        ASSERT_TRUE (graph.suspendNode (*plugin));
        EXPECT_TRUE (plugin->isSuspended());
        EXPECT_FALSE (graph.getNodeForId (idOf (graph, *plugin))->isPrepared()) << "released";
        runner.run (2);
        EXPECT_EQ (plugin->blocksProcessed, 0);

        // An edit meanwhile neither prepares it behind the window's back nor stops the graph.
        auto* added = new PrepareRecorder();
        graph.addNode (added);
        runner.rebuild();
        runner.run (1);
        EXPECT_EQ (plugin->numPrepares, 1);
        EXPECT_EQ (added->blocksProcessed, 1);

        ASSERT_TRUE (graph.resumeNode (*plugin));
        EXPECT_FALSE (plugin->isSuspended());
        EXPECT_EQ (plugin->numPrepares, 2);
        EXPECT_EQ (plugin->preparedRate, 48000.0);
        runner.rebuild();
        runner.run (1);
        EXPECT_EQ (plugin->blocksProcessed, 1);

        PrepareRecorder stranger;
        EXPECT_FALSE (graph.suspendNode (stranger));
    }

    TEST (GraphEditingWhilePlaying, TheMidiPoolGrowsOffTheAudioThreadAheadOfBiggerBursts)
    {
        AudioProcessorGraph graph;
        auto& source = addTestBlock (graph, 0, 1);
        auto* sink = new PlainProcessor (true, false);
        const auto sinkId = graph.addNode (sink)->nodeID;
        graph.addConnection (midiWire (idOf (graph, source), 0, sinkId, 0));
        OfflineGraphRunner runner (graph);

        auto burst = [&] (int numMessages) { return allocationsOfBurst (source, runner, numMessages); };

        burst (4); // warm-up
        const auto reserve = graph.getMidiBufferReserveBytes();

        // 300 three-byte events fill more than half of the reserve: no growth yet on the
        // audio thread, but the next check makes room for twice as much.
        EXPECT_EQ (burst (300), 0u);
        EXPECT_TRUE (graph.pollMidiPoolUsage());
        EXPECT_EQ (graph.getMidiBufferReserveBytes(), 2 * reserve);
        EXPECT_FALSE (graph.pollMidiPoolUsage()) << "the new sequence starts without a peak";

        EXPECT_EQ (burst (800), 0u);
        EXPECT_EQ (sink->blocksProcessed, 3);
    }

    TEST (GraphEditingWhilePlaying, ABlocksOwnBuffersKeepUpWithTheGrownPool)
    {
        // A block exchanges its input buffers with the pool's on every buffer: left at
        // their first size, they would hand the pool back less room than it reserved,
        // and a burst written into them would grow one on the audio thread.
        AudioProcessorGraph graph;
        auto& source = addTestBlock (graph, 0, 1);
        auto merger = BlockRegistry::create ("MIDI Merger 4");
        ASSERT_NE (merger, nullptr);
        const auto mergerId = graph.addNode (merger.release())->nodeID;
        auto* sink = new PlainProcessor (true, false);
        const auto sinkId = graph.addNode (sink)->nodeID;
        graph.addConnection (midiWire (idOf (graph, source), 0, mergerId, 0));
        graph.addConnection (midiWire (mergerId, 0, sinkId, 0));
        OfflineGraphRunner runner (graph);

        auto burst = [&] (int numMessages) { return allocationsOfBurst (source, runner, numMessages); };

        burst (4);
        EXPECT_EQ (burst (300), 0u);
        EXPECT_TRUE (graph.pollMidiPoolUsage());

        for (int round = 0; round < 4; ++round)
            EXPECT_EQ (burst (800), 0u) << "round " << round;

        EXPECT_EQ (sink->blocksProcessed, 6);
    }

    TEST (GraphEditingWhilePlaying, TheOnlyLocksOfABufferAreTheGraphsAndEachPluginsOwn)
    {
        // The graph's callback lock is taken once per buffer; a plug-in's own callback
        // lock once per plug-in; blocks take none.
        AudioProcessorGraph graph;
        auto& source = addTestBlock (graph, 0, 1);
        auto merger = BlockRegistry::create ("MIDI Merger 4");
        auto splitter = BlockRegistry::create ("MIDI Splitter 4");
        ASSERT_NE (merger, nullptr);
        ASSERT_NE (splitter, nullptr);
        const auto mergerId = graph.addNode (merger.release())->nodeID;
        const auto splitterId = graph.addNode (splitter.release())->nodeID;
        auto* plugin = new PlainProcessor (true, true);
        const auto pluginId = graph.addNode (plugin)->nodeID;
        graph.addConnection (midiWire (idOf (graph, source), 0, mergerId, 0));
        graph.addConnection (midiWire (mergerId, 0, splitterId, 0));
        graph.addConnection (midiWire (splitterId, 0, pluginId, 0));
        OfflineGraphRunner runner (graph);

        for (int buffer = 0; buffer < 8; ++buffer)
        {
            for (int i = 0; i < 200; ++i)
                source.queue (0, juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) 1), i % 480);

            const ScopedLockCount locks;
            runner.run (1);

            if (buffer >= 2)
            {
                EXPECT_EQ (locks.getCount(), 2u) << "buffer " << buffer << ", first: " << locks.describeFirst();
            }
        }
    }

    TEST (GraphEditingWhilePlaying, AnInputNodeKeepsItsQueuedMessagesWhenPreparedAgain)
    {
        for (const double newRate : { 48000.0, 96000.0 })
        {
            AudioGraphIOProcessor input (AudioGraphIOProcessor::midiInputNode, "Keys", 48000.0);
            input.prepareToPlay (48000.0, 480);

            auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
            note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
            input.addMessageToQueue (note);

            input.prepareToPlay (newRate, 256);

            juce::AudioBuffer<float> audio (1, 256);
            juce::MidiBuffer midi;
            input.processBlock (audio, midi);

            ASSERT_EQ (midi.getNumEvents(), 1) << newRate;
            EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn()) << newRate;
        }
    }
} // namespace
} // namespace quarniva::test
