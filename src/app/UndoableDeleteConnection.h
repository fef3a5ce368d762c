#pragma once

#include "engine/AudioProcessorGraph.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quarniva
{

class GraphEditorPanel;

namespace Undoable
{

/**
    Deletes a wire, as one undo step; undo adds it back with its colour and tension.

    Threads: message thread only.
*/
class DeleteConnection : public juce::UndoableAction
{
public:
    DeleteConnection (GraphEditorPanel& panel, const AudioProcessorGraph::Connection& connection);

    bool perform() override;
    bool undo() override;

private:
    GraphEditorPanel& panel;
    const AudioProcessorGraph::Connection connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteConnection)
};

} // namespace Undoable
} // namespace quarniva
