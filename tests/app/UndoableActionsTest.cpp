// Every undoable edit: perform, undo and redo of each action, how they group into undo
// steps, and the blocks they bring back (identity, position, state, wires).

#include "app/UndoableAddConnection.h"
#include "app/UndoableAddPlugin.h"
#include "app/UndoableDeleteConnection.h"
#include "app/UndoableDeletePlugin.h"
#include "EditorFixture.h"

namespace quarniva::test
{
namespace
{

// Tests each undoable edit of the graph editor through the fixture's undo manager, panel and
// graph: perform, undo and redo of block and wire actions, how actions group into undo steps, and
// what a restored block brings back. The class adds helpers that set and read a block's parameter
// by index, and helpers that pump the message loop after each undo manager call, since the
// document's changes arrive as messages. Each test builds blocks with place or createNewBlock and
// clears the history so that only the edits under test count as steps. It then checks the graph
// and the panel after every perform, undo and redo.
class UndoableActionsTest : public EditorFixture
{
protected:
    // Each transaction in the undo manager has one description, so this is the number of steps
    // that can be undone.
    int numUndoSteps() { return undo().getUndoDescriptions().size(); }

    // Goes through setValueNotifyingHost, as an edit in the block's window would; the index is not
    // checked against the block's parameter count.
    static void setParameter (AudioProcessorGraph::Node& node, int index, float value)
    {
        node.getProcessor()->getParameters()[index]->setValueNotifyingHost (value);
    }

    // getValue gives the normalised value, so tests compare with a value read back this way, not
    // with the float they passed in.
    static float getParameter (AudioProcessorGraph::Node& node, int index)
    {
        return node.getProcessor()->getParameters()[index]->getValue();
    }

    /** Performs through the undo manager and lets the document's messages arrive. */
    void perform (juce::UndoableAction* action)
    {
        undo().perform (action);
        pump();
    }

    // Pumping after each step lets the graph and the panel show the undo or redo before a test
    // checks them.
    void undoStep() { undo().undo(); pump(); }
    void redoStep() { undo().redo(); pump(); }
};

//==============================================================================
TEST_F (UndoableActionsTest, AnAddedBlockComesBackWithItsIdentifierStateAndLastPosition)
{
    place ("MIDI Ch Filter", { 0.1, 0.1 });
    // The created block is expected to take the identifier after the last one the graph gave out.
    const auto expectedID = graph().getLastNodeID() + 1;
    // Clears the placed block's step, so numUndoSteps counts only the createNewBlock below.
    undo().clearUndoHistory();

    panel->createNewBlock (describe ("MIDI Delay"), { 300, 200 });
    pump();

    auto* node = graph().getNodeForId (expectedID);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->getProcessor()->getName(), "MIDI Delay");
    // The centre is the point given to createNewBlock, in panel pixels.
    EXPECT_EQ (block (expectedID).getBounds().getCentre(), juce::Point<int> (300, 200));
    EXPECT_EQ (numUndoSteps(), 1);

    // The user sets it up and moves it, then undoes and redoes.
    setParameter (*node, 0, 0.625f);
    const auto setting = getParameter (*node, 0);
    ASSERT_NE (setting, BlockRegistry::create ("MIDI Delay")->getParameters()[0]->getValue());
    // Positions are fractions of a 1200 by 800 panel: 900/1200 = 0.75 and 500/800 = 0.625, which
    // the panel shows with its centre at (900, 500). The move is not an undo step, yet redo brings
    // the block back at this last position.
    node->properties.set ("x", 900 / 1200.0);
    node->properties.set ("y", 500 / 800.0);

    undoStep();
    EXPECT_EQ (graph().getNodeForId (expectedID), nullptr);
    EXPECT_EQ (panel->getComponentForNode (expectedID), nullptr);
    // The creation was the only step, so after undoing it nothing is left to undo.
    EXPECT_FALSE (undo().canUndo());

    redoStep();
    node = graph().getNodeForId (expectedID);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (getParameter (*node, 0), setting);
    EXPECT_EQ (block (expectedID).getBounds().getCentre(), juce::Point<int> (900, 500));
    EXPECT_EQ ((double) node->properties["x"], 900 / 1200.0);

    // A second block added meanwhile takes the next identifier, not the redone one.
    panel->createNewBlock (describe ("MIDI Ch Filter"), { 100, 100 });
    pump();
    EXPECT_NE (graph().getNodeForId (expectedID + 1), nullptr);
    EXPECT_EQ (numUndoSteps(), 2);
}

TEST_F (UndoableActionsTest, ADeletedBlockComesBackWithItsCentreStateAndAllItsWires)
{
    const auto a = place ("MIDI Ch Filter", { 0.2, 0.2 });
    const auto delay = place ("MIDI Delay", { 0.5, 0.5 });
    const auto b = place ("MIDI Ch Filter", { 0.3, 0.8 });
    const auto c = place ("MIDI Merger 4", { 0.8, 0.8 });
    const auto d = place ("MIDI Ch Filter", { 0.9, 0.1 });

    // The delay block's three wires have tensions -30, 12 and 149, so each restored wire can be
    // matched to its own tension.
    const Connection wires[] = { wire (a, 0, delay, 0, -30), wire (delay, 0, b, 0, 12), wire (delay, 1, c, 2, 149) };

    for (auto& w : wires)
        graph().addConnection (w);

    graph().addConnection (wire (a, 0, d, 0, 5)); // a wire of another block stays as it is
    setParameter (*graph().getNodeForId (delay), 0, 0.3f);
    const auto setting = getParameter (*graph().getNodeForId (delay), 0);
    graph().setNodeBypassed (delay, true);
    pump();
    undo().clearUndoHistory();

    const auto centre = block (delay).getBounds().getCentre();
    panel->removeObject (&block (delay));
    pump();

    EXPECT_EQ (graph().getNodeForId (delay), nullptr);
    // Deleting the delay block takes its three wires with it, and only the a-to-d wire is left.
    EXPECT_EQ (graph().getConnections().size(), 1u);
    EXPECT_EQ (panel->getActiveObject(), nullptr);

    undoStep();
    auto* node = graph().getNodeForId (delay);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (block (delay).getBounds().getCentre(), centre);
    EXPECT_EQ (getParameter (*node, 0), setting);
    EXPECT_NE (setting, BlockRegistry::create ("MIDI Delay")->getParameters()[0]->getValue());
    EXPECT_TRUE (node->isBypassed()) << "a block switched off comes back switched off";

    const auto restored = graph().getConnections();
    // The three wires of the delay block come back next to the a-to-d wire, which was never
    // removed.
    ASSERT_EQ (restored.size(), 4u);

    for (auto& w : wires)
    {
        const auto found = std::find (restored.begin(), restored.end(), w);
        ASSERT_NE (found, restored.end());
        EXPECT_EQ (found->tension, w.tension);
        EXPECT_EQ (found->colour, juce::Colours::darkcyan);
    }

    redoStep();
    EXPECT_EQ (graph().getNodeForId (delay), nullptr);
    EXPECT_EQ (graph().getConnections().size(), 1u);
}

TEST_F (UndoableActionsTest, WireActionsPerformUndoAndRedo)
{
    const auto a = place ("MIDI Splitter 4", { 0.2, 0.2 });
    const auto b = place ("MIDI Merger 4", { 0.6, 0.6 });
    undo().clearUndoHistory();

    const auto w = wire (a, 1, b, 2, 42);
    // After perform, the wire is expected in both the graph and the panel.
    perform (new Undoable::AddConnection (*panel, w, true));
    EXPECT_TRUE (graph().isConnected (w));
    EXPECT_NE (panel->getComponentForConnection (w), nullptr);
    undoStep();
    EXPECT_FALSE (graph().isConnected (w));
    redoStep();
    EXPECT_TRUE (graph().isConnected (w));

    // The first connection is the only one, so this is w.
    perform (new Undoable::DeleteConnection (*panel, graph().getConnections()[0]));
    EXPECT_FALSE (graph().isConnected (w));
    // Adding and deleting are two separate steps.
    EXPECT_EQ (numUndoSteps(), 2);
    undoStep();
    ASSERT_TRUE (graph().isConnected (w));
    // Undoing the deletion gives the wire back with its tension of 42.
    EXPECT_EQ (graph().getConnections()[0].tension, 42);
    redoStep();
    EXPECT_FALSE (graph().isConnected (w));
}

TEST_F (UndoableActionsTest, AReRouteIsOneStepWithItsDeletion)
{
    const auto a = place ("MIDI Splitter 4", { 0.2, 0.2 });
    const auto b = place ("MIDI Merger 4", { 0.6, 0.6 });
    const auto before = wire (a, 0, b, 0, 7);
    const auto after = wire (a, 0, b, 3, 7);
    graph().addConnection (before);
    pump();
    undo().clearUndoHistory();

    perform (new Undoable::DeleteConnection (*panel, before));
    // Given false, the addition is expected to join the deletion's step, so one undo reverts both.
    perform (new Undoable::AddConnection (*panel, after, false));
    EXPECT_EQ (numUndoSteps(), 1);

    undoStep();
    EXPECT_TRUE (graph().isConnected (before));
    EXPECT_FALSE (graph().isConnected (after));
    EXPECT_FALSE (undo().canUndo());

    redoStep();
    EXPECT_FALSE (graph().isConnected (before));
    EXPECT_TRUE (graph().isConnected (after));
}

TEST_F (UndoableActionsTest, AWireTheGraphRefusesLeavesAStepWhoseUndoChangesNothing)
{
    const auto a = place ("MIDI Ch Filter", { 0.2, 0.2 });
    const auto b = place ("MIDI Ch Filter", { 0.6, 0.6 });
    graph().addConnection (wire (a, 0, b, 0));
    pump();
    undo().clearUndoHistory();

    // A Ch Filter has no output port 3, and the a-to-b wire already exists.
    const Connection refused[] = { wire (a, 0, a, 0),   // a block to itself
                                   wire (a, 3, b, 0),   // no such output port
                                   wire (a, 0, b, 0) }; // the same wire again

    for (auto& c : refused)
    {
        const auto before = documentXml();
        perform (new Undoable::AddConnection (*panel, c, true));
        EXPECT_EQ (documentXml(), before);
        // Each refused addition still leaves a step behind; undoing that step changes nothing, and
        // the existing a-to-b wire stays.
        EXPECT_TRUE (undo().canUndo());

        undoStep();
        EXPECT_EQ (documentXml(), before);
        EXPECT_TRUE (graph().isConnected (wire (a, 0, b, 0)));
    }
}

TEST_F (UndoableActionsTest, UndoingAnAdditionWhoseBlockIsGoneDiscardsTheHistory)
{
    panel->createNewBlock (describe ("MIDI Ch Filter"), { 200, 200 });
    pump();
    panel->createNewBlock (describe ("MIDI Merger 4"), { 400, 200 });
    pump();
    ASSERT_EQ (graph().getNumNodes(), 2);

    // Removing the second block straight from the graph bypasses the undo manager, so the step
    // that added it now names a block that is gone.
    graph().removeNode (graph().getNode (1)->nodeID);
    pump();

    // Undoing that step empties the whole history, undo and redo alike, and the first block stays
    // in the graph.
    undoStep();
    EXPECT_FALSE (undo().canUndo());
    EXPECT_FALSE (undo().canRedo());
    EXPECT_EQ (graph().getNumNodes(), 1);
}

TEST_F (UndoableActionsTest, ABlockThatCannotBeCreatedLeavesNoUndoStep)
{
    // An undone step first: the failed creation must not cost the user its redo either.
    panel->createNewBlock (describe ("MIDI Merger 4"), { 400, 200 });
    pump();
    undoStep();
    ASSERT_EQ (graph().getNumNodes(), 0);
    ASSERT_TRUE (undo().canRedo());

    auto unknown = describe ("MIDI Ch Filter");
    unknown.name = "MIDI No Such Block";
    panel->createNewBlock (unknown, { 100, 100 });
    // The longer pump gives the failed creation time to finish and to report its warning.
    pump (250);

    EXPECT_EQ (graph().getNumNodes(), 0);
    ASSERT_EQ (warnings.size(), 1u);
    EXPECT_TRUE (warnings[0].startsWith ("Couldn't create filter"));
    EXPECT_FALSE (undo().canUndo());
    // The Merger step undone before is still there to redo.
    ASSERT_TRUE (undo().canRedo());

    redoStep();
    // Redo recreates the block, and the extra pump gives that creation time to finish.
    pump (150);
    ASSERT_EQ (graph().getNumNodes(), 1);
    EXPECT_EQ (graph().getNode (0)->getProcessor()->getName(), "MIDI Merger 4");
}

TEST_F (UndoableActionsTest, QuickUndosRightAfterABlockComesBackSeeItsWires)
{
    const auto x = place ("MIDI Ch Filter", { 0.2, 0.2 });
    const auto a = place ("MIDI Ch Filter", { 0.6, 0.6 });
    undo().clearUndoHistory();

    // Adding the wire and then deleting block a, with the wire, makes two steps.
    perform (new Undoable::AddConnection (*panel, wire (x, 0, a, 0), true));
    panel->removeObject (&block (a));
    pump();
    ASSERT_EQ (graph().getNodeForId (a), nullptr);

    // Two undos far quicker than the blocks' 100 ms polling: the second must find the
    // wire the first brought back, and take it away for good.
    undo().undo();
    pump (5);
    undo().undo();
    pump (300);

    EXPECT_NE (graph().getNodeForId (a), nullptr);
    // The second undo took away the wire that the first undo had brought back, leaving a on its
    // own.
    EXPECT_TRUE (graph().getConnections().empty());

    // Redo runs the steps in their first order: the wire comes back first, then deleting a removes
    // the block again.
    undo().redo();
    pump (5);
    EXPECT_TRUE (graph().isConnected (wire (x, 0, a, 0)));
    undo().redo();
    pump (5);
    EXPECT_EQ (graph().getNodeForId (a), nullptr);
}

TEST_F (UndoableActionsTest, RemovingNothingDoesNothingAndRemovingAWireIsOneStep)
{
    const auto a = place ("MIDI Ch Filter", { 0.2, 0.2 });
    const auto b = place ("MIDI Ch Filter", { 0.6, 0.6 });
    connect (a, 0, b, 0);
    undo().clearUndoHistory();

    // Removing a null object creates no step.
    panel->removeObject (nullptr);
    EXPECT_FALSE (undo().canUndo());

    auto* w = panel->getComponentForConnection (wire (a, 0, b, 0));
    // Activating the wire first lets the test check that removing it also clears the active
    // object.
    panel->activateObject (w);
    panel->removeObject (w);
    pump();
    EXPECT_TRUE (graph().getConnections().empty());
    EXPECT_EQ (panel->getActiveObject(), nullptr);
    EXPECT_EQ (numUndoSteps(), 1);
}

TEST_F (UndoableActionsTest, DisconnectAllIsNotUndoable)
{
    const auto a = place ("MIDI Splitter 4", { 0.2, 0.2 });
    const auto b = place ("MIDI Merger 4", { 0.6, 0.6 });
    connect (a, 0, b, 0);
    connect (a, 1, b, 1);
    undo().clearUndoHistory();

    // The block menu's disconnect-all item removes every wire of a without adding an undo step.
    block (a).handleMenuResult (GraphEditorPanel::FilterComponent::disconnectAllItem);
    pump();
    EXPECT_TRUE (graph().getConnections().empty());
    EXPECT_FALSE (undo().canUndo());
}

} // namespace
} // namespace quarniva::test
