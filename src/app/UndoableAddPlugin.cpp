#include "app/UndoableAddPlugin.h"

#include "app/GraphEditorPanel.h"
#include "document/FilterGraph.h"

namespace quarniva::Undoable
{

namespace
{
    constexpr int pollIntervalMs = 100;
}

AddPlugin::AddPlugin (GraphEditorPanel& p, const juce::PluginDescription& d, juce::Point<int> pos)
    : panel (p), description (d), position (pos)
{
}

AddPlugin::~AddPlugin()
{
    stopTimer();
}

bool AddPlugin::perform()
{
    panel.getUndoManager().beginNewTransaction();

    auto& graph = panel.getProcessorGraph();

    // The identifier is fixed once: a block that comes back keeps it, so wires recorded
    // by other steps still find it.
    if (nodeID == 0)
        nodeID = graph.getLastNodeID() + 1;

    const juce::Point<double> fraction (position.x / (double) juce::jmax (1, panel.getWidth()),
                                        position.y / (double) juce::jmax (1, panel.getHeight()));

    // Restored the moment the document adds the node, before any later edit can run;
    // the timer keeps polling while the node does not exist.
    startTimer (pollIntervalMs);
    juce::WeakReference<AddPlugin> weakThis (this);
    panel.getGraph().addPlugin (description, fraction, nodeID,
                                [weakThis] (FilterGraph::Node*)
                                {
                                    if (auto* self = weakThis.get())
                                        self->restoreWhenCreated();
                                });
    return true;
}

bool AddPlugin::restoreWhenCreated()
{
    if (! isTimerRunning())
        return true;

    auto* node = panel.getProcessorGraph().getNodeForId (nodeID);

    if (node == nullptr)
        return false;

    stopTimer();

    if (state.getSize() > 0)
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());

    return true;
}

void AddPlugin::timerCallback()
{
    restoreWhenCreated();
}

bool AddPlugin::undo()
{
    auto& graph = panel.getProcessorGraph();
    auto* node = nodeID != 0 ? graph.getNodeForId (nodeID) : nullptr;

    if (node == nullptr)
        return false;

    // A state still waiting to be restored is put in first, so it is not lost.
    restoreWhenCreated();

    state.reset();
    node->getProcessor()->getStateInformation (state);

    const auto x = (double) node->properties.getWithDefault (GraphEditorPanel::xProp, 0.0);
    const auto y = (double) node->properties.getWithDefault (GraphEditorPanel::yProp, 0.0);
    position = { juce::roundToInt (x * panel.getWidth()), juce::roundToInt (y * panel.getHeight()) };

    panel.activateObject (nullptr);
    graph.removeNode (nodeID);
    return true;
}

} // namespace quarniva::Undoable
