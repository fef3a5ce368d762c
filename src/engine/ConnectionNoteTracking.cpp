/*
 * Keeps, for one run order of the graph, a note table on each MIDI wire that needs one, and
 * carries tables and unfinished releases over from the tracking it replaces. The constructor
 * collects the wires from each node's inputs, sorts them by key, and marks the tracked ones.
 * takeOverFrom then matches the old wires against the new ones and turns each vanished or
 * re-switched wire into releases, which releaseBelow finds. Each late wire then gets a LateCheck
 * that lists the tables below it. On the audio thread, findTable and findReleases read this state,
 * Release::take and then emit drain a table into a port, and checkLateWires clears late marks.
 * Every lookup runs lower_bound or binary_search on vectors that must stay sorted.
 */
#include "engine/ConnectionNoteTracking.h"

#include "engine/MultiPortMidiProcessor.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace quarniva
{

namespace
{
    // binary_search needs sortedNodes ordered by pointer value, which is why takeOverFrom sorts
    // its node list before any addRelease call.
    bool contains (const std::vector<const AudioProcessorGraph::Node*>& sortedNodes, const AudioProcessorGraph::Node* node)
    {
        return std::binary_search (sortedNodes.begin(), sortedNodes.end(), node);
    }
}

//==============================================================================
bool ConnectionNoteTracking::WireKey::operator< (const WireKey& other) const noexcept
{
    // The comparison is lexicographic with the source first, so all wires out of one node sit next
    // to each other in the sorted vector; the lower_bound scans in releaseBelow and
    // findTablesBelow rely on this.
    return std::tie (source, sourceChannel, destination, destinationChannel)
         < std::tie (other.source, other.sourceChannel, other.destination, other.destinationChannel);
}

bool ConnectionNoteTracking::WireKey::operator== (const WireKey& other) const noexcept
{
    // Equality is derived from the ordering, so it always agrees with the sort and unique applied
    // to wires.
    return ! (*this < other) && ! (other < *this);
}

// Only a release still waiting copies the shared table into owed and empties it, so repeat calls
// do nothing; notes that reach the port after this go into the emptied table and are not released
// with the old ones.
void ConnectionNoteTracking::Release::take() noexcept
{
    if (stage.load (std::memory_order_relaxed) != waiting)
        return;

    owed = *notes;
    notes->forget();
    stage.store (taken, std::memory_order_relaxed);
}

// Does nothing before take. The stage becomes finished only when releaseWithin reports that
// everything fit in the room given. Until then each call in a later buffer emits another share of
// what is owed.
void ConnectionNoteTracking::Release::emit (juce::MidiBuffer& buffer) noexcept
{
    if (stage.load (std::memory_order_relaxed) != taken)
        return;

    if (owed.releaseWithin (buffer, 0, AudioProcessorGraph::defaultMidiBufferReserveBytes))
        stage.store (finished, std::memory_order_relaxed);
}

//==============================================================================
int ConnectionNoteTracking::getNumMidiPorts (const juce::AudioProcessor& processor, bool inputs)
{
    // Blocks report their own counts; any other processor has one port on a side it uses for MIDI
    // and none otherwise.
    if (auto* block = dynamic_cast<const MultiPortMidiProcessor*> (&processor))
        return inputs ? block->getNumMidiIns() : block->getNumMidiOuts();

    return (inputs ? processor.acceptsMidi() : processor.producesMidi()) ? 1 : 0;
}

bool ConnectionNoteTracking::isNoteTransparent (const juce::AudioProcessor& processor)
{
    auto* block = dynamic_cast<const MultiPortMidiProcessor*> (&processor);
    // Only blocks can be note-transparent, so every plain processor counts as keeping notes.
    return block != nullptr && block->isNoteTransparent();
}

ConnectionNoteTracking::ConnectionNoteTracking (const juce::Array<Node*>& order, const ConnectionNoteTracking* previous)
{
    // The position of each node in the run order, used to drop wires whose source does not run
    // before their destination.
    std::unordered_map<const Node*, int> stepOf;

    for (int step = 0; step < order.size(); ++step)
        stepOf[order.getUnchecked (step)] = step;

    // The wires that carry MIDI: both ends are ports the processors have, and the source
    // runs first (a wire closing a cycle carries nothing).
    for (auto* destination : order)
    {
        const auto numIns = getNumMidiPorts (*destination->getProcessor(), true);

        for (auto& in : destination->getInputs())
        {
            if (! AudioProcessorGraph::isMidiChannel (in.otherChannel) || ! AudioProcessorGraph::isMidiChannel (in.thisChannel))
                continue;

            const auto sourceStep = stepOf.find (in.otherNode);

            // A source outside the order is skipped, and so is one at or after the destination's
            // step (for example source step 3 against destination step 3 or 2), since it closes a
            // cycle.
            if (sourceStep == stepOf.end() || sourceStep->second >= stepOf[destination])
                continue;

            // A port number is the channel minus midiChannelIndex, so channel midiChannelIndex + 1
            // is port 1.
            const auto sourcePort = in.otherChannel - AudioProcessorGraph::midiChannelIndex;
            const auto destPort = in.thisChannel - AudioProcessorGraph::midiChannelIndex;

            if (sourcePort >= getNumMidiPorts (*in.otherNode->getProcessor(), false) || destPort >= numIns)
                continue;

            // Each wire starts untracked (null notes and late). Recording the source's switch
            // count lets a later rebuild treat a switched source as a removed wire.
            wires.push_back ({ { in.otherNode, in.otherChannel, destination, in.thisChannel }, in.otherNode, destination,
                               nullptr, nullptr, in.otherNode->getSwitchCount() });
        }
    }

    // After sorting, unique collapses repeated connections with the same key into a single wire.
    std::sort (wires.begin(), wires.end(), [] (const Wire& a, const Wire& b) { return a.key < b.key; });
    wires.erase (std::unique (wires.begin(), wires.end(), [] (const Wire& a, const Wire& b) { return a.key == b.key; }),
                 wires.end());

    // Marking has to come before takeOverFrom, because the takeover shares or marks as late only
    // wires that already have a table.
    markTrackedWires();

    if (previous != nullptr)
        takeOverFrom (*previous, order);

    // A late flag is set at this point either because it was shared from the previous tracking or
    // because takeOverFrom set it. For each such wire, the tracked tables below its destination
    // are gathered once here, so that checkLateWires does no graph walking.
    for (auto& wire : wires)
    {
        if (wire.late != nullptr && wire.late->load())
        {
            LateCheck check { wire.late.get(), {} };
            std::vector<const Node*> visited;
            findTablesBelow (wire.key.destination, check.below, visited);
            lateChecks.push_back (std::move (check));
        }
    }
}

ConnectionNoteTracking::~ConnectionNoteTracking() = default;

void ConnectionNoteTracking::markTrackedWires()
{
    // wiresInto counts the wires ending at each node, and feeders lists, for each node, the
    // sources of the wires ending there.
    std::unordered_map<const Node*, int> wiresInto;
    std::unordered_map<const Node*, std::vector<const Node*>> feeders;
    std::vector<const Node*> keepers; // nodes that keep or make notes of their own

    for (auto& wire : wires)
    {
        // The test runs only on a node's first incoming wire, so each non-transparent destination
        // enters keepers once.
        if (wiresInto[wire.key.destination]++ == 0 && ! isNoteTransparent (*wire.destination->getProcessor()))
            keepers.push_back (wire.key.destination);

        feeders[wire.key.destination].push_back (wire.key.source);
    }

    // Every node from which notes can reach a keeper.
    std::set<const Node*> reachesKeeper (keepers.begin(), keepers.end());
    std::vector<const Node*> queue (keepers.begin(), keepers.end());

    // A walk backwards along feeders. insert reports false for a node already seen, so each node
    // is queued at most once, even where paths join.
    while (! queue.empty())
    {
        const auto* node = queue.back();
        queue.pop_back();

        for (auto* feeder : feeders[node])
            if (reachesKeeper.insert (feeder).second)
                queue.push_back (feeder);
    }

    for (auto& wire : wires)
    {
        const auto* destination = wire.key.destination;
        // Example: a transparent node fed by two wires that leads on to a keeper has both wires
        // tracked. The same node reaching no keeper, or fed by a single wire, has its wires
        // untracked.
        const auto tracked = ! isNoteTransparent (*wire.destination->getProcessor())
                          || (wiresInto[destination] > 1 && reachesKeeper.count (destination) != 0);

        if (tracked)
        {
            // Held by shared_ptr so that a later tracking and any Release can share the same table
            // and flag.
            wire.notes = std::make_shared<SoundingNotes>();
            wire.late = std::make_shared<std::atomic<bool>> (false);
        }
    }
}

void ConnectionNoteTracking::takeOverFrom (const ConnectionNoteTracking& previous, const juce::Array<Node*>& order)
{
    std::vector<const Node*> nodesInGraph (order.begin(), order.end());
    std::sort (nodesInGraph.begin(), nodesInGraph.end());

    // Releases the audio thread has not finished yet stay due.
    for (auto& release : previous.releases)
        if (! release->isFinished())
            addRelease (release, nodesInGraph);

    // Both wire lists are sorted by key, so one forward pass that advances current merges them in
    // linear time.
    auto current = wires.begin();
    std::vector<const Node*> visited;

    for (auto& old : previous.wires)
    {
        while (current != wires.end() && current->key < old.key)
            ++current;

        // A match needs the same key and the same switch count; a wire whose source was switched
        // falls through to releaseBelow as if it had been removed.
        if (current != wires.end() && current->key == old.key && current->sourceSwitches == old.sourceSwitches)
        {
            // A wire that stays keeps its table; one tracked only from now on may have
            // passed notes its table never saw.
            if (current->notes != nullptr)
            {
                if (old.notes != nullptr)
                {
                    current->notes = old.notes;
                    current->late = old.late;
                }
                else
                {
                    // The old wire had no table, so notes it passed are held below it: marking it
                    // late makes later removals walk past it.
                    current->late->store (true);
                }
            }

            continue;
        }

        // Each old wire gets its own walk, and visited is shared across them, so a node below
        // several removed wires is walked through only once in this takeover.
        releaseBelow (previous, old, visited, nodesInGraph);
    }
}

void ConnectionNoteTracking::releaseBelow (const ConnectionNoteTracking& previous, const Wire& removed,
                                           std::vector<const Node*>& visited, const std::vector<const Node*>& nodesInGraph)
{
    // A tracked wire that is not late is on the frontier: its own table holds everything to
    // release, so the walk stops here.
    if (removed.notes != nullptr && ! removed.late->load())
    {
        auto release = std::make_shared<Release>();
        release->notes = removed.notes;
        release->destination = removed.destination;
        // The port of the destination the notes are released into, derived from the channel in the
        // same way as in the constructor.
        release->port = removed.key.destinationChannel - AudioProcessorGraph::midiChannelIndex;
        addRelease (std::move (release), nodesInGraph);
        return;
    }

    // An untracked wire ends in a note-transparent node it alone feeds: what it carried
    // went on through that node's wires. What a late wire carried before its table
    // started is held below it too, and what its table holds went the same way.
    const auto* node = removed.key.destination;

    if (std::find (visited.begin(), visited.end(), node) != visited.end())
        return;

    visited.push_back (node);

    // With the smallest channel values and a null destination, this key sorts before every real
    // key with this source, so lower_bound lands on the first wire out of node.
    const WireKey first { node, INT_MIN, nullptr, INT_MIN };
    const auto& oldWires = previous.wires;

    for (auto it = std::lower_bound (oldWires.begin(), oldWires.end(), first,
                                     [] (const Wire& w, const WireKey& k) { return w.key < k; });
         it != oldWires.end() && it->key.source == node; ++it)
    {
        releaseBelow (previous, *it, visited, nodesInGraph);
    }
}

void ConnectionNoteTracking::addRelease (std::shared_ptr<Release> release, const std::vector<const Node*>& nodesInGraph)
{
    // A node that left the graph needs nothing: a device output node releases its
    // device itself, and a removed block's own wires are followed as removed wires.
    if (! contains (nodesInGraph, release->destination.get())
        || release->port >= getNumMidiPorts (*release->destination->getProcessor(), true))
        return;

    // A table reached along two removed wires is released once.
    for (auto& existing : releases)
        if (existing->notes == release->notes)
            return;

    releases.push_back (std::move (release));
}

// Collects, along each path out of node, the first tracked wire's table. Nodes already in visited
// are skipped, so a node reached twice adds nothing more.
void ConnectionNoteTracking::findTablesBelow (const Node* node, std::vector<const SoundingNotes*>& tables,
                                              std::vector<const Node*>& visited) const
{
    if (std::find (visited.begin(), visited.end(), node) != visited.end())
        return;

    visited.push_back (node);

    const WireKey first { node, INT_MIN, nullptr, INT_MIN };

    for (auto it = std::lower_bound (wires.begin(), wires.end(), first,
                                     [] (const Wire& w, const WireKey& k) { return w.key < k; });
         it != wires.end() && it->key.source == node; ++it)
    {
        if (it->notes != nullptr)
            tables.push_back (it->notes.get());
        else
            findTablesBelow (it->key.destination, tables, visited);
    }
}

void ConnectionNoteTracking::checkLateWires() noexcept
{
    for (auto& check : lateChecks)
    {
        if (! check.late->load (std::memory_order_relaxed))
            continue;

        // all_of is true for an empty list, so a late wire with no tracked tables below it is
        // cleared on the first check.
        if (std::all_of (check.below.begin(), check.below.end(), [] (const SoundingNotes* t) { return t->isEmpty(); }))
            check.late->store (false, std::memory_order_relaxed);
    }
}

SoundingNotes* ConnectionNoteTracking::findTable (const WireKey& key) const noexcept
{
    // The same lower_bound on the sorted wires as the scans below; a key with no exact match, or
    // an untracked wire, yields null.
    const auto found = std::lower_bound (wires.begin(), wires.end(), key,
                                         [] (const Wire& w, const WireKey& k) { return w.key < k; });

    return found != wires.end() && found->key == key ? found->notes.get() : nullptr;
}

std::vector<ConnectionNoteTracking::Release*> ConnectionNoteTracking::findReleases (const Node& node) const
{
    std::vector<Release*> found;

    // A linear scan, since one node may have several releases due into different ports.
    for (auto& release : releases)
        if (release->destination.get() == &node)
            found.push_back (release.get());

    return found;
}

int ConnectionNoteTracking::getNumTrackedWires() const noexcept
{
    // Counts the wires that have a table.
    return (int) std::count_if (wires.begin(), wires.end(), [] (const Wire& w) { return w.notes != nullptr; });
}

} // namespace quarniva
