/*
 * Draws one wire of the graph editor and turns mouse actions on it into connection edits. update()
 * reads the pin positions from the panel's block components and recomputes the dip depth from the
 * tension and the distance between the ends. resized() then strokes one centre line twice: a thin
 * path that is painted and a wider one used for hit testing. Dragging a wire deletes its
 * connection through the undo manager and passes the drag to the panel; the menu deletes it the
 * same way. A file-level counter gives every wire a serial number.
 */
#include "app/ConnectorComponent.h"

#include "app/FilterComponent.h"
#include "app/UndoableDeleteConnection.h"

namespace quarniva
{

namespace
{
    // Every wire takes the next number; message thread only.
    int nextWireSerial = 0;

    // Painted stroke width. Clicks use the wider hitWidth so the wire is easier to hit.
    constexpr float lineWidth = 6.0f;
    constexpr float hitWidth = 12.0f;

    // Wires leave and enter a block at its bottom edge, this far below the pin's centre.
    constexpr float pinToEdge = 30.0f;
}

GraphEditorPanel::ConnectorComponent::ConnectorComponent (GraphEditorPanel& p)
    : panel (p), graph (p.getGraph()), serial (nextWireSerial++)
{
    const auto colour = getDefaultColour();
    // The tension is random in [-30, 150), end excluded. The default colour is passed by pointer
    // to Connection.
    connection = Connection ({}, {}, juce::Random::getSystemRandom().nextInt (juce::Range<int> (-30, 150)), &colour);
}

GraphEditorPanel::ConnectorComponent::ConnectorComponent (GraphEditorPanel& p, const Connection& existing)
    : panel (p), graph (p.getGraph()), connection (existing), serial (nextWireSerial++)
{
}

//==============================================================================
int GraphEditorPanel::ConnectorComponent::computeDepth (int tension, juce::Point<float> a, juce::Point<float> b)
{
    // The distance is capped at 800, so the subtraction is at most about 481. Tension 0 over 100
    // px gives 550 - 170 = 380. Tension -30 over 800 px gives 39.2, which the floor raises to 40.
    const auto distance = juce::jmin (800.0, (double) a.getDistanceFrom (b));
    return juce::jmax (40, (int) ((tension + 550) - 17.0 * std::sqrt (distance)));
}

juce::Path GraphEditorPanel::ConnectorComponent::makeCentreLine (juce::Point<float> a, juce::Point<float> b, int depth)
{
    // The horizontal run lies half the depth below the lower block edge. For pins at y 100 and 200
    // with depth 380: bottom 230, across 420.
    const auto bottom = juce::jmax (a.y + pinToEdge, b.y + pinToEdge);
    const auto across = bottom + (float) (depth / 2);

    juce::Path line;
    line.startNewSubPath (a.x, a.y + pinToEdge);
    line.lineTo (a.x, across);
    line.lineTo (b.x, across);
    line.lineTo (b.x, b.y + pinToEdge);
    return line;
}

void GraphEditorPanel::ConnectorComponent::getPoints (juce::Point<float>& start, juce::Point<float>& end) const
{
    // Starting from the last points means an end whose block cannot be found keeps where it was.
    start = p1;
    end = p2;

    if (auto* source = panel.getComponentForNode (connection.source.nodeID))
        start = source->getPinPos (connection.source.channelIndex, false);

    if (auto* dest = panel.getComponentForNode (connection.destination.nodeID))
        end = dest->getPinPos (connection.destination.channelIndex, true);
}

void GraphEditorPanel::ConnectorComponent::getDistancesFromEnds (juce::Point<float> position,
                                                                 double& distanceFromStart, double& distanceFromEnd) const
{
    juce::Point<float> start, end;
    getPoints (start, end);

    distanceFromStart = start.getDistanceFrom (position);
    distanceFromEnd = end.getDistanceFrom (position);
}

void GraphEditorPanel::ConnectorComponent::setFreeEndPoint (juce::Point<float> point)
{
    // A source node id of 0 means the source end is the free one, so p1 moves instead.
    if (connection.source.nodeID != 0)
        p2 = point;
    else
        p1 = point;
}

void GraphEditorPanel::ConnectorComponent::update (bool force)
{
    juce::Point<float> start, end;
    getPoints (start, end);

    // Skips the rebuild when neither end moved. Depth is recomputed only below, so a forced update
    // is needed to pick up a new tension.
    if (! force && start == p1 && end == p2)
        return;

    p1 = start;
    p2 = end;
    depth = computeDepth (connection.tension, p1, p2);

    resized();
    repaint();
}

void GraphEditorPanel::ConnectorComponent::resized()
{
    const auto centreLine = makeCentreLine (p1, p2, depth);

    linePath.clear();
    // Butt caps make the stroke end exactly at the pin edge.
    juce::PathStrokeType (lineWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath (linePath, centreLine);

    const juce::PathStrokeType hitStroke (hitWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    hitPath.clear();
    hitStroke.createStrokedPath (hitPath, centreLine);

    // The stretches inside the pins take clicks too (where a pin is not on top).
    juce::Path ends;
    // Two short stubs run from each pin centre down to the block edge, where the centre line
    // begins.
    ends.startNewSubPath (p1.x, p1.y + pinToEdge);
    ends.lineTo (p1);
    ends.startNewSubPath (p2);
    ends.lineTo (p2.x, p2.y + pinToEdge);

    juce::Path strokedEnds;
    hitStroke.createStrokedPath (strokedEnds, ends);
    hitPath.addPath (strokedEnds);
}

juce::Colour GraphEditorPanel::ConnectorComponent::getPaintColour() const
{
    // A connection made without a colour (0) is drawn in the editor's wire colour.
    const auto base = connection.colour.getARGB() != 0 ? connection.colour : getDefaultColour();
    // An inactive wire gets alpha 0x33, about 20 %.
    return base.withAlpha ((juce::uint8) (active ? 0xff : 0x33));
}

void GraphEditorPanel::ConnectorComponent::paint (juce::Graphics& g)
{
    g.setColour (getPaintColour());
    g.fillPath (linePath);
}

bool GraphEditorPanel::ConnectorComponent::hitTest (int x, int y)
{
    const auto position = juce::Point<int> (x, y).toFloat();

    if (! hitPath.contains (position))
        return false;

    double fromStart = 0.0, fromEnd = 0.0;
    getDistancesFromEnds (position, fromStart, fromEnd);
    // A point exactly on a pin centre (distance 0) is refused, so it does not count as a click on
    // the wire.
    return fromStart > 0.0 && fromEnd > 0.0;
}

//==============================================================================
void GraphEditorPanel::ConnectorComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showPopupMenu();

    // The drag state is reset here. Clearing the active object and then activating this one makes
    // this wire the selection.
    dragging = false;
    panel.activateObject (nullptr);
    panel.activateObject (this);
}

void GraphEditorPanel::ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
    {
        panel.dragConnector (e);
        return;
    }

    // A drag starts only when the mouse really moved and the popup-menu button is not held.
    if (e.mods.isPopupMenu() || ! e.mouseWasDraggedSinceMouseDown())
        return;

    dragging = true;

    // The deletion starts the undo step; a successful drop joins it, so one Undo puts the
    // wire back as it was.
    const auto original = connection;
    panel.getUndoManager().perform (new Undoable::DeleteConnection (panel, original));

    double fromStart = 0.0, fromEnd = 0.0;
    getDistancesFromEnds (panel.getLocalPoint (e.eventComponent, e.position), fromStart, fromEnd);

    // The end nearer the mouse comes loose; a tie frees the destination. The other end stays
    // attached in beginConnectorDrag.
    draggingDestination = fromStart >= fromEnd;

    if (draggingDestination)
        panel.beginConnectorDrag (original.source, {}, e);
    else
        panel.beginConnectorDrag ({}, original.destination, e);
}

void GraphEditorPanel::ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    // The panel deletes the dragged wire (this component): nothing may follow this call.
    if (dragging)
        panel.endDraggingConnector (e);
}

//==============================================================================
void GraphEditorPanel::ConnectorComponent::showPopupMenu()
{
    // The menu is kept as a member so it lives while it is shown asynchronously.
    menu = std::make_unique<juce::PopupMenu>();
    menu->addItem (deleteConnectionItem, "Delete this connection");

    // The safe pointer becomes null if the wire is deleted while the menu is open, and the result
    // is then ignored.
    juce::Component::SafePointer<ConnectorComponent> safeThis (this);
    menu->showMenuAsync (juce::PopupMenu::Options(),
                         [safeThis] (int result)
                         {
                             if (auto* self = safeThis.getComponent())
                                 self->handleMenuResult (result);
                         });
}

void GraphEditorPanel::ConnectorComponent::handleMenuResult (int itemID)
{
    if (itemID == deleteConnectionItem)
        panel.getUndoManager().perform (new Undoable::DeleteConnection (panel, connection));
}

} // namespace quarniva
