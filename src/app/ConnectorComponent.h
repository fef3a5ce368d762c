#pragma once

#include "app/GraphEditorPanel.h"

namespace quarniva
{

/**
    A wire on the canvas, from an output pin (p1) to an input pin (p2).

    Its path leaves the source block straight down from the block's bottom edge, runs
    across below both blocks and rises into the destination block: three orthogonal
    segments. How far it dips (depth) follows the wire's tension and the distance between
    its ends, so wires between the same rows part from one another.

    The component covers the whole panel and sits behind the blocks; its hit test lets
    only the wire itself take clicks. Dragging it re-routes the end nearer to the mouse;
    its menu deletes it.

    A wire being drawn has one free end (node identifier 0) that follows the mouse.

    Threads: message thread only.
*/
class GraphEditorPanel::ConnectorComponent : public Selectable,
                                             public juce::SettableTooltipClient
{
public:
    /** A new wire: no ends yet, dark cyan, a random tension. */
    explicit ConnectorComponent (GraphEditorPanel& panel);

    /** The wire of an existing connection, with its colour and tension. */
    ConnectorComponent (GraphEditorPanel& panel, const Connection& connection);

    const Connection& getConnection() const noexcept { return connection; }

    void setSource (NodeAndChannel source) { connection.source = source; }
    void setDestination (NodeAndChannel destination) { connection.destination = destination; }

    /** Takes the pins' positions again; rebuilds the paths and repaints when they moved
        (or always, with force). */
    void update (bool force);

    /** The pin centres of both ends; an end whose block does not exist keeps its last point. */
    void getPoints (juce::Point<float>& p1, juce::Point<float>& p2) const;

    void getDistancesFromEnds (juce::Point<float> position, double& distanceFromStart, double& distanceFromEnd) const;

    /** Moves the free end (the destination when the source is attached, else the source). */
    void setFreeEndPoint (juce::Point<float> point);

    juce::Point<float> getStartPoint() const noexcept { return p1; }
    juce::Point<float> getEndPoint() const noexcept { return p2; }
    int getDepth() const noexcept { return depth; }
    const juce::Path& getLinePath() const noexcept { return linePath; }
    const juce::Path& getHitPath() const noexcept { return hitPath; }
    bool isDragging() const noexcept { return dragging; }
    void setDragging (bool isBeingDragged) noexcept { dragging = isBeingDragged; }
    int getSerialNumber() const noexcept { return serial; }

    /** The colour as painted: the connection's, opaque when active, faint otherwise. */
    juce::Colour getPaintColour() const;

    /** The depth a wire with this tension takes between two points. */
    static int computeDepth (int tension, juce::Point<float> p1, juce::Point<float> p2);

    /** The three-segment centre line between two pin centres. */
    static juce::Path makeCentreLine (juce::Point<float> p1, juce::Point<float> p2, int depth);

    /** The colour of every wire the editor draws. */
    static juce::Colour getDefaultColour() { return juce::Colours::darkcyan; }

    void showPopupMenu();
    void handleMenuResult (int itemID);
    enum MenuItems { deleteConnectionItem = 1 };

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    GraphEditorPanel& panel;
    FilterGraph& graph;
    Connection connection;
    juce::Point<float> p1, p2;
    int depth = 0;
    juce::Path linePath, hitPath;
    bool dragging = false;
    bool draggingDestination = false;
    const int serial;
    std::unique_ptr<juce::PopupMenu> menu;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ConnectorComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectorComponent)
};

} // namespace quarniva
