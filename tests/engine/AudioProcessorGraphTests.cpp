/*
 * Checks the graph's rules for wiring and bookkeeping, using blocks that have only MIDI ports and
 * plain processors that have stereo audio and, optionally, one MIDI port in each direction. The
 * rules covered are which ports may be joined, refusing duplicate wires, listing connections in
 * sorted order with their colour and tension, handing out node identifiers, and dropping wires
 * when a node is removed or loses channels. The fixture adds its four nodes with fixed identifiers
 * 1 to 4, so the cases can refer to them directly, and the node 99 that no case adds does not
 * exist.
 */
#include "engine/AudioProcessorGraph.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"

#include <gtest/gtest.h>

namespace quarniva::test
{
namespace
{

// MIDI ports are numbered from this channel index upward, so block port n is channel midi0 + n;
// midiWire takes port numbers and adds this offset, which is why midiWire (a, 1, b, 0) equals
// Connection ({ a, midi0 + 1 }, { b, midi0 }).
constexpr int midi0 = AudioProcessorGraph::midiChannelIndex;

// Built fresh for each test, so no wires carry over from one test to the next.
struct GraphFixture : public ::testing::Test
{
    GraphFixture()
    {
        a = graph.addNode (new TestBlock (1, 2), 1)->nodeID;       // block: 1 in, 2 outs
        b = graph.addNode (new TestBlock (2, 1), 2)->nodeID;       // block: 2 ins, 1 out
        p = graph.addNode (new PlainProcessor (true, true), 3)->nodeID;   // MIDI plug-in, stereo
        q = graph.addNode (new PlainProcessor (false, false), 4)->nodeID; // audio-only plug-in, stereo
    }

    AudioProcessorGraph graph;
    NodeID a, b, p, q;
};

TEST_F (GraphFixture, CanConnectFollowsThePortModel)
{
    struct Case { NodeID src; int srcChannel; NodeID dst; int dstChannel; bool expected; const char* what; };
    // The two true block cases mark the port limits: block a has output ports 0 and 1, so midi0 +
    // 2 is refused, and block b has input ports 0 and 1. Plug-in p only ever takes MIDI port 0.
    const Case cases[] = {
        { a, midi0 + 1, b, midi0 + 1, true,  "block output port 1 to block input port 1" },
        { a, midi0 + 2, b, midi0,     false, "block output port 2 of a block with two" },
        { b, midi0,     a, midi0 + 1, false, "input port beyond the block's count" },
        { a, midi0,     a, midi0,     false, "a node to itself" },
        { a, 0,         b, midi0,     false, "audio to MIDI" },
        { p, midi0,     q, 0,         false, "MIDI to audio" },
        { a, -1,        b, midi0,     false, "negative source channel" },
        { p, 1,         q, -1,        false, "negative destination channel" },
        { a, midi0,     p, midi0,     true,  "block to a plug-in's MIDI input" },
        { a, midi0,     p, midi0 + 1, false, "a plug-in has only MIDI port 0" },
        { p, midi0,     b, midi0,     true,  "plug-in MIDI output to block" },
        { q, midi0,     b, midi0,     false, "a processor without MIDI output" },
        { a, midi0,     q, midi0,     false, "a processor without MIDI input" },
        { p, 1,         q, 1,         true,  "audio channel to audio channel" },
        { p, 2,         q, 0,         false, "audio channel beyond the outputs" },
        { p, 0,         q, 2,         false, "audio channel beyond the inputs" },
        { a, 0,         q, 0,         false, "a block has no audio" },
        { a, midi0,     99, midi0,    false, "a node that does not exist" },
    };

    // Each row becomes a Connection, and its text is printed when the result differs, so a failure
    // names the rule that broke.
    for (auto& c : cases)
        EXPECT_EQ (graph.canConnect (Connection ({ c.src, c.srcChannel }, { c.dst, c.dstChannel })), c.expected) << c.what;
}

TEST_F (GraphFixture, ConnectingTheSamePortsTwiceIsRefused)
{
    graph.addConnection (midiWire (a, 0, b, 0));
    EXPECT_TRUE (graph.isConnected (midiWire (a, 0, b, 0)));
    // Once the wire exists, canConnect refuses it, and the second addConnection leaves the list at
    // one entry.
    EXPECT_FALSE (graph.canConnect (midiWire (a, 0, b, 0)));

    graph.addConnection (midiWire (a, 0, b, 0));
    EXPECT_EQ (graph.getConnections().size(), 1u);
}

TEST_F (GraphFixture, ConnectionsAreListedOnceSortedWithTheirColourAndTension)
{
    const juce::Colour cyan (0xff008b8b);
    // Added out of order on purpose, so the listing has to sort them. The wire from p lists last
    // because p's identifier 3 is higher than a's 1.
    graph.addConnection (midiWire (p, 0, b, 1));
    graph.addConnection (Connection ({ a, midi0 + 1 }, { b, midi0 }, 7, &cyan));
    graph.addConnection (midiWire (a, 0, p, 0));
    graph.addConnection (midiWire (a, 0, b, 1));

    const auto connections = graph.getConnections();
    ASSERT_EQ (connections.size(), 4u);
    EXPECT_TRUE (std::is_sorted (connections.begin(), connections.end()));
    EXPECT_EQ (connections[0], midiWire (a, 0, b, 1));
    EXPECT_EQ (connections[1], midiWire (a, 1, b, 0));
    EXPECT_EQ (connections[1].colour, cyan);
    EXPECT_EQ (connections[1].tension, 7);
    // A wire added without colour or tension reads back with ARGB 0 and tension 0.
    EXPECT_EQ (connections[0].colour.getARGB(), 0u);
    EXPECT_EQ (connections[0].tension, 0);
    EXPECT_EQ (connections[3], midiWire (p, 0, b, 1));
}

TEST (Graph, AddNodeHandsOutIdentifiersAndRefusesDuplicates)
{
    AudioProcessorGraph graph;
    auto* block = new TestBlock (1, 1);

    // Identifiers start at 1. Re-adding the same pointer is refused but still uses id 2, so the
    // next automatic id is 3.
    EXPECT_EQ (graph.addNode (block)->nodeID, 1u);
    EXPECT_EQ (graph.addNode (block), nullptr);                  // already in the graph
    EXPECT_EQ (graph.addNode (new TestBlock (1, 1))->nodeID, 3u); // the failed add used id 2

    // Held in a unique_ptr because a refused node is not adopted and would otherwise leak.
    std::unique_ptr<TestBlock> refused (new TestBlock (1, 1));
    EXPECT_EQ (graph.addNode (refused.get(), 3), nullptr);       // id in use: not adopted

    // An explicit id moves the counter past it, so the next automatic id is 11.
    EXPECT_EQ (graph.addNode (new TestBlock (1, 1), 10)->nodeID, 10u);
    EXPECT_EQ (graph.addNode (new TestBlock (1, 1))->nodeID, 11u);
    EXPECT_EQ (graph.addNode (nullptr), nullptr);
    EXPECT_EQ (graph.addNode (&graph), nullptr);
    // The four nodes that were adopted have ids 1, 3, 10 and 11. The null pointer and the graph
    // itself were refused.
    EXPECT_EQ (graph.getNumNodes(), 4);
}

TEST_F (GraphFixture, RemovingANodeRemovesItsWiresFromTheOtherNodes)
{
    graph.addConnection (midiWire (a, 0, b, 0));
    graph.addConnection (midiWire (a, 1, p, 0));
    graph.addConnection (midiWire (p, 0, b, 1));

    // Node a had two of the three wires, so only p to b survives; b keeps one input and p keeps
    // none.
    graph.removeNode (a);

    EXPECT_EQ (graph.getNodeForId (a), nullptr);
    EXPECT_EQ (graph.getConnections().size(), 1u);
    EXPECT_EQ (graph.getNodeForId (b)->getInputs().size(), 1);
    EXPECT_TRUE (graph.getNodeForId (p)->getInputs().isEmpty());

    EXPECT_FALSE (graph.removeConnection (midiWire (a, 0, b, 0)));
    EXPECT_TRUE (graph.removeConnection (midiWire (p, 0, b, 1)));
    EXPECT_TRUE (graph.getConnections().empty());
}

TEST_F (GraphFixture, IllegalConnectionsAreRemovedAfterAProcessorLosesChannels)
{
    graph.addConnection (Connection ({ p, 1 }, { q, 1 }));
    graph.addConnection (Connection ({ p, 0 }, { q, 0 }));
    graph.addConnection (midiWire (a, 0, b, 0));

    // the audio-only plug-in becomes mono: its input channel 1 is gone
    graph.getNodeForId (q)->getProcessor()->setPlayConfigDetails (1, 1, 48000.0, 512);
    graph.removeIllegalConnections();

    EXPECT_FALSE (graph.isConnected (Connection ({ p, 1 }, { q, 1 })));
    EXPECT_TRUE (graph.isConnected (Connection ({ p, 0 }, { q, 0 })));
    EXPECT_TRUE (graph.isConnected (midiWire (a, 0, b, 0)));
}

TEST_F (GraphFixture, BypassUsesTheNodeFlagWithoutABypassParameter)
{
    auto* node = graph.getNodeForId (a);
    EXPECT_FALSE (node->isBypassed());
    node->setBypassed (true);
    EXPECT_TRUE (node->isBypassed());
}

TEST (Graph, IsAnInputToSeesDirectAndIndirectFeedersWithinTheLimit)
{
    AudioProcessorGraph graph;
    NodeID ids[4];
    for (auto& id : ids)
        id = graph.addNode (new TestBlock (1, 1))->nodeID;

    for (int i = 0; i < 3; ++i)
        graph.addConnection (midiWire (ids[i], 0, ids[i + 1], 0));

    auto& first = *graph.getNodeForId (ids[0]);
    auto& last = *graph.getNodeForId (ids[3]);

    EXPECT_TRUE (graph.isAnInputTo (first, last, 4));
    EXPECT_FALSE (graph.isAnInputTo (last, first, 4));
    // Depth 4 covers the chain outright. The reverse direction fails whatever the depth, because
    // wires only run forward.
    EXPECT_TRUE (graph.isAnInputTo (first, last, 2));  // three wires: two levels beyond the direct one
    EXPECT_FALSE (graph.isAnInputTo (first, last, 1));
}

TEST (Graph, ChangesNotifyListenersAndClearEmptiesTheGraph)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;

    AudioProcessorGraph graph;
    graph.addChangeListener (&counter);
    auto x = graph.addNode (new TestBlock (1, 1))->nodeID;
    auto y = graph.addNode (new TestBlock (1, 1))->nodeID;
    graph.addConnection (midiWire (x, 0, y, 0));
    // Change messages arrive asynchronously, so the loop runs before counting; several changes may
    // arrive as one message, hence at least one.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_GE (counter.changes, 1);

    // clear removes nodes and wires together, leaving an empty connection list.
    graph.clear();
    EXPECT_EQ (graph.getNumNodes(), 0);
    EXPECT_TRUE (graph.getConnections().empty());
    graph.removeChangeListener (&counter);
}

} // namespace
} // namespace quarniva::test
