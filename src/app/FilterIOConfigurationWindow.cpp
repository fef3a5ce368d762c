/*
 * Builds the IO window of one block. On opening, it takes the processor out of processing, through
 * the graph's suspendNode or else by suspending the processor and releasing its resources
 * directly; on closing, it lifts that again the same way. An InputOutputConfig part is made for
 * each direction that has buses or can add one. A part keeps a current bus index, fills its layout
 * box from that bus's supported layouts, and refreshes the other part after a change, since one
 * side's change can alter what the other side allows. Each successful change ends in update(),
 * which disconnects the block's node and rebuilds the canvas's components.
 */
#include "app/FilterIOConfigurationWindow.h"

#include "app/GraphDocumentComponent.h"
#include "app/GraphEditorPanel.h"
#include "app/MainHostWindow.h"

namespace quarniva
{

namespace
{
    // Highest channel count probed when the layout box is filled, and the upper bound accepted
    // from it.
    constexpr int maxChannels = 35;

    // The main window's graph, or null when no main window is on the desktop or it holds no
    // document; callers then skip the graph step.
    FilterGraph* findGraph()
    {
        if (auto* window = MainHostWindow::findOnDesktop())
            if (auto* holder = window->getGraphDocumentComponent())
                return holder->getGraph();

        return nullptr;
    }

    // The canvas of the same main window, or null under the same conditions, in which case no
    // canvas is refreshed.
    GraphEditorPanel* findPanel()
    {
        if (auto* window = MainHostWindow::findOnDesktop())
            if (auto* holder = window->getGraphDocumentComponent())
                return holder->getGraphPanel();

        return nullptr;
    }

    void makeBold (juce::Label& label)
    {
        label.setFont (label.getFont().withStyle (juce::Font::bold));
    }
}

//==============================================================================
FilterIOConfigurationWindow::FilterIOConfigurationWindow (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (&p), title ("title", p.getName())
{
    makeBold (title);
    addAndMakeVisible (title);
    setOpaque (true);

    // The graph takes the node out of the running sequence (the rest keeps playing) and
    // releases it; a processor in no graph is not running anyway.
    if (auto* graph = findGraph(); graph == nullptr || ! graph->getGraph().suspendNode (p))
    {
        // Path without a graph, or when the graph did not suspend the node: processing is stopped
        // and resources are freed on the processor itself.
        p.suspendProcessing (true);
        p.releaseResources();
    }

    // A part exists only for a direction that already has a bus or may gain one.
    if (p.getBusCount (true) > 0 || p.canAddBus (true))
    {
        inConfig = std::make_unique<InputOutputConfig> (*this, true);
        addAndMakeVisible (inConfig.get());
    }

    if (p.getBusCount (false) > 0 || p.canAddBus (false))
    {
        outConfig = std::make_unique<InputOutputConfig> (*this, false);
        addAndMakeVisible (outConfig.get());
    }

    // Both parts need the taller window, with room for the title and two 160-pixel bands. One part
    // fits in 200 pixels: 200 minus the 20-pixel margin and the 14-pixel title leaves 166.
    setSize (400, inConfig != nullptr && outConfig != nullptr ? 360 : 200);
}

FilterIOConfigurationWindow::~FilterIOConfigurationWindow()
{
    // Prepared again for the graph's rate and size while still skipped, then resumed; the
    // graph rebuilds for its new buses. Only this node ever stops.
    if (auto* graph = findGraph(); graph != nullptr && graph->getGraph().resumeNode (processor))
        return;

    // Without a graph, or when the graph did not resume the node, only the suspension set in the
    // constructor is lifted here.
    processor.suspendProcessing (false);
}

void FilterIOConfigurationWindow::update()
{
    if (auto* graph = findGraph())
    {
        auto& processorGraph = graph->getGraph();

        // Scans the nodes for the one wrapping this processor and drops all its wires, since its
        // ports may no longer exist; the scan stops at the first match.
        for (int i = 0; i < processorGraph.getNumNodes(); ++i)
        {
            auto* node = processorGraph.getNode (i);

            if (node != nullptr && node->getProcessor() == &processor)
            {
                processorGraph.disconnectNode (node->nodeID);
                break;
            }
        }
    }

    // Every block component on the canvas is rebuilt, so pins follow the new port counts.
    if (auto* panel = findPanel())
        panel->updateComponents (-1);
}

void FilterIOConfigurationWindow::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void FilterIOConfigurationWindow::resized()
{
    // A 10-pixel margin, a 14-pixel title, then each present part stacked in a 160-pixel band.
    auto area = getLocalBounds().reduced (10);
    title.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);

    if (inConfig != nullptr)
        inConfig->setBounds (area.removeFromTop (160));

    if (outConfig != nullptr)
        outConfig->setBounds (area.removeFromTop (160));
}

//==============================================================================
FilterIOConfigurationWindow::InputOutputConfig::InputOutputConfig (FilterIOConfigurationWindow& o, bool input)
    : owner (o),
      ioTitle ("ioLabel", input ? "Input Configuration" : "Output Configuration"),
      nameLabel ("nameLabel", "Bus Name:"),
      layoutLabel ("layoutLabel", "Channel Layout:"),
      busRow (*this),
      isInput (input)
{
    for (auto* label : { &ioTitle, &nameLabel, &layoutLabel })
        makeBold (*label);

    for (auto* component : std::initializer_list<juce::Component*> { &ioTitle, &busName, &nameLabel, &layoutLabel,
                                                                      &enabledToggle, &layouts, &busRow })
        addAndMakeVisible (component);

    layouts.addListener (this);
    enabledToggle.addListener (this);
    enabledToggle.setClickingTogglesState (true);

    // Columns come first so the bus row can select the current bus; then the fields are filled for
    // bus 0.
    updateBusButtons();
    updateBusLayout();
}

juce::AudioProcessor::Bus* FilterIOConfigurationWindow::InputOutputConfig::getBus() const
{
    // Null when currentBus is not a valid bus index for this direction; the update and change
    // handlers then do nothing.
    return owner.processor.getBus (isInput, currentBus);
}

FilterIOConfigurationWindow::InputOutputConfig* FilterIOConfigurationWindow::InputOutputConfig::getOtherPart() const
{
    // The opposite direction's part, null when the processor gave the window none.
    return isInput ? owner.outConfig.get() : owner.inConfig.get();
}

void FilterIOConfigurationWindow::InputOutputConfig::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void FilterIOConfigurationWindow::InputOutputConfig::resized()
{
    auto area = getLocalBounds().reduced (10);
    ioTitle.setBounds (area.removeFromTop (14));
    area.reduce (10, 0);
    area.removeFromTop (16);

    busRow.setBounds (area.removeFromTop (60));

    auto nameRow = area.removeFromTop (24);
    nameLabel.setBounds (nameRow.removeFromLeft (100));
    enabledToggle.setBounds (nameRow.removeFromRight (80));
    busName.setBounds (nameRow);

    auto layoutRow = area.removeFromTop (24);
    layoutLabel.setBounds (layoutRow.removeFromLeft (100));
    layouts.setBounds (layoutRow);
}

void FilterIOConfigurationWindow::InputOutputConfig::updateBusButtons()
{
    auto& processor = owner.processor;
    auto& header = busRow.getHeader();
    // Columns are rebuilt from scratch: bus i gets id i + 1, then the plus and minus columns
    // follow. For example, three buses give ids 1, 2 and 3 before the two button columns.
    header.removeAllColumns();

    for (int i = 0; i < processor.getBusCount (isInput); ++i)
        header.addColumn ({}, i + 1, 40);

    header.addColumn ({}, NumberedBoxes::plusButtonColumnId, 20);
    header.addColumn ({}, NumberedBoxes::minusButtonColumnId, 20);

    busRow.updateContent();
    busRow.setCanAddColumn (processor.canAddBus (isInput));
    busRow.setCanRemoveColumn (processor.canRemoveBus (isInput));
    // The selected column is always currentBus + 1.
    busRow.setSelected (currentBus + 1);
}

void FilterIOConfigurationWindow::InputOutputConfig::updateBusLayout()
{
    auto* bus = getBus();

    if (bus == nullptr)
        return;

    busName.setText (bus->getName(), juce::dontSendNotification);

    // The box is rebuilt only when its items differ from the bus's supported channel counts. The
    // first count that is listed but unsupported, or supported but unlisted, triggers a full
    // refill and ends the scan.
    for (int n = 1; n <= maxChannels; ++n)
    {
        const bool hasItem = layouts.indexOfItemId (n) >= 0;
        const bool supported = ! bus->supportedLayoutWithChannels (n).isDisabled();

        if (hasItem != supported)
        {
            layouts.clear (juce::dontSendNotification);

            for (int channels = 1; channels <= maxChannels; ++channels)
            {
                const auto set = bus->supportedLayoutWithChannels (channels);

                if (! set.isDisabled())
                    layouts.addItem (set.getDescription(), channels);
            }

            break;
        }
    }

    // Selects the item whose id is the channel count of the bus's last enabled layout, without
    // notifying comboBoxChanged.
    layouts.setSelectedId (bus->getLastEnabledLayout().size(), juce::dontSendNotification);

    // The toggle is usable only when the bus accepts the disabled layout; its state mirrors the
    // bus either way.
    const bool canBeDisabled = bus->isLayoutSupported (juce::AudioChannelSet::disabled());

    if (canBeDisabled != enabledToggle.isEnabled())
        enabledToggle.setEnabled (canBeDisabled);

    enabledToggle.setToggleState (bus->isEnabled(), juce::dontSendNotification);
}

void FilterIOConfigurationWindow::InputOutputConfig::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &layouts)
        return;

    auto* bus = getBus();

    if (bus == nullptr)
        return;

    const auto channels = layouts.getSelectedId();

    // Ignores ids beyond maxChannels and a choice equal to the current channel count, so
    // re-selecting it changes nothing.
    if (channels < 0 || channels > maxChannels || channels == bus->getLastEnabledLayout().size())
        return;

    // Changes the layout without enabling a disabled bus. On success, the other part is refreshed
    // because its supported layouts may depend on this one, and the block is disconnected; a
    // refused layout leaves everything as it was.
    if (bus->setCurrentLayoutWithoutEnabling (bus->supportedLayoutWithChannels (channels)))
    {
        if (auto* other = getOtherPart())
            other->updateBusLayout();

        owner.update();
    }
}

void FilterIOConfigurationWindow::InputOutputConfig::buttonClicked (juce::Button* button)
{
    if (button != &enabledToggle || ! enabledToggle.isEnabled())
        return;

    auto* bus = getBus();

    if (bus == nullptr)
        return;

    const bool wanted = enabledToggle.getToggleState();

    if (bus->isEnabled() == wanted)
        return;

    if (bus->enable (wanted))
    {
        updateBusLayout();

        if (auto* other = getOtherPart())
            other->updateBusLayout();

        owner.update();
    }
    else
    {
        // A refused enable or disable reverts the toggle silently, so it keeps showing the bus's
        // real state.
        enabledToggle.setToggleState (! wanted, juce::dontSendNotification);
    }
}

void FilterIOConfigurationWindow::InputOutputConfig::addColumn()
{
    auto& processor = owner.processor;

    if (! processor.canAddBus (isInput))
        return;

    // After a new bus, both parts rebuild their columns and fields.
    if (processor.addBus (isInput))
    {
        updateBusButtons();
        updateBusLayout();

        if (auto* other = getOtherPart())
        {
            other->updateBusButtons();
            other->updateBusLayout();
        }
    }

    owner.update();
}

void FilterIOConfigurationWindow::InputOutputConfig::removeColumn()
{
    auto& processor = owner.processor;

    // The last bus of a direction is never removed.
    if (processor.getBusCount (isInput) > 1 && processor.canRemoveBus (isInput) && processor.removeBus (isInput))
    {
        // Clamps the selection to the new last index. For example, with buses 0 to 2 and bus 2
        // selected, removing one leaves bus 1 selected.
        currentBus = juce::jmin (currentBus, processor.getBusCount (isInput) - 1);

        updateBusButtons();
        updateBusLayout();

        if (auto* other = getOtherPart())
        {
            other->updateBusButtons();
            other->updateBusLayout();
        }

        owner.update();
    }
}

void FilterIOConfigurationWindow::InputOutputConfig::columnSelected (int columnId)
{
    // Column ids are bus index + 1, and clicking the already selected column does nothing.
    if (columnId == currentBus + 1)
        return;

    currentBus = columnId - 1;
    busRow.setSelected (columnId);
    updateBusLayout();
}

} // namespace quarniva
