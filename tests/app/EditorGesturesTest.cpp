// Mouse gestures on the real canvas: the panel sits on the (virtual) desktop and the mouse
// events go through its window peer, so the framework finds the component under the
// mouse and tracks the drag as it does for a user.

#include "app/PluginMenuProvider.h"
#include "EditorFixture.h"

namespace quarniva::test
{
namespace
{

// Pin ports in these tests count from 0, while the graph's channel indices for MIDI pins start at
// this value; subtracting it turns a connection's channelIndex back into a port, e.g. midi + 3
// gives port 3.
constexpr int midi = AudioProcessorGraph::midiChannelIndex;

// Every test starts from the same three blocks, on the desktop so that the synthetic mouse reaches
// them, and with an empty undo history.
class EditorGesturesTest : public EditorFixture
{
protected:
    EditorGesturesTest()
    {
        source = place ("MIDI Splitter 4", { 0.2, 0.25 });
        filter = place ("MIDI Ch Filter", { 0.6, 0.25 });
        merger = place ("MIDI Merger 4", { 0.5, 0.6 });
        // Clearing the history makes canUndo false at the start, so a later canUndo tells only
        // about the gestures the test itself made.
        undo().clearUndoHistory();
        showOnDesktop();
    }

    /** A point on the wire's vertical stretch just below the block it enters. */
    juce::Point<float> onWireNearDestination (const Connection& c)
    {
        // Takes the input pin's centre and goes 40 pixels straight down from it; the drag tests
        // grab the wire here to move its destination end.
        return pinCentre (c.destination.nodeID, c.destination.channelIndex - midi, true) + juce::Point<float> (0.0f, 40.0f);
    }

    juce::Point<float> onWireNearSource (const Connection& c)
    {
        // Same as onWireNearDestination, but 40 pixels below the source's output pin, so a drag
        // from here moves the wire's source end.
        return pinCentre (c.source.nodeID, c.source.channelIndex - midi, false) + juce::Point<float> (0.0f, 40.0f);
    }

    // Builds the connection with wire, so ports are counted from 0 as in every other helper.
    bool connected (NodeID s, int sp, NodeID d, int dp) { return graph().isConnected (wire (s, sp, d, dp)); }

    // Base-class members are built before this one, and the panel already exists when
    // EditorFixture's constructor body ends, so *panel is valid here.
    SyntheticMouse mouse { *panel };
    NodeID source = 0, filter = 0, merger = 0;
};

//==============================================================================
TEST_F (EditorGesturesTest, DraggingFromAnOutputPinToAnInputPinMakesAWireAsOneUndoStep)
{
    const auto from = grabPoint (source, 1, false);
    mouse.move (from);
    mouse.press (from);
    // The 3 by 4 pixel offset from the drop point makes the snap check meaningful: the end point
    // must still land exactly on the pin centre.
    mouse.dragTo (dropPoint (filter, 0, true) + juce::Point<float> (3.0f, 4.0f));

    // While dragging, the free end snaps to the pin it would connect to.
    auto* dragging = panel->getDraggingConnector();
    ASSERT_NE (dragging, nullptr);
    EXPECT_TRUE (dragging->isDragging());
    EXPECT_EQ (dragging->getEndPoint(), pinCentre (filter, 0, true));
    EXPECT_EQ (dragging->getTooltip(), "MIDI Input: 1 | Input");

    mouse.release (dropPoint (filter, 0, true) + juce::Point<float> (3.0f, 4.0f));
    pump();

    EXPECT_EQ (panel->getDraggingConnector(), nullptr);
    EXPECT_TRUE (connected (source, 1, filter, 0));
    // Exactly one connection is expected, carrying the colour that wire() also sets.
    ASSERT_EQ (graph().getConnections().size(), 1u);
    EXPECT_EQ (graph().getConnections()[0].colour, juce::Colours::darkcyan);
    EXPECT_NE (panel->getComponentForConnection (wire (source, 1, filter, 0)), nullptr);

    // A single undo both removes the wire and empties the history, which proves that the whole
    // drag was recorded as one step.
    ASSERT_TRUE (undo().canUndo());
    undo().undo();
    pump();
    EXPECT_FALSE (connected (source, 1, filter, 0));
    EXPECT_FALSE (undo().canUndo());
    // The wire's component must go with the connection, not only the graph entry.
    EXPECT_EQ (panel->getNumWires(), 0);

    undo().redo();
    pump();
    EXPECT_TRUE (connected (source, 1, filter, 0));
}

TEST_F (EditorGesturesTest, AWireCanBeDrawnFromAnInputPinBackToAnOutputPin)
{
    // The drag runs from an input to an output, yet the connection made still goes output to
    // input, so the check reads filter port 0 into merger port 2.
    mouse.drag (grabPoint (merger, 2, true), dropPoint (filter, 0, false));
    pump();
    EXPECT_TRUE (connected (filter, 0, merger, 2));
}

TEST_F (EditorGesturesTest, DropsThatCompleteNoWireAddNothing)
{
    struct Case
    {
        const char* what;
        juce::Point<float> from, to;
    };

    // Three failing drops: a blank spot in the top right far from any block, an output onto
    // another output, and an input onto another input.
    const Case cases[] = {
        { "empty canvas", grabPoint (source, 0, false), { 1100.0f, 40.0f } },
        { "output on output", grabPoint (source, 0, false), dropPoint (filter, 0, false) },
        { "input on input", grabPoint (merger, 0, true), dropPoint (filter, 0, true) },
    };

    // All cases run one after another on the same fixture, so each one also checks that the one
    // before it left no wire, no undo step and no dragging connector.
    for (auto& c : cases)
    {
        mouse.drag (c.from, c.to);
        pump();
        EXPECT_TRUE (graph().getConnections().empty()) << c.what;
        EXPECT_FALSE (undo().canUndo()) << c.what;
        EXPECT_EQ (panel->getDraggingConnector(), nullptr) << c.what;
        EXPECT_EQ (panel->getNumWires(), 0) << c.what;
    }
}

TEST_F (EditorGesturesTest, APortThatAlreadyHasAWireRefusesASecond)
{
    // The wire is added straight to the graph; clearing the history afterwards leaves canUndo to
    // report only the refused gestures.
    connect (source, 0, filter, 0);
    undo().clearUndoHistory();

    // Pressing the wired output starts nothing, and says why there.
    mouse.move (grabPoint (source, 0, false));
    mouse.press (grabPoint (source, 0, false));
    ASSERT_NE (panel->getRefusalBubble(), nullptr);
    EXPECT_TRUE (panel->getRefusalBubble()->isVisible());
    // The bubble only has to lie within 60 pixels of the press point, not at an exact spot.
    EXPECT_TRUE (panel->getRefusalBubble()->getBounds().expanded (60).contains (grabPoint (source, 0, false).roundToInt()))
        << panel->getRefusalBubble()->getBounds().toString();
    mouse.dragTo (dropPoint (merger, 0, true));
    // The refused press must not start a connector, even once the mouse moves.
    EXPECT_EQ (panel->getDraggingConnector(), nullptr);
    mouse.release (dropPoint (merger, 0, true));

    // A wire from another block into the wired input does not snap and is not made.
    mouse.move (grabPoint (merger, 0, false));
    mouse.press (grabPoint (merger, 0, false));
    const auto nearPin = dropPoint (filter, 0, true) + juce::Point<float> (3.0f, 4.0f);
    mouse.dragTo (nearPin);
    ASSERT_NE (panel->getDraggingConnector(), nullptr);
    // With no snap, the free end sits 28 pixels above the mouse instead of on the pin centre.
    EXPECT_EQ (panel->getDraggingConnector()->getEndPoint(), nearPin - juce::Point<float> (0.0f, 28.0f));
    mouse.release (nearPin);
    pump();

    // The graph still holds only the first wire, and no undo step was recorded.
    EXPECT_EQ (graph().getConnections().size(), 1u);
    EXPECT_TRUE (connected (source, 0, filter, 0));
    EXPECT_FALSE (undo().canUndo());

    // Where it was dropped, the user is told why and what to use instead.
    auto* bubble = panel->getRefusalBubble();
    ASSERT_NE (bubble, nullptr);
    EXPECT_TRUE (bubble->isVisible());
    EXPECT_TRUE (bubble->getBounds().expanded (60).contains ((nearPin - juce::Point<float> (0.0f, 28.0f)).roundToInt()))
        << bubble->getBounds().toString();
    // The refusal text has to name the merger block as the thing to use instead.
    EXPECT_TRUE (juce::String (GraphEditorPanel::portTakenMessage).contains ("MIDI Merger"));
}

TEST_F (EditorGesturesTest, DraggingAWireEndReRoutesItAndOneUndoPutsItBack)
{
    // A tension of 77 lets the test check that re-routing carries the wire's tension over to the
    // new connection.
    graph().addConnection (wire (source, 2, filter, 0, 77));
    pump();
    undo().clearUndoHistory();

    mouse.drag (onWireNearDestination (wire (source, 2, filter, 0)), dropPoint (merger, 3, true));
    pump();

    EXPECT_FALSE (connected (source, 2, filter, 0));
    ASSERT_TRUE (connected (source, 2, merger, 3));
    // Index 0 is the only connection left, so its tension must be the 77 taken over from the old
    // wire.
    EXPECT_EQ (graph().getConnections()[0].tension, 77);
    EXPECT_EQ (panel->getNumWires(), 1);

    undo().undo();
    pump();
    EXPECT_TRUE (connected (source, 2, filter, 0));
    EXPECT_FALSE (connected (source, 2, merger, 3));
    // Undo has to bring back the tension as well, not just the two ends.
    EXPECT_EQ (graph().getConnections()[0].tension, 77);
    EXPECT_FALSE (undo().canUndo());

    undo().redo();
    pump();
    EXPECT_FALSE (connected (source, 2, filter, 0));
    EXPECT_TRUE (connected (source, 2, merger, 3));
}

TEST_F (EditorGesturesTest, DraggingAWireNearItsSourceMovesTheSourceEnd)
{
    connect (merger, 0, filter, 0);
    undo().clearUndoHistory();

    // Grabbing near the source pin moves only the source end; the destination, filter port 0,
    // stays put.
    mouse.drag (onWireNearSource (wire (merger, 0, filter, 0)), dropPoint (source, 3, false));
    pump();

    EXPECT_TRUE (connected (source, 3, filter, 0));
    EXPECT_FALSE (connected (merger, 0, filter, 0));
}

TEST_F (EditorGesturesTest, AReRoutedWireReleasedOnEmptyCanvasIsDeletedAndUndoRestoresItAsItWas)
{
    // A negative tension checks that undo restores values outside the random range the other tests
    // produce.
    const auto original = wire (source, 1, filter, 0, -21);
    graph().addConnection (original);
    pump();
    undo().clearUndoHistory();

    // (1150, 30) lies in the empty top right of the 1200 by 800 canvas, far from every block.
    mouse.drag (onWireNearDestination (original), { 1150.0f, 30.0f });
    pump();
    EXPECT_TRUE (graph().getConnections().empty());
    EXPECT_EQ (panel->getNumWires(), 0);

    undo().undo();
    pump();
    ASSERT_EQ (graph().getConnections().size(), 1u);
    // Tension and colour are also checked one by one, alongside the equality test.
    EXPECT_EQ (graph().getConnections()[0], original);
    EXPECT_EQ (graph().getConnections()[0].tension, -21);
    EXPECT_EQ (graph().getConnections()[0].colour, juce::Colours::darkcyan);
    EXPECT_EQ (panel->getNumWires(), 1);
}

TEST_F (EditorGesturesTest, ClicksSelectBlocksAndWiresAndTheEmptyCanvasClearsTheSelection)
{
    connect (source, 0, filter, 0);
    auto* w = panel->getComponentForConnection (wire (source, 0, filter, 0));

    // (70, 8) from the block's top-left corner is on its top strip, away from the pins, so the
    // click selects the block and starts no wire.
    mouse.click (block (filter).getPosition().toFloat() + juce::Point<float> (70.0f, 8.0f));
    EXPECT_EQ (panel->getActiveObject(), &block (filter));
    EXPECT_EQ (w->getPaintColour().getAlpha(), 0xff);

    mouse.click (onWireNearDestination (wire (source, 0, filter, 0)));
    EXPECT_EQ (panel->getActiveObject(), w);
    // Only one object is active at a time: selecting the wire clears the block's active flag.
    EXPECT_FALSE (block (filter).active);

    mouse.click ({ 1150.0f, 700.0f });
    EXPECT_EQ (panel->getActiveObject(), nullptr);
    // With nothing selected, the wire is drawn dimmed at alpha 0x33, against 0xff while its block
    // was selected.
    EXPECT_EQ (w->getPaintColour().getAlpha(), 0x33);
}

TEST_F (EditorGesturesTest, DraggingABlockPastTheRightEdgeStopsItsCentreOnTheEdge)
{
    connect (source, 0, filter, 0);
    // Resetting the flag means the move itself has to mark the document as changed.
    document->setChangedFlag (false);

    auto& b = block (filter);
    const auto grab = b.getPosition().toFloat() + juce::Point<float> (70.0f, 8.0f);
    // The block starts centred at x = 0.6 * 1200 = 720; 720 + 900 = 1620 overshoots the 1200-pixel
    // width, so x is stopped at 1.0 while y goes to (200 + 100) / 800 = 0.375, give or take one
    // pixel.
    mouse.drag (grab, grab + juce::Point<float> (900.0f, 100.0f));
    pump();

    auto* node = graph().getNodeForId (filter);
    EXPECT_EQ ((double) node->properties["x"], 1.0);
    EXPECT_NEAR ((double) node->properties["y"], (0.25 * 800 + 100) / 800.0, 1.0 / 800.0);
    EXPECT_EQ (block (filter).getBounds().getCentreX(), 1200);
    EXPECT_TRUE (document->hasChangedSinceSaved());

    // Its wire follows.
    auto* w = panel->getComponentForConnection (wire (source, 0, filter, 0));
    // After the move, the wire's end follows the pin's new centre.
    EXPECT_EQ (w->getEndPoint(), pinCentre (filter, 0, true));

    // Moving is not undoable.
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (EditorGesturesTest, DoubleClickingABlockOpensItsWindow)
{
    const auto name = block (filter).getPosition().toFloat() + juce::Point<float> (70.0f, 8.0f);
    mouse.doubleClick (name);
    pump();
    EXPECT_EQ (document->getNumOpenWindows(), 1);

    // Each press adds 2000 ms to the shared clock, so this second double click cannot join the
    // first one into a triple click.
    mouse.doubleClick (name);
    pump();
    EXPECT_EQ (document->getNumOpenWindows(), 1); // the same window, brought back

    // Closes the window before the fixture destroys the document it belongs to.
    document->closeAnyOpenPluginWindows();
}

//==============================================================================
/** A stand-in for the main window: offers two block types in its "Create a block" menu. */
class MenuHost : public juce::Component,
                 public PluginMenuProvider
{
public:
    MenuHost()
    {
        types.add (BlockRegistry::find ("MIDI Ch Filter")->getDescription());
        types.add (BlockRegistry::find ("MIDI Merger 4")->getDescription());
    }

    void addPluginsToMenu (juce::PopupMenu& menu) const override
    {
        // Item IDs start at 1 because a PopupMenu item ID must be non-zero, and a result of 0
        // means the menu was dismissed.
        for (int i = 0; i < types.size(); ++i)
            menu.addItem (i + 1, types.getReference (i).name);
    }

    const juce::PluginDescription* getChosenType (int id) const override
    {
        // Maps a menu ID back to its type: 1 gives the filter and 2 the merger, while 0
        // (dismissed) or 3 give nullptr.
        return juce::isPositiveAndBelow (id - 1, types.size()) ? &types.getReference (id - 1) : nullptr;
    }

    juce::Array<juce::PluginDescription> types;
};

// Here the panel is a child of a MenuHost; in EditorGesturesTest it sits alone on the desktop, and
// no menu appears there.
class EditorMenusTest : public EditorFixture
{
protected:
    EditorMenusTest()
    {
        keepWindowSystemLibrariesLoaded();
        host.setBounds (0, 0, 1200, 800);
        // The host, not the panel, goes on the desktop, and the panel fills it from (0, 0), so
        // host and panel coordinates match.
        host.addAndMakeVisible (*panel);
        panel->setBounds (host.getLocalBounds());
        host.addToDesktop (0);
        host.setVisible (true);

        // Menus close at once when the application has no focused window (as when the
        // user switches to another application); without a window manager nobody gives
        // the window the focus, so the test does.
        host.setWantsKeyboardFocus (true);
        host.grabKeyboardFocus();
        pump (50);
    }

    ~EditorMenusTest() override
    {
        // Shuts any menu a failed test left open, so it cannot outlive the fixture.
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
        // The panel is detached before the host member is destroyed, so the host no longer holds
        // the panel when the base destructor deletes it.
        host.removeChildComponent (panel.get());
        host.removeFromDesktop();
    }

    /** Picks the n-th item (from 1) of the menu on screen with the keyboard. */
    /** Right-clicks at the point and chooses the menu's item n. The menu opens
        asynchronously, and on a loaded machine it can close again before it is seen:
        the click is repeated (up to three times) until a menu is up. */
    bool rightClickAndChoose (juce::Point<float> point, int n)
    {
        juce::Component* menuWindow = nullptr;

        // Makes at most three clicks, each followed by a wait of up to 3000 ms in 50 ms pumps.
        for (int clicks = 0; menuWindow == nullptr && clicks < 3; ++clicks)
        {
            mouse.click (point, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));

            for (int waited = 0; menuWindow == nullptr && waited < 3000; waited += 50)
            {
                pump (50);
                // The top modal component is taken to be the menu's window.
                menuWindow = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            }
        }

        if (menuWindow == nullptr)
            return false;

        // The keys go straight to the menu window. Starting with no item highlighted, n presses of
        // the down key land on item n, e.g. n = 2 picks MIDI Merger 4.
        for (int i = 0; i < n; ++i)
            menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Lets the chosen item's action run before the test checks its result.
        pump (100);
        return true;
    }

    MenuHost host;
    // Events go through the host's peer; since the panel fills the host, panel points can be used
    // as they are.
    SyntheticMouse mouse { host };
};

TEST_F (EditorMenusTest, ChoosingATypeFromTheCanvasMenuCreatesTheBlockAtTheClickAsOneStep)
{
    const juce::Point<float> click (700.0f, 300.0f);
    // Item 2 is MIDI Merger 4, the second type MenuHost adds.
    ASSERT_TRUE (rightClickAndChoose (click, 2));
    pump();

    ASSERT_EQ (graph().getNumNodes(), 1);
    auto* node = graph().getNode (0);
    EXPECT_EQ (node->getProcessor()->getName(), "MIDI Merger 4");
    // The new block's centre must land on the pixel that was clicked.
    EXPECT_EQ (panel->getComponentForNode (node->nodeID)->getBounds().getCentre(), click.toInt());

    ASSERT_TRUE (undo().canUndo());
    undo().undo();
    pump();
    EXPECT_EQ (graph().getNumNodes(), 0);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (EditorMenusTest, TheBlockMenuDeletesTheBlockAsOneUndoableStep)
{
    const auto a = place ("MIDI Ch Filter", { 0.3, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.7, 0.3 });
    connect (a, 0, b, 0);
    undo().clearUndoHistory();

    ASSERT_TRUE (rightClickAndChoose (block (a).getPosition().toFloat() + juce::Point<float> (70.0f, 8.0f), 1)); // "Delete"
    pump();

    EXPECT_EQ (graph().getNodeForId (a), nullptr);
    EXPECT_EQ (panel->getComponentForNode (a), nullptr);

    undo().undo();
    pump();
    EXPECT_NE (graph().getNodeForId (a), nullptr);
    // One undo has to restore the deleted block together with its wire.
    EXPECT_TRUE (graph().isConnected (wire (a, 0, b, 0)));
}

TEST_F (EditorMenusTest, TheWireMenuDeletesTheWire)
{
    const auto a = place ("MIDI Ch Filter", { 0.3, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.7, 0.3 });
    connect (a, 0, b, 0);
    undo().clearUndoHistory();

    // Right-clicks 40 pixels below b's input pin, on the wire's vertical stretch, as
    // onWireNearDestination does.
    ASSERT_TRUE (rightClickAndChoose (pinCentre (b, 0, true) + juce::Point<float> (0.0f, 40.0f), 1));
    pump();

    EXPECT_FALSE (graph().isConnected (wire (a, 0, b, 0)));
    undo().undo();
    pump();
    EXPECT_TRUE (graph().isConnected (wire (a, 0, b, 0)));
}

TEST_F (EditorGesturesTest, WithoutAMainWindowTheCanvasShowsNoMenu)
{
    mouse.click ({ 700.0f, 700.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    pump (50);
    // With no MenuHost above the panel, the right-click must leave no modal component behind.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

} // namespace
} // namespace quarniva::test
