/*
 * Keeps a canvas of block components (FilterComponent) and wire components (ConnectorComponent) in
 * step with the FilterGraph's processor graph, rebuilding them in updateComponents whenever the
 * graph sends a change message. Every edit (adding or deleting a block or a wire) is performed
 * through the panel's undo manager as an Undoable action built with a reference to the panel. One
 * Selectable at a time is active; selecting a block also highlights its wires, and each selection
 * change is broadcast through the undo manager. Drawing a wire runs beginConnectorDrag, then
 * dragConnector on each move, then endDraggingConnector, sharing draggingConnector and
 * reroutingWire. A 40 ms timer lights pins from what each processor reports.
 */
#include "app/GraphEditorPanel.h"

#include "app/ConnectorComponent.h"
#include "app/FilterComponent.h"
#include "app/PinComponent.h"
#include "app/PluginMenuProvider.h"
#include "app/UndoableAddConnection.h"
#include "app/UndoableAddPlugin.h"
#include "app/UndoableDeleteConnection.h"
#include "app/UndoableDeletePlugin.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPlugin.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceManager.h"

namespace quarniva
{

namespace
{
    // Timer identifier checked in timerCallback; the 40 ms interval gives 25 light updates a
    // second.
    constexpr int lightsTimerID = 1;
    constexpr int lightsIntervalMs = 40;

    // True when either end of the connection is on the node, which is how a block's wires are
    // picked out.
    bool touchesNode (const AudioProcessorGraph::Connection& c, AudioProcessorGraph::NodeID nodeID) noexcept
    {
        return c.source.nodeID == nodeID || c.destination.nodeID == nodeID;
    }
}

// Graph change messages drive updateComponents, and the MIDI mappings are handed this panel's undo
// manager.
GraphEditorPanel::GraphEditorPanel (FilterGraph& g)
    : graph (g)
{
    setOpaque (true);
    graph.addChangeListener (this);
    graph.getMidiMappings().setUndoManager (&undoManager);
    startTimer (lightsTimerID, lightsIntervalMs);
}

// Undoes the constructor's steps: the timer stops first so no light update runs during teardown,
// and the mappings lose the pointer to an undo manager that is about to be destroyed.
GraphEditorPanel::~GraphEditorPanel()
{
    stopTimer (lightsTimerID);
    graph.removeChangeListener (this);
    graph.getMidiMappings().setUndoManager (nullptr);

    // The actions hold references to this panel: let them go before anything else does.
    undoManager.clearUndoHistory();

    // The selection and the dragged wire are dropped before the owning arrays delete their
    // components, so neither can point at a deleted component.
    activeObject = nullptr;
    draggingConnector = nullptr;
    connectors.clear();
    nodes.clear();
}

//==============================================================================
juce::Colour GraphEditorPanel::getBackgroundColour() const
{
    // The look-and-feel's window background, darkened by 0.8.
    return getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.8f);
}

void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (getBackgroundColour());

    // An empty canvas says how to begin: nothing else on it does.
    if (graph.getGraph().getNumNodes() == 0)
    {
        // The hint is drawn in the visible area (side panels excluded), inset by 20 px, in at most
        // three lines.
        g.setColour (getBackgroundColour().contrasting (0.5f));
        g.setFont (16.0f);
        g.drawFittedText (emptyCanvasHint, getVisibleArea().reduced (20), juce::Justification::centred, 3);
    }
}

void GraphEditorPanel::resized()
{
    // A full resync, which also resizes every wire to the new bounds.
    updateComponents (-1);
}

void GraphEditorPanel::mouseDown (const juce::MouseEvent& e)
{
    // Any click on bare canvas clears the selection; a popup click also opens the block menu at
    // the click point in panel coordinates.
    activateObject (nullptr);

    if (e.mods.isPopupMenu())
        showPopupMenu (e.getEventRelativeTo (this).getPosition());
}

void GraphEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A device change needs nothing prepared here: the audio player re-prepares the graph
    // when the rate or buffer size changes, and the graph only the nodes that need it.
    updateComponents (-1);
    // The graph may have lost the selected object; this also clears any highlighting.
    activateObject (nullptr);
}

void GraphEditorPanel::timerCallback (int timerID)
{
    if (timerID == lightsTimerID)
        updateActivityLights();
}

//==============================================================================
void GraphEditorPanel::forgetIfActive (Selectable* object)
{
    // Called before a component is removed so activeObject never dangles; it clears only the
    // pointer, with no repaint or change message.
    if (activeObject == object)
        activeObject = nullptr;
}

// The argument is a code: -1 resyncs everything, -2 clears the selection, and a positive value is
// a node ID whose block is raised and selected; 0 and other negatives do nothing.
void GraphEditorPanel::updateComponents (juce::int64 what)
{
    // Repaints only when the graph flips between empty and not empty, which shows or hides the
    // hint.
    if (const bool empty = graph.getGraph().getNumNodes() == 0; empty != showingEmptyHint)
    {
        showingEmptyHint = empty;
        repaint();
    }

    auto& processorGraph = getProcessorGraph();

    if (what == -1)
    {
        // Both removal loops run backwards so removing entry i never skips the next one.
        for (int i = nodes.size(); --i >= 0;)
        {
            if (processorGraph.getNodeForId (nodes.getUnchecked (i)->getNodeID()) == nullptr)
            {
                forgetIfActive (nodes.getUnchecked (i));
                nodes.remove (i);
            }
        }

        for (int i = connectors.size(); --i >= 0;)
        {
            if (! processorGraph.isConnected (connectors.getUnchecked (i)->getConnection()))
            {
                forgetIfActive (connectors.getUnchecked (i));
                connectors.remove (i);
            }
        }

        // Blocks that exist are refreshed; a new node gets a block appended in the graph's node
        // order, which updateActivityLights relies on.
        for (auto* node : processorGraph.getNodes())
        {
            if (auto* block = getComponentForNode (node->nodeID))
            {
                block->update (false);
            }
            else
            {
                auto* newBlock = nodes.add (new FilterComponent (*this, node->nodeID));
                addAndMakeVisible (newBlock);
                newBlock->update (false);
            }
        }

        for (auto& connection : processorGraph.getConnections())
        {
            auto* wire = getComponentForConnection (connection);

            if (wire == nullptr)
            {
                // A new wire goes in at z-index 0, behind every block, so blocks are drawn over
                // it.
                wire = connectors.add (new ConnectorComponent (*this, connection));
                addAndMakeVisible (wire, 0);
            }

            // Each wire covers the whole panel so its curve can be drawn anywhere; this is why a
            // resize needs the resync.
            wire->setBounds (getLocalBounds());
            wire->update (false);
        }
    }
    else if (what == -2)
    {
        activateObject (nullptr);
    }
    else if (what > 0)
    {
        // For example, what = 7 raises and selects the block of node 7; an ID with no block is
        // ignored.
        if (auto* block = getComponentForNode ((NodeID) what))
        {
            // The block comes to the front with its wires directly behind it, above
            // everything else, so a selected block shows all of its wires.
            block->toFront (false);

            for (auto* wire : connectors)
            {
                if (touchesNode (wire->getConnection(), block->getNodeID()))
                {
                    wire->toBehind (block);
                    wire->update (true);
                }
            }

            // Selected only after the restacking, so the activation highlight falls on wires
            // already in front.
            activateObject (block);
        }
    }
}

GraphEditorPanel::FilterComponent* GraphEditorPanel::getComponentForNode (NodeID nodeID) const
{
    for (auto* block : nodes)
        if (block->getNodeID() == nodeID)
            return block;

    return nullptr;
}

GraphEditorPanel::ConnectorComponent* GraphEditorPanel::getComponentForConnection (const Connection& connection) const
{
    for (auto* wire : connectors)
        if (wire->getConnection() == connection)
            return wire;

    return nullptr;
}

//==============================================================================
void GraphEditorPanel::activateObject (Selectable* object)
{
    // Re-selecting the same object does nothing and sends no change message.
    if (object == activeObject)
        return;

    // For anything that is not a block, the cast fails and only the object itself changes state.
    auto setWiresOfBlockActive = [this] (Selectable* selectable, bool shouldBeActive)
    {
        if (auto* block = dynamic_cast<FilterComponent*> (selectable))
        {
            for (auto* wire : connectors)
            {
                if (touchesNode (wire->getConnection(), block->getNodeID()))
                {
                    wire->active = shouldBeActive;
                    wire->repaint();
                }
            }
        }
    };

    if (auto* previous = activeObject)
    {
        previous->active = false;
        previous->repaint();
        setWiresOfBlockActive (previous, false);
    }

    if (object != nullptr)
    {
        object->active = true;
        object->repaint();
        setWiresOfBlockActive (object, true);
    }

    activeObject = object;
    // The title bar listens to the undo manager, so this keeps its Delete button in step with the
    // selection.
    undoManager.sendChangeMessage();
}

void GraphEditorPanel::removeObject (Selectable* object)
{
    // Nothing selected: nothing to delete.
    if (object == nullptr)
        return;

    if (auto* block = dynamic_cast<FilterComponent*> (object))
    {
        // The graph's own list of the block's wires: the wire components follow it only
        // after the next change message.
        juce::Array<Connection> wires;

        for (auto& connection : getProcessorGraph().getConnections())
            if (touchesNode (connection, block->getNodeID()))
                wires.add (connection);

        // The action gets the node, the block's centre on the panel and the wires gathered above.
        undoManager.perform (new Undoable::DeletePlugin (*this, block->getNodeID(),
                                                         block->getCentreOnPanel(), wires));
    }
    else if (auto* wire = dynamic_cast<ConnectorComponent*> (object))
    {
        undoManager.perform (new Undoable::DeleteConnection (*this, wire->getConnection()));
    }

    // Cleared directly because the deleted object's component goes away on the next resync.
    activeObject = nullptr;
}

//==============================================================================
void GraphEditorPanel::beginConnectorDrag (NodeAndChannel source, NodeAndChannel destination,
                                           const juce::MouseEvent& e)
{
    // A drag that began on an existing wire takes that wire out of connectors and moves it
    // (rerouting); any other drag makes a new wire. Node ID 0 marks the end still loose.
    auto* existing = dynamic_cast<ConnectorComponent*> (e.originalComponent);
    const auto index = connectors.indexOf (existing);

    if (index >= 0)
    {
        draggingConnector.reset (connectors.removeAndReturn (index));
        reroutingWire = true;
    }
    else
    {
        draggingConnector = std::make_unique<ConnectorComponent> (*this);
        reroutingWire = false;
    }

    draggingConnector->setSource (source);
    draggingConnector->setDestination (destination);
    draggingConnector->setBounds (getLocalBounds());
    addAndMakeVisible (draggingConnector.get());
    draggingConnector->toFront (false);

    // A new wire starts with both ends on the pin it was drawn from.
    if (! reroutingWire)
    {
        // The fixed end is whichever has a node. Example: drawing from output 2 of node 5 gives
        // source {5, 2}, destination node 0; the free end starts at that output pin, and the
        // second argument is true only when the fixed end is the destination.
        const auto& fixed = source.nodeID != 0 ? source : destination;

        if (auto* block = getComponentForNode (fixed.nodeID))
            draggingConnector->setFreeEndPoint (block->getPinPos (fixed.channelIndex, source.nodeID == 0));
    }

    draggingConnector->update (true);
    // Moves the free end to the mouse straight away.
    dragConnector (e);
}

void GraphEditorPanel::dragConnector (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;

    // The same upward shift is used on drop, so where the wire snaps and where it lands agree.
    auto target = e.getEventRelativeTo (this).position.translated (0.0f, -pinSearchOffset);
    draggingConnector->setTooltip ({});

    if (auto* pin = findPinAt (target))
    {
        draggingConnector->setTooltip (pin->getTooltip());

        auto candidate = draggingConnector->getConnection();
        bool completes = false;

        // A loose source end needs an output pin and a loose destination end an input pin; any
        // other pin leaves the end following the mouse.
        if (candidate.source.nodeID == 0 && ! pin->isInputPin())
        {
            candidate.source = pin->getPin();
            completes = true;
        }
        else if (candidate.destination.nodeID == 0 && pin->isInputPin())
        {
            candidate.destination = pin->getPin();
            completes = true;
        }

        if (completes)
        {
            auto& processorGraph = getProcessorGraph();
            auto* sourceNode = processorGraph.getNodeForId (candidate.source.nodeID);
            auto* destNode = processorGraph.getNodeForId (candidate.destination.nodeID);

            // Snaps to the pin centre only if the graph would accept the connection and neither
            // port has a wire yet; otherwise the free end stays at the mouse as a sign of refusal.
            if (sourceNode != nullptr && destNode != nullptr
                && processorGraph.canConnect (sourceNode, candidate.source.channelIndex,
                                              destNode, candidate.destination.channelIndex)
                && ! isAnyAlreadyConnected (candidate))
            {
                target = getLocalPoint (pin, pin->getLocalBounds().toFloat().getCentre());
            }
        }
    }

    draggingConnector->setFreeEndPoint (target);
    draggingConnector->update (true);
    draggingConnector->setDragging (true);
}

void GraphEditorPanel::endDraggingConnector (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;

    // Everything the event can tell is read before the wire (possibly the event's own
    // component) is deleted.
    const auto target = e.getEventRelativeTo (this).position.translated (0.0f, -pinSearchOffset);
    auto connection = draggingConnector->getConnection();

    // Cleared before the reset deletes the wire, which was never in connectors during the drag.
    forgetIfActive (draggingConnector.get());
    draggingConnector = nullptr;

    auto* pin = findPinAt (target);

    // Dropped on no pin, or below on a pin of the wrong kind: the wire just disappears, with no
    // undo entry.
    if (pin == nullptr)
        return;

    if (connection.source.nodeID == 0 && ! pin->isInputPin())
        connection.source = pin->getPin();
    else if (connection.destination.nodeID == 0 && pin->isInputPin())
        connection.destination = pin->getPin();
    else
        return;

    // Each port takes at most one wire, so a drop onto a port in use is refused.
    if (isAnyAlreadyConnected (connection))
    {
        // Dropped where it cannot go: the wire vanishes, so say why, where it was dropped.
        showWireRefusal (target);
        return;
    }

    // The third argument is false for a rerouted wire, true for a new one.
    undoManager.perform (new Undoable::AddConnection (*this, connection, ! reroutingWire));
}

void GraphEditorPanel::showWireRefusal (juce::Point<float> where, const char* message)
{
    // Created once and reused, since it is not deleted after use.
    if (refusalBubble == nullptr)
    {
        refusalBubble = std::make_unique<juce::BubbleMessageComponent> (200);
        addChildComponent (refusalBubble.get());
    }

    juce::AttributedString text;
    text.append (TRANS (message), juce::Font (14.0f), juce::Colours::black);
    text.setWordWrap (juce::AttributedString::byWord);

    refusalBubble->toFront (false);
    // Points at a 1x1 rectangle at the drop point and stays for 6000 ms or until clicked; the
    // bubble fades out over 200 ms.
    refusalBubble->showAt (juce::Rectangle<int> (1, 1).withPosition (where.roundToInt()), text, 6000, true, false);
}

// Returns the first visible pin of a visible block whose bounds, mapped to panel coordinates,
// contain the point, searching blocks in the order of nodes.
GraphEditorPanel::PinComponent* GraphEditorPanel::findPinAt (juce::Point<float> position) const
{
    for (auto* block : nodes)
    {
        if (! block->isVisible())
            continue;

        for (int i = 0; i < block->getNumPins(); ++i)
        {
            auto* pin = block->getPinAt (i);

            if (pin->isVisible() && getLocalArea (pin, pin->getLocalBounds()).toFloat().contains (position))
                return pin;
        }
    }

    return nullptr;
}

// True when the source's output channel or the destination's input channel already has any
// connection. A loose end (node 0) or an end on a missing node counts as free.
bool GraphEditorPanel::isAnyAlreadyConnected (const Connection& connection) const
{
    auto& processorGraph = graph.getGraph();

    auto portHasWire = [&processorGraph] (const NodeAndChannel& end, bool isSource)
    {
        if (end.nodeID == 0)
            return false;

        auto* node = processorGraph.getNodeForId (end.nodeID);

        if (node == nullptr)
            return false;

        for (auto& record : isSource ? node->getOutputs() : node->getInputs())
            if (record.thisChannel == end.channelIndex)
                return true;

        return false;
    };

    return portHasWire (connection.source, true) || portHasWire (connection.destination, false);
}

//==============================================================================
void GraphEditorPanel::showPopupMenu (juce::Point<int> position)
{
    // The menu comes from the nearest parent that provides it; without one there is no menu.
    auto* provider = findParentComponentOfClass<PluginMenuProvider>();

    if (provider == nullptr)
        return;

    // Kept as a member so it outlives the asynchronous call; the SafePointer makes the callback do
    // nothing if the panel is deleted while the menu is open.
    menu = std::make_unique<juce::PopupMenu>();
    provider->addPluginsToMenu (*menu);

    juce::Component::SafePointer<GraphEditorPanel> safeThis (this);
    menu->showMenuAsync (juce::PopupMenu::Options(),
                         [safeThis, position] (int result)
                         {
                             if (auto* self = safeThis.getComponent())
                                 self->handleCanvasMenuResult (result, position);
                         });
}

void GraphEditorPanel::handleCanvasMenuResult (int result, juce::Point<int> position)
{
    // 0 means the menu was dismissed without a choice.
    if (result == 0)
        return;

    if (auto* provider = findParentComponentOfClass<PluginMenuProvider>())
        if (auto* description = provider->getChosenType (result))
            createNewBlock (*description, position);
}

namespace
{
    /** The block's width as it will be drawn: ports from the catalogue for internal blocks,
        one each way for anything else (an external plug-in is measured once it exists). */
    int expandedWidthOf (const juce::PluginDescription& description)
    {
        // An internal type not in the registry keeps one port each way.
        int ins = 1, outs = 1;

        if (description.category == "MIDI Input")
            ins = 0;
        else if (description.category == "MIDI Output")
            outs = 0;
        else if (auto* type = description.pluginFormatName == "Internal" ? BlockRegistry::find (description.name) : nullptr)
            ins = type->numIns, outs = type->numOuts;

        return GraphEditorPanel::FilterComponent::getExpandedWidthFor (ins, outs, description.name);
    }
}

// Searches a grid of cells the block's width plus 20 px wide. Example: a block 160 wide in a
// visible area from 0 to 1000 gives stepX 180 and centres at 90, 270, 450, 630 and 810; 990 is
// skipped since 990 + 90 passes 1000.
juce::Point<int> GraphEditorPanel::findFreeSpotFor (const juce::PluginDescription& description) const
{
    const auto area = getVisibleArea();
    const auto width = expandedWidthOf (description);
    constexpr int gap = 20;
    const auto stepX = width + gap, stepY = FilterComponent::expandedHeightPx + 2 * gap;

    // Row by row from the top left, the first place where the block, with room around it
    // for its pins and wires, covers no other block.
    for (int y = area.getY() + stepY / 2; y + stepY / 2 <= area.getBottom(); y += stepY)
    {
        for (int x = area.getX() + stepX / 2; x + stepX / 2 <= area.getRight(); x += stepX)
        {
            const juce::Point<int> centre (x, y);
            const auto placed = getPlacementFor (description, centre);
            // The cell is built around the clamped centre, since getPlacementFor may move it.
            const auto bounds = juce::Rectangle<int> (stepX, stepY).withCentre (placed);
            bool free = true;

            for (auto* block : nodes)
                if (block->isVisible() && block->getBounds().intersects (bounds))
                    free = false;

            if (free)
                return placed;
        }
    }

    // No free cell: the clamped centre of the visible area, even if it overlaps a block.
    return getPlacementFor (description, area.getCentre());
}

void GraphEditorPanel::createNewBlock (const juce::PluginDescription& description, juce::Point<int> position)
{
    // The position is clamped into the visible area before the action adds the block.
    undoManager.perform (new Undoable::AddPlugin (*this, description, getPlacementFor (description, position)));
}

juce::Rectangle<int> GraphEditorPanel::getVisibleArea() const
{
    auto area = getLocalBounds();

    if (auto* parent = getParentComponent())
    {
        // Only side panels stacked above the canvas (later children) count. One reaching the right
        // edge trims from the right, one reaching the left edge from the left, and one in between
        // is ignored. Example: a 1000 px canvas with the 250 px Blocks panel at x 750 leaves 0 to
        // 750.
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
        {
            auto* sibling = dynamic_cast<juce::SidePanel*> (parent->getChildComponent (i));

            if (sibling == nullptr || ! sibling->isVisible())
                continue;

            const auto covered = getLocalArea (parent, sibling->getBounds()).getIntersection (area);

            if (covered.isEmpty())
                continue;

            if (covered.getRight() >= area.getRight())
                area.setRight (covered.getX());
            else if (covered.getX() <= area.getX())
                area.setLeft (covered.getRight());
        }
    }

    return area;
}

juce::Point<int> GraphEditorPanel::getPlacementFor (const juce::PluginDescription& description, juce::Point<int> centre) const
{
    const auto width = expandedWidthOf (description);
    const auto area = getVisibleArea();

    if (area.isEmpty())
        return centre; // not laid out yet: nothing to keep it within

    // The pins hang below the body; a margin keeps them and the wires' dips in sight.
    const auto placeable = area.withSizeKeepingCentre (juce::jmax (0, area.getWidth() - width),
                                                       juce::jmax (0, area.getHeight() - FilterComponent::expandedHeightPx - 20))
                               .withY (area.getY() + FilterComponent::expandedHeightPx / 2);

    return { juce::jlimit (placeable.getX(), placeable.getRight(), centre.x),
             juce::jlimit (placeable.getY(), placeable.getBottom(), centre.y) };
}

void GraphEditorPanel::toggleAllCompactView()
{
    // One shared flag is flipped and applied to every block, so blocks toggled one by one all end
    // up in the same state.
    allCompact = ! allCompact;

    for (auto* block : nodes)
        block->toggleCompactView (allCompact, true);
}

//==============================================================================
void GraphEditorPanel::updateActivityLights()
{
    // Runs every 40 ms whatever the size of the document, so it stays linear: the block
    // components are kept in the graph's node order, and a node is looked up only when
    // that order has been broken. Pins repaint only when their light changes.
    const auto& graphNodes = getProcessorGraph().getNodes();
    int next = 0;

    for (auto* block : nodes)
    {
        AudioProcessorGraph::Node* node = nullptr;

        // Example: blocks A, B, C against graph order A, C, B. A matches index 0; B misses, is
        // looked up at index 2 and next becomes 3; C is past the end, is looked up at 1 and next
        // becomes 2.
        if (next < graphNodes.size() && graphNodes.getUnchecked (next)->nodeID == block->getNodeID())
        {
            node = graphNodes.getUnchecked (next++);
        }
        else if ((node = getProcessorGraph().getNodeForId (block->getNodeID())) != nullptr)
        {
            next = graphNodes.indexOf (node) + 1;
        }

        // A block whose node is gone waits for the next resync to remove it.
        if (node == nullptr)
            continue;

        auto* processor = node->getProcessor();

        if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
        {
            for (int i = 0; i < block->getNumPins(); ++i)
            {
                auto* pin = block->getPinAt (i);
                // Channel indices from midiChannelIndex upwards are MIDI ports counted from 0;
                // audio channels give a negative port and stay unlit.
                const auto port = pin->getPin().channelIndex - AudioProcessorGraph::midiChannelIndex;
                pin->setLit (port >= 0 && internal->isPortActive (port, pin->isInputPin()));
            }
        }
        else if (auto* device = dynamic_cast<AudioGraphIOProcessor*> (processor))
        {
            // Device blocks have one light for all input pins and one for all outputs, lit while
            // the activity is above zero; pins of other processors are left as they are.
            const auto inLit = device->getInActivity() > 0.0;
            const auto outLit = device->getOutActivity() > 0.0;

            for (int i = 0; i < block->getNumPins(); ++i)
            {
                auto* pin = block->getPinAt (i);
                pin->setLit (pin->isInputPin() ? inLit : outLit);
            }
        }
    }
}

} // namespace quarniva
