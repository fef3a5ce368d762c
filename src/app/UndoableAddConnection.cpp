#include "app/UndoableAddConnection.h"

#include "app/GraphEditorPanel.h"

namespace quarniva::Undoable
{

AddConnection::AddConnection (GraphEditorPanel& p, const AudioProcessorGraph::Connection& c, bool startsNew)
    : panel (p), connection (c), startsNewTransaction (startsNew)
{
}

bool AddConnection::perform()
{
    if (startsNewTransaction)
        panel.getUndoManager().beginNewTransaction();

    auto& graph = panel.getProcessorGraph();
    const auto wasConnected = graph.isConnected (connection);
    graph.addConnection (connection);
    added = ! wasConnected && graph.isConnected (connection);

    // A refused wire still counts as a step; its undo changes nothing.
    return true;
}

bool AddConnection::undo()
{
    panel.activateObject (nullptr);

    // Only a wire this step added is taken away: a refused one may be somebody else's.
    if (added)
        panel.getProcessorGraph().removeConnection (connection);

    return true;
}

} // namespace quarniva::Undoable
