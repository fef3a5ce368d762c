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
    wire or block that goes leaves no note hanging.

    Only some wires are tracked, so that the cost stays off the common path: a wire into
    a node that keeps or makes notes of its own (a device output, a plug-in, any block
    that is not note-transparent), and each wire into a node where several wires meet on
    their way to such a node. Every other wire ends in a note-transparent node fed by that
    wire alone: all it carried went on, transformed, down to tracked wires below, which
    carried nothing else. So when wires go, the notes to release are found by following
    each removed wire down through such nodes to the first tracked wires (the frontier),
    and those tables are released, as note-offs and pedal releases, into their
    destination ports, before the destination runs, in the new sequence's first buffer.
    A wire whose notes reach no such node is not tracked: nothing holds its notes.

    A rebuild makes a new tracking from the one it replaces: a tracked wire that stays
    keeps its table (both sequences share it; only one runs at a time); a new wire starts
    empty (undoing a deletion replays nothing). A wire tracked only since a rebuild that
    found it untracked (its node became a meeting point) is "late": it may have passed
    notes before its table started, which are then held below it. While it is late,
    following removed wires goes on below it and releases the tables there, which hold
    those notes (and whatever else came through its node since). It stops being late as
    soon as the tables below it are all empty before a buffer (checked before every
    buffer while any wire is late). A release the audio thread has not finished is
    carried into the next tracking. A wire whose source was switched (off, on,
    suspended, resumed, restarted) since the tracking it comes from counts as deleted
    and added again: what it carried is released, and it starts empty. Releases into a node that
    left the graph are dropped: a removed device output node releases its device itself.

    Threads: built on the message thread, from a previous tracking the audio thread may
    still be running (only its wires and the done flags of its releases are read). The
    tables and releases are touched by the audio thread under the graph's callback lock.
*/
class ConnectionNoteTracking
{
public:
    using Node = AudioProcessorGraph::Node;

    /** A wire's ends: what its table is matched by across rebuilds. */
    struct WireKey
    {
        const Node* source;
        int sourceChannel;
        const Node* destination;
        int destinationChannel;

        bool operator< (const WireKey& other) const noexcept;
        bool operator== (const WireKey& other) const noexcept;
    };

    /** Notes to release into one input port, once. In the first buffer after it is
        installed, the destination's sequence takes the table's notes over (take), before
        the wires into the node are tracked, so that what reaches the port anew is not
        released with them, then adds their note-offs to the port (emit), over further
        buffers when they do not fit in the room every buffer the graph hands around is
        sure to have (defaultMidiBufferReserveBytes: pooled buffers reserve at least that,
        blocks' input buffers, which they swap with the pooled ones, exactly that). Audio thread, under
        the graph's callback lock; shared by the trackings while it is not finished. */
    struct Release
    {
        std::shared_ptr<SoundingNotes> notes;
        Node::Ptr destination;
        int port = 0;

        void take() noexcept;
        void emit (juce::MidiBuffer& buffer) noexcept;
        bool isFinished() const noexcept { return stage.load (std::memory_order_relaxed) == finished; }

    private:
        enum Stage { waiting, taken, finished };
        SoundingNotes owed;
        std::atomic<int> stage { waiting };
    };

    /** order: the graph's nodes in the order they run. previous: the tracking of the
        sequences this one replaces, or null. Message thread. */
    ConnectionNoteTracking (const juce::Array<Node*>& order, const ConnectionNoteTracking* previous);
    ~ConnectionNoteTracking();

    /** The table of a wire, or null when it is not tracked. */
    SoundingNotes* findTable (const WireKey& key) const noexcept;

    /** The releases due into a node's input ports. */
    std::vector<Release*> findReleases (const Node& node) const;

    /** Audio thread, before any node runs: clears the late marks of wires whose tables
        below are all empty. */
    void checkLateWires() noexcept;

    bool hasLateWires() const noexcept { return ! lateChecks.empty(); }

    /** How many wires are tracked. For tests and diagnostics. */
    int getNumTrackedWires() const noexcept;

    /** The MIDI ports of a node that wires may use (inputs or outputs): a block's port
        count, 1 or 0 for any other processor. */
    static int getNumMidiPorts (const juce::AudioProcessor& processor, bool inputs);

    /** True for a block that holds and makes no note of its own. */
    static bool isNoteTransparent (const juce::AudioProcessor& processor);

private:
    struct Wire
    {
        WireKey key;
        Node::Ptr source, destination; // keep the key's nodes alive, so keys never alias
        std::shared_ptr<SoundingNotes> notes; // null: not tracked
        std::shared_ptr<std::atomic<bool>> late; // with notes: set while the wire is late
        juce::uint32 sourceSwitches = 0; // the source's switch count when built
    };

    struct LateCheck
    {
        std::atomic<bool>* late;
        std::vector<const SoundingNotes*> below;
    };

    void markTrackedWires();
    void findTablesBelow (const Node* node, std::vector<const SoundingNotes*>& tables, std::vector<const Node*>& visited) const;
    void takeOverFrom (const ConnectionNoteTracking& previous, const juce::Array<Node*>& order);
    void releaseBelow (const ConnectionNoteTracking& previous, const Wire& removed,
                       std::vector<const Node*>& visited, const std::vector<const Node*>& nodesInGraph);
    void addRelease (std::shared_ptr<Release> release, const std::vector<const Node*>& nodesInGraph);

    std::vector<Wire> wires; // every wire that carries MIDI, sorted by key
    std::vector<std::shared_ptr<Release>> releases;
    std::vector<LateCheck> lateChecks;

    JUCE_DECLARE_NON_COPYABLE (ConnectionNoteTracking)
};

} // namespace quarniva
