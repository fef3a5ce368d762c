#pragma once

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

    The document creates blocks asynchronously: the action restores the state the moment
    the document reports the new node (so an undo that follows at once finds the block
    complete), and polls every 100 ms while the node does not exist (a plug-in that never
    loads leaves the action waiting until the history drops it).

    Threads: message thread only.
*/
class AddPlugin : public juce::UndoableAction,
                  private juce::Timer
{
public:
    AddPlugin (GraphEditorPanel& panel, const juce::PluginDescription& description, juce::Point<int> position);
    ~AddPlugin() override;

    bool perform() override;
    bool undo() override;

    AudioProcessorGraph::NodeID getNodeID() const noexcept { return nodeID; }
    juce::Point<int> getPosition() const noexcept { return position; }
    bool isWaitingForBlock() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    /** Restores the state once the node exists; true when it did (or nothing was pending). */
    bool restoreWhenCreated();

    GraphEditorPanel& panel;
    const juce::PluginDescription description;
    juce::Point<int> position;
    juce::MemoryBlock state;
    AudioProcessorGraph::NodeID nodeID = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AddPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddPlugin)
};

} // namespace Undoable
} // namespace quarniva
