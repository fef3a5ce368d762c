#pragma once

#include "engine/AudioProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quarniva
{

class GraphEditorPanel;

namespace Undoable
{

/**
    The part shared by the block edits that make a block: asks the document to create a
    block of a type with a fixed identifier, centred at a point of the editor panel, and
    puts back a saved state and wires the moment the node exists.

    The document creates blocks asynchronously: the restore runs as soon as the document
    reports the new node (so an undo that follows at once finds the block complete), and
    a 100 ms poll covers a node that turns up later. A plug-in that never loads leaves it
    waiting until its owner is dropped from the history.

    Threads: message thread only.
*/
class BlockCreation : private juce::Timer
{
public:
    explicit BlockCreation (GraphEditorPanel& panel);
    ~BlockCreation() override;

    /** Starts creating the block; what was pending before is forgotten. Wires the graph
        refuses when they are restored (their other block is gone) are skipped. When the
        document reports that the block could not be created and an onFailure is given,
        the waiting stops and onFailure is called; without one the creation keeps waiting.
        A block that was switched off comes back switched off. */
    void start (const juce::PluginDescription& description, AudioProcessorGraph::NodeID nodeID,
                juce::Point<int> position, const juce::MemoryBlock& state,
                const juce::Array<AudioProcessorGraph::Connection>& connections = {},
                std::function<void()> onFailure = {}, bool switchedOff = false);

    /** Restores the state and wires if the node exists now; true when nothing is pending
        any more. Edits call it before they touch the block, so no restore is lost. */
    bool finish();

    bool isWaiting() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;

    GraphEditorPanel& panel;
    AudioProcessorGraph::NodeID nodeID = 0;
    juce::MemoryBlock state;
    juce::Array<AudioProcessorGraph::Connection> connections;
    std::function<void()> onFailure;
    bool switchedOff = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BlockCreation)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockCreation)
};

} // namespace Undoable
} // namespace quarniva
