/*
 * Lays out one graph document: a title bar on top with undo, redo, delete and preset controls, the
 * graph canvas below, and a sliding panel listing the known blocks, which can be dragged onto the
 * canvas. It owns the FilterGraph, whose processor graph is played by a player registered as an
 * audio callback of the device manager. It wires the graph's device blocks again whenever the
 * graph or the device manager broadcasts a change. The title bar listens to the canvas's undo
 * manager to enable its buttons. The list model turns a drag from the selected row into a
 * description carrying the row index, which itemDropped reads back to create a block. releaseGraph
 * detaches callbacks and listeners before the canvas and graph are destroyed.
 */
#include "app/GraphDocumentComponent.h"

#include "app/GraphEditorPanel.h"
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/IconFactory.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "engine/JackMidiDeviceSystem.h"

namespace quarniva
{

namespace
{
    bool readDoublePrecisionSetting()
    {
        // The player's starting precision is false when no user settings exist or the key is
        // unset.
        if (auto* settings = AppSettings::getUserSettings())
            return settings->getBoolValue (SettingsKeys::doublePrecisionProcessing, false);

        return false;
    }

    juce::Colour darker (juce::Colour colour)
    {
        constexpr float factor = 0.71428573f;
        // Each colour channel is scaled by the same factor and truncated, and alpha is kept; a
        // channel of 200 becomes 142.
        return juce::Colour ((juce::uint8) (colour.getRed() * factor),
                             (juce::uint8) (colour.getGreen() * factor),
                             (juce::uint8) (colour.getBlue() * factor),
                             colour.getAlpha());
    }
}

//==============================================================================
GraphDocumentComponent::GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager,
                                                DeviceManager& dm,
                                                juce::KnownPluginList& list)
    : graph (std::make_unique<FilterGraph> (formatManager)),
      deviceManager (dm),
      knownPluginList (list),
      graphPlayer (readDoublePrecisionSetting())
{
    blocksList.setName ("Blocks list");

    // The JACK MIDI connections of the document's device blocks travel with the document.
    graph->setDeviceConnections ({ [this] (const juce::String& device)
                                   {
                                       // Connections are read and remembered only for devices with
                                       // JACK names; any other device reports none, and ports
                                       // given for it are dropped.
                                       return JackMidiDeviceSystem::isJackName (device) ? deviceManager.getJackMidi().getConnections (device)
                                                                                        : juce::StringArray();
                                   },
                                   [this] (const juce::String& device, const juce::StringArray& ports)
                                   {
                                       if (JackMidiDeviceSystem::isJackName (device))
                                           deviceManager.getJackMidi().setRememberedConnections (device, ports);
                                   } });

    graphPanel = std::make_unique<GraphEditorPanel> (*graph);
    addAndMakeVisible (graphPanel.get());
    // The player gets the graph before addAudioCallback below, so the first audio callback already
    // plays this graph.
    graphPlayer.setProcessor (&graph->getGraph());

    // Fills the new canvas once with a component for each node the graph already holds.
    graphPanel->updateComponents (-1);

    // Made after the canvas, because its constructor registers with the canvas's undo manager;
    // created earlier, it would find no canvas and its undo and redo buttons would never follow
    // the history.
    titleBarComponent = std::make_unique<TitleBarComponent> (*this);
    addAndMakeVisible (titleBarComponent.get());

    blocksListModel = std::make_unique<PluginListBoxModel> (blocksList, knownPluginList);
    blocksList.setModel (blocksListModel.get());
    blocksList.setRowHeight (listRowHeight);
    // false: the panel does not delete the list, which is a member of this component.
    blocksPanel.setContent (&blocksList, false);
    addAndMakeVisible (blocksPanel);

    // The canvas centres its hint in the part the panel leaves free: it follows the slide.
    blocksPanel.onPanelMove = [this] { if (graphPanel != nullptr) graphPanel->repaint(); };

    // The canvas listens for device changes itself, while this component listens to both the graph
    // and the device manager to rewire device blocks.
    deviceManager.addChangeListener (graphPanel.get());
    deviceManager.addAudioCallback (&graphPlayer);

    graph->addChangeListener (this);
    deviceManager.addChangeListener (this);

    // Initial wiring for the graph as built, before any change message arrives.
    registerDeviceBlocks();
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    // Cleared first, so no panel movement calls back into this component during teardown.
    blocksPanel.onPanelMove = nullptr;
    releaseGraph();

    deviceManager.removeChangeListener (this);
    // The list and the panel let go of the model and the list before those members are destroyed.
    blocksList.setModel (nullptr);
    blocksPanel.setContent (nullptr, false);
}

void GraphDocumentComponent::releaseGraph()
{
    // The audio callback goes first, so the device stops calling the player before its processor
    // is cleared and the graph is destroyed.
    deviceManager.removeAudioCallback (&graphPlayer);

    if (graphPanel != nullptr)
    {
        deviceManager.removeChangeListener (graphPanel.get());

        // The title bar unregisters here because its own destructor runs after the canvas is gone
        // and would then find no undo manager.
        if (titleBarComponent != nullptr)
            graphPanel->getUndoManager().removeChangeListener (titleBarComponent.get());

        graphPanel = nullptr;
    }

    graphPlayer.setProcessor (nullptr);
    // Device wiring is released while the graph it wired still exists.
    deviceWiring.release();

    if (graph != nullptr)
    {
        graph->removeChangeListener (this);
        graph = nullptr;
    }
}

void GraphDocumentComponent::setDoublePrecision (bool doublePrecision)
{
    graphPlayer.setDoublePrecisionProcessing (doublePrecision);
}

void GraphDocumentComponent::clearUndoHistory()
{
    if (graphPanel != nullptr)
    {
        graphPanel->getUndoManager().clearUndoHistory();
        // Broadcast so listeners such as the title bar refresh their undo and redo buttons after
        // the history is emptied.
        graphPanel->getUndoManager().sendChangeMessage();
    }
}

//==============================================================================
void GraphDocumentComponent::showSidePanel (bool settings, bool toggle)
{
    if (settings)
        return; // this window has the one side panel of blocks

    // With toggle the panel flips; without it the panel is only shown, never hidden.
    if (toggle)
        blocksPanel.showOrHide (! blocksPanel.isPanelShowing());
    else
        blocksPanel.showOrHide (true);

    checkAvailableWidth();
    // Remembered so hideLastSidePanel knows what to close.
    lastShownPanel = &blocksPanel;
}

void GraphDocumentComponent::hideLastSidePanel()
{
    if (lastShownPanel != nullptr)
        lastShownPanel->showOrHide (false);

    // After hiding, the panel is kept as last shown only while it still reports showing.
    lastShownPanel = blocksPanel.isPanelShowing() ? &blocksPanel : nullptr;
}

void GraphDocumentComponent::checkAvailableWidth()
{
    // Only one side panel exists here, so two are never showing at once.
}

void GraphDocumentComponent::resized()
{
    auto area = getLocalBounds();

    if (titleBarComponent != nullptr)
        titleBarComponent->setBounds (area.removeFromTop (juce::jmin (titleBarHeight, area.getHeight())));

    if (graphPanel != nullptr)
        graphPanel->setBounds (area);

    checkAvailableWidth();
}

//==============================================================================
bool GraphDocumentComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // Accepts drags from any list box whose description starts with "PLUGIN"; the index after the
    // prefix is checked only on the drop.
    return dynamic_cast<juce::ListBox*> (details.sourceComponent.get()) != nullptr
        && details.description.toString().startsWith ("PLUGIN");
}

void GraphDocumentComponent::itemDropped (const SourceDetails& details)
{
    if (graph == nullptr || graphPanel == nullptr)
        return;

    // A drop released over the visible blocks panel is ignored, so letting go on the list creates
    // nothing.
    if (blocksPanel.isVisible() && blocksPanel.getBounds().contains (details.localPosition))
        return;

    // The text after dragPrefix is read as an index into the known list, and an index outside its
    // types ends the drop.
    const auto index = details.description.toString().fromFirstOccurrenceOf (dragPrefix, false, false).getIntValue();
    const auto types = knownPluginList.getTypes();

    if (! juce::isPositiveAndBelow (index, types.size()))
        return;

    const auto& type = types.getReference (index);

    // A MIDI Input or MIDI Output device block whose name already belongs to a node is not added a
    // second time.
    if ((type.category == "MIDI Input" || type.category == "MIDI Output")
        && graph->getNodeForName (type.descriptiveName) != nullptr)
        return;

    // The drop point is converted into canvas coordinates, where the new block is placed.
    graphPanel->createNewBlock (type, graphPanel->getLocalPoint (this, details.localPosition));
}

//==============================================================================
void GraphDocumentComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == graph.get() || source == &deviceManager)
        registerDeviceBlocks();
}

void GraphDocumentComponent::registerDeviceBlocks()
{
    // After releaseGraph there is no graph, and nothing is rewired.
    if (graph != nullptr)
        deviceWiring.rewire (graph->getGraph());
}

//==============================================================================
GraphDocumentComponent::TitleBarComponent::TitleBarComponent (GraphDocumentComponent& o)
    : undoButton ("Undo", juce::Colours::darkgrey, juce::Colours::lightgrey, juce::Colours::lightgrey),
      redoButton ("Redo", juce::Colours::darkgrey, juce::Colours::lightgrey, juce::Colours::lightgrey),
      deleteButton ("Delete", juce::Colours::darkgrey, juce::Colours::lightgrey, juce::Colours::lightgrey),
      blocksButton ("blocks", juce::Colours::darkgrey, juce::Colours::lightgrey, juce::Colours::lightgrey),
      owner (o)
{
    const std::pair<ShapeButton*, const char*> shapes[] = { { &undoButton, "Undo" }, { &redoButton, "Redo" },
                                                            { &deleteButton, "Delete" }, { &blocksButton, "Blocks2" } };

    for (auto& [button, iconKey] : shapes)
    {
        // Each shape button takes its outline from IconFactory by key, is resized to fit the shape
        // with its proportions kept, and gets no drop shadow.
        button->setShape (IconFactory::getPath (iconKey), true, true, false);
        button->addListener (this);
        addAndMakeVisible (button);
    }

    undoButton.setTooltip ("Undo");
    redoButton.setTooltip ("Redo");
    deleteButton.setTooltip ("Delete the selected block or wire");
    blocksButton.setTooltip ("Show the blocks panel");

    // Disabled until the undo manager's first change message, which also enables delete only while
    // an object is active.
    undoButton.setEnabled (false);
    redoButton.setEnabled (false);
    deleteButton.setEnabled (false);

    for (auto* button : { &loadButton, &saveButton, &deletePresetButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    loadButton.setTooltip ("Load the preset named in the box");
    saveButton.setTooltip ("Save the graph as the preset named in the box");
    deletePresetButton.setTooltip ("Delete the preset named in the box");

    presetSelector.setEditableText (true);
    presetSelector.setTextWhenNothingSelected ("preset name");
    presetSelector.addListener (this);
    addAndMakeVisible (presetSelector);

    setOpaque (true);

    // Registers only if the canvas already exists; the document builds it first.
    if (auto* panel = owner.getGraphPanel())
        panel->getUndoManager().addChangeListener (this);
}

GraphDocumentComponent::TitleBarComponent::~TitleBarComponent()
{
    if (auto* panel = owner.getGraphPanel())
        panel->getUndoManager().removeChangeListener (this);
}

// Refills the box from the graph's presets, skipping empty names and using preset index + 1 as the
// item id. It returns the id of the preset named like the typed text, or 0 when none matches; with
// duplicate names the last match wins.
int GraphDocumentComponent::TitleBarComponent::refreshPresets()
{
    const auto text = presetSelector.getText();
    presetSelector.clear (juce::dontSendNotification);
    int matching = 0;

    if (auto* graph = owner.getGraph())
    {
        for (int i = 0; i < graph->presets.size(); ++i)
        {
            const auto& name = graph->presets.getName (i);

            if (name.isEmpty())
                continue;

            presetSelector.addItem (name, i + 1);

            if (name == text)
                matching = i + 1;
        }
    }

    // The typed text is cleared, so a caller that wants a name shown must select it afterwards, as
    // saving does.
    presetSelector.setText ({}, juce::sendNotificationAsync);
    return matching;
}

void GraphDocumentComponent::TitleBarComponent::buttonClicked (juce::Button* button)
{
    auto* graph = owner.getGraph();
    auto* panel = owner.getGraphPanel();
    // The name is read before any branch; load, save and preset delete act only with a graph and a
    // non-empty name.
    const auto name = presetSelector.getText();

    if (button == &blocksButton)
    {
        owner.showSidePanel (false, false);
    }
    else if (button == &undoButton)
    {
        if (panel != nullptr)
            panel->getUndoManager().undo();
    }
    else if (button == &redoButton)
    {
        if (panel != nullptr)
            panel->getUndoManager().redo();
    }
    else if (button == &deleteButton)
    {
        if (panel != nullptr)
            panel->removeObject (panel->getActiveObject());
    }
    else if (graph != nullptr && name.isNotEmpty())
    {
        if (button == &loadButton)
        {
            if (auto* snapshot = graph->presets.get (name))
            {
                // The snapshot is replaced while restoring only if someone saves meanwhile; copy to be safe.
                const juce::XmlElement copy (*snapshot);
                graph->restoreFromXml (copy);
                // The history is emptied after a load, and its change message updates the undo and
                // redo buttons.
                owner.clearUndoHistory();
            }
        }
        else if (button == &saveButton)
        {
            graph->presets.set (name, graph->createXml());
            refreshPresets();

            // refreshPresets cleared the text, so the saved name is selected again by matching
            // item text.
            for (int i = 0; i < presetSelector.getNumItems(); ++i)
                if (presetSelector.getItemText (i) == name)
                    presetSelector.setSelectedItemIndex (i, juce::dontSendNotification);
        }
        else if (button == &deletePresetButton)
        {
            // The box is refilled only when a preset of that name was actually removed.
            if (graph->presets.remove (name))
                refreshPresets();
        }
    }
}

void GraphDocumentComponent::TitleBarComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto* panel = owner.getGraphPanel())
    {
        undoButton.setEnabled (panel->getUndoManager().canUndo());
        redoButton.setEnabled (panel->getUndoManager().canRedo());
        // Delete follows the canvas's active object only when the undo manager broadcasts, not on
        // every selection.
        deleteButton.setEnabled (panel->getActiveObject() != nullptr);
    }
}

void GraphDocumentComponent::TitleBarComponent::resized()
{
    auto area = getLocalBounds();

    // place takes a slotWidth slot from the left and centres a control in it, at most width wide
    // and 24 high, vertically centred in the bar.
    auto place = [&area, this] (juce::Component& component, int slotWidth, int width)
    {
        auto slot = area.removeFromLeft (slotWidth);
        component.setBounds (slot.withSizeKeepingCentre (juce::jmin (width, slot.getWidth()), 24)
                                 .withY ((getHeight() - 24) / 2));
    };

    // The blocks button gets a fixed 40-pixel slot at the right first. The left run needs 620
    // pixels; on a narrower bar its last slots shrink to what remains, down to zero.
    auto right = area.removeFromRight (40);
    blocksButton.setBounds (right.withSizeKeepingCentre (juce::jmin (24, right.getWidth()), 24)
                                .withY ((getHeight() - 24) / 2));

    area.removeFromLeft (20);
    place (undoButton, 40, 24);
    place (redoButton, 40, 24);
    place (deleteButton, 40, 24);
    area.removeFromLeft (120);
    place (loadButton, 50, 40);
    place (saveButton, 50, 40);
    place (deletePresetButton, 60, 50);
    place (presetSelector, 200, 160);
}

void GraphDocumentComponent::TitleBarComponent::paint (juce::Graphics& g)
{
    g.fillAll (darker (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId)));
}

//==============================================================================
GraphDocumentComponent::PluginListBoxModel::PluginListBoxModel (juce::ListBox& l, juce::KnownPluginList& known)
    : list (l), knownPluginList (known)
{
    knownPluginList.addChangeListener (this);
    // Listens to mouse events of the list and its child rows, so mouseDown here sees presses on
    // rows.
    list.addMouseListener (this, true);
}

GraphDocumentComponent::PluginListBoxModel::~PluginListBoxModel()
{
    knownPluginList.removeChangeListener (this);
    list.removeMouseListener (this);
}

int GraphDocumentComponent::PluginListBoxModel::getNumRows()
{
    return knownPluginList.getNumTypes();
}

juce::String GraphDocumentComponent::PluginListBoxModel::getShownCategory (const juce::PluginDescription& type)
{
    // Every non-internal format is shown under the single category "External".
    return type.pluginFormatName == "Internal" ? type.category : juce::String ("External");
}

void GraphDocumentComponent::PluginListBoxModel::paintListBoxItem (int row, juce::Graphics& g,
                                                                   int width, int height, bool selected)
{
    const auto types = knownPluginList.getTypes();

    if (! juce::isPositiveAndBelow (row, types.size()))
        return;

    const auto& type = types.getReference (row);
    // Selected rows use a different colour; the name and category are drawn inside the row, inset
    // by 10 pixels.
    g.setColour (selected ? juce::Colour (0xff42a2c8) : juce::Colour (0xff465258));
    g.setFont (font);
    InternalPluginFormat::paint (g, type.name, juce::Rectangle<int> (width, height).reduced (10),
                                 getShownCategory (type));
}

juce::var GraphDocumentComponent::PluginListBoxModel::getDragSourceDescription (const juce::SparseSet<int>& selectedRows)
{
    // A drag starts only when the press landed on the selected row, and it carries only the first
    // selected row's index after dragPrefix; row 4 gives dragPrefix followed by "4".
    if (! mouseDownOnSelectedRow || selectedRows.isEmpty())
        return {};

    return juce::String (dragPrefix) + juce::String (selectedRows[0]);
}

juce::String GraphDocumentComponent::PluginListBoxModel::getTooltipForRow (int row)
{
    const auto types = knownPluginList.getTypes();

    if (! juce::isPositiveAndBelow (row, types.size()))
        return {};

    const auto& type = types.getReference (row);

    // Internal blocks have their help. Devices and external plug-ins are told by their
    // full names, which the row may have to shorten.
    if (type.pluginFormatName == "Internal" && BlockRegistry::find (type.name) != nullptr)
        return InternalPluginFormat::getHelp (type.name, type.category);

    // Starts with the full name; the second line is the category for internal entries, or the
    // format name followed by "plug-in" for others. The manufacturer is added only for external
    // ones.
    juce::StringArray lines (type.name);
    lines.add (type.pluginFormatName == "Internal" ? type.category : type.pluginFormatName + " plug-in");

    if (type.manufacturerName.isNotEmpty() && type.pluginFormatName != "Internal")
        lines.add (type.manufacturerName);

    return lines.joinIntoString ("\n");
}

void GraphDocumentComponent::PluginListBoxModel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Row count and contents follow the known list whenever it changes.
    list.updateContent();
    list.repaint();
}

void GraphDocumentComponent::PluginListBoxModel::mouseDown (const juce::MouseEvent& e)
{
    const auto selectedRow = list.getSelectedRow();
    const auto position = e.getEventRelativeTo (&list).getPosition();
    // True only when the press lies inside the selected row's rectangle, taken relative to the
    // list; no selected row gives false.
    mouseDownOnSelectedRow = selectedRow >= 0 && list.getRowPosition (selectedRow, true).contains (position);
}

} // namespace quarniva
