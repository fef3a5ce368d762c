#pragma once

#include "app/Selectable.h"
#include "document/FilterGraph.h"
#include "engine/AudioProcessorGraph.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quarniva
{

/**
    The graph canvas: one block component (FilterComponent) per graph node, with one pin
    (PinComponent) per MIDI port along its bottom edge, and one wire (ConnectorComponent)
    per connection, drawn as an orthogonal three-segment path that dips below both blocks.

    The user moves blocks, draws a wire from pin to pin, re-routes a wire by dragging one
    of its ends, selects, deletes, bypasses and collapses blocks, and opens their windows.
    Every structural edit (adding or deleting a block or a wire) goes through the panel's
    undo manager as one of the Undoable actions. A port carries at most one wire here:
    fan-out and fan-in take splitter and merger blocks.

    A block's position lives in its node's properties "x" and "y": its centre as fractions
    of the panel's width and height, so a set-up keeps its layout at any window size.

    The panel shows the document it is given and follows it: every change message of the
    document (every graph edit) re-synchronises the components. A 40 ms timer lights each
    pin whose port carried MIDI within the last 40 ms of audio time; the activity values it
    reads are written by the audio thread and read here without a lock.

    Threads: message thread only.
*/
class GraphEditorPanel : public juce::Component,
                         public juce::ChangeListener,
                         private juce::MultiTimer
{
public:
    class FilterComponent;
    class PinComponent;
    class ConnectorComponent;

    using NodeID = AudioProcessorGraph::NodeID;
    using NodeAndChannel = AudioProcessorGraph::NodeAndChannel;
    using Connection = AudioProcessorGraph::Connection;

    /** Listens to the document and starts the activity lights. The document must outlive
        the panel. */
    explicit GraphEditorPanel (FilterGraph& graph);
    ~GraphEditorPanel() override;

    FilterGraph& getGraph() noexcept { return graph; }
    AudioProcessorGraph& getProcessorGraph() noexcept { return graph.getGraph(); }

    /** Every undoable edit of the editor. Its change messages also signal selection changes. */
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }

    //==============================================================================
    /** -1: synchronises the components with the graph; -2: clears the selection; a node
        identifier (above 0): brings that block and its wires to the front and selects it. */
    void updateComponents (juce::int64 what = -1);

    /** Selects an object (null clears the selection) and tells the undo manager's listeners. */
    void activateObject (Selectable* object);
    Selectable* getActiveObject() const noexcept { return activeObject; }

    /** Deletes a block or a wire through the undo manager; null does nothing. */
    void removeObject (Selectable* object);

    //==============================================================================
    /** Drawing and re-routing wires. An end with node identifier 0 is the free end. */
    void beginConnectorDrag (NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent&);
    void dragConnector (const juce::MouseEvent&);
    void endDraggingConnector (const juce::MouseEvent&);

    /** The first pin under a point in panel coordinates, or null. */
    PinComponent* findPinAt (juce::Point<float> position) const;

    /** True when the connection's output port or its input port already has a wire. */
    bool isAnyAlreadyConnected (const Connection& connection) const;

    /** Said in a bubble where a wire was dropped on a port that already has one. */
    static constexpr const char* portTakenMessage =
        "This port already has a wire: a port takes one wire. "
        "To join several wires into one port, put a MIDI Merger before it; "
        "to feed several ports from one, put a MIDI Splitter after it.";

    /** Said in a bubble where a pin that already has a wire is pressed to start another. */
    static constexpr const char* pinTakenMessage =
        "This port already has a wire: a port takes one wire. "
        "To move the wire, drag it by its end; "
        "to feed several ports from one, put a MIDI Splitter after it.";

    /** The bubble saying why the last wire was refused (null when none was). */
    juce::BubbleMessageComponent* getRefusalBubble() const noexcept { return refusalBubble.get(); }

    /** The canvas menu: the main window's "Create a block" menu (nothing without one). */
    void showPopupMenu (juce::Point<int> position);

    /** Adds a block of the type centred at a point of the panel, as one undoable step.
        The block is moved, if need be, so that it lies wholly on the visible canvas. */
    void createNewBlock (const juce::PluginDescription& description, juce::Point<int> position);

    /** Where a block of this type can go without covering another (the first such place
        from the top left of the visible area; its centre when the canvas is full). */
    juce::Point<int> findFreeSpotFor (const juce::PluginDescription& description) const;

    /** What an empty canvas shows. */
    static constexpr const char* emptyCanvasHint =
        "Right-click here to add a block, or drag one from the Blocks list (Ctrl+B shows it).";

    /** The part of the panel the user sees: all of it but what a side panel covers. */
    juce::Rectangle<int> getVisibleArea() const;

    /** The nearest centre to the given one at which a block of this type lies wholly
        within the visible area (as near as the area's size allows). */
    juce::Point<int> getPlacementFor (const juce::PluginDescription& description, juce::Point<int> centre) const;

    /** "Toggle all blocks compact view": flips the all-compact state and applies it to every block. */
    void toggleAllCompactView();
    bool isAllCompact() const noexcept { return allCompact; }

    //==============================================================================
    /** Looks at every block's activity values and lights or darkens its pins (the 40 ms timer). */
    void updateActivityLights();

    /** The components shown, for the commands and for tests. */
    FilterComponent* getComponentForNode (NodeID nodeID) const;
    ConnectorComponent* getComponentForConnection (const Connection& connection) const;
    int getNumBlockComponents() const noexcept { return nodes.size(); }
    FilterComponent* getBlockComponent (int index) const noexcept { return nodes[index]; }
    int getNumWires() const noexcept { return connectors.size(); }
    ConnectorComponent* getWire (int index) const noexcept { return connectors[index]; }
    ConnectorComponent* getDraggingConnector() const noexcept { return draggingConnector.get(); }

    /** The node properties that hold a block's centre. */
    static constexpr const char* xProp = "x";
    static constexpr const char* yProp = "y";

    /** How far above the mouse a dragged wire end looks for a pin: the wire's visible end
        hangs below the point it is attached to. */
    static constexpr float pinSearchOffset = 28.0f;

    /** The canvas background colour. */
    juce::Colour getBackgroundColour() const;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** From the document (any graph edit) or the device manager (new rate or buffer size). */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void timerCallback (int timerID) override;
    void handleCanvasMenuResult (int result, juce::Point<int> position);
    void forgetIfActive (Selectable* object);
    void showWireRefusal (juce::Point<float> where, const char* message = portTakenMessage);

    std::unique_ptr<juce::BubbleMessageComponent> refusalBubble;
    bool showingEmptyHint = true;

    FilterGraph& graph;
    juce::UndoManager undoManager;
    Selectable* activeObject = nullptr;
    bool reroutingWire = false;
    bool allCompact = false;

    juce::OwnedArray<FilterComponent> nodes;
    juce::OwnedArray<ConnectorComponent> connectors;
    std::unique_ptr<ConnectorComponent> draggingConnector;
    std::unique_ptr<juce::PopupMenu> menu;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GraphEditorPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphEditorPanel)
};

} // namespace quarniva
