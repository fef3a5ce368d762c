#pragma once

#include "engine/AudioProcessorGraph.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quarniva
{

class GraphEditorPanel;

namespace Undoable
{

/**
    Adds a wire. A newly drawn wire starts its own undo step; the second half of a
    re-routed wire joins the step of its deletion, so one Undo puts the wire back where it
    was. A wire the graph refuses still leaves a step, whose undo changes nothing.

    Threads: message thread only.
*/
class AddConnection : public juce::UndoableAction
{
public:
    AddConnection (GraphEditorPanel& panel, const AudioProcessorGraph::Connection& connection,
                   bool startsNewTransaction);

    bool perform() override;
    bool undo() override;

private:
    GraphEditorPanel& panel;
    const AudioProcessorGraph::Connection connection;
    const bool startsNewTransaction;
    bool added = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddConnection)
};

} // namespace Undoable
} // namespace quarniva
