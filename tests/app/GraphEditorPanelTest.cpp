// The canvas without the mouse: block sizes and pins, positions as fractions, wire
// geometry, selection, compact views, tooltips and the activity lights driven by a graph
// rendered offline.

#include "app/UndoableAddConnection.h"
#include "engine/AudioGraphIOProcessor.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"
#include "support/TestBlock.h"
#include "support/TestDeviceManager.h"
#include "EditorFixture.h"

#include <cstdio>

namespace quarniva::test
{
namespace
{

using Panel = GraphEditorPanel;
// Pins are addressed by channel: midi is the first MIDI channel, and midi + k is the k-th channel
// after it.
constexpr int midi = AudioProcessorGraph::midiChannelIndex;

class GraphEditorPanelTest : public EditorFixture
{
};

//==============================================================================
TEST_F (GraphEditorPanelTest, BlockWidthFollowsPortsAndNameWithinItsLimits)
{
    struct Case
    {
        int ins, outs;
        juce::String name;
        int expectedWidth; // 0: between 100 and 300 and wider than a short name's block
    };

    // Width is 20 per port plus 72. A name alone is held between 100 and 300, but the port term
    // can pass 300: 17 ports give 412.
    const Case cases[] = {
        { 4, 1, "M4", 172 },                                     // 20 x 5 + 72
        { 0, 0, "X", 100 },                                      // never below 100
        { 0, 0, "A block with a really very long name indeed, longer than any", 300 }, // never above 300
        { 1, 16, "Ch", 20 * 17 + 72 },                           // ports win over the 300 limit
    };

    for (auto& c : cases)
    {
        const auto id = placeProcessor (new TestBlock (c.ins, c.outs, c.name), { 0.5, 0.5 });
        auto& b = block (id);
        EXPECT_EQ (b.getWidth(), c.expectedWidth) << c.name;
        // Height is 85 whatever the ports or name, and there is one pin per input and per output.
        EXPECT_EQ (b.getHeight(), 85) << c.name;
        EXPECT_EQ (b.getNumPins(), c.ins + c.outs);
        // Each case removes its block and pumps, so the next case is placed on an empty panel.
        graph().removeNode (id);
        pump();
    }

    // A mid-length name sets the width between the limits: text width + 57.
    const juce::String name ("MIDI Velocity Amplifier");
    // The name is measured upper-case in 13-point bold and rounded up. The two asserts keep the
    // expected width between 112 and 300, so no limit decides it.
    const auto expected = (int) std::ceil (juce::Font (13.0f, juce::Font::bold).getStringWidthFloat (name.toUpperCase())) + 57;
    ASSERT_GT (expected, 112);
    ASSERT_LT (expected, 300);
    EXPECT_EQ (block (place (name, { 0.5, 0.5 })).getWidth(), expected);
}

TEST_F (GraphEditorPanelTest, PinsRunAlongTheBottomEdgeInputsFirstWithTheirLabels)
{
    // MIDI Merger 4 has four inputs and one output: pins 0 to 3 are inputs and pin 4 is the
    // output.
    const auto id = place ("MIDI Merger 4", { 0.5, 0.5 });
    auto& b = block (id);
    ASSERT_EQ (b.getNumPins(), 5);

    for (int k = 0; k < 5; ++k)
    {
        auto* pin = b.getPinAt (k);
        // Pin k's left edge is 52 + (width − 52) × k / 5 − 5 in integer arithmetic, so for k = 0
        // it is 47. Each pin is 20 × 60 with its bottom on the block's bottom edge at 85, so its
        // top is at 25.
        EXPECT_EQ (pin->getBounds(), juce::Rectangle<int> (52 + (b.getWidth() - 52) * k / 5 - 5, 85 - 60, 20, 60)) << k;
        EXPECT_EQ (pin->isInputPin(), k < 4);
    }

    auto* firstIn = b.getPin (midi, true);
    auto* out = b.getPin (midi, false);
    ASSERT_NE (firstIn, nullptr);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (firstIn->getDisplayText(), "In1");
    // Tooltips number ports from 1 and put the port's label after a bar.
    EXPECT_EQ (firstIn->getTooltip(), "MIDI Input: 1 | In Port 1");
    EXPECT_EQ (b.getPin (midi + 3, true)->getTooltip(), "MIDI Input: 4 | In Port 4");
    EXPECT_EQ (out->getTooltip(), "MIDI Output: 1 | Merged signal");
    // There is no fifth input, so the lookup gives nullptr.
    EXPECT_EQ (b.getPin (midi + 4, true), nullptr);

    // Pin centres in panel coordinates; a missing pin gives (0, 0).
    EXPECT_EQ (b.getPinPos (midi + 1, true), b.getPosition().toFloat() + b.getPin (midi + 1, true)->getBounds().toFloat().getCentre());
    EXPECT_EQ (b.getPinPos (midi + 7, false), juce::Point<float>());

    // A pin without a short label shows "In" or "Out".
    const auto plain = placeProcessor (new TestBlock (1, 1, "Plain"), { 0.2, 0.2 });
    EXPECT_EQ (block (plain).getPin (midi, false)->getDisplayText(), "Out 1");
    // With no processor to ask, the tooltip has no label part. Channel midi + 2 reads as MIDI
    // Output 3, and channel 1 of a non-MIDI port reads as Main Input 2.
    EXPECT_EQ (Panel::PinComponent::makeTooltip ({ 1, midi + 2 }, false, nullptr), "MIDI Output: 3");
    EXPECT_EQ (Panel::PinComponent::makeTooltip ({ 1, 1 }, true, nullptr), "Main Input: 2");
}

TEST_F (GraphEditorPanelTest, BlocksAreCentredAtTheirStoredFractionsWhateverThePanelSize)
{
    const auto a = place ("MIDI Ch Filter", { 0.25, 0.5 });
    const auto b = placeProcessor (new TestBlock (1, 1, "Nowhere"), { 0.0, 0.0 });
    // Clearing the properties leaves no stored position; after the relayout such a block is
    // centred at the panel's origin.
    graph().getNodeForId (b)->properties.clear();
    panel->updateComponents (-1);

    // The fraction is scaled by the panel size: 0.25 and 0.5 give (300, 400), so this panel is
    // 1200 × 800. At 2000 × 1000 the same fraction gives (500, 500).
    EXPECT_EQ (block (a).getBounds().getCentre(), juce::Point<int> (300, 400));
    EXPECT_EQ (block (b).getBounds().getCentre(), juce::Point<int> (0, 0));

    panel->setSize (2000, 1000);
    EXPECT_EQ (block (a).getBounds().getCentre(), juce::Point<int> (500, 500));
}

TEST_F (GraphEditorPanelTest, SynchronisingFollowsNodesAndWiresAddedAndRemovedBehindItsBack)
{
    const auto a = place ("MIDI Splitter 4", { 0.2, 0.2 });
    const auto b = place ("MIDI Merger 4", { 0.6, 0.6 });
    connect (a, 0, b, 0);
    connect (a, 1, b, 1);
    EXPECT_EQ (panel->getNumBlockComponents(), 2);
    EXPECT_EQ (panel->getNumWires(), 2);

    // Connections and nodes removed straight from the graph, not through the panel, are picked up
    // once the change message is pumped; removing a node takes its remaining wire with it.
    graph().removeConnection (wire (a, 0, b, 0));
    pump();
    EXPECT_EQ (panel->getNumWires(), 1);
    EXPECT_EQ (panel->getComponentForConnection (wire (a, 0, b, 0)), nullptr);
    EXPECT_NE (panel->getComponentForConnection (wire (a, 1, b, 1)), nullptr);

    graph().removeNode (a);
    pump();
    EXPECT_EQ (panel->getNumBlockComponents(), 1);
    EXPECT_EQ (panel->getNumWires(), 0);
}

TEST_F (GraphEditorPanelTest, ASelectedComponentThatSynchronisingDeletesIsForgotten)
{
    const auto a = place ("MIDI Ch Filter", { 0.3, 0.3 });
    panel->activateObject (&block (a));

    // The node goes and the panel is laid out before the change message arrives.
    graph().removeNode (a);
    // Laying out the panel drops the removed node's component from the selection before any change
    // message has been handled.
    panel->setSize (1000, 700);
    EXPECT_EQ (panel->getActiveObject(), nullptr);

    pump();
    EXPECT_EQ (panel->getActiveObject(), nullptr);
}

//==============================================================================
TEST_F (GraphEditorPanelTest, WireDepthFollowsTensionAndDistance)
{
    using CC = Panel::ConnectorComponent;
    const juce::Point<float> origin (100.0f, 100.0f);

    struct Case
    {
        int tension;
        juce::Point<float> end;
        int expected;
    };

    // Depth is tension + 550 − 17 × √distance, with the distance capped at 800 and the result at
    // least 40. Tension 149 over 100 px gives 529; 2000 px counts as 800, so 550 − 480.8 gives 69;
    // −30 over 3000 px would be 39.2 and is raised to 40.
    const Case cases[] = {
        { 0, origin, 550 },                                   // no distance: tension + 550
        { -30, origin, 520 },
        { 149, { 100.0f, 200.0f }, 699 - 170 },               // 17 x sqrt (100)
        { 0, { 100.0f + 2000.0f, 100.0f }, (int) (550 - 17.0 * std::sqrt (800.0)) }, // distance capped at 800
        { -30, { 100.0f + 3000.0f, 100.0f }, 40 },            // never below 40
    };

    for (auto& c : cases)
        EXPECT_EQ (CC::computeDepth (c.tension, origin, c.end), c.expected) << c.tension << " " << c.end.toString();
}

TEST_F (GraphEditorPanelTest, AWireDipsBelowBothBlocksInThreeOrthogonalSegments)
{
    // From (100, 200) to (400, 300) with depth 81, the wire leaves the upper pin 30 px down at
    // 230. It drops to the lower block's bottom, 330, plus 81 / 2 = 40, runs across at 370, and
    // ends 30 px below the second pin at 330.
    const auto line = Panel::ConnectorComponent::makeCentreLine ({ 100.0f, 200.0f }, { 400.0f, 300.0f }, 81);

    juce::Path::Iterator it (line);
    std::vector<juce::Point<float>> points;

    while (it.next())
        points.push_back ({ it.x1, it.y1 });

    // The lower block's bottom edge is at 330; depth / 2 is taken in whole pixels (40).
    const std::vector<juce::Point<float>> expected { { 100.0f, 230.0f }, { 100.0f, 370.0f },
                                                     { 400.0f, 370.0f }, { 400.0f, 330.0f } };
    EXPECT_EQ (points, expected);
}

TEST_F (GraphEditorPanelTest, AWireTakesClicksOnlyOnItself)
{
    const auto a = place ("MIDI Ch Filter", { 0.2, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.7, 0.3 });
    // The connection carries tension 100, so the wire's depth is fixed rather than random.
    graph().addConnection (wire (a, 0, b, 0, 100));
    pump();

    auto* w = panel->getComponentForConnection (wire (a, 0, b, 0));
    ASSERT_NE (w, nullptr);
    // The wire component covers the whole panel, so hitTest alone decides which clicks it takes.
    EXPECT_EQ (w->getBounds(), panel->getLocalBounds());
    EXPECT_EQ (w->getConnection().tension, 100);
    EXPECT_EQ (w->getStartPoint(), pinCentre (a, 0, false));
    EXPECT_EQ (w->getEndPoint(), pinCentre (b, 0, true));

    // across is the y of the wire's horizontal run: the lower pin centre plus 30 plus half the
    // depth. Points 5 px from it hit; points 8 px below or 40 px above miss, and so does a corner
    // far from the wire.
    const auto across = (int) std::max (w->getStartPoint().y, w->getEndPoint().y) + 30 + w->getDepth() / 2;
    const auto middleX = (int) (w->getStartPoint().x + w->getEndPoint().x) / 2;

    EXPECT_TRUE (w->hitTest (middleX, across));
    EXPECT_TRUE (w->hitTest (middleX, across + 5));
    EXPECT_FALSE (w->hitTest (middleX, across + 8));
    EXPECT_FALSE (w->hitTest (middleX, across - 40));
    EXPECT_FALSE (w->hitTest (5, 5));

    // The wire follows its block when the block moves.
    graph().getNodeForId (b)->properties.set ("y", 0.6);
    panel->updateComponents (-1);
    EXPECT_EQ (w->getEndPoint(), pinCentre (b, 0, true));
}

TEST_F (GraphEditorPanelTest, AWireWithoutColourIsDrawnInTheWireColour)
{
    const auto a = place ("MIDI Ch Filter", { 0.2, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.7, 0.3 });
    graph().addConnection (Connection ({ a, midi }, { b, midi }));
    pump();

    auto* w = panel->getComponentForConnection (wire (a, 0, b, 0));
    ASSERT_NE (w, nullptr);
    // When it is not selected, a wire without its own colour is drawn dark cyan at alpha 0x33.
    EXPECT_EQ (w->getPaintColour(), juce::Colours::darkcyan.withAlpha ((juce::uint8) 0x33));
}

TEST_F (GraphEditorPanelTest, NewWiresAreDarkCyanWithATensionFromMinus30To149)
{
    std::set<int> tensions;

    // Tensions are random, so 2000 wires are made for both ends of the −30 to 149 range to turn
    // up; the colour is dark cyan on every one.
    for (int i = 0; i < 2000; ++i)
    {
        Panel::ConnectorComponent w (*panel);
        EXPECT_EQ (w.getConnection().colour, juce::Colours::darkcyan);
        tensions.insert (w.getConnection().tension);
    }

    EXPECT_EQ (*tensions.begin(), -30);
    EXPECT_EQ (*tensions.rbegin(), 149);

    Panel::ConnectorComponent first (*panel), second (*panel);
    // Serial numbers rise by one for each wire made.
    EXPECT_EQ (second.getSerialNumber(), first.getSerialNumber() + 1);
}

//==============================================================================
TEST_F (GraphEditorPanelTest, SelectingABlockShowsItsWiresOpaqueSelectingAWireOnlyThatWire)
{
    const auto a = place ("MIDI Splitter 4", { 0.2, 0.2 });
    const auto b = place ("MIDI Merger 4", { 0.5, 0.5 });
    const auto c = place ("MIDI Ch Filter", { 0.8, 0.2 });
    connect (a, 0, b, 0);
    connect (a, 1, c, 0);
    connect (c, 0, b, 1);

    auto* ab = panel->getComponentForConnection (wire (a, 0, b, 0));
    auto* ac = panel->getComponentForConnection (wire (a, 1, c, 0));
    auto* cb = panel->getComponentForConnection (wire (c, 0, b, 1));
    ASSERT_TRUE (ab != nullptr && ac != nullptr && cb != nullptr);

    int notifications = 0;
    // Counts change messages from the undo manager; each real change of selection produces one.
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (notifications);
    undo().addChangeListener (&counter);

    panel->activateObject (&block (a));
    pump (5);
    // Selecting block a makes both its wires opaque and leaves the c-to-b wire at 0x33. The
    // block's body is its category colour brightened by 0.4 twice.
    EXPECT_EQ (notifications, 1);
    EXPECT_TRUE (block (a).active);
    EXPECT_EQ (ab->getPaintColour().getAlpha(), 0xff);
    EXPECT_EQ (ac->getPaintColour().getAlpha(), 0xff);
    EXPECT_EQ (cb->getPaintColour().getAlpha(), 0x33);
    EXPECT_EQ (block (a).getBodyColour(), block (a).getCategoryColour().brighter (0.4f).brighter (0.4f));

    // Selecting a wire deselects the block and leaves only that wire opaque.
    panel->activateObject (cb);
    pump (5);
    EXPECT_EQ (notifications, 2);
    EXPECT_FALSE (block (a).active);
    EXPECT_EQ (ab->getPaintColour().getAlpha(), 0x33);
    EXPECT_EQ (ac->getPaintColour().getAlpha(), 0x33);
    EXPECT_EQ (cb->getPaintColour().getAlpha(), 0xff);
    EXPECT_EQ (panel->getActiveObject(), cb);

    // Selecting the same object again, or nothing when nothing is selected, does nothing.
    panel->activateObject (cb);
    pump (5);
    EXPECT_EQ (notifications, 2);
    panel->activateObject (nullptr);
    pump (5);
    panel->activateObject (nullptr);
    pump (5);
    EXPECT_EQ (notifications, 3);
    undo().removeChangeListener (&counter);
}

TEST_F (GraphEditorPanelTest, BringingABlockForwardPutsItsWiresDirectlyBehindIt)
{
    const auto a = place ("MIDI Ch Filter", { 0.3, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.6, 0.3 });
    const auto c = place ("MIDI Ch Filter", { 0.6, 0.6 });
    connect (a, 0, b, 0);
    connect (b, 0, c, 0);
    auto* ab = panel->getComponentForConnection (wire (a, 0, b, 0));
    auto* bc = panel->getComponentForConnection (wire (b, 0, c, 0));

    // Bringing block a forward puts it on top with its own wire directly behind it. The b-to-c
    // wire stays behind b, and a becomes the active object; updateComponents (-2) clears the
    // selection.
    panel->updateComponents (a);

    const auto count = panel->getNumChildComponents();
    EXPECT_EQ (panel->getChildComponent (count - 1), &block (a));
    EXPECT_EQ (panel->getChildComponent (count - 2), ab);
    EXPECT_LT (panel->getIndexOfChildComponent (bc), panel->getIndexOfChildComponent (&block (b)));
    EXPECT_EQ (panel->getActiveObject(), &block (a));

    panel->updateComponents (-2);
    EXPECT_EQ (panel->getActiveObject(), nullptr);
}

TEST_F (GraphEditorPanelTest, BodyColoursFollowCategoryAndBypass)
{
    const auto transformer = place ("MIDI Ch Filter", { 0.2, 0.2 });
    EXPECT_EQ (block (transformer).getCategoryColour(), juce::Colour (0xff2d7f83));

    const auto input = placeProcessor (new AudioGraphIOProcessor (AudioGraphIOProcessor::midiInputNode, "Keys", 48000.0), { 0.5, 0.2 });
    EXPECT_EQ (block (input).getCategoryColour(), juce::Colour (0xffdda4a7));
    EXPECT_EQ (block (input).getName(), "Keys");
    EXPECT_EQ (block (input).getNumPins(), 1);
    EXPECT_FALSE (block (input).getPinAt (0)->isInputPin());

    const auto external = placeProcessor (new PlainProcessor (true, false), { 0.8, 0.2 });
    EXPECT_EQ (block (external).getCategoryColour(), juce::Colours::darkgrey);
    EXPECT_EQ (block (external).getDescription().category, "External");
    EXPECT_EQ (block (external).getNumIns(), 1);
    EXPECT_EQ (block (external).getNumOuts(), 0);

    // The bypass button's toggle is on while the block is active, so clicking it bypasses the node
    // and turns the toggle off. A bypassed body is drawn at alpha 51, and the menu item toggles
    // bypass back.
    block (transformer).getBypassButton().triggerClick();
    pump();
    EXPECT_TRUE (graph().getNodeForId (transformer)->isBypassed());
    EXPECT_FALSE (block (transformer).getBypassButton().getToggleState());
    EXPECT_EQ (block (transformer).getBodyColour().getAlpha(), 51);

    block (transformer).handleMenuResult (Panel::FilterComponent::toggleBypassItem);
    EXPECT_FALSE (graph().getNodeForId (transformer)->isBypassed());
    EXPECT_TRUE (block (transformer).getBypassButton().getToggleState());
}

TEST_F (GraphEditorPanelTest, TooltipGivesTheHelpAndTheBlockID)
{
    const auto id = place ("MIDI Delay", { 0.5, 0.5 });
    // The tooltip is the block's help text, then a blank line, then its node id.
    EXPECT_EQ (block (id).getTooltip(),
               InternalPluginFormat::getHelp ("MIDI Delay", "MIDI Transformer") + "\n\nBlock ID: " + juce::String (id));
    EXPECT_NE (block (id).getEditorButton(), nullptr); // the delay has a parameter
}

//==============================================================================
TEST_F (GraphEditorPanelTest, CompactViewShrinksToABarAndComesBackToItsSize)
{
    const auto a = place ("MIDI Splitter 4", { 0.3, 0.3 });
    const auto b = place ("MIDI Ch Filter", { 0.7, 0.6 });
    connect (a, 2, b, 0);

    auto& s = block (a);
    const auto expanded = s.getBounds();
    const auto storedX = (double) graph().getNodeForId (a)->properties["x"];

    s.handleMenuResult (Panel::FilterComponent::toggleCompactItem);
    EXPECT_TRUE (s.isCompact());
    // Compact view keeps the block's top-left corner, shrinks it to 128 × 32 and hides the bypass
    // button.
    EXPECT_EQ (s.getBounds(), expanded.withSize (128, 32));
    EXPECT_FALSE (s.getBypassButton().isVisible());

    // Only the wired pin marks where its wire starts: the first such pin.
    for (int k = 0; k < s.getNumPins(); ++k)
        EXPECT_FALSE (s.getPinAt (k)->isVisible());

    // The wired output pin moves to x 0 and y 32 − 60 = −28 while staying hidden. Its centre
    // therefore sits 2 px into the bar and the wire starts there; 2 + 30 = 32 is the bar's bottom.
    EXPECT_EQ (s.getPin (midi + 2, false)->getBounds(), juce::Rectangle<int> (5 - 5, 32 - 60, 20, 60));
    auto* w = panel->getComponentForConnection (wire (a, 2, b, 0));
    EXPECT_EQ (w->getStartPoint(), s.getPinPos (midi + 2, false));
    EXPECT_EQ (w->getStartPoint().y + 30.0f, (float) s.getBottom());

    // It stays where it is when the panel lays the blocks out again, and the document
    // keeps the expanded block's centre.
    panel->updateComponents (-1);
    EXPECT_EQ (s.getPosition(), expanded.getPosition());
    EXPECT_EQ ((double) graph().getNodeForId (a)->properties["x"], storedX);
    EXPECT_EQ (s.getCentreOnPanel(), expanded.getCentre());
    panel->setSize (1000, 700);
    panel->setSize (1200, 800);
    EXPECT_EQ (s.getPosition(), expanded.getPosition());

    // Leaving compact view restores the full bounds and shows the pins again.
    s.toggleCompactView (false, false);
    EXPECT_FALSE (s.isCompact());
    EXPECT_EQ (s.getBounds(), expanded);
    EXPECT_TRUE (s.getPinAt (0)->isVisible());
}

TEST_F (GraphEditorPanelTest, ToggleAllTwiceWithABlockAddedBetweenLeavesTheNewBlockAtItsSize)
{
    const auto a = place ("MIDI Ch Filter", { 0.3, 0.3 });
    panel->toggleAllCompactView();
    EXPECT_TRUE (panel->isAllCompact());
    EXPECT_TRUE (block (a).isCompact());

    // A block added while all are compact comes in at its normal size. The second toggle expands
    // everything and leaves that block's size unchanged.
    const auto b = place ("MIDI Merger 4", { 0.6, 0.6 });
    const auto normal = block (b).getBounds();
    EXPECT_FALSE (block (b).isCompact());

    panel->toggleAllCompactView();
    EXPECT_FALSE (block (a).isCompact());
    EXPECT_FALSE (block (b).isCompact());
    EXPECT_EQ (block (b).getBounds(), normal);
    EXPECT_EQ (block (a).getHeight(), 85);
}

//==============================================================================
TEST_F (GraphEditorPanelTest, TheLightsOfA500BlockDocumentFindEachBlockInStep)
{
    // 500 blocks in a chain of pairs; one pair carries a note.
    std::vector<TestBlock*> sources;
    std::vector<NodeID> ids;

    // The 250 source-sink pairs sit on a 25 × 10 grid: pair i goes to column i % 25 and row i /
    // 25. Pair 123 is thus at column 23, row 4, with x = 0.878 and y = 0.41.
    for (int i = 0; i < 250; ++i)
    {
        auto* source = new TestBlock (0, 1, "Source");
        auto* sink = new TestBlock (1, 0, "Sink");
        auto a = graph().addNode (source);
        auto b = graph().addNode (sink);
        ASSERT_TRUE (a != nullptr && b != nullptr);

        for (auto* node : { a.get(), b.get() })
        {
            node->properties.set (GraphEditorPanel::xProp, 0.05 + 0.9 * (i % 25) / 25.0);
            node->properties.set (GraphEditorPanel::yProp, 0.05 + 0.9 * (i / 25) / 10.0);
        }

        graph().addConnection (wire (a->nodeID, 0, b->nodeID, 0));
        sources.push_back (source);
        ids.push_back (a->nodeID);
        ids.push_back (b->nodeID);
    }

    pump();
    panel->updateComponents (-1);
    ASSERT_EQ (panel->getNumBlockComponents(), 500);

    // At 48 kHz, 480 samples make 10 ms buffers. Five buffers run first, and the note is queued at
    // sample 0 of source 123 for the sixth.
    OfflineGraphRunner runner (graph(), 48000.0, 480);
    runner.run (5);
    sources[123]->queue (0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    runner.run (1);

    panel->updateActivityLights();

    int lit = 0;

    for (int i = 0; i < panel->getNumBlockComponents(); ++i)
        for (int p = 0; p < panel->getBlockComponent (i)->getNumPins(); ++p)
            lit += panel->getBlockComponent (i)->getPinAt (p)->isLit() ? 1 : 0;

    // Only two pins light. ids holds each pair's source then its sink, so indices 246 and 247 are
    // pair 123's source output and sink input.
    EXPECT_EQ (lit, 2);
    EXPECT_TRUE (block (ids[246]).getPin (midi, false)->isLit());
    EXPECT_TRUE (block (ids[247]).getPin (midi, true)->isLit());

    // The figure: what one idle tick of the 40 ms lights timer costs with 500 blocks.
    runner.run (10);
    constexpr int ticks = 200;
    const auto start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < ticks; ++i)
        panel->updateActivityLights();

    const auto microseconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start)
                              * 1.0e6 / ticks;
    RecordProperty ("idle_lights_tick_500_blocks_us", juce::String (microseconds, 1).toStdString());
    std::printf ("FIGURE idle_lights_tick_500_blocks_us %.1f\n", microseconds);
}

TEST_F (GraphEditorPanelTest, PinsLightWhileTheirPortCarriesTrafficAndGoDark40MsOfAudioTimeLater)
{
    auto* source = new TestBlock (0, 1, "Source");
    auto* sink = new TestBlock (2, 0, "Sink");
    const auto s = placeProcessor (source, { 0.2, 0.3 });
    const auto d = placeProcessor (sink, { 0.6, 0.3 });
    // The source feeds only the sink's second input, so the sink's first input must stay dark.
    connect (s, 0, d, 1);

    auto* outPin = block (s).getPin (midi, false);
    auto* inPin = block (d).getPin (midi + 1, true);
    auto* idlePin = block (d).getPin (midi, true);

    // 48 kHz, 480 samples: 10 ms of audio per buffer.
    OfflineGraphRunner runner (graph(), 48000.0, 480);
    runner.run (5);
    panel->updateActivityLights();
    EXPECT_FALSE (outPin->isLit());
    EXPECT_FALSE (inPin->isLit());

    source->queue (0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    runner.run (1);
    panel->updateActivityLights();
    EXPECT_TRUE (outPin->isLit());
    EXPECT_TRUE (inPin->isLit());
    EXPECT_FALSE (idlePin->isLit());
    // A lit pin is white; once dark, inputs and outputs go back to their own colours.
    EXPECT_EQ (inPin->getCurrentColour(), juce::Colours::white);

    runner.run (3); // 30 ms later: 10 ms left
    panel->updateActivityLights();
    EXPECT_TRUE (inPin->isLit());

    runner.run (1); // 40 ms later: dark again
    panel->updateActivityLights();
    EXPECT_FALSE (outPin->isLit());
    EXPECT_FALSE (inPin->isLit());
    EXPECT_EQ (inPin->getCurrentColour(), Panel::PinComponent::getInputColour());
    EXPECT_EQ (outPin->getCurrentColour(), Panel::PinComponent::getOutputColour());
}

TEST_F (GraphEditorPanelTest, DeviceBlockPinsFollowTheDeviceActivity)
{
    auto* input = new AudioGraphIOProcessor (AudioGraphIOProcessor::midiInputNode, "Keys", 48000.0);
    auto* output = new AudioGraphIOProcessor (AudioGraphIOProcessor::midiOutputNode, "Synth", 48000.0);
    const auto in = placeProcessor (input, { 0.2, 0.3 });
    const auto out = placeProcessor (output, { 0.6, 0.3 });
    connect (in, 0, out, 0);

    OfflineGraphRunner runner (graph(), 48000.0, 480);
    runner.run (6);
    panel->updateActivityLights();
    EXPECT_FALSE (block (in).getPinAt (0)->isLit());
    EXPECT_FALSE (block (out).getPinAt (0)->isLit());

    auto message = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90);
    // The message is stamped with the current high-resolution time in seconds before it is queued
    // on the input block.
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    input->addMessageToQueue (message);
    runner.run (1);
    panel->updateActivityLights();
    // This one message lights both the input device block's pin and the output device block's pin.
    EXPECT_TRUE (block (in).getPinAt (0)->isLit());
    EXPECT_TRUE (block (out).getPinAt (0)->isLit());

    // Four buffers are 40 ms, after which both pins are dark.
    runner.run (4);
    panel->updateActivityLights();
    EXPECT_FALSE (block (in).getPinAt (0)->isLit());
    EXPECT_FALSE (block (out).getPinAt (0)->isLit());
}

TEST_F (GraphEditorPanelTest, ADeviceChangeLeavesTheRunningBlocksAndTheirQueuedInputAlone)
{
    // Switching a MIDI device on or off is announced like any device change; the player
    // alone re-prepares the graph, and only when the rate or buffer size changes.
    TestDeviceManager devices (TestDeviceManager::fakeTypes ({ { "Studio", 2, 2, { 48000.0 }, { 480 }, 480 } }));
    // initialise reports success with an empty error string.
    ASSERT_EQ (devices.initialise (0, 2, nullptr), "");

    // Counts prepares, so the test can see that the device change does not prepare the block
    // again.
    struct CountingBlock : public TestBlock
    {
        CountingBlock() : TestBlock (1, 1) {}
        void prepareToPlay (double rate, int size) override { ++numPrepares; TestBlock::prepareToPlay (rate, size); }
        int numPrepares = 0;
    };

    auto* input = new AudioGraphIOProcessor (AudioGraphIOProcessor::midiInputNode, "Keys", 48000.0);
    auto* counting = new CountingBlock();
    const auto in = placeProcessor (input, { 0.2, 0.3 });
    const auto b = placeProcessor (counting, { 0.6, 0.3 });
    connect (in, 0, b, 0);

    OfflineGraphRunner runner (graph(), 48000.0, 480);
    runner.run (2);
    // Running the graph prepares the block once; that count is the baseline.
    ASSERT_EQ (counting->numPrepares, 1);

    auto message = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90);
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    input->addMessageToQueue (message);

    // The panel is told of a device change the way a listener would be. The block is not prepared
    // again, and the note queued before the change still reaches the block on the next buffer.
    devices.addChangeListener (panel.get());
    devices.sendChangeMessage();
    pump();
    devices.removeChangeListener (panel.get());

    EXPECT_EQ (counting->numPrepares, 1);

    counting->clearReceived();
    runner.run (1);
    ASSERT_EQ (counting->getReceived().size(), 1u);
    EXPECT_TRUE (counting->getReceived().front().message.isNoteOn());
}

} // namespace
} // namespace quarniva::test
