#pragma once

#include "app/UndoableBlockCreation.h"
#include "engine/AudioProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

class GraphEditorPanel;

namespace Undoable
{

/**
    Adds a block of a type, centred at a point of the editor panel, as one undo step.

    The block gets its identifier at the first perform (the graph's next one) and keeps it
    on every redo, so wires recorded elsewhere still find it. Undo remembers the block's
    state and where the user left it; redo brings it back there with that state.

    The document creates blocks asynchronously; the state comes back as BlockCreation
    describes. A block that cannot be created leaves no step behind: when this is still
    the latest step, it is taken out of the history (and the redo steps it replaced come
    back); otherwise it stays as a step that does nothing.

    Threads: message thread only.
*/
class AddPlugin : public juce::UndoableAction
{
public:
    AddPlugin (GraphEditorPanel& panel, const juce::PluginDescription& description, juce::Point<int> position);

    bool perform() override;
    bool undo() override;

    AudioProcessorGraph::NodeID getNodeID() const noexcept { return nodeID; }
    juce::Point<int> getPosition() const noexcept { return position; }
    bool isWaitingForBlock() const noexcept { return creation.isWaiting(); }

private:
    void creationFailed();

    GraphEditorPanel& panel;
    const juce::PluginDescription description;
    juce::Point<int> position;
    juce::MemoryBlock state;
    bool switchedOff = false; // as the block was when it went
    AudioProcessorGraph::NodeID nodeID = 0;
    BlockCreation creation;
    bool failed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AddPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddPlugin)
};

} // namespace Undoable
} // namespace quarniva
