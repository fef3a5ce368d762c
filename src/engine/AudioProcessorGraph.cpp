#include "engine/AudioProcessorGraph.h"

#include "engine/AudioGraphIOProcessor.h"
#include "engine/MultiPortMidiProcessor.h"
#include "engine/GraphRenderSequence.h"
#include "engine/ConnectionNoteTracking.h"
#include "engine/NoteTrackingMidiOutput.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <unordered_map>

namespace quarniva
{

//==============================================================================
AudioProcessorGraph::Connection::Connection (NodeAndChannel src, NodeAndChannel dst,
                                             int tensionToUse, const juce::Colour* colourToUse) noexcept
    : source (std::move (src)),
      destination (std::move (dst)),
      colour (colourToUse != nullptr ? *colourToUse : juce::Colour()),
      tension (tensionToUse)
{
}

bool AudioProcessorGraph::Connection::operator== (const Connection& other) const noexcept
{
    return source == other.source && destination == other.destination;
}

bool AudioProcessorGraph::Connection::operator< (const Connection& other) const noexcept
{
    if (source.nodeID != other.source.nodeID)
        return source.nodeID < other.source.nodeID;

    if (destination.nodeID != other.destination.nodeID)
        return destination.nodeID < other.destination.nodeID;

    if (source.channelIndex != other.source.channelIndex)
        return source.channelIndex < other.source.channelIndex;

    return destination.channelIndex < other.destination.channelIndex;
}

//==============================================================================
AudioProcessorGraph::Node::Node (NodeID id, std::unique_ptr<juce::AudioProcessor> processorToOwn) noexcept
    : nodeID (id), processor (std::move (processorToOwn))
{
    jassert (processor != nullptr);
}

bool AudioProcessorGraph::Node::isBypassed() const noexcept
{
    if (auto* bypassParam = processor->getBypassParameter())
        return bypassParam->getValue() != 0.0f;

    return bypassed.load (std::memory_order_relaxed);
}

// The program switches nodes through AudioProcessorGraph::setNodeBypassed, which also
// releases what went out through the node.
void AudioProcessorGraph::Node::setBypassed (bool shouldBeBypassed) noexcept
{
    if (auto* bypassParam = processor->getBypassParameter())
        bypassParam->setValueNotifyingHost (shouldBeBypassed ? 1.0f : 0.0f);

    bypassed.store (shouldBeBypassed, std::memory_order_relaxed);
}

void AudioProcessorGraph::Node::setParentGraph (AudioProcessorGraph* graph) const
{
    if (auto* ioProcessor = dynamic_cast<AudioGraphIOProcessor*> (processor.get()))
        ioProcessor->setParentGraph (graph);
}

bool AudioProcessorGraph::Node::needsPreparing (double sampleRate, int blockSize,
                                                juce::AudioProcessor::ProcessingPrecision precision) const noexcept
{
    if (! processor->supportsDoublePrecisionProcessing())
        precision = juce::AudioProcessor::singlePrecision;

    return ! prepared || preparedRate != sampleRate || preparedBlockSize != blockSize || preparedPrecision != precision;
}

void AudioProcessorGraph::Node::prepare (double sampleRate, int blockSize, AudioProcessorGraph* graph,
                                         juce::AudioProcessor::ProcessingPrecision precision)
{
    if (! needsPreparing (sampleRate, blockSize, precision))
        return;

    // Prepared for another rate or size: a delay would wait the wrong time.
    unprepare();

    if (! processor->supportsDoublePrecisionProcessing())
        precision = juce::AudioProcessor::singlePrecision;

    prepared = true;
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
    preparedPrecision = precision;
    setParentGraph (graph);

    processor->setProcessingPrecision (precision);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
}

void AudioProcessorGraph::Node::unprepare()
{
    if (prepared)
    {
        prepared = false;
        processor->releaseResources();
    }
}

//==============================================================================
AudioProcessorGraph::AudioGraphIOProcessor::AudioGraphIOProcessor (IODeviceType deviceType)
    : type (deviceType)
{
}

const juce::String AudioProcessorGraph::AudioGraphIOProcessor::getName() const
{
    switch (type)
    {
        case audioInputNode:  return "Audio Input";
        case audioOutputNode: return "Audio Output";
        case midiInputNode:   return "Midi Input";
        case midiOutputNode:  return "Midi Output";
        default:              break;
    }

    return {};
}

void AudioProcessorGraph::AudioGraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = d.name;
    d.uniqueId = d.name.hashCode();
    d.deprecatedUid = d.uniqueId;
    d.category = "I/O devices";
    d.pluginFormatName = "Internal";
    d.manufacturerName = "Quarniva";
    d.version = "1.0";
    d.isInstrument = false;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();

    if (graph != nullptr && type == audioOutputNode)
        d.numInputChannels = graph->getTotalNumInputChannels();

    if (graph != nullptr && type == audioInputNode)
        d.numOutputChannels = graph->getTotalNumOutputChannels();
}

void AudioProcessorGraph::AudioGraphIOProcessor::setParentGraph (AudioProcessorGraph* newGraph)
{
    graph = newGraph;

    if (graph == nullptr)
        return;

    const auto ins  = type == audioOutputNode ? graph->getTotalNumOutputChannels() : 0;
    const auto outs = type == audioInputNode  ? graph->getTotalNumInputChannels() : 0;

    setPlayConfigDetails (ins, outs, getSampleRate(), getBlockSize());
    updateHostDisplay();
}

//==============================================================================
AudioProcessorGraph::AudioProcessorGraph() = default;

AudioProcessorGraph::~AudioProcessorGraph()
{
    stopTimer();
    cancelPendingUpdate();
    discardSequences();
    noteTracking.reset();
    installedOutputNodes.clear();
    nodes.clear();
    nodesById.clear();
    processorsInGraph.clear();
}

AudioProcessorGraph::Node* AudioProcessorGraph::getNodeForId (NodeID nodeID) const
{
    const auto found = nodesById.find (nodeID);
    return found != nodesById.end() ? found->second : nullptr;
}

AudioProcessorGraph::Node::Ptr AudioProcessorGraph::addNode (juce::AudioProcessor* newProcessor, NodeID nodeID)
{
    if (newProcessor == nullptr || newProcessor == this)
        return nullptr;

    if (nodeID == 0)
        nodeID = ++lastNodeID;

    if (nodesById.count (nodeID) != 0 || processorsInGraph.count (newProcessor) != 0)
        return nullptr;

    lastNodeID = juce::jmax (lastNodeID, nodeID);

    newProcessor->setPlayHead (getPlayHead());

    Node::Ptr node (new Node (nodeID, std::unique_ptr<juce::AudioProcessor> (newProcessor)));
    nodes.add (node);
    nodesById[nodeID] = node.get();
    processorsInGraph.insert (newProcessor);
    node->setParentGraph (this);
    topologyChanged();
    return node;
}

void AudioProcessorGraph::removeNode (NodeID nodeID)
{
    if (auto* node = getNodeForId (nodeID))
    {
        disconnectNode (nodeID);
        nodesById.erase (nodeID);
        processorsInGraph.erase (node->getProcessor());
        nodes.removeObject (node);
        topologyChanged();
    }
}

void AudioProcessorGraph::clear()
{
    if (nodes.isEmpty())
        return;

    nodes.clear();
    nodesById.clear();
    processorsInGraph.clear();
    topologyChanged();
}

//==============================================================================
int AudioProcessorGraph::getNumMidiInputPorts (const juce::AudioProcessor& processor)
{
    if (auto* block = dynamic_cast<const MultiPortMidiProcessor*> (&processor))
        return block->getNumMidiIns();

    return processor.acceptsMidi() ? 1 : 0;
}

int AudioProcessorGraph::getNumMidiOutputPorts (const juce::AudioProcessor& processor)
{
    if (auto* block = dynamic_cast<const MultiPortMidiProcessor*> (&processor))
        return block->getNumMidiOuts();

    return processor.producesMidi() ? 1 : 0;
}

bool AudioProcessorGraph::canConnect (Node* source, int sourceChannel, Node* dest, int destChannel) const
{
    if (source == nullptr || dest == nullptr || source == dest)
        return false;

    if (isMidiChannel (sourceChannel) != isMidiChannel (destChannel) || sourceChannel < 0 || destChannel < 0)
        return false;

    const auto& sourceProcessor = *source->getProcessor();
    const auto& destProcessor = *dest->getProcessor();

    if (isMidiChannel (sourceChannel))
    {
        if (! sourceProcessor.producesMidi()
            || sourceChannel - midiChannelIndex >= getNumMidiOutputPorts (sourceProcessor))
            return false;
    }
    else if (sourceChannel >= sourceProcessor.getTotalNumOutputChannels())
    {
        return false;
    }

    if (isMidiChannel (destChannel))
    {
        if (! destProcessor.acceptsMidi()
            || destChannel - midiChannelIndex >= getNumMidiInputPorts (destProcessor))
            return false;
    }
    else if (destChannel >= destProcessor.getTotalNumInputChannels())
    {
        return false;
    }

    return ! source->outputs.contains ({ dest, destChannel, sourceChannel, {}, 0 });
}

bool AudioProcessorGraph::canConnect (const Connection& c) const
{
    return canConnect (getNodeForId (c.source.nodeID), c.source.channelIndex,
                       getNodeForId (c.destination.nodeID), c.destination.channelIndex);
}

void AudioProcessorGraph::addConnection (const Connection& c)
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr
        || ! canConnect (source, c.source.channelIndex, dest, c.destination.channelIndex))
        return;

    source->outputs.add ({ dest, c.destination.channelIndex, c.source.channelIndex, c.colour, c.tension });
    dest->inputs.add ({ source, c.source.channelIndex, c.destination.channelIndex, c.colour, c.tension });
    topologyChanged();
}

bool AudioProcessorGraph::removeConnection (const Connection& c)
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr)
        return false;

    const Node::Connection outputRecord { dest, c.destination.channelIndex, c.source.channelIndex, {}, 0 };

    if (! source->outputs.contains (outputRecord))
        return false;

    source->outputs.removeAllInstancesOf (outputRecord);
    dest->inputs.removeAllInstancesOf ({ source, c.source.channelIndex, c.destination.channelIndex, {}, 0 });
    topologyChanged();
    return true;
}

void AudioProcessorGraph::disconnectNode (NodeID nodeID)
{
    auto* node = getNodeForId (nodeID);

    if (node == nullptr)
        return;

    while (! node->inputs.isEmpty())
    {
        const auto record = node->inputs.getFirst();

        if (! removeConnection ({ { record.otherNode->nodeID, record.otherChannel },
                                  { nodeID, record.thisChannel } }))
            node->inputs.remove (0); // a one-sided record: never left behind
    }

    while (! node->outputs.isEmpty())
    {
        const auto record = node->outputs.getFirst();

        if (! removeConnection ({ { nodeID, record.thisChannel },
                                  { record.otherNode->nodeID, record.otherChannel } }))
            node->outputs.remove (0);
    }
}

bool AudioProcessorGraph::isConnected (const Connection& c) const
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    return source != nullptr && dest != nullptr
        && source->outputs.contains ({ dest, c.destination.channelIndex, c.source.channelIndex, {}, 0 });
}

std::vector<AudioProcessorGraph::Connection> AudioProcessorGraph::getConnections() const
{
    std::vector<Connection> result;

    for (auto* node : nodes)
    {
        for (auto& in : node->inputs)
            result.emplace_back (NodeAndChannel { in.otherNode->nodeID, in.otherChannel },
                                 NodeAndChannel { node->nodeID, in.thisChannel },
                                 in.tension, &in.colour);

        for (auto& out : node->outputs)
            result.emplace_back (NodeAndChannel { node->nodeID, out.thisChannel },
                                 NodeAndChannel { out.otherNode->nodeID, out.otherChannel },
                                 out.tension, &out.colour);
    }

    std::sort (result.begin(), result.end());
    result.erase (std::unique (result.begin(), result.end()), result.end());
    return result;
}

bool AudioProcessorGraph::isAnInputTo (const Node& source, const Node& dest, int recursionCheck) const
{
    // True when a path from source reaches dest in at most recursionCheck + 1 wires.
    // Breadth-first over the inputs, so each node is visited once: the cost is linear in
    // the wires, whatever the number of paths.
    std::unordered_map<const Node*, int> depth;
    std::deque<const Node*> queue;

    depth[&dest] = 0;
    queue.push_back (&dest);

    while (! queue.empty())
    {
        const auto* node = queue.front();
        queue.pop_front();
        const auto level = depth[node];

        if (level > recursionCheck)
            break;

        for (auto& in : node->inputs)
        {
            if (in.otherNode == &source)
                return true;

            if (depth.emplace (in.otherNode, level + 1).second)
                queue.push_back (in.otherNode);
        }
    }

    return false;
}

bool AudioProcessorGraph::isConnectionLegal (const Connection& c) const
{
    auto* source = getNodeForId (c.source.nodeID);
    auto* dest = getNodeForId (c.destination.nodeID);

    if (source == nullptr || dest == nullptr)
        return false;

    const auto& sourceProcessor = *source->getProcessor();
    const auto& destProcessor = *dest->getProcessor();

    const auto sourceOk = c.source.isMIDI()
                              ? sourceProcessor.producesMidi()
                              : juce::isPositiveAndBelow (c.source.channelIndex, sourceProcessor.getTotalNumOutputChannels());

    const auto destOk = c.destination.isMIDI()
                            ? destProcessor.acceptsMidi()
                            : juce::isPositiveAndBelow (c.destination.channelIndex, destProcessor.getTotalNumInputChannels());

    return sourceOk && destOk;
}

void AudioProcessorGraph::removeIllegalConnections()
{
    for (auto& c : getConnections())
        if (! isConnectionLegal (c))
            removeConnection (c);
}

//==============================================================================
void AudioProcessorGraph::topologyChanged()
{
    sendChangeMessage();

    if (prepared.load())
        triggerAsyncUpdate();
}

void AudioProcessorGraph::handleAsyncUpdate()
{
    cancelPendingUpdate();

    // Released: nothing is built or prepared until the next prepareToPlay, which brings
    // the rate and size the nodes must be prepared for.
    if (released)
        return;

    buildRenderingSequence();
    prepared = true;
}

void AudioProcessorGraph::discardSequences()
{
    std::unique_ptr<RenderSequenceFloat> oldFloat;
    std::unique_ptr<RenderSequenceDouble> oldDouble;

    {
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (oldFloat, renderSequenceFloat);
        std::swap (oldDouble, renderSequenceDouble);
    }
    // the old sequences (and the node references only they held) go here, outside the lock
}

bool AudioProcessorGraph::installedSequenceRuns (const Node& node) const
{
    return (renderSequenceFloat != nullptr && renderSequenceFloat->runs (node))
        || (renderSequenceDouble != nullptr && renderSequenceDouble->runs (node));
}

std::vector<AudioProcessorGraph::Node::Ptr> AudioProcessorGraph::findMidiOutputNodes() const
{
    std::vector<Node::Ptr> found;

    for (auto* node : nodes)
        if (auto* io = dynamic_cast<quarniva::AudioGraphIOProcessor*> (node->getProcessor()))
            if (io->getType() == AudioGraphIOProcessor::midiOutputNode)
                found.push_back (node);

    return found;
}

/** The notes a removed output node's device was left sounding, sent once the callback
    lock is released. */
struct AudioProcessorGraph::PendingRelease
{
    NoteTrackingMidiOutput* tracker = nullptr;
    NoteTrackingMidiOutput::SoundingSnapshot sounding;
};

std::vector<AudioProcessorGraph::Node::Ptr> AudioProcessorGraph::takeNotesOfRemovedOutputNodes (std::vector<Node::Ptr> currentOutputNodes,
                                                                                                 std::vector<PendingRelease>& releases) noexcept
{
    // Only the device knows what it sounds; a note a removed output node sent would
    // otherwise never get its note-off. What the device sounds came through the nodes
    // that fed it, so the whole device is released (a preset's new node for the same
    // device starts clean). Called under the callback lock: the counts are only taken
    // here, into room the caller reserved, and sent after the lock.
    for (auto& old : installedOutputNodes)
    {
        if (std::find (currentOutputNodes.begin(), currentOutputNodes.end(), old) != currentOutputNodes.end())
            continue;

        auto* io = static_cast<quarniva::AudioGraphIOProcessor*> (old->getProcessor());

        // A device closed since then is detached from the node and has released itself.
        if (auto* tracker = dynamic_cast<NoteTrackingMidiOutput*> (io->getOutput()))
        {
            if (releases.size() == releases.capacity())
                break; // never: one entry per installed output node is reserved

            releases.emplace_back();
            releases.back().tracker = tracker;
            tracker->takeSoundingNotes (releases.back().sounding);
        }
    }

    // The caller frees the replaced list outside the callback lock: it may hold the last
    // reference to a removed node.
    return std::exchange (installedOutputNodes, std::move (currentOutputNodes));
}

void AudioProcessorGraph::buildRenderingSequence()
{
    // Bursts seen by the running sequence decide the room the new one reserves.
    pollMidiPoolUsageWithoutRebuild();

    // A node prepared anew below forgets what it held (a delay its queue, a filter the
    // routes its notes took): it counts as switched, so that what went out is released.
    for (auto* node : nodes)
        if (node->isPrepared() && ! node->isSuspended()
              && node->needsPreparing (getSampleRate(), getBlockSize(), getProcessingPrecision()))
            node->noteSwitched();

    auto newFloat = std::make_unique<RenderSequenceFloat>();
    auto newDouble = std::make_unique<RenderSequenceDouble>();
    std::unique_ptr<ConnectionNoteTracking> newTracking;

    {
        const juce::MessageManagerLock mml;
        // Wires that stay keep what they carried; what went is released below them.
        const auto order = RenderSequenceBuilder<RenderSequenceFloat>::orderNodes (*this);
        newTracking = std::make_unique<ConnectionNoteTracking> (order, noteTracking.get());
        RenderSequenceBuilder<RenderSequenceFloat> floatBuilder (*this, *newFloat, order, newTracking.get());
        RenderSequenceBuilder<RenderSequenceDouble> doubleBuilder (*this, *newDouble, order, newTracking.get());
    }

    // The new sequences are not installed yet: allocate their buffers without holding the
    // lock the audio thread needs.
    newFloat->prepareBuffers (getBlockSize(), midiBufferReserveBytes);
    newDouble->prepareBuffers (getBlockSize(), midiBufferReserveBytes);

    const auto rate = getSampleRate();
    const auto blockSize = getBlockSize();
    const auto precision = getProcessingPrecision();

    // The running sequence keeps playing while new nodes are prepared: only a node it runs
    // itself must not be prepared under it (that happens when the rate or size changed,
    // and prepareToPlay has discarded the sequence already then).
    // A suspended node stays released: resumeNode prepares it.
    const auto mustStopFirst = std::any_of (nodes.begin(), nodes.end(), [&] (const Node* n)
    {
        return ! n->isSuspended() && n->needsPreparing (rate, blockSize, precision) && installedSequenceRuns (*n);
    });

    if (mustStopFirst)
        discardSequences();

    for (auto* node : nodes)
        if (! node->isSuspended())
            node->prepare (rate, blockSize, this, precision);

    // Found before the lock, which the audio thread waits for.
    auto outputNodes = findMidiOutputNodes();
    std::vector<Node::Ptr> replacedOutputNodes;
    std::vector<PendingRelease> releases;
    releases.reserve (installedOutputNodes.size());

    {
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (newFloat, renderSequenceFloat);
        std::swap (newDouble, renderSequenceDouble);
        std::swap (newTracking, noteTracking);

        // Still under the lock: the old output nodes have sent their last, the new ones
        // have sent nothing yet.
        replacedOutputNodes = takeNotesOfRemovedOutputNodes (std::move (outputNodes), releases);
    }

    // Sent behind what the old nodes handed over, now that the audio thread runs again.
    for (auto& release : releases)
        release.tracker->sendReleases (release.sounding);

    // newFloat, newDouble and newTracking now hold the replaced ones: destroyed here, on
    // this thread, the sequences first (they point into the tracking).
    newFloat.reset();
    newDouble.reset();
}

//==============================================================================
bool AudioProcessorGraph::pollMidiPoolUsageWithoutRebuild()
{
    size_t peak = 0;

    if (renderSequenceFloat != nullptr)
        peak = juce::jmax (peak, renderSequenceFloat->getPeakMidiBufferBytes());

    if (renderSequenceDouble != nullptr)
        peak = juce::jmax (peak, renderSequenceDouble->getPeakMidiBufferBytes());

    if (peak * 2 <= midiBufferReserveBytes)
        return false;

    while (peak * 2 > midiBufferReserveBytes)
        midiBufferReserveBytes *= 2;

    return true;
}

bool AudioProcessorGraph::pollMidiPoolUsage()
{
    if (released || ! pollMidiPoolUsageWithoutRebuild())
        return false;

    handleAsyncUpdate();
    return true;
}

void AudioProcessorGraph::timerCallback()
{
    pollMidiPoolUsage();
}

//==============================================================================
AudioProcessorGraph::Node* AudioProcessorGraph::findNodeFor (const juce::AudioProcessor& processor) const
{
    for (auto* node : nodes)
        if (node->getProcessor() == &processor)
            return node;

    return nullptr;
}

bool AudioProcessorGraph::suspendNode (juce::AudioProcessor& processor)
{
    auto* node = findNodeFor (processor);

    if (node == nullptr)
        return false;

    {
        // The audio thread runs whole sequences under this lock: once it is taken, the node
        // is not being processed, and every later sequence run sees the flag.
        const juce::ScopedLock sl (getCallbackLock());
        node->suspended.store (true, std::memory_order_release);
        node->noteSwitched();
    }

    processor.suspendProcessing (true);
    node->unprepare();

    // What went out through it is released by the next sequence.
    if (prepared.load())
        triggerAsyncUpdate();

    return true;
}

void AudioProcessorGraph::setNodeBypassed (NodeID nodeID, bool shouldBeBypassed)
{
    auto* node = getNodeForId (nodeID);

    if (node == nullptr || node->isBypassed() == shouldBeBypassed)
        return;

    node->noteSwitched();
    node->setBypassed (shouldBeBypassed);

    if (prepared.load())
        triggerAsyncUpdate();
}

bool AudioProcessorGraph::resumeNode (juce::AudioProcessor& processor)
{
    auto* node = findNodeFor (processor);

    if (node == nullptr)
        return false;

    processor.suspendProcessing (false);

    // The audio thread skips the node until the flag drops, so it may be prepared here.
    if (! released && getSampleRate() > 0.0 && getBlockSize() > 0)
        node->prepare (getSampleRate(), getBlockSize(), this, getProcessingPrecision());

    {
        const juce::ScopedLock sl (getCallbackLock());
        node->suspended.store (false, std::memory_order_release);
        node->noteSwitched();
    }

    // Its buses may have changed: the next sequence sizes its channels anew.
    if (prepared.load())
        triggerAsyncUpdate();

    return true;
}

//==============================================================================
void AudioProcessorGraph::prepareToPlay (double sampleRate, int estimatedSamplesPerBlock)
{
    const auto sameStream = ! released && sampleRate == getSampleRate()
                                && estimatedSamplesPerBlock == getBlockSize();
    released = false;
    setRateAndBufferSizeDetails (sampleRate, estimatedSamplesPerBlock);

    // Sequences are built for one block size, and the nodes they run were prepared for the
    // old rate: none may run until the rebuild has prepared every node anew. The same
    // stream again keeps playing; the rebuild re-prepares whatever needs it.
    if (! sameStream)
        discardSequences();

    triggerAsyncUpdate();
    startTimer (500);
}

void AudioProcessorGraph::releaseResources()
{
    prepared = false;
    released = true;

    // A rebuild still pending would prepare the nodes again for the old rate.
    cancelPendingUpdate();
    stopTimer();

    // The stream stops (a device restart, a new rate or buffer size, the graph leaving the
    // player): every note the devices sound through the graph ends now, as if its output
    // nodes went. The wires keep what they carried: a note still waiting in a block (a
    // delay) is ended by a later edit above it, at the cost of a spare note-off for one
    // ended here.
    std::unique_ptr<RenderSequenceFloat> oldFloat;
    std::unique_ptr<RenderSequenceDouble> oldDouble;
    std::vector<Node::Ptr> replacedOutputNodes;
    std::vector<PendingRelease> releases;
    releases.reserve (installedOutputNodes.size());

    {
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (oldFloat, renderSequenceFloat);
        std::swap (oldDouble, renderSequenceDouble);
        replacedOutputNodes = takeNotesOfRemovedOutputNodes ({}, releases);
    }

    for (auto& release : releases)
        release.tracker->sendReleases (release.sounding);

    oldFloat.reset();
    oldDouble.reset();

    for (auto* node : nodes)
        node->unprepare();
}

void AudioProcessorGraph::reset()
{
    const juce::ScopedLock sl (getCallbackLock());

    for (auto* node : nodes)
        node->getProcessor()->reset();
}

void AudioProcessorGraph::setNonRealtime (bool isProcessingNonRealtime) noexcept
{
    const juce::ScopedLock sl (getCallbackLock());

    juce::AudioProcessor::setNonRealtime (isProcessingNonRealtime);
    nonRealtime = isProcessingNonRealtime;

    for (auto* node : nodes)
        node->getProcessor()->setNonRealtime (isProcessingNonRealtime);
}

template <typename SampleType>
void AudioProcessorGraph::processBlockForPrecision (juce::AudioBuffer<SampleType>& buffer)
{
    auto perform = [this, &buffer]
    {
        if constexpr (std::is_same_v<SampleType, float>)
        {
            if (renderSequenceFloat != nullptr)
                renderSequenceFloat->perform (buffer, getPlayHead());
        }
        else
        {
            if (renderSequenceDouble != nullptr)
                renderSequenceDouble->perform (buffer, getPlayHead());
        }
    };

    if (nonRealtime.load())
    {
        while (! prepared.load())
            juce::Thread::sleep (1);

        const juce::ScopedLock sl (getCallbackLock());
        perform();
        return;
    }

    const juce::ScopedLock sl (getCallbackLock());

    if (prepared.load())
        perform();
    else
        buffer.clear();
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! prepared.load() && juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();

    processBlockForPrecision (buffer);

    if (! prepared.load())
        midi.clear();
}

void AudioProcessorGraph::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    if (! prepared.load() && juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();

    processBlockForPrecision (buffer);

    if (! prepared.load())
        midi.clear();
}

} // namespace quarniva
