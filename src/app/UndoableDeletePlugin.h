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
    Deletes a block with its wires, as one undo step. Undo brings back the very block: the
    same type and identifier, at the same centre, with the state it had and its wires with
    their colours and tensions.

    The document creates the block again asynchronously; state and wires come back as
    BlockCreation describes, so that an undo of an earlier wire that follows at once finds
    the wire there to take away.

    Threads: message thread only.
*/
class DeletePlugin : public juce::UndoableAction
{
public:
    DeletePlugin (GraphEditorPanel& panel, AudioProcessorGraph::NodeID nodeID, juce::Point<int> position,
                  const juce::Array<AudioProcessorGraph::Connection>& connections);

    bool perform() override;
    bool undo() override;

    bool isWaitingForBlock() const noexcept { return creation.isWaiting(); }

private:
    GraphEditorPanel& panel;
    const AudioProcessorGraph::NodeID nodeID;
    const juce::Point<int> position;
    const juce::Array<AudioProcessorGraph::Connection> connections;
    juce::PluginDescription description;
    juce::MemoryBlock state;
    bool switchedOff = false; // as the block was when it went
    BlockCreation creation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeletePlugin)
};

} // namespace Undoable
} // namespace quarniva
