/*
 * Draws one graph node as a block on the graph editor panel and turns mouse actions on it into
 * changes of the graph. The component holds only the node's ID and looks the node up again in each
 * method, so those methods cope with the node having gone. The node's position lives in its
 * properties as the block's centre, stored as fractions of the panel's width and height; update
 * reads it and mouseDrag writes it. Expanded blocks show an icon, buttons and one pin per MIDI
 * port. Compact blocks are a small bar that remembers the expanded size, so the bar's top-left
 * corner and the stored centre keep agreeing. The popup menu runs asynchronously, and the choice
 * is carried out in handleMenuResult.
 */
#include "app/FilterComponent.h"

#include "app/ConnectorComponent.h"
#include "app/PinComponent.h"
#include "app/UndoableDeletePlugin.h"
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/IconFactory.h"
#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

namespace
{
    // Name x offsets and heights for the two views; the expanded name starts to the right of the
    // icon area.
    constexpr int nameLeftExpanded = 52;
    constexpr int nameLeftCompact = 5;
    constexpr float nameHeightExpanded = 13.0f;
    constexpr float nameHeightCompact = 8.0f;
    // Bottom strip that paint leaves unfilled; the pins sit at the bottom edge.
    constexpr int transparentBottom = 10;
    const juce::Rectangle<float> iconArea { 5.0f, 5.0f, 37.0f, 37.0f };

    bool isDeviceCategory (const juce::String& category)
    {
        return category == "MIDI Input" || category == "MIDI Output";
    }
}

GraphEditorPanel::FilterComponent::FilterComponent (GraphEditorPanel& p, NodeID id)
    : panel (p), graph (p.getGraph()), nodeID (id)
{
    auto* node = getNode();
    jassert (node != nullptr);

    // With no node nothing is built: the block gets no description, icon or buttons.
    if (node == nullptr)
        return;

    auto& processor = *node->getProcessor();
    fillDescription (processor);
    createIcon();
    createButtons (processor);
    setName (getDisplayName());
    update (true);
}

GraphEditorPanel::FilterComponent::~FilterComponent() = default;

AudioProcessorGraph::Node* GraphEditorPanel::FilterComponent::getNode() const
{
    return graph.getGraph().getNodeForId (nodeID);
}

//==============================================================================
void GraphEditorPanel::FilterComponent::fillDescription (juce::AudioProcessor& processor)
{
    // Internal blocks and audio graph I/O nodes fill in the description themselves. Any other
    // processor gets only its name and the category "External", and its format name stays empty.
    if (auto* block = dynamic_cast<InternalPlugin*> (&processor))
    {
        block->fillInPluginDescription (description);
    }
    else if (auto* device = dynamic_cast<AudioGraphIOProcessor*> (&processor))
    {
        device->fillInPluginDescription (description);
    }
    else
    {
        description.name = processor.getName();
        description.category = "External";
    }
}

void GraphEditorPanel::FilterComponent::createIcon()
{
    juce::String key;

    // Icon key: "External" for any format other than "Internal" (including the empty format of the
    // fallback above), the category for MIDI device nodes, and otherwise the block's own name.
    if (description.pluginFormatName != "Internal")
        key = "External";
    else if (isDeviceCategory (description.category))
        key = description.category;
    else
        key = description.name;

    icon = IconFactory::createIcon (key);

    // The factory may return no icon, in which case the block simply has none.
    if (icon != nullptr)
    {
        icon->setInterceptsMouseClicks (false, false);
        icon->setTransformToFit (iconArea, juce::RectanglePlacement::stretchToFit);
        addAndMakeVisible (*icon);
    }
}

bool GraphEditorPanel::FilterComponent::hasEditorOrParameters() const
{
    // Decides whether the editor button and the window items of the menu are offered at all.
    if (auto* node = getNode())
        return node->getProcessor()->hasEditor() || ! node->getProcessor()->getParameters().isEmpty();

    return false;
}

void GraphEditorPanel::FilterComponent::createButtons (juce::AudioProcessor&)
{
    // The toggle is on while the block runs, so its state is the inverse of the node's bypass
    // flag, as update sets it. Listening to the button's mouse events lets a press or drag that
    // starts on a button still select and move the block.
    bypassButton = std::make_unique<juce::TextButton> ("P");
    bypassButton->setClickingTogglesState (true);
    bypassButton->setToggleState (true, juce::dontSendNotification);
    bypassButton->setTooltip ("Bypass");
    bypassButton->addListener (this);
    bypassButton->addMouseListener (this, false);
    addAndMakeVisible (*bypassButton);

    if (hasEditorOrParameters())
    {
        editorButton = std::make_unique<juce::TextButton> ("E");
        editorButton->setTooltip ("Show the block's window");
        editorButton->addListener (this);
        editorButton->addMouseListener (this, false);
        addAndMakeVisible (*editorButton);
    }
}

juce::String GraphEditorPanel::FilterComponent::getDisplayName() const
{
    // Strips the direction suffixes, so a device node reads as just the device's name.
    if (auto* node = getNode())
        return node->getProcessor()->getName().replace (" (in)", {}).replace (" (out)", {});

    // Once the node has gone, falls back to the component's name, which was set from this method
    // at construction.
    return getName();
}

juce::Font GraphEditorPanel::FilterComponent::getNameFont() const
{
    return font.withHeight (compact ? nameHeightCompact : nameHeightExpanded);
}

int GraphEditorPanel::FilterComponent::getExpandedWidthFor (int ins, int outs, const juce::String& displayName)
{
    const juce::Font nameFont (nameHeightExpanded, juce::Font::bold);
    // Measured in capitals because paint draws the name in capitals.
    const auto textWidth = (int) std::ceil (nameFont.getStringWidthFloat (displayName.toUpperCase()));

    // Worked example: 2 ins and 3 outs give 20 * 5 + 72 = 172, and a name 80 px wide gives
    // min(300, 137) = 137, so the width is max(100, 172, 137) = 172. The name's share is capped at
    // 300; the pins' share is not.
    return juce::jmax (100, 20 * (ins + outs) + 72, juce::jmin (300, textWidth + 57));
}

//==============================================================================
void GraphEditorPanel::FilterComponent::update (bool forceLayout)
{
    auto* node = getNode();

    if (node == nullptr)
        return;

    auto& processor = *node->getProcessor();
    int ins = 0, outs = 0;

    // Internal blocks may have several MIDI ports; any other processor has at most one in and one
    // out.
    if (auto* block = dynamic_cast<InternalPlugin*> (&processor))
    {
        ins = block->getNumMidiIns();
        outs = block->getNumMidiOuts();
    }
    else
    {
        ins = processor.acceptsMidi() ? 1 : 0;
        outs = processor.producesMidi() ? 1 : 0;
    }

    // Pins are rebuilt only when the port counts change or a layout is forced, so a plain move
    // keeps the existing pin components.
    if (forceLayout || ins != numIns || outs != numOuts)
    {
        numIns = ins;
        numOuts = outs;
        rebuildPins (processor);

        const auto width = getExpandedWidthFor (numIns, numOuts, getDisplayName());

        // A compact block keeps its bar size; the new width is stored and applied when the block
        // is expanded.
        if (compact)
            expandedWidth = width;
        else
            setSize (width, expandedHeightPx);
    }

    bypassButton->setToggleState (! node->isBypassed(), juce::dontSendNotification);

    const auto x = (double) node->properties.getWithDefault (xProp, 0.0);
    const auto y = (double) node->properties.getWithDefault (yProp, 0.0);
    // The stored centre scales with the panel: x = 0.5 on an 800 px wide panel puts the centre at
    // 400.
    const juce::Point<int> centre (juce::roundToInt (x * panel.getWidth()), juce::roundToInt (y * panel.getHeight()));
    // In compact view the half size is the expanded one, so the bar's corner stays where the
    // expanded block's corner would be.
    setTopLeftPosition (centre - getLayoutHalfSize());

    // Compact blocks show only the pins that carry wires, which change with the graph.
    if (compact)
        layoutPins();
}

void GraphEditorPanel::FilterComponent::rebuildPins (juce::AudioProcessor& processor)
{
    pins.clear();

    auto* block = dynamic_cast<InternalPlugin*> (&processor);

    auto addPin = [this, block] (int port, bool isInput)
    {
        // Each pin's channel is the graph's MIDI channel index plus the port number. Input port 1
        // and output port 1 therefore share a channel index and are told apart by direction.
        NodeAndChannel end (nodeID, AudioProcessorGraph::midiChannelIndex + port);

        if (block != nullptr)
        {
            end.label = block->getLabel (port, isInput);
            end.shortLabel = block->getShortLabel (port, isInput);
        }

        // The pin array owns the pins; clearing it at the top of this method deletes the old ones.
        auto* pin = pins.add (new PinComponent (panel, end, isInput));
        addAndMakeVisible (pin);
    };

    for (int i = 0; i < numIns; ++i)
        addPin (i, true);

    for (int j = 0; j < numOuts; ++j)
        addPin (j, false);

    layoutPins();
}

void GraphEditorPanel::FilterComponent::layoutPins()
{
    const auto n = numIns + numOuts;

    if (n <= 0)
        return;

    if (! compact)
    {
        for (int k = 0; k < pins.size(); ++k)
        {
            auto* pin = pins.getUnchecked (k);
            // Pins are spread over the width to the right of the icon, inputs first. Example:
            // width 172 with 5 pins puts pin k at 52 + 120 * k / 5, that is 52, 76, 100, 124 and
            // 148, each shifted left by a quarter of the pin width.
            pin->setBounds (52 + (getWidth() - 52) * k / n - pinWidth / 4, getHeight() - pinHeight, pinWidth, pinHeight);
            pin->setVisible (true);
        }

        return;
    }

    // Compact: the pins are hidden; those with a wire still mark where it ends.
    auto* node = getNode();
    int m = 0;

    for (auto* pin : pins)
    {
        // Hidden pins still serve getPinPos, so wires keep an end point.
        pin->setVisible (false);

        if (node == nullptr)
            continue;

        bool hasWire = false;

        // A pin has a wire when any of the node's connections on its side uses its channel.
        for (auto& record : pin->isInputPin() ? node->getInputs() : node->getOutputs())
            if (record.thisChannel == pin->getPin().channelIndex)
                hasWire = true;

        if (hasWire)
        {
            // Only wired pins get new bounds, packed in order over the left half of the bar: m
            // stays below n, so m / (2n) is under one half. Unwired pins keep their previous
            // bounds.
            pin->setBounds (5 + (getWidth() - 5) * m / (2 * n) - pinWidth / 4, getHeight() - pinHeight, pinWidth, pinHeight);
            ++m;
        }
    }
}

void GraphEditorPanel::FilterComponent::resized()
{
    layoutPins();

    bypassButton->setBounds (5, getHeight() - 31, 16, 16);

    if (editorButton != nullptr)
        editorButton->setBounds (26, getHeight() - 31, 16, 16);
}

juce::Point<int> GraphEditorPanel::FilterComponent::getLayoutHalfSize() const
{
    // In compact view the expanded block's half size is used, so positions derived from the stored
    // centre are the same in both views.
    if (compact && expandedWidth > 0)
        return { expandedWidth / 2, expandedHeight / 2 };

    return { getWidth() / 2, getHeight() / 2 };
}

juce::Point<int> GraphEditorPanel::FilterComponent::getCentreOnPanel() const
{
    return getPosition() + getLayoutHalfSize();
}

juce::Point<float> GraphEditorPanel::FilterComponent::getPinPos (int channelIndex, bool isInput) const
{
    // Pin centre in the panel's coordinates; (0, 0) when this block has no such pin.
    if (auto* pin = getPin (channelIndex, isInput))
        return getPosition().toFloat() + pin->getBounds().toFloat().getCentre();

    return {};
}

GraphEditorPanel::PinComponent* GraphEditorPanel::FilterComponent::getPin (int channelIndex, bool isInput) const
{
    for (auto* pin : pins)
        if (pin->getPin().channelIndex == channelIndex && pin->isInputPin() == isInput)
            return pin;

    return nullptr;
}

//==============================================================================
void GraphEditorPanel::FilterComponent::toggleCompactView (bool shouldBeCompact, bool force)
{
    // With force, the view asked for is set; without it, the view flips and shouldBeCompact is
    // ignored.
    const auto becomesCompact = force ? shouldBeCompact : ! compact;
    const auto topLeft = getPosition();

    if (becomesCompact)
    {
        // The expanded size is captured only the first time; after that, update keeps
        // expandedWidth current.
        if (expandedWidth == 0)
        {
            expandedWidth = getWidth();
            expandedHeight = getHeight();
        }

        compact = true;
        setSize (compactWidthPx, compactHeightPx);
    }
    else
    {
        compact = false;

        // Expanding restores the remembered size; if none was remembered, the current size stays.
        if (expandedWidth > 0)
            setSize (expandedWidth, expandedHeight);
    }

    // The stored centre stays that of the expanded block, so the bar keeps the block's
    // top-left corner through every later layout and the document's positions never drift.
    setTopLeftPosition (topLeft);

    if (icon != nullptr)
        icon->setVisible (! compact);

    bypassButton->setVisible (! compact);

    if (editorButton != nullptr)
        editorButton->setVisible (! compact);

    layoutPins();
    repaint();
    panel.updateComponents (nodeID);
}

//==============================================================================
juce::Colour GraphEditorPanel::FilterComponent::getCategoryColour() const
{
    const auto& category = description.category;

    if (isDeviceCategory (category))
        return juce::Colour (0xffdda4a7);

    if (category == "MIDI Transformer" || category == "MIDI Generator" || category == "MIDI Monitor")
        return juce::Colour (0xff2d7f83);

    if (category == "External")
        return juce::Colours::darkgrey;

    // Any other category uses the text editor background, brightened twice.
    return getLookAndFeel().findColour (juce::TextEditor::backgroundColourId).brighter (0.4f).brighter (0.4f);
}

juce::Colour GraphEditorPanel::FilterComponent::getBodyColour() const
{
    auto colour = getCategoryColour();

    // A bypassed block is drawn faded. A pressed or active block is brightened twice, and a
    // hovered one once.
    if (auto* node = getNode(); node != nullptr && node->isBypassed())
        colour = colour.withAlpha ((juce::uint8) 51);

    if (isMouseButtonDown() || active)
        colour = colour.brighter (0.4f).brighter (0.4f);
    else if (isMouseOver (true))
        colour = colour.brighter (0.4f);

    return colour;
}

void GraphEditorPanel::FilterComponent::paint (juce::Graphics& g)
{
    g.setColour (getBodyColour());
    // The bottom strip is left unfilled, so the pins below the body show on the panel's
    // background.
    g.fillRect (0, 0, getWidth(), getHeight() - transparentBottom);

    const auto nameFont = getNameFont();
    g.setColour (juce::Colours::black);
    g.setFont (nameFont);
    g.drawSingleLineText (getDisplayName().toUpperCase(), compact ? nameLeftCompact : nameLeftExpanded,
                          (int) nameFont.getHeight());

    // Applies only to a remote plug-in whose host process has stopped.
    if (getEndedHost() != nullptr)
    {
        // Crossed out in red, with the word under the name.
        const juce::Rectangle<float> body (0.0f, 0.0f, (float) getWidth(), (float) (getHeight() - transparentBottom));
        g.setColour (juce::Colours::red.withAlpha (0.8f));
        g.drawRect (body, 2.0f);
        g.drawLine ({ body.getTopLeft(), body.getBottomRight() }, 1.5f);
        g.drawSingleLineText (TRANS ("CRASHED"), compact ? nameLeftCompact : nameLeftExpanded,
                              (int) (nameFont.getHeight() * 2.0f));
    }
}

bool GraphEditorPanel::FilterComponent::isExternalPlugin() const
{
    // An empty format name counts as not external, so this test differs from the icon test in
    // createIcon.
    return description.pluginFormatName.isNotEmpty() && description.pluginFormatName != "Internal";
}

RemotePluginInstance* GraphEditorPanel::FilterComponent::getEndedHost() const
{
    if (auto* node = getNode())
        if (auto* remote = dynamic_cast<RemotePluginInstance*> (node->getProcessor()))
            if (! remote->isRunning())
                return remote;

    return nullptr;
}

juce::String GraphEditorPanel::FilterComponent::getTooltip()
{
    // For a stopped host, the tooltip is only the failure and how to restart; the help text and
    // block ID are not shown.
    if (auto* ended = getEndedHost())
        return TRANS ("The plug-in's host process WHY. Choose \"Restart\" from the block's menu to start it again.")
                   .replace ("WHY", ended->getFailure());

    juce::String late;

    if (auto* node = getNode())
        if (auto* remote = dynamic_cast<RemotePluginInstance*> (node->getProcessor()))
            if (const auto count = remote->getLateBufferCount(); count > 0)
                late = "\n" + TRANS ("NUM buffers came back too late from the plug-in's host process and passed nothing.")
                                   .replace ("NUM", juce::String (count));

    return InternalPluginFormat::getHelp (description.name, description.category)
         + "\n\nBlock ID: " + juce::String (nodeID) + late;
}

//==============================================================================
void GraphEditorPanel::FilterComponent::toggleBypass()
{
    if (auto* node = getNode())
    {
        // Flips the node's switch through the graph, then reads the node back, so the button shows
        // the state actually set.
        graph.setBlockSwitchedOff (*node, ! node->isBypassed());
        bypassButton->setToggleState (! node->isBypassed(), juce::dontSendNotification);
        repaint();
    }
}

void GraphEditorPanel::FilterComponent::buttonClicked (juce::Button* button)
{
    if (button == bypassButton.get())
        toggleBypass();
    else if (button == editorButton.get())
        showWindow (PluginWindow::Type::normal);
}

void GraphEditorPanel::FilterComponent::showWindow (PluginWindow::Type type)
{
    if (auto* node = getNode())
    {
        if (auto* window = graph.getOrCreateWindowFor (node, type))
        {
            window->toFront (true);
            window->setAlwaysOnTop (true);
        }
    }
}

void GraphEditorPanel::FilterComponent::mouseDown (const juce::MouseEvent& e)
{
    // The block's screen position at the press is the base for every drag offset.
    dragStartPos = getScreenPosition();
    panel.updateComponents (nodeID);

    if (e.mods.isPopupMenu())
        showPopupMenu();
}

void GraphEditorPanel::FilterComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Popup-menu drags do not move the block.
    if (e.mods.isPopupMenu())
        return;

    auto* node = getNode();

    // A panel with no size would cause a division by zero below, so nothing is moved then.
    if (node == nullptr || panel.getWidth() <= 0 || panel.getHeight() <= 0)
        return;

    const auto topLeft = panel.getLocalPoint (nullptr, dragStartPos + e.getOffsetFromDragStart());
    const auto centre = topLeft + getLayoutHalfSize();

    // The centre is clamped to 0..1, so a block dragged past an edge stops with its centre on that
    // edge.
    node->properties.set (xProp, juce::jlimit (0.0, 1.0, centre.x / (double) panel.getWidth()));
    node->properties.set (yProp, juce::jlimit (0.0, 1.0, centre.y / (double) panel.getHeight()));

    // Only the component moves during the drag; graph.changed is called once, on release.
    update (false);
    panel.updateComponents (nodeID);
}

void GraphEditorPanel::FilterComponent::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
    {
        graph.changed();
    }
    else if (e.getNumberOfClicks() >= 2 && ! e.mods.isPopupMenu() && e.eventComponent == this)
    {
        if (hasEditorOrParameters())
            showWindow (PluginWindow::Type::normal);
    }
}

//==============================================================================
void GraphEditorPanel::FilterComponent::showPopupMenu()
{
    menu = std::make_unique<juce::PopupMenu>();
    menu->addItem (deleteItem, "Delete");
    menu->addItem (disconnectAllItem, "Disconnect all");
    menu->addItem (toggleBypassItem, "Toggle bypass");
    menu->addItem (toggleCompactItem, "Toggle compact block view");

    if (getEndedHost() != nullptr)
        menu->addItem (restartItem, "Restart");

    // The tick shows whether this plug-in is currently set to run inside the program.
    if (RemotePluginInstance::isOutOfProcessHostingOn() && isExternalPlugin())
        menu->addItem (runInsideItem, "Run inside the program", true, RemotePluginInstance::runsInside (description));

    if (hasEditorOrParameters())
    {
        menu->addSeparator();
        menu->addItem (showGUIItem, "Show GUI");
        menu->addItem (showProgramsItem, "Show programs");
        menu->addItem (showParametersItem, "Show parameters");
    }

    // The menu outlives this call; the safe pointer drops the result when the block was deleted
    // before a choice was made.
    juce::Component::SafePointer<FilterComponent> safeThis (this);
    menu->showMenuAsync (juce::PopupMenu::Options(),
                         [safeThis] (int result)
                         {
                             if (auto* self = safeThis.getComponent())
                                 self->handleMenuResult (result);
                         });
}

void GraphEditorPanel::FilterComponent::handleMenuResult (int itemID)
{
    // The node is looked up again because the menu is answered later, and the node may have been
    // removed in the meantime.
    auto* node = getNode();

    if (node == nullptr)
        return;

    switch (itemID)
    {
        case deleteItem:
        {
            // Every wire touching the node is gathered first, so the undoable action receives them
            // along with the block's centre.
            juce::Array<Connection> wires;

            for (auto& connection : graph.getGraph().getConnections())
                if (connection.source.nodeID == nodeID || connection.destination.nodeID == nodeID)
                    wires.add (connection);

            panel.getUndoManager().perform (new Undoable::DeletePlugin (panel, nodeID, getCentreOnPanel(), wires));
            break;
        }

        case disconnectAllItem:
            graph.getGraph().disconnectNode (nodeID);
            break;

        case toggleBypassItem:
            toggleBypass();
            break;

        case toggleCompactItem:
            // The arguments (false, false) flip the current view.
            toggleCompactView (false, false);
            break;

        case showGUIItem:
            if (hasEditorOrParameters())
                showWindow (PluginWindow::Type::normal);
            break;

        case showProgramsItem:
            if (hasEditorOrParameters())
                showWindow (PluginWindow::Type::programs);
            break;

        case showParametersItem:
            if (hasEditorOrParameters())
                showWindow (PluginWindow::Type::generic);
            break;

        case runInsideItem:
        {
            // Remembered with the plug-in; blocks made from it from now on follow it.
            RemotePluginInstance::setRunsInside (description, ! RemotePluginInstance::runsInside (description));

            // The whole list of run-inside identifiers is saved under the settings key, one per
            // line. Without user settings, nothing is saved.
            if (auto* settings = AppSettings::getUserSettings())
                settings->setValue (SettingsKeys::pluginsRunInside,
                                    RemotePluginInstance::getRunInsideIdentifiers().joinIntoString ("\n"));
            break;
        }

        case restartItem:
            graph.restartBlock (*node);
            // Repainted at once, because the crossed-out look depends on the host's running state.
            repaint();
            break;

        default:
            break;
    }
}

} // namespace quarniva
