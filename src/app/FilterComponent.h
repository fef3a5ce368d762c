#pragma once

#include "app/GraphEditorPanel.h"
#include "document/PluginWindow.h"
#include "document/RemotePluginInstance.h"

namespace quarniva
{

/**
    A block on the canvas: a coloured body with the block's icon, its name, a bypass
    button "P", an editor button "E" (when the processor has an editor or parameters), and
    one pin per MIDI port along the bottom edge, inputs first.

    The component is centred at its node's "x" and "y" properties (fractions of the panel's
    size). Dragging it writes those properties; a double click opens the block's window.
    Its size follows the port count and the name; the compact view shrinks it to a small
    bar at the block's top-left corner whose only visible trace of the pins are the ends
    of its wires (the stored centre stays that of the expanded block).

    The component never keeps a pointer to its node or processor: it looks the node up by
    identifier each time, so a node that left the graph is simply not found.

    Threads: message thread only.
*/
class GraphEditorPanel::FilterComponent : public Selectable,
                                          public juce::Button::Listener,
                                          public juce::TooltipClient
{
public:
    FilterComponent (GraphEditorPanel& panel, NodeID nodeID);
    ~FilterComponent() override;

    NodeID getNodeID() const noexcept { return nodeID; }

    /** The node shown, or null when it left the graph. */
    AudioProcessorGraph::Node* getNode() const;

    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** Rebuilds the pins when the port counts changed, follows the bypass state and
        re-centres the block at its stored position. */
    void update (bool forceLayout);

    /** The centre of the pin for this channel in panel coordinates, or (0, 0) when the
        block has no such pin. */
    juce::Point<float> getPinPos (int channelIndex, bool isInput) const;

    PinComponent* getPin (int channelIndex, bool isInput) const;
    int getNumPins() const noexcept { return pins.size(); }
    PinComponent* getPinAt (int index) const noexcept { return pins[index]; }
    int getNumIns() const noexcept { return numIns; }
    int getNumOuts() const noexcept { return numOuts; }

    /** The block's position as the node stores it: the centre of the expanded block (a
        compact block keeps the expanded block's top-left corner), in panel pixels. */
    juce::Point<int> getCentreOnPanel() const;

    /** Without force: flips the compact view; with force: sets it. */
    void toggleCompactView (bool shouldBeCompact, bool force);
    bool isCompact() const noexcept { return compact; }

    /** Opens (or brings back) a window of the block, in front and always on top. */
    void showWindow (PluginWindow::Type type);

    /** The block's context menu. */
    void showPopupMenu();

    /** What an item of the block's menu does (also when the node has gone: then nothing). */
    void handleMenuResult (int itemID);

    enum MenuItems
    {
        deleteItem = 1,
        disconnectAllItem = 2,
        toggleBypassItem = 3,
        toggleCompactItem = 4,
        showGUIItem = 10,
        showProgramsItem = 11,
        showParametersItem = 12,
        restartItem = 20,
        runInsideItem = 21
    };

    /** The block's help, then its node identifier. */
    juce::String getTooltip() override;

    juce::TextButton& getBypassButton() const noexcept { return *bypassButton; }
    juce::TextButton* getEditorButton() const noexcept { return editorButton.get(); }

    /** The body colour before the hover and selection states. */
    juce::Colour getCategoryColour() const;
    /** The body colour as painted now. */
    juce::Colour getBodyColour() const;

    /** Sizes of the expanded and compact block. */
    static constexpr int expandedHeightPx = 85;
    static constexpr int compactWidthPx = 128;
    static constexpr int compactHeightPx = 32;

    /** The expanded width for these port counts and this display name. */
    static int getExpandedWidthFor (int numIns, int numOuts, const juce::String& displayName);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

private:
    void fillDescription (juce::AudioProcessor& processor);
    void createIcon();
    void createButtons (juce::AudioProcessor& processor);
    void rebuildPins (juce::AudioProcessor& processor);
    void layoutPins();
    void toggleBypass();
    bool hasEditorOrParameters() const;
    juce::String getDisplayName() const;
    /** The block's plug-in when its host process ended (crashed, hung, killed), else null. */
    RemotePluginInstance* getEndedHost() const;
    bool isExternalPlugin() const;
    juce::Font getNameFont() const;
    juce::Point<int> getLayoutHalfSize() const;

    GraphEditorPanel& panel;
    FilterGraph& graph;
    const NodeID nodeID;

    juce::OwnedArray<PinComponent> pins;
    int numIns = -1, numOuts = -1;
    const int pinWidth = 20, pinHeight = 60;
    juce::Point<int> dragStartPos;
    juce::Font font { 13.0f, juce::Font::bold };

    std::unique_ptr<juce::TextButton> bypassButton;
    std::unique_ptr<juce::TextButton> editorButton;
    std::unique_ptr<juce::Drawable> icon;

    bool compact = false;
    int expandedWidth = 0, expandedHeight = 0;

    juce::PluginDescription description;
    std::unique_ptr<juce::PopupMenu> menu;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FilterComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterComponent)
};

} // namespace quarniva
