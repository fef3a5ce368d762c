/*
 * Checks how an AudioProcessorGraph's MIDI wiring is compiled into a flat list of render
 * operations, and how the graph behaves when run. compile turns a graph into the operations' text
 * descriptions, and buffersOf and countOps read those strings to check buffer reuse, copies,
 * merges and clears. Other tests queue notes on TestBlocks, drive the graph through
 * OfflineGraphRunner or processBlock, and check what the sinks received and when. A recursive,
 * literal statement of the node-ordering rule is compared with RenderSequenceBuilder::orderNodes
 * on random graphs with cycles. The last test counts heap allocations during steady processing.
 */
#include "engine/GraphRenderSequence.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quarniva::test
{
namespace
{

// Constructing the builder is what fills the sequence, since nothing else is called on it before
// its operations are read, so compile reflects the graph as it stands at this moment.
juce::StringArray compile (AudioProcessorGraph& graph)
{
    RenderSequenceFloat sequence;
    RenderSequenceBuilder<RenderSequenceFloat> builder (graph, sequence);
    juce::StringArray ops;

    for (auto* op : sequence.getOperations())
        ops.add (op->describe());

    return ops;
}

/** The MIDI buffer indices the node's process operation uses. */
juce::StringArray buffersOf (const juce::StringArray& ops, NodeID id)
{
    // The id is followed by " midi ", so node 1's prefix cannot match node 12's operation. The
    // rest of the line is a comma-separated list with one buffer index per MIDI port: "process 3
    // midi 0,2" yields {"0", "2"}. A node without a process operation yields an empty array.
    const auto prefix = "process " + juce::String (id) + " midi ";

    for (auto& op : ops)
        if (op.startsWith (prefix))
            return juce::StringArray::fromTokens (op.fromFirstOccurrenceOf (prefix, false, false), ",", "");

    return {};
}

int countOps (const juce::StringArray& ops, const juce::String& kind)
{
    int n = 0;
    for (auto& op : ops)
        n += op.startsWith (kind + " ") ? 1 : 0;
    return n;
}

juce::MidiMessage note (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 100); }

/** Sources each wired to the one input port of a sink added after them. */
struct WiresIntoOnePort
{
    // The initializers use graph, which works because members are constructed in declaration order
    // and graph is declared first. The sink is added last, after every source, and each source's
    // output 0 is wired to the sink's input 0.
    explicit WiresIntoOnePort (int numSources)
        : sources (addSources (graph, numSources)), sink (addTestBlock (graph, 1, 0))
    {
        for (auto* s : sources)
            graph.addConnection (midiWire (idOf (graph, *s), 0, idOf (graph, sink), 0));
    }

    static std::vector<TestBlock*> addSources (AudioProcessorGraph& graph, int numSources)
    {
        std::vector<TestBlock*> added;
        for (int i = 0; i < numSources; ++i)
            added.push_back (&addTestBlock (graph, 0, 1));
        return added;
    }

    AudioProcessorGraph graph;
    std::vector<TestBlock*> sources;
    // The block is owned by graph, so this reference stays valid only as long as the fixture
    // lives.
    TestBlock& sink;
};

//==============================================================================
TEST (RenderSequence, ADeviceFeedingOneBlockHandsItsBufferOnWithoutACopy)
{
    AudioProcessorGraph graph;
    auto device = graph.addNode (new PlainProcessor (false, true, 0, 0))->nodeID;
    auto& block = addTestBlock (graph, 1, 1);
    graph.addConnection (midiWire (device, 0, idOf (graph, block), 0));

    const auto ops = compile (graph);
    // On failure, the whole operation list is appended to the message, joined with " | ".
    EXPECT_EQ (countOps (ops, "copy"), 0) << ops.joinIntoString (" | ");
    EXPECT_EQ (buffersOf (ops, device), buffersOf (ops, idOf (graph, block)));
}

TEST (RenderSequence, AnOutputFeedingTwoBlocksCopiesForTheFirstAndHandsOnToTheSecond)
{
    AudioProcessorGraph graph;
    auto source = idOf (graph, addTestBlock (graph, 0, 1));
    auto first = idOf (graph, addTestBlock (graph, 1, 1));
    auto second = idOf (graph, addTestBlock (graph, 1, 1));
    graph.addConnection (midiWire (source, 0, first, 0));
    graph.addConnection (midiWire (source, 0, second, 0));

    const auto ops = compile (graph);
    // The source's single output buffer has two readers. The first reader gets a copy, and the
    // second takes the original buffer, so exactly one copy is made.
    const auto sourceBuffer = buffersOf (ops, source)[0];
    EXPECT_EQ (countOps (ops, "copy"), 1);
    EXPECT_TRUE (ops.contains ("copy " + sourceBuffer + " " + buffersOf (ops, first)[0]));
    EXPECT_EQ (buffersOf (ops, second)[0], sourceBuffer);
}

TEST (RenderSequence, WiresMeetingAtOnePortAreMergedInTimeOrder)
{
    WiresIntoOnePort wires (3);
    auto& [graph, sources, sink] = wires;

    const auto ops = compile (graph);
    // With three wires, two adds fold sources 1 and 2 into source 0's buffer, which then serves as
    // the sink's port buffer without a copy. The queued positions 10, 200 and 300 should arrive as
    // notes 61, 62 and 60.
    EXPECT_EQ (countOps (ops, "add"), 2);
    EXPECT_EQ (countOps (ops, "copy"), 0);
    EXPECT_EQ (buffersOf (ops, idOf (graph, sink))[0], buffersOf (ops, idOf (graph, *sources[0]))[0]);

    OfflineGraphRunner runner (graph);
    sources[0]->queue (0, note (60), 300);
    sources[1]->queue (0, note (61), 10);
    sources[2]->queue (0, note (62), 200);
    runner.run();

    const auto received = sink.getReceivedAt (0);
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[0].message.getNoteNumber(), 61);
    EXPECT_EQ (received[1].message.getNoteNumber(), 62);
    EXPECT_EQ (received[2].message.getNoteNumber(), 60);
    EXPECT_EQ (received[2].samplePosition, 300);
}

TEST (RenderSequence, ManyWiresMeetingAtOnePortAreMergedInOnePassInTimeOrder)
{
    WiresIntoOnePort wires (6);
    auto& [graph, sources, sink] = wires;

    const auto ops = compile (graph);
    // Six wires are combined by a single merge operation instead of a chain of adds.
    EXPECT_EQ (countOps (ops, "merge"), 1) << ops.joinIntoString (" | ");
    EXPECT_EQ (countOps (ops, "add"), 0);

    // Equal positions keep the order of the wires' sources.
    OfflineGraphRunner runner (graph);
    // Sorting by position and breaking ties by source index gives 0→64, 10→61 and 63, 200→62, and
    // 300→60 and 65, which is expectedNotes.
    const int positions[] = { 300, 10, 200, 10, 0, 300 };
    for (int i = 0; i < 6; ++i)
        sources[i]->queue (0, note (60 + i), positions[i]);
    runner.run();

    const auto received = sink.getReceivedAt (0);
    ASSERT_EQ (received.size(), 6u);
    const int expectedNotes[] = { 64, 61, 63, 62, 60, 65 };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (received[i].message.getNoteNumber(), expectedNotes[i]) << i;
}

// Every source also feeds other, so no source buffer can be given to the merger in place. Each of
// the merger's four ports must end up with a distinct buffer index.
TEST (RenderSequence, EachPortOfAMergerGetsItsOwnBufferWhenItsSourcesFeedOthersToo)
{
    AudioProcessorGraph graph;
    TestBlock* sources[4];
    for (auto& s : sources)
        s = &addTestBlock (graph, 0, 1);
    auto merger = idOf (graph, addTestBlock (graph, 4, 1));
    auto other = idOf (graph, addTestBlock (graph, 4, 1));

    for (int i = 0; i < 4; ++i)
    {
        graph.addConnection (midiWire (idOf (graph, *sources[i]), 0, merger, i));
        graph.addConnection (midiWire (idOf (graph, *sources[i]), 0, other, i));
    }

    const auto ops = compile (graph);
    const auto mergerBuffers = buffersOf (ops, merger);
    ASSERT_EQ (mergerBuffers.size(), 4);

    auto unique = mergerBuffers;
    // removeDuplicates (false) compares case-sensitively. Four entries left means no two ports
    // share a buffer.
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), 4) << ops.joinIntoString (" | ");
}

TEST (RenderSequence, AnUnwiredOutputIsClearedRightAfterItsBlockRuns)
{
    AudioProcessorGraph graph;
    auto& upstream = addTestBlock (graph, 0, 2);
    auto& downstream = addTestBlock (graph, 1, 2);
    auto& listener = addTestBlock (graph, 1, 0);
    graph.addConnection (midiWire (idOf (graph, upstream), 0, idOf (graph, downstream), 0));
    graph.addConnection (midiWire (idOf (graph, downstream), 0, idOf (graph, listener), 0));

    const auto ops = compile (graph);
    // Index 1 is upstream's second output, the one with no wire.
    const auto unwired = buffersOf (ops, idOf (graph, upstream))[1];
    const auto processIndex = ops.indexOf ("process " + juce::String (idOf (graph, upstream)) + " midi "
                                           + buffersOf (ops, idOf (graph, upstream)).joinIntoString (","));
    ASSERT_GE (processIndex, 0);
    // The search starts after the process operation, and indexOf returns -1 when nothing is found,
    // which fails the comparison. This means the clear must come after upstream runs.
    EXPECT_TRUE (ops.indexOf ("clear " + unwired, false, processIndex + 1) > processIndex);

    OfflineGraphRunner runner (graph);
    // Events queued on each block's unwired port 1 must reach no one over four buffers. If the
    // unwired buffer were not cleared, its events could show up in a later port that reuses that
    // buffer index.
    for (int i = 0; i < 4; ++i)
    {
        upstream.queue (1, note (40 + i), 5);
        downstream.queue (1, note (80 + i), 5);
        runner.run();
    }

    EXPECT_TRUE (listener.getReceived().empty());
    EXPECT_TRUE (downstream.getReceived().empty());
}

TEST (RenderSequence, ACycleRunsBothBlocksAndItsBackwardWireCarriesNothing)
{
    AudioProcessorGraph graph;
    auto& a = addTestBlock (graph, 1, 1);
    auto& b = addTestBlock (graph, 1, 1);
    graph.addConnection (midiWire (idOf (graph, a), 0, idOf (graph, b), 0));
    graph.addConnection (midiWire (idOf (graph, b), 0, idOf (graph, a), 0));

    OfflineGraphRunner runner (graph);
    a.forwarding = false;
    b.forwarding = false;
    a.queue (0, note (60), 0);
    b.queue (0, note (70), 0);
    // Three buffers are run, so each block is processed three times, but b's single queued note
    // reaches a only once.
    runner.run (3);

    // b was added second but feeds a, so it runs first: the wire a -> b runs backwards
    EXPECT_EQ (a.buffersProcessed, 3);
    EXPECT_EQ (b.buffersProcessed, 3);
    ASSERT_EQ (a.getReceived().size(), 1u);
    EXPECT_EQ (a.getReceived()[0].message.getNoteNumber(), 70);
    EXPECT_TRUE (b.getReceived().empty());
}

TEST (RenderSequence, ARemovedNodeKeepsRunningUntilTheRebuildThenIsDestroyed)
{
    struct Tracked : TestBlock
    {
        // The flag is held by reference so that the test can still see it after the object is
        // destroyed.
        explicit Tracked (bool& flag) : TestBlock (1, 1), destroyed (flag) {}
        ~Tracked() override { destroyed = true; }
        bool& destroyed;
    };

    bool destroyed = false;
    AudioProcessorGraph graph;
    auto* tracked = new Tracked (destroyed);
    const auto id = graph.addNode (tracked)->nodeID;

    OfflineGraphRunner runner (graph);
    runner.run();
    // Removing the node does not destroy it. The running sequence still holds it, so tracked may
    // still be read until rebuild.
    graph.removeNode (id);
    EXPECT_FALSE (destroyed);

    runner.run();
    // Both runs count, including the one after removal.
    EXPECT_EQ (tracked->buffersProcessed, 2);

    runner.rebuild();
    EXPECT_TRUE (destroyed);
}

TEST (RenderSequence, TheDoublePrecisionSequenceCarriesMidiToo)
{
    AudioProcessorGraph graph;
    graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    auto& source = addTestBlock (graph, 0, 1);
    auto& sink = addTestBlock (graph, 1, 0);
    graph.addConnection (midiWire (idOf (graph, source), 0, idOf (graph, sink), 0));

    OfflineGraphRunner runner (graph);
    juce::AudioBuffer<double> audio (2, 480);
    juce::MidiBuffer midi;
    source.queue (0, note (64), 100);
    // A 480-sample double buffer is passed straight to processBlock, so the MIDI has to pass
    // through the double-precision sequence.
    graph.processBlock (audio, midi);

    ASSERT_EQ (sink.getReceived().size(), 1u);
    EXPECT_EQ (sink.getReceived()[0].samplePosition, 100);
}

TEST (RenderSequence, ABufferLongerThanPreparedRunsInChunks)
{
    AudioProcessorGraph graph;
    auto& source = addTestBlock (graph, 0, 1);
    auto& sink = addTestBlock (graph, 1, 0);
    graph.addConnection (midiWire (idOf (graph, source), 0, idOf (graph, sink), 0));

    OfflineGraphRunner runner (graph, 48000.0, 64);
    juce::AudioBuffer<float> audio (2, 200);
    juce::MidiBuffer midi;
    source.queue (0, note (64), 10);
    // The 200 samples exceed the prepared 64 and are split into chunks. The note at position 10
    // falls in the first chunk and must be delivered exactly once.
    graph.processBlock (audio, midi);

    EXPECT_EQ (source.buffersProcessed, 4); // 64 + 64 + 64 + 8
    ASSERT_EQ (sink.getReceived().size(), 1u);
}

/** Writes events before and after the buffer, as a faulty plug-in might. */
class OutOfBufferWriter : public TestProcessorBase
{
public:
    OutOfBufferWriter() : TestProcessorBase (BusesProperties()) {}

    bool acceptsMidi() const override { return false; }
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        // The events go at -5, 3, n and n + 5000, so only the one at 3 lies inside [0, n).
        const auto n = audio.getNumSamples();
        midi.addEvent (note (1), -5);
        midi.addEvent (note (2), 3);
        midi.addEvent (juce::MidiMessage::noteOff (1, 2), n);
        midi.addEvent (juce::MidiMessage::noteOff (1, 1), n + 5000);
    }
};

TEST (RenderSequence, EventsAPluginWritesOutsideTheBufferReachBlocksInsideIt)
{
    // Blocks take their port buffers whole; nothing may be lost on the way either (a
    // dropped note-off would leave a note hanging).
    AudioProcessorGraph graph;
    auto writer = graph.addNode (new OutOfBufferWriter())->nodeID;
    auto& through = addTestBlock (graph, 1, 1);
    auto& sink = addTestBlock (graph, 1, 0);
    graph.addConnection (midiWire (writer, 0, idOf (graph, through), 0));
    graph.addConnection (midiWire (idOf (graph, through), 0, idOf (graph, sink), 0));

    OfflineGraphRunner runner (graph, 48000.0, 480);
    runner.run (2);

    // With 480 samples, the event at -5 lands at 0 and both the one at n and the one at n + 5000
    // land at 479, keeping their order. Two runs give 8 events, 4 per buffer, so i / 4 is the
    // buffer number.
    const int expectedPositions[] = { 0, 3, 479, 479 };

    for (auto* block : { &through, &sink })
    {
        const auto& received = block->getReceived();
        ASSERT_EQ (received.size(), 8u);

        for (size_t i = 0; i < received.size(); ++i)
        {
            EXPECT_EQ (received[i].samplePosition, expectedPositions[i % 4]) << i;
            EXPECT_EQ (received[i].bufferNumber, (juce::int64) (i / 4)) << i;
        }

        EXPECT_TRUE (received[2].message.isNoteOff());
        EXPECT_TRUE (received[3].message.isNoteOff());
    }
}

//==============================================================================
// The ordering must be the one that inserts each node before the first listed node it
// feeds (directly or not). This is that rule written out literally, with recursion.
bool literallyAnInputTo (const AudioProcessorGraph::Node& source, const AudioProcessorGraph::Node& dest, int limit)
{
    // The function first looks for a direct wire, then recurses through each input with one less
    // level. The limit makes recursion end on cycles, and it can take time exponential in the
    // number of paths, which is fine for the small random graphs.
    for (auto& in : dest.getInputs())
        if (in.otherNode == &source)
            return true;

    if (limit > 0)
        for (auto& in : dest.getInputs())
            if (literallyAnInputTo (source, *in.otherNode, limit - 1))
                return true;

    return false;
}

// Each node, in the graph's order, is inserted before the first already-listed node it feeds, or
// is appended if it feeds none. For example, with A listed before B and B feeding A, A is appended
// and B is inserted at 0, giving [B, A].
juce::Array<AudioProcessorGraph::Node*> literalOrder (const AudioProcessorGraph& graph)
{
    juce::Array<AudioProcessorGraph::Node*> order;

    for (auto* node : graph.getNodes())
    {
        int pos = 0;
        for (; pos < order.size(); ++pos)
            if (literallyAnInputTo (*node, *order[pos], graph.getNumNodes()))
                break;
        order.insert (pos, node);
    }

    return order;
}

TEST (RenderSequence, NodeOrderMatchesTheInsertionRuleOnRandomGraphsWithCycles)
{
    std::mt19937 random (1234);

    for (int trial = 0; trial < 200; ++trial)
    {
        AudioProcessorGraph graph;
        // Each trial has 2 to 8 nodes with two MIDI ports each.
        const int n = 2 + (int) (random() % 7);
        std::vector<NodeID> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back (graph.addNode (new TestBlock (2, 2))->nodeID);

        // There are up to 2n - 1 wires with random ends, so a wire's source and destination can be
        // the same node, and the same pair can come up more than once.
        const int wires = (int) (random() % (size_t) (2 * n));
        for (int w = 0; w < wires; ++w)
            graph.addConnection (midiWire (ids[random() % ids.size()], (int) (random() % 2),
                                           ids[random() % ids.size()], (int) (random() % 2)));

        ASSERT_EQ (RenderSequenceBuilder<RenderSequenceFloat>::orderNodes (graph), literalOrder (graph))
            << "trial " << trial;
    }
}

TEST (RenderSequence, ALatticeOfFortyLayersIsOrderedFeedersFirst)
{
    // 40 layers of 4 blocks, each feeding two blocks of the next layer: 2^39 paths from
    // the first layer to the last, so ordering must not walk paths.
    AudioProcessorGraph graph;
    std::vector<std::vector<NodeID>> layers (40);

    for (auto& layer : layers)
        for (int i = 0; i < 4; ++i)
            layer.push_back (graph.addNode (new TestBlock (2, 2))->nodeID);

    for (size_t l = 0; l + 1 < layers.size(); ++l)
        for (int i = 0; i < 4; ++i)
        {
            graph.addConnection (midiWire (layers[l][(size_t) i], 0, layers[l + 1][(size_t) i], 0));
            // Port 1 feeds the next block round, so the number of paths doubles from one layer to
            // the next.
            graph.addConnection (midiWire (layers[l][(size_t) i], 1, layers[l + 1][(size_t) ((i + 1) % 4)], 1));
        }

    const auto order = RenderSequenceBuilder<RenderSequenceFloat>::orderNodes (graph);
    std::map<NodeID, int> position;
    for (int i = 0; i < order.size(); ++i)
        position[order[i]->nodeID] = i;

    // Every wire must point forward in the order, since the lattice has no cycles.
    for (auto& c : graph.getConnections())
        EXPECT_LT (position[c.source.nodeID], position[c.destination.nodeID]);

    // Block 0 of the first layer reaches block 2 of the last. The query has a depth limit of 160,
    // and it must still return without walking 2^39 paths.
    EXPECT_TRUE (graph.isAnInputTo (*graph.getNodeForId (layers.front()[0]),
                                    *graph.getNodeForId (layers.back()[2]), graph.getNumNodes()));
}

//==============================================================================
TEST (RenderSequence, ProcessingFiftyBlocksWithTrafficAllocatesNothingAfterWarmUp)
{
    AudioProcessorGraph graph;
    std::vector<TestBlock*> blocks;

    // ten sources feed a mesh of splitters and mergers that ends in five sinks
    for (int i = 0; i < 10; ++i)
        blocks.push_back (&addTestBlock (graph, 0, 2));
    for (int i = 0; i < 35; ++i)
        blocks.push_back (&addTestBlock (graph, 2, 2));
    for (int i = 0; i < 5; ++i)
        blocks.push_back (&addTestBlock (graph, 2, 0));

    std::mt19937 random (99);
    for (size_t i = 10; i < blocks.size(); ++i)
        for (int port = 0; port < 2; ++port)
        {
            // A block draws only from blocks that come before it and are not sinks (index below
            // min(i, 45)), so the mesh has no cycles.
            const auto from = blocks[random() % juce::jmin<size_t> (i, 45)];
            graph.addConnection (midiWire (idOf (graph, *from), (int) (random() % 2), idOf (graph, *blocks[i]), port));
        }

    for (auto* b : blocks)
        b->recording = false;

    OfflineGraphRunner runner (graph, 48000.0, 256);

    size_t allocations = 0;
    for (int buffer = 0; buffer < 1000; ++buffer)
    {
        for (int s = 0; s < 10; ++s)
            for (int port = 0; port < 2; ++port)
                blocks[(size_t) s]->queue (port, note (36 + (buffer + s) % 60), (buffer * 7 + s) % 256);

        // The runner's MIDI buffer is cleared each time so that it cannot grow across buffers.
        runner.midi.clear();
        // The counter's scope covers only processBlock, so the queueing above is not counted.
        ScopedAllocationCount count;
        graph.processBlock (runner.audio, runner.midi);

        // The first ten buffers are warm-up, and their allocations are left out.
        if (buffer >= 10)
            allocations += count.getCount();
    }

    EXPECT_EQ (allocations, 0u);
}

} // namespace
} // namespace quarniva::test
