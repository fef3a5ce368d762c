// A seeded random session of a few hundred edits (add, move, connect, re-route,
// disconnect, delete, bypass, settings), then Undo to the start and Redo to the end:
// every undo step gives back the blocks and wires the document had before that step,
// undoing everything gives back the first document byte for byte, redoing everything
// the last.

#include "app/UndoableAddConnection.h"
#include "app/UndoableDeleteConnection.h"
#include "EditorFixture.h"

#include <map>

namespace quarniva::test
{
namespace
{

constexpr int midi = AudioProcessorGraph::midiChannelIndex;

class UndoRandomSequenceTest : public EditorFixture
{
protected:
    /** The blocks (identifier and type) and wires (with colour and tension), in a fixed
        order: what the undo steps must give back. Positions, settings and bypass are not
        undoable and left out. */
    juce::String structure()
    {
        std::map<NodeID, juce::String> blocks;

        for (auto* node : graph().getNodes())
            blocks[node->nodeID] = node->getProcessor()->getName();

        juce::String text;

        for (auto& [id, name] : blocks)
            text << (int) id << " " << name << "\n";

        for (auto& c : graph().getConnections())
            text << (int) c.source.nodeID << ":" << c.source.channelIndex << " -> " << (int) c.destination.nodeID << ":"
                 << c.destination.channelIndex << " " << c.colour.toString() << " " << c.tension << "\n";

        return text;
    }

    int numUndoSteps() { return undo().getUndoDescriptions().size(); }

    /** Lets posted block creations, change messages and restorations arrive. */
    static void settle()
    {
        pump (8);
        pump (8);
    }

    template <typename Container>
    auto& pick (const Container& items)
    {
        return items[(size_t) random.nextInt ((int) items.size())];
    }

    std::vector<NodeID> nodeIDs (bool addedOnly)
    {
        std::vector<NodeID> ids;

        for (auto* node : graph().getNodes())
            if (! addedOnly || std::find (initial.begin(), initial.end(), node->nodeID) == initial.end())
                ids.push_back (node->nodeID);

        return ids;
    }

    /** A wire between a free output and a free input of two different blocks, if any. */
    std::optional<Connection> randomFreeWire()
    {
        const auto ids = nodeIDs (false);

        for (int attempt = 0; attempt < 20; ++attempt)
        {
            auto* source = graph().getNodeForId (pick (ids));
            auto* dest = graph().getNodeForId (pick (ids));
            const auto outs = AudioProcessorGraph::getNumMidiOutputPorts (*source->getProcessor());
            const auto ins = AudioProcessorGraph::getNumMidiInputPorts (*dest->getProcessor());

            if (source == dest || outs == 0 || ins == 0)
                continue;

            auto c = wire (source->nodeID, random.nextInt (outs), dest->nodeID, random.nextInt (ins),
                           random.nextInt (juce::Range<int> (-30, 150)));

            if (! panel->isAnyAlreadyConnected (c))
                return c;
        }

        return std::nullopt;
    }

    void addBlock()
    {
        static const char* types[] = { "MIDI Ch Filter", "MIDI Splitter 4", "MIDI Merger 4", "MIDI Delay",
                                       "MIDI Transposer Up", "MIDI Velocity Amplifier", "MIDI Zones",
                                       "MIDI Notes Filter", "MIDI Ch Remap", "MIDI Filter" };
        const auto before = graph().getNumNodes();
        panel->createNewBlock (describe (types[random.nextInt (juce::numElementsInArray (types))]),
                                { random.nextInt (1200), random.nextInt (800) });

        for (int i = 0; i < 50 && graph().getNumNodes() == before; ++i)
            pump (5);
    }

    void edit()
    {
        const auto added = nodeIDs (true);
        const auto connections = graph().getConnections();

        switch (random.nextInt (9))
        {
            case 0:
            case 1:
                if (graph().getNumNodes() < 16)
                    addBlock();
                break;

            case 2: // a drag: the centre lands on a whole pixel
                if (! added.empty())
                {
                    auto* node = graph().getNodeForId (pick (added));
                    node->properties.set ("x", random.nextInt (1201) / 1200.0);
                    node->properties.set ("y", random.nextInt (801) / 800.0);
                    document->changed();
                }
                break;

            case 3:
            case 4:
                if (auto c = randomFreeWire())
                    undo().perform (new Undoable::AddConnection (*panel, *c, true));
                break;

            case 5: // re-route: delete, then add the moved wire in the same step
                if (! connections.empty())
                {
                    const auto old = pick (connections);
                    undo().perform (new Undoable::DeleteConnection (*panel, old));

                    if (auto c = randomFreeWire())
                        undo().perform (new Undoable::AddConnection (*panel, { old.source, c->destination, old.tension, &old.colour }, false));
                }
                break;

            case 6:
                if (! connections.empty())
                {
                    if (auto* w = panel->getComponentForConnection (pick (connections)))
                        panel->removeObject (w);
                }
                break;

            case 7:
                if (! added.empty() && random.nextBool())
                    panel->removeObject (panel->getComponentForNode (pick (added)));
                else if (! added.empty())
                    // Switching off is saved but not undoable: only blocks that undo removes
                    // again are switched, as only their settings are changed.
                    graph().getNodeForId (pick (added))->setBypassed (random.nextBool());
                break;

            case 8: // a setting changed in the block's window
                if (! added.empty())
                {
                    auto& parameters = graph().getNodeForId (pick (added))->getProcessor()->getParameters();

                    if (! parameters.isEmpty())
                        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
                }
                break;

            default:
                break;
        }
    }

    juce::Random random { 20240611 };
    std::vector<NodeID> initial;
};

TEST_F (UndoRandomSequenceTest, UndoingEverythingGivesBackTheFirstDocumentAndRedoingEverythingTheLast)
{
    // A document to start from: three blocks and two wires, never moved, set or deleted
    // by the session (moves and settings are not undoable).
    initial = { place ("MIDI Splitter 4", { 0.15, 0.2 }), place ("MIDI Merger 4", { 0.5, 0.75 }),
                place ("MIDI Ch Filter", { 0.8, 0.25 }) };
    connect (initial[0], 0, initial[2], 0);
    connect (initial[2], 0, initial[1], 3);
    undo().clearUndoHistory();

    const auto firstXml = documentXml();
    std::vector<juce::String> before; // the structure before each undo step

    constexpr int numEdits = 300;

    for (int i = 0; i < numEdits; ++i)
    {
        const auto structureBefore = structure();
        const auto stepsBefore = numUndoSteps();

        edit();
        settle();

        const auto steps = numUndoSteps();
        ASSERT_LE (steps, stepsBefore + 1) << "edit " << i;

        if (steps == stepsBefore + 1)
            before.push_back (structureBefore);
    }

    const auto lastXml = documentXml();
    ASSERT_GT (before.size(), 100u);
    ASSERT_EQ ((int) before.size(), numUndoSteps());
    ASSERT_NE (firstXml, lastXml);

    while (undo().canUndo())
    {
        undo().undo();
        settle();
        ASSERT_EQ (structure(), before.back()) << "undoing step " << before.size();
        before.pop_back();
    }

    EXPECT_TRUE (before.empty());
    EXPECT_EQ (documentXml(), firstXml);

    while (undo().canRedo())
    {
        undo().redo();
        settle();
    }

    EXPECT_EQ (documentXml(), lastXml);
}

} // namespace
} // namespace quarniva::test
