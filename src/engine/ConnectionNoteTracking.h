#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/SoundingNotes.h"

#include <atomic>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    What the MIDI wires of one compiled graph have carried and not yet ended, so that a
    wire that goes leaves no note hanging.

    Every MIDI wire whose source runs before its destination has a SoundingNotes table;
    the render sequence feeds it, after the source node has run, with what the source
    port emitted. A rebuild makes a new tracking from the one it replaces: a wire that
    stays keeps its table (both sequences share it, and only one runs at a time), a new
    wire starts empty (so undoing a deletion replays nothing), and a wire that went
    becomes a pending release:
    - its destination is still in the graph: the new sequence adds the note-offs (and
      pedal releases) to that input port in its first buffer, before the node runs, so
      the blocks below transform them as any message;
    - its destination was a MIDI output device node that left the graph (deleted, or the
      graph replaced by a preset or another document): the new sequence sends the
      note-offs through that node's device in its first buffer, before any node runs.
      The removed node is kept alive until then;
    - any other removed destination needs nothing.
    A release the audio thread has not performed yet is carried into the next tracking.

    Threads: built on the message thread, from a previous tracking the audio thread may
    still be running (only its wire set and the done flags of its releases are read).
    The tables are touched by the audio thread under the graph's callback lock;
    performFarewells and the ProcessOps' releases run there too.
*/
class ConnectionNoteTracking
{
public:
    using Node = AudioProcessorGraph::Node;

    /** A wire's end: what its table is matched by across rebuilds. */
    struct WireKey
    {
        const Node* source;
        int sourceChannel;
        const Node* destination;
        int destinationChannel;

        bool operator< (const WireKey& other) const noexcept;
    };

    /** Notes to release into one input port (or, for a farewell, through a removed
        output node's device), once. */
    struct Release
    {
        std::shared_ptr<SoundingNotes> notes;
        Node::Ptr destination;
        int port = 0;
        bool farewell = false;
        juce::MidiBuffer scratch; // a farewell's messages; reserved on the message thread
        std::atomic<bool> done { false };
    };

    /** One output port of a node and the tables of the wires leaving it. */
    struct TrackedOutput
    {
        int port = 0;
        std::vector<SoundingNotes*> tables;
    };

    /** What the ProcessOp of a node does besides running it. */
    struct NodeWork
    {
        std::vector<TrackedOutput> outputs;
        std::vector<Release*> releases;
    };

    /** order: the graph's nodes in the order they run. previous: the tracking of the
        sequences this one replaces, or null. Message thread. */
    ConnectionNoteTracking (const juce::Array<Node*>& order, const ConnectionNoteTracking* previous);
    ~ConnectionNoteTracking();

    /** Null when the node has no tracked output and nothing to release. */
    const NodeWork* findWork (const Node& node) const noexcept;

    /** Audio thread, before the first node of a sequence run: sends the note-offs removed
        output nodes owe their devices. */
    void performFarewells() noexcept;

    /** The table of a wire, or null when it is not tracked. For tests and diagnostics. */
    const SoundingNotes* findTable (const WireKey& key) const noexcept;

    /** Releases (and farewells) not yet performed. Message thread. */
    int getNumPendingReleases() const noexcept;

    /** The MIDI port of each node (input or output) that wires may use: a block's port
        count, 1 or 0 for any other processor. */
    static int getNumMidiPorts (const juce::AudioProcessor& processor, bool inputs);

private:
    struct Wire
    {
        WireKey key;
        Node::Ptr source, destination; // keep the key's nodes alive, so keys never alias
        std::shared_ptr<SoundingNotes> notes;
    };

    void addRelease (std::shared_ptr<SoundingNotes> notes, Node* destination, int port,
                     bool farewell, const std::vector<const Node*>& nodesInGraph);

    std::vector<Wire> wires; // sorted by key
    std::vector<std::unique_ptr<Release>> releases;
    std::vector<Release*> farewells;
    std::vector<std::pair<const Node*, NodeWork>> work; // sorted by node
    bool farewellsPending = false;

    JUCE_DECLARE_NON_COPYABLE (ConnectionNoteTracking)
};

} // namespace quarniva
