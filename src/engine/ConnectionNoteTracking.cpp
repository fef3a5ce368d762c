#include "engine/ConnectionNoteTracking.h"

#include "engine/AudioGraphIOProcessor.h"
#include "engine/MultiPortMidiProcessor.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace quarniva
{

namespace
{
    AudioGraphIOProcessor* asMidiOutputNode (const AudioProcessorGraph::Node& node)
    {
        auto* io = dynamic_cast<AudioGraphIOProcessor*> (node.getProcessor());
        return io != nullptr && io->getType() == AudioGraphIOProcessor::midiOutputNode ? io : nullptr;
    }

    bool contains (const std::vector<const AudioProcessorGraph::Node*>& sortedNodes, const AudioProcessorGraph::Node* node)
    {
        return std::binary_search (sortedNodes.begin(), sortedNodes.end(), node);
    }

    // Room for a farewell's note-offs without allocating on the audio thread.
    constexpr size_t farewellReserveBytes = 4096;
}

bool ConnectionNoteTracking::WireKey::operator< (const WireKey& other) const noexcept
{
    return std::tie (source, sourceChannel, destination, destinationChannel)
         < std::tie (other.source, other.sourceChannel, other.destination, other.destinationChannel);
}

int ConnectionNoteTracking::getNumMidiPorts (const juce::AudioProcessor& processor, bool inputs)
{
    if (auto* block = dynamic_cast<const MultiPortMidiProcessor*> (&processor))
        return inputs ? block->getNumMidiIns() : block->getNumMidiOuts();

    return (inputs ? processor.acceptsMidi() : processor.producesMidi()) ? 1 : 0;
}

ConnectionNoteTracking::ConnectionNoteTracking (const juce::Array<Node*>& order, const ConnectionNoteTracking* previous)
{
    std::map<const Node*, int> stepOf;

    for (int step = 0; step < order.size(); ++step)
        stepOf[order.getUnchecked (step)] = step;

    std::vector<const Node*> nodesInGraph (order.begin(), order.end());
    std::sort (nodesInGraph.begin(), nodesInGraph.end());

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

            if (sourceStep == stepOf.end() || sourceStep->second >= stepOf[destination])
                continue;

            const auto sourcePort = in.otherChannel - AudioProcessorGraph::midiChannelIndex;
            const auto destPort = in.thisChannel - AudioProcessorGraph::midiChannelIndex;

            if (sourcePort >= getNumMidiPorts (*in.otherNode->getProcessor(), false) || destPort >= numIns)
                continue;

            wires.push_back ({ { in.otherNode, in.otherChannel, destination, in.thisChannel }, in.otherNode, destination, nullptr });
        }
    }

    std::sort (wires.begin(), wires.end(), [] (const Wire& a, const Wire& b) { return a.key < b.key; });
    wires.erase (std::unique (wires.begin(), wires.end(), [] (const Wire& a, const Wire& b)
                 {
                     return ! (a.key < b.key) && ! (b.key < a.key);
                 }), wires.end());

    // A wire that stays keeps its table; the ones that went owe their notes.
    if (previous != nullptr)
    {
        auto next = wires.begin();

        for (auto& old : previous->wires)
        {
            while (next != wires.end() && next->key < old.key)
                ++next;

            if (next != wires.end() && ! (old.key < next->key))
            {
                next->notes = old.notes;
                continue;
            }

            addRelease (old.notes, old.destination.get(),
                        old.key.destinationChannel - AudioProcessorGraph::midiChannelIndex, false, nodesInGraph);
        }

        for (auto& release : previous->releases)
            if (! release->done.load())
                addRelease (release->notes, release->destination.get(), release->port, release->farewell, nodesInGraph);
    }

    for (auto& wire : wires)
        if (wire.notes == nullptr)
            wire.notes = std::make_shared<SoundingNotes>();

    // What each node's ProcessOp does: feed the tables of its outgoing wires, per port...
    std::map<const Node*, NodeWork> workOf;

    for (auto& wire : wires)
    {
        auto& outputs = workOf[wire.key.source].outputs;
        const auto port = wire.key.sourceChannel - AudioProcessorGraph::midiChannelIndex;
        auto found = std::find_if (outputs.begin(), outputs.end(), [port] (const TrackedOutput& o) { return o.port == port; });

        if (found == outputs.end())
            found = outputs.insert (outputs.end(), TrackedOutput { port, {} });

        found->tables.push_back (wire.notes.get());
    }

    // ...and release what went into its inputs.
    for (auto& release : releases)
    {
        if (release->farewell)
            farewells.push_back (release.get());
        else
            workOf[release->destination.get()].releases.push_back (release.get());
    }

    farewellsPending = ! farewells.empty();

    for (auto& entry : workOf)
        work.emplace_back (entry.first, std::move (entry.second));
}

ConnectionNoteTracking::~ConnectionNoteTracking() = default;

void ConnectionNoteTracking::addRelease (std::shared_ptr<SoundingNotes> notes, Node* destination, int port,
                                         bool farewell, const std::vector<const Node*>& nodesInGraph)
{
    if (notes == nullptr || destination == nullptr)
        return;

    auto release = std::make_unique<Release>();
    release->notes = std::move (notes);
    release->destination = destination;
    release->port = port;

    if (! farewell && contains (nodesInGraph, destination))
    {
        if (port >= getNumMidiPorts (*destination->getProcessor(), true))
            return;
    }
    else if (farewell || asMidiOutputNode (*destination) != nullptr)
    {
        // A device output node that left the graph still owes its device the note-offs.
        release->farewell = true;
        release->scratch.ensureSize (farewellReserveBytes);
    }
    else
    {
        return; // a removed block or plug-in needs nothing
    }

    releases.push_back (std::move (release));
}

const ConnectionNoteTracking::NodeWork* ConnectionNoteTracking::findWork (const Node& node) const noexcept
{
    const auto found = std::lower_bound (work.begin(), work.end(), &node,
                                         [] (const auto& entry, const Node* n) { return entry.first < n; });

    return found != work.end() && found->first == &node ? &found->second : nullptr;
}

void ConnectionNoteTracking::performFarewells() noexcept
{
    if (! farewellsPending)
        return;

    for (auto* release : farewells)
    {
        if (release->done.load (std::memory_order_relaxed))
            continue;

        release->scratch.clear();
        release->notes->releaseInto (release->scratch, 0);

        if (! release->scratch.isEmpty())
            if (auto* io = asMidiOutputNode (*release->destination))
                io->sendToDevice (release->scratch);

        release->done.store (true, std::memory_order_relaxed);
    }

    farewellsPending = false;
}

const SoundingNotes* ConnectionNoteTracking::findTable (const WireKey& key) const noexcept
{
    const auto found = std::lower_bound (wires.begin(), wires.end(), key,
                                         [] (const Wire& w, const WireKey& k) { return w.key < k; });

    return found != wires.end() && ! (key < found->key) ? found->notes.get() : nullptr;
}

int ConnectionNoteTracking::getNumPendingReleases() const noexcept
{
    return (int) std::count_if (releases.begin(), releases.end(), [] (const auto& r) { return ! r->done.load(); });
}

} // namespace quarniva
