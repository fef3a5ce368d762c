#include "app/UndoableDeletePlugin.h"

#include "app/GraphEditorPanel.h"
#include "document/FilterGraph.h"

namespace quarniva::Undoable
{

namespace
{
    constexpr int pollIntervalMs = 100;
}

DeletePlugin::DeletePlugin (GraphEditorPanel& p, AudioProcessorGraph::NodeID id, juce::Point<int> pos,
                            const juce::Array<AudioProcessorGraph::Connection>& wires)
    : panel (p), nodeID (id), position (pos), connections (wires)
{
}

DeletePlugin::~DeletePlugin()
{
    stopTimer();
}

bool DeletePlugin::perform()
{
    if (nodeID == 0)
        return false;

    // A redo right after an undo: finish bringing the block back before it goes again.
    restoreWhenCreated();

    auto& graph = panel.getProcessorGraph();
    auto* node = graph.getNodeForId (nodeID);

    if (node == nullptr)
        return false;

    panel.getUndoManager().beginNewTransaction();

    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()))
    {
        instance->fillInPluginDescription (description);
        state.reset();
        instance->getStateInformation (state);
    }

    panel.activateObject (nullptr);
    graph.removeNode (nodeID);
    return true;
}

bool DeletePlugin::undo()
{
    const juce::Point<double> fraction (position.x / (double) juce::jmax (1, panel.getWidth()),
                                        position.y / (double) juce::jmax (1, panel.getHeight()));

    // Restored the moment the document adds the node, before any later edit can run;
    // the timer keeps polling while the node does not exist.
    startTimer (pollIntervalMs);
    juce::WeakReference<DeletePlugin> weakThis (this);
    panel.getGraph().addPlugin (description, fraction, nodeID,
                                [weakThis] (FilterGraph::Node*)
                                {
                                    if (auto* self = weakThis.get())
                                        self->restoreWhenCreated();
                                });
    return true;
}

bool DeletePlugin::restoreWhenCreated()
{
    if (! isTimerRunning())
        return true;

    auto& graph = panel.getProcessorGraph();
    auto* node = graph.getNodeForId (nodeID);

    if (node == nullptr)
        return false;

    stopTimer();

    if (state.getSize() > 0)
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());

    // Wires the graph refuses (their other block is gone) are skipped.
    for (auto& connection : connections)
        graph.addConnection (connection);

    return true;
}

void DeletePlugin::timerCallback()
{
    restoreWhenCreated();
}

} // namespace quarniva::Undoable
