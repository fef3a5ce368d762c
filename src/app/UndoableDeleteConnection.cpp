/*
 * Removes one wire from the processor graph as its own undo step, clearing the panel's selection
 * first; undo adds the same connection back.
 */
#include "app/UndoableDeleteConnection.h"

#include "app/GraphEditorPanel.h"

namespace quarniva::Undoable
{

DeleteConnection::DeleteConnection (GraphEditorPanel& p, const AudioProcessorGraph::Connection& c)
    : panel (p), connection (c)
{
}

bool DeleteConnection::perform()
{
    panel.getUndoManager().beginNewTransaction();
    panel.activateObject (nullptr);
    panel.getProcessorGraph().removeConnection (connection);
    return true;
}

bool DeleteConnection::undo()
{
    panel.getProcessorGraph().addConnection (connection);
    return true;
}

} // namespace quarniva::Undoable
