/*
 * Records a block's type, state and switched-off flag, then removes the block as a new undo step.
 * Undo hands these to BlockCreation, which recreates the block with its wires.
 */
#include "app/UndoableDeletePlugin.h"

#include "app/GraphEditorPanel.h"
#include "document/FilterGraph.h"

namespace quarniva::Undoable
{

DeletePlugin::DeletePlugin (GraphEditorPanel& p, AudioProcessorGraph::NodeID id, juce::Point<int> pos,
                            const juce::Array<AudioProcessorGraph::Connection>& wires)
    : panel (p), nodeID (id), position (pos), connections (wires), creation (p)
{
}

bool DeletePlugin::perform()
{
    if (nodeID == 0)
        return false;

    // A redo right after an undo: finish bringing the block back before it goes again.
    creation.finish();

    auto& graph = panel.getProcessorGraph();
    auto* node = graph.getNodeForId (nodeID);

    if (node == nullptr)
        return false;

    // Begun only once the node is found, so a perform that fails opens no step.
    panel.getUndoManager().beginNewTransaction();
    switchedOff = node->isBypassed();

    // Only a plug-in instance gives a description and a state; for any other processor the earlier
    // values stay.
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
    // No onFailure is given, so a block that fails to load leaves the creation waiting.
    creation.start (description, nodeID, position, state, connections, {}, switchedOff);
    return true;
}

} // namespace quarniva::Undoable
