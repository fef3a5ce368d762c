#pragma once

#include "app/ShapeButton.h"
#include "document/FilterGraph.h"
#include "engine/DeviceManager.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace quarniva
{

class GraphEditorPanel;

/**
    The main window's content: the document with its graph, the audio player that runs
    that graph in the audio callback, the canvas, a title bar (Undo, Redo, Delete, the
    preset selector with Load, Save and Delete) and the "Blocks" side panel listing every
    type the user can drag onto the canvas.

    It also has MIDI device blocks joined to their devices (DeviceNodeWiring) whenever
    the document or the device set-up changes.

    Threads: message thread only. The player runs on the audio thread once registered
    with the device manager.
*/
class GraphDocumentComponent : public juce::Component,
                               public juce::ChangeListener,
                               public juce::DragAndDropTarget,
                               public juce::DragAndDropContainer
{
public:
    GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager,
                            DeviceManager& deviceManager,
                            juce::KnownPluginList& knownPluginList);
    ~GraphDocumentComponent() override;

    /** The document, canvas and player's processor: null after releaseGraph(). */
    FilterGraph* getGraph() const noexcept { return graph.get(); }
    GraphEditorPanel* getGraphPanel() const noexcept { return graphPanel.get(); }
    FullAudioProcessorPlayer& getPlayer() noexcept { return graphPlayer; }

    /** Takes the document down while the message loop still runs: the player leaves the
        device, the canvas and then the document (with every block and window) are deleted. */
    void releaseGraph();

    /** Switches the player between single and double precision. */
    void setDoublePrecision (bool doublePrecision);

    //==============================================================================
    /** The "Blocks" side panel: shown (or toggled), then the width is checked. */
    void showSidePanel (bool settings, bool toggle);
    void hideLastSidePanel();
    void checkAvailableWidth();
    juce::SidePanel& getBlocksPanel() noexcept { return blocksPanel; }
    juce::ListBox& getBlocksList() noexcept { return blocksList; }
    juce::SidePanel* getLastShownPanel() const noexcept { return lastShownPanel; }
    void setLastShownPanel (juce::SidePanel* panel) noexcept { lastShownPanel = panel; }

    /** Clears the canvas's undo history and tells its listeners (after loading a preset or
        replacing the document). */
    void clearUndoHistory();

    //==============================================================================
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** From the document or the device manager: re-joins device blocks with their devices. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    /** The bar above the canvas. */
    class TitleBarComponent : public juce::Component,
                              public juce::Button::Listener,
                              public juce::ComboBox::Listener,
                              public juce::ChangeListener
    {
    public:
        explicit TitleBarComponent (GraphDocumentComponent& owner);
        ~TitleBarComponent() override;

        /** Rebuilds the preset selector and empties its text; returns the item number of
            the preset named by the text before (0 when none). */
        int refreshPresets();

        void buttonClicked (juce::Button*) override;
        void comboBoxChanged (juce::ComboBox*) override {}
        /** From the canvas's undo manager: Undo, Redo and Delete follow its state. */
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void resized() override;
        void paint (juce::Graphics&) override;

        ShapeButton undoButton, redoButton, deleteButton, blocksButton;
        juce::TextButton loadButton { "Load" }, saveButton { "Save" }, deletePresetButton { "Delete" };
        juce::ComboBox presetSelector;

    private:
        GraphDocumentComponent& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleBarComponent)
    };

    TitleBarComponent* getTitleBar() const noexcept { return titleBarComponent.get(); }

    //==============================================================================
    /** The rows of the "Blocks" list: one per known type, dragged onto the canvas. */
    class PluginListBoxModel : public juce::ListBoxModel,
                               public juce::ChangeListener,
                               public juce::MouseListener
    {
    public:
        PluginListBoxModel (juce::ListBox& list, juce::KnownPluginList& knownPluginList);
        ~PluginListBoxModel() override;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        juce::var getDragSourceDescription (const juce::SparseSet<int>& selectedRows) override;
        juce::String getTooltipForRow (int row) override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void mouseDown (const juce::MouseEvent&) override;

        /** The category shown for a type: its own for internal types, "External" otherwise. */
        static juce::String getShownCategory (const juce::PluginDescription&);

    private:
        juce::ListBox& list;
        juce::KnownPluginList& knownPluginList;
        juce::Font font { 13.0f, juce::Font::bold };
        bool mouseDownOnSelectedRow = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListBoxModel)
    };

    static constexpr int titleBarHeight = 40;
    static constexpr int sidePanelWidth = 250;
    static constexpr int listRowHeight = 80;
    static constexpr const char* dragPrefix = "PLUGIN: ";

private:
    void registerDeviceBlocks();

    std::unique_ptr<FilterGraph> graph;
    std::unique_ptr<GraphEditorPanel> graphPanel;
    DeviceManager& deviceManager;
    DeviceNodeWiring deviceWiring { deviceManager };
    juce::KnownPluginList& knownPluginList;
    FullAudioProcessorPlayer graphPlayer;
    juce::SidePanel blocksPanel { "Blocks", sidePanelWidth, false };
    juce::ListBox blocksList;
    std::unique_ptr<PluginListBoxModel> blocksListModel;
    std::unique_ptr<TitleBarComponent> titleBarComponent;
    juce::SidePanel* lastShownPanel = nullptr;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDocumentComponent)
};

} // namespace quarniva
