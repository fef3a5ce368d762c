#include "app/UndoableAddPlugin.h"

#include "app/GraphEditorPanel.h"
#include "document/FilterGraph.h"

namespace quarniva::Undoable
{

AddPlugin::AddPlugin (GraphEditorPanel& p, const juce::PluginDescription& d, juce::Point<int> pos)
    : panel (p), description (d), position (pos), creation (p)
{
}

bool AddPlugin::perform()
{
    panel.getUndoManager().beginNewTransaction();

    // The identifier is fixed once: a block that comes back keeps it, so wires recorded
    // by other steps still find it.
    if (nodeID == 0)
        nodeID = panel.getProcessorGraph().getLastNodeID() + 1;

    failed = false;
    creation.start (description, nodeID, position, state, {}, [this] { creationFailed(); }, switchedOff);
    return true;
}

void AddPlugin::creationFailed()
{
    failed = true;

    // Taken out later: the history must not change under the document's callback.
    juce::Component::SafePointer<GraphEditorPanel> safePanel (&panel);
    juce::WeakReference<AddPlugin> weakThis (this);

    juce::MessageManager::callAsync ([safePanel, weakThis]
    {
        auto* self = weakThis.get();

        if (safePanel == nullptr || self == nullptr || ! self->failed)
            return;

        auto& undoManager = safePanel->getUndoManager();
        juce::Array<const juce::UndoableAction*> latest;
        undoManager.getActionsInCurrentTransaction (latest);

        if (latest.size() == 1 && latest.getFirst() == self)
            undoManager.undoCurrentTransactionOnly(); // deletes this action
    });
}

bool AddPlugin::undo()
{
    if (failed)
        return true; // nothing was added

    auto& graph = panel.getProcessorGraph();
    auto* node = nodeID != 0 ? graph.getNodeForId (nodeID) : nullptr;

    if (node == nullptr)
        return false;

    // A state still waiting to be restored is put in first, so it is not lost.
    creation.finish();

    state.reset();
    node->getProcessor()->getStateInformation (state);
    switchedOff = node->isBypassed();

    const auto x = (double) node->properties.getWithDefault (GraphEditorPanel::xProp, 0.0);
    const auto y = (double) node->properties.getWithDefault (GraphEditorPanel::yProp, 0.0);
    position = { juce::roundToInt (x * panel.getWidth()), juce::roundToInt (y * panel.getHeight()) };

    panel.activateObject (nullptr);
    graph.removeNode (nodeID);
    return true;
}

} // namespace quarniva::Undoable
