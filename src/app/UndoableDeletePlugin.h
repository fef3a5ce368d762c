#pragma once

#include "engine/AudioProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

class GraphEditorPanel;

namespace Undoable
{

/**
    Deletes a block with its wires, as one undo step. Undo brings back the very block: the
    same type and identifier, at the same centre, with the state it had and its wires with
    their colours and tensions.

    The document creates the block again asynchronously: the state and wires are restored
    the moment the document reports the node, so that an undo of an earlier wire that
    follows at once finds the wire there to take away; while the node does not exist the
    action polls every 100 ms.

    Threads: message thread only.
*/
class DeletePlugin : public juce::UndoableAction,
                     private juce::Timer
{
public:
    DeletePlugin (GraphEditorPanel& panel, AudioProcessorGraph::NodeID nodeID, juce::Point<int> position,
                  const juce::Array<AudioProcessorGraph::Connection>& connections);
    ~DeletePlugin() override;

    bool perform() override;
    bool undo() override;

    bool isWaitingForBlock() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    /** Restores state and wires once the node exists; true when it did. */
    bool restoreWhenCreated();

    GraphEditorPanel& panel;
    const AudioProcessorGraph::NodeID nodeID;
    const juce::Point<int> position;
    const juce::Array<AudioProcessorGraph::Connection> connections;
    juce::PluginDescription description;
    juce::MemoryBlock state;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DeletePlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeletePlugin)
};

} // namespace Undoable
} // namespace quarniva
