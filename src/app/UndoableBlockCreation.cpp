/*
 * Asks the document to create a block with a fixed identifier, then restores a saved state, the
 * switched-off flag and wires onto it once the node appears. The running timer doubles as the
 * pending flag: start() sets it and finish() clears it after restoring. Either the document's
 * completion callback or the 100 ms poll calls finish(). A weak reference keeps that callback from
 * touching a BlockCreation that has gone.
 */
#include "app/UndoableBlockCreation.h"

#include "app/GraphEditorPanel.h"
#include "document/FilterGraph.h"

namespace quarniva::Undoable
{

namespace
{
    constexpr int pollIntervalMs = 100;
}

BlockCreation::BlockCreation (GraphEditorPanel& p) : panel (p)
{
}

BlockCreation::~BlockCreation()
{
    // Stops the poll before the members it reads are destroyed.
    stopTimer();
}

void BlockCreation::start (const juce::PluginDescription& description, AudioProcessorGraph::NodeID id,
                           juce::Point<int> position, const juce::MemoryBlock& stateToRestore,
                           const juce::Array<AudioProcessorGraph::Connection>& wires,
                           std::function<void()> failureCallback, bool wasSwitchedOff)
{
    nodeID = id;
    switchedOff = wasSwitchedOff;
    // JUCE copies an empty block with a null memcpy, which the sanitizer rightly refuses.
    if (stateToRestore.isEmpty())
        state.reset();
    else
        state = stateToRestore;

    connections = wires;
    onFailure = std::move (failureCallback);

    // The centre is passed as a fraction of the panel: 300,150 on a 600 by 300 panel gives
    // 0.5,0.5. jmax keeps a zero-sized panel from dividing by zero.
    const juce::Point<double> fraction (position.x / (double) juce::jmax (1, panel.getWidth()),
                                        position.y / (double) juce::jmax (1, panel.getHeight()));

    // Restored the moment the document adds the node, before any later edit can run;
    // the timer keeps polling while the node does not exist.
    startTimer (pollIntervalMs);
    juce::WeakReference<BlockCreation> weakThis (this);
    panel.getGraph().addPlugin (description, fraction, nodeID,
                                [weakThis] (FilterGraph::Node* node)
                                {
                                    auto* self = weakThis.get();

                                    if (self == nullptr)
                                        return;

                                    if (node != nullptr)
                                    {
                                        self->finish();
                                    }
                                    else if (self->onFailure != nullptr && self->isTimerRunning())
                                    {
                                        self->stopTimer();

                                        // The last thing done here: the owner may go.
                                        if (auto callback = std::move (self->onFailure))
                                            callback();
                                    }
                                });
}

bool BlockCreation::finish()
{
    if (! isTimerRunning())
        return true;

    auto& graph = panel.getProcessorGraph();
    auto* node = graph.getNodeForId (nodeID);

    // The node is not there yet: the creation stays pending and the poll tries again.
    if (node == nullptr)
        return false;

    // Cleared before restoring, so a later finish() returns at once and nothing is restored twice.
    stopTimer();

    // An empty state is not applied.
    if (state.getSize() > 0)
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());

    if (switchedOff)
        panel.getGraph().setBlockSwitchedOff (*node, true);

    for (auto& connection : connections)
        graph.addConnection (connection);

    return true;
}

void BlockCreation::timerCallback()
{
    finish();
}

} // namespace quarniva::Undoable
