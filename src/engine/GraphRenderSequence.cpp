/*
 * Builds a flat list of rendering ops from the graph and runs it once per block.
 * RenderSequenceBuilder orders the nodes so that each comes before the nodes it feeds. It gives
 * every MIDI port a slot in a pool of MIDI buffers and appends clear, copy, add, merge,
 * note-tracking and process ops to a GraphRenderSequence, in the order they must run.
 * prepareBuffers sizes one scratch audio channel and the pool of numMidiBuffersNeeded buffers,
 * then lets each op reserve its own storage. perform runs every op in order over chunks of the
 * prepared size, handing them one shared Context that points at the pool, the scratch channel, the
 * play head and a peak-bytes counter. Every audio channel of every node points at that single
 * scratch channel, so the pool slots carry the routing.
 */
#include "engine/GraphRenderSequence.h"

#include "engine/MultiPortMidiProcessor.h"
#include "engine/MidiBufferOps.h"

#include <algorithm>

namespace quarniva
{

namespace
{
    // Keeps the largest byte size of any MIDI buffer written during one chunk; perform then
    // publishes it to peakMidiBufferBytes.
    void raisePeak (size_t* peak, const juce::MidiBuffer& buffer) noexcept
    {
        *peak = juce::jmax (*peak, (size_t) buffer.data.size());
    }
}

//==============================================================================
template <typename SampleType>
struct GraphRenderSequence<SampleType>::ClearMidiBufferOp final : public RenderingOp
{
    explicit ClearMidiBufferOp (int i) : index (i) {}

    // Empties one pool slot. The builder emits this for ports with no wire, for a merge target
    // with no earlier source, for extra output ports, and for slots it has just freed.
    void perform (const Context& c) noexcept override { c.midiBuffers[index].clear(); }
    juce::String describe() const override { return "clear " + juce::String (index); }

    const int index;
};

template <typename SampleType>
struct GraphRenderSequence<SampleType>::CopyMidiBufferOp final : public RenderingOp
{
    CopyMidiBufferOp (int src, int dst) : sourceIndex (src), destIndex (dst) {}

    void perform (const Context& c) noexcept override
    {
        // Emitted when the source slot is still read by a later step, so the node works on its own
        // copy and later readers see the original events.
        MidiBufferOps::copy (c.midiBuffers[sourceIndex], c.midiBuffers[destIndex]);
    }

    juce::String describe() const override { return "copy " + juce::String (sourceIndex) + " " + juce::String (destIndex); }

    const int sourceIndex, destIndex;
};

template <typename SampleType>
struct GraphRenderSequence<SampleType>::MergeMidiBuffersOp final : public RenderingOp
{
    // Both vectors are sized here, from the number of sources, so perform only fills them and does
    // not allocate on the audio thread.
    MergeMidiBuffersOp (juce::Array<int> src, int dst)
        : sourceIndices (std::move (src)), destIndex (dst),
          sources ((size_t) sourceIndices.size()), cursors ((size_t) sourceIndices.size() + 1)
    {
    }

    void perform (const Context& c) noexcept override
    {
        // Resolved on every run because slots are reached through c.midiBuffers, the pool base
        // passed in the Context.
        for (int i = 0; i < sourceIndices.size(); ++i)
            sources[(size_t) i] = &c.midiBuffers[sourceIndices.getUnchecked (i)];

        // All sources go into destIndex in one call, limited to the chunk's numSamples, with the
        // shared scratch buffer and the prebuilt cursors as working space.
        MidiBufferOps::mergeAll (sources.data(), (int) sources.size(), c.midiBuffers[destIndex], *c.midiScratch,
                                 c.numSamples, cursors.data());
        raisePeak (c.peakBytes, c.midiBuffers[destIndex]);
    }

    juce::String describe() const override
    {
        juce::StringArray indices;
        for (auto i : sourceIndices)
            indices.add (juce::String (i));
        return "merge " + indices.joinIntoString (",") + " " + juce::String (destIndex);
    }

    const juce::Array<int> sourceIndices;
    const int destIndex;
    std::vector<const juce::MidiBuffer*> sources;     // filled on each run, never resized there
    std::vector<MidiBufferOps::Cursor> cursors;
};

template <typename SampleType>
struct GraphRenderSequence<SampleType>::AddMidiBufferOp final : public RenderingOp
{
    AddMidiBufferOp (int src, int dst) : sourceIndex (src), destIndex (dst) {}

    void perform (const Context& c) noexcept override
    {
        // Pairwise merge of one source into destIndex. The builder uses it when at most two
        // further wires meet.
        MidiBufferOps::merge (c.midiBuffers[sourceIndex], c.midiBuffers[destIndex], *c.midiScratch, c.numSamples);
        raisePeak (c.peakBytes, c.midiBuffers[destIndex]);
    }

    juce::String describe() const override { return "add " + juce::String (sourceIndex) + " " + juce::String (destIndex); }

    const int sourceIndex, destIndex;
};

//==============================================================================
/** Feeds a tracked wire's table with what its source port emitted. */
template <typename SampleType>
struct GraphRenderSequence<SampleType>::TrackWireOp final : public RenderingOp
{
    TrackWireOp (int src, SoundingNotes& t) : sourceIndex (src), table (t) {}

    // Records what the source port emitted in this chunk, so that notes it left sounding can be
    // released later.
    void perform (const Context& c) noexcept override { table.track (c.midiBuffers[sourceIndex]); }
    juce::String describe() const override { return "track " + juce::String (sourceIndex); }

    const int sourceIndex;
    SoundingNotes& table;
};

/** Takes over, once, the notes a node's input ports are owed by wires that went. */
template <typename SampleType>
struct GraphRenderSequence<SampleType>::TakeReleasesOp final : public RenderingOp
{
    explicit TakeReleasesOp (std::vector<ConnectionNoteTracking::Release*> r) : releases (std::move (r)) {}

    // The done flag limits the handover to the first run of this op, so later blocks of the same
    // sequence skip it.
    void perform (const Context&) noexcept override
    {
        if (done)
            return;

        for (auto* release : releases)
            release->take();

        done = true;
    }

    juce::String describe() const override { return "take releases " + juce::String ((int) releases.size()); }

    const std::vector<ConnectionNoteTracking::Release*> releases;
    bool done = false;
};

/** Adds what one release owes to its port's buffer, before the node runs. */
template <typename SampleType>
struct GraphRenderSequence<SampleType>::EmitReleaseOp final : public RenderingOp
{
    EmitReleaseOp (int i, ConnectionNoteTracking::Release& r) : index (i), release (r) {}

    void perform (const Context& c) noexcept override
    {
        // Once a release reports that it has finished, nothing more is added to the port buffer.
        if (release.isFinished())
            return;

        // Runs after the port's buffer was assigned and before the node's process op, because
        // addNoteReleaseOps is called just before addProcessOp.
        release.emit (c.midiBuffers[index]);
        raisePeak (c.peakBytes, c.midiBuffers[index]);
    }

    juce::String describe() const override { return "release " + juce::String (index); }

    const int index;
    ConnectionNoteTracking::Release& release;
};

/** Before any node runs: lets wires that had been late stop being so. */
template <typename SampleType>
struct GraphRenderSequence<SampleType>::CheckLateWiresOp final : public RenderingOp
{
    explicit CheckLateWiresOp (ConnectionNoteTracking& t) : tracking (t) {}

    // Emitted at most once per sequence and placed ahead of every node's ops.
    void perform (const Context&) noexcept override { tracking.checkLateWires(); }
    juce::String describe() const override { return "check late wires"; }

    ConnectionNoteTracking& tracking;
};

//==============================================================================
/** Runs one node. Everything it needs per call (channel and MIDI pointer arrays, the
    precision conversion buffer) is made when the sequence is built and prepared. */
template <typename SampleType>
struct GraphRenderSequence<SampleType>::ProcessOp final : public RenderingOp
{
    // Caches everything needed per call. totalChans is at least 1, so the pointer arrays are never
    // empty; for example, 2 inputs and 6 outputs give 6. clampsMidi holds only for single-port
    // processors that produce MIDI.
    ProcessOp (Node::Ptr n, const juce::Array<int>& midiBuffers)
        : node (std::move (n)),
          processor (*node->getProcessor()),
          multiPort (dynamic_cast<MultiPortMidiProcessor*> (&processor)),
          clampsMidi (multiPort == nullptr && processor.producesMidi()),
          builtSwitchCount (node->getSwitchCount()),
          midiBuffersToUse (midiBuffers),
          totalChans (juce::jmax (1, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()))
    {
        channels.calloc ((size_t) totalChans);
        floatChannels.calloc ((size_t) totalChans);
        midiPointers.calloc ((size_t) juce::jmax (1, midiBuffersToUse.size()));
    }

    void prepare (int blockSize, size_t midiReserveBytes) override
    {
        // A double sequence driving a float-only, single-port processor needs a float buffer of
        // totalChans by blockSize to convert through. Float sequences, double-precision processors
        // and multi-port blocks need none.
        if constexpr (std::is_same_v<SampleType, double>)
            if (multiPort == nullptr && ! processor.isUsingDoublePrecision())
                floatConversionBuffer.setSize (totalChans, juce::jmax (1, blockSize));

        if (multiPort != nullptr)
        {
            // Storage the block may take for its own input copies (see adoptInputRoom).
            inputRoom = midiReserveBytes;
            // One spare buffer per MIDI input, each reserved to midiReserveBytes; jmax keeps a
            // negative port count from inserting anything.
            spareInputs.clearQuick();
            spareInputs.insertMultiple (0, juce::MidiBuffer(), juce::jmax (0, multiPort->getNumMidiIns()));

            for (auto& spare : spareInputs)
                spare.ensureSize (midiReserveBytes);
        }
    }

    void perform (const Context& c) noexcept override
    {
        // Points each port at its pool slot. Index i matches MIDI port i of the node.
        for (int i = 0; i < midiBuffersToUse.size(); ++i)
            midiPointers[i] = c.midiBuffers + midiBuffersToUse.getUnchecked (i);

        // Switched since this sequence was built: nothing goes through until the next
        // one, whose first buffer releases what went out before.
        if (node->getSwitchCount() != builtSwitchCount)
        {
            for (int i = 0; i < midiBuffersToUse.size(); ++i)
                midiPointers[i]->clear();

            return;
        }

        // Suspended through the graph (the IO window): the flag is set under the graph's
        // callback lock, which the audio thread holds for the whole sequence. Nothing goes
        // through: the buffers hold its input, which would otherwise leave as its output.
        if (node->isSuspended())
        {
            for (int i = 0; i < midiBuffersToUse.size(); ++i)
                midiPointers[i]->clear();

            return;
        }

        // Set before every block, since the Context's play head may differ between calls.
        processor.setPlayHead (c.playHead);

        if (multiPort != nullptr)
        {
            // Hands the block the spare buffers prepared earlier before it processes.
            multiPort->adoptInputRoom (spareInputs.data(), spareInputs.size(), inputRoom);

            if (node->isBypassed())
                multiPort->processBlockBypassed (*c.blockAudio, midiPointers.get());
            else
                multiPort->processBlock (*c.blockAudio, midiPointers.get());

            // Covers every port buffer of the block, outputs included.
            notePeaks (c);
            return;
        }

        // Every channel aliases the one shared scratch channel; with 6 channels, all 6 pointers
        // are equal, so no audio is kept per node.
        for (int i = 0; i < totalChans; ++i)
            channels[i] = c.sharedChannel;

        // Refers to the shared channel; JUCE only allocates here for 32 channels or more.
        juce::AudioBuffer<SampleType> buffer (channels.get(), totalChans, c.numSamples);

        // A plug-in suspends itself under its own callback lock: honour it, as the
        // framework's hosts do, so it is never released while processing.
        const juce::ScopedLock pluginLock (processor.getCallbackLock());

        // A suspended plug-in clears the shared channel and is not processed; the check runs under
        // its callback lock, taken just above.
        if (processor.isSuspended())
        {
            buffer.clear();
            return;
        }

        // Only double sequences reach this branch; a float sequence calls the processor directly
        // below.
        if constexpr (std::is_same_v<SampleType, double>)
        {
            if (processor.isUsingDoublePrecision())
            {
                callProcess (buffer);
            }
            else
            {
                // Points the float view at the conversion buffer sized in prepare, so no
                // allocation happens here.
                for (int i = 0; i < totalChans; ++i)
                    floatChannels[i] = floatConversionBuffer.getWritePointer (i);

                juce::AudioBuffer<float> floatBuffer (floatChannels.get(), totalChans, c.numSamples);

                // Copies in, processes in float, then copies back into the shared double channel.
                for (int ch = 0; ch < totalChans; ++ch)
                    for (int s = 0; s < c.numSamples; ++s)
                        floatBuffer.setSample (ch, s, (float) buffer.getSample (ch, s));

                callProcess (floatBuffer);

                for (int ch = 0; ch < totalChans; ++ch)
                    for (int s = 0; s < c.numSamples; ++s)
                        buffer.setSample (ch, s, (double) floatBuffer.getSample (ch, s));
            }
        }
        else
        {
            callProcess (buffer);
        }

        // Multi-port processors may rely on their port buffers holding only this buffer's
        // events; a plug-in may have written events outside it.
        if (clampsMidi)
            MidiBufferOps::clampToBuffer (*midiPointers[0], c.numSamples);

        notePeaks (c);
    }

    // Publishes the size of each port buffer this node touched to the chunk's peak.
    void notePeaks (const Context& c) const noexcept
    {
        for (int i = 0; i < midiBuffersToUse.size(); ++i)
            raisePeak (c.peakBytes, *midiPointers[i]);
    }

    juce::String describe() const override
    {
        juce::StringArray indices;
        for (auto i : midiBuffersToUse)
            indices.add (juce::String (i));
        // Lists the pool slots in port order after the node ID, for example "process 7 midi 2,3".
        return "process " + juce::String (node->nodeID) + " midi " + indices.joinIntoString (",");
    }

    /** A processor with one MIDI buffer. */
    template <typename T>
    void callProcess (juce::AudioBuffer<T>& buffer) noexcept
    {
        // Single-port processors read and write MIDI only through port 0.
        auto& midi = *midiPointers[0];

        if (node->isBypassed())
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    const Node::Ptr node;
    juce::AudioProcessor& processor;
    MultiPortMidiProcessor* const multiPort;
    const bool clampsMidi;
    const juce::uint32 builtSwitchCount;

    const juce::Array<int> midiBuffersToUse;
    const int totalChans;

    juce::HeapBlock<SampleType*> channels;
    juce::HeapBlock<float*> floatChannels;
    juce::HeapBlock<juce::MidiBuffer*> midiPointers;
    juce::AudioBuffer<float> floatConversionBuffer;
    juce::Array<juce::MidiBuffer> spareInputs;
    size_t inputRoom = 0;
};

//==============================================================================
template <typename SampleType>
GraphRenderSequence<SampleType>::GraphRenderSequence() = default;

template <typename SampleType>
GraphRenderSequence<SampleType>::~GraphRenderSequence() = default;

template <typename SampleType>
bool GraphRenderSequence<SampleType>::runs (const Node& node) const noexcept
{
    // Linear scan: true when any process op in the list holds this exact node.
    for (auto* op : renderOps)
        if (auto* process = dynamic_cast<const ProcessOp*> (op))
            if (process->node.get() == &node)
                return true;

    return false;
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::prepareBuffers (int blockSize, size_t midiBufferReserveBytes)
{
    // At least 1, so the chunk loop in perform always advances. renderingBuffer is the single
    // shared channel that every node's channels point to.
    preparedBlockSize = juce::jmax (1, blockSize);
    renderingBuffer.setSize (1, preparedBlockSize);
    renderingBuffer.clear();

    if constexpr (std::is_same_v<SampleType, double>)
    {
        // For double sequences, blockScratch is the float channel given to multi-port blocks as
        // their audio.
        blockScratch.setSize (1, preparedBlockSize);
        blockScratch.clear();
    }

    // Rebuilds the pool with exactly the slot count the builder recorded, each slot reserved up
    // front so the audio thread can avoid growing it.
    midiBuffers.clearQuick();
    midiBuffers.insertMultiple (0, juce::MidiBuffer(), numMidiBuffersNeeded);

    for (auto& buffer : midiBuffers)
        buffer.ensureSize (midiBufferReserveBytes);

    midiScratch.ensureSize (midiBufferReserveBytes); // merges swap it with pool buffers

    // Ops prepare after the pool exists, each with the same block size and reserve.
    for (auto* op : renderOps)
        op->prepare (preparedBlockSize, midiBufferReserveBytes);
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::perform (juce::AudioBuffer<SampleType>& buffer,
                                               juce::AudioPlayHead* playHead) noexcept
{
    // Also refuses to run when the pool holds fewer slots than the ops index.
    if (preparedBlockSize <= 0 || midiBuffers.size() < numMidiBuffersNeeded)
        return; // not prepared: nothing to run on

    // The ops write through raw pointers, which bypass the buffer's clear flag, so the flag is
    // reset here.
    renderingBuffer.setNotClear();

    // A device may deliver more samples than it announced: run the sequence over chunks
    // of the prepared size rather than writing past the scratch channel.
    const auto total = buffer.getNumSamples();

    int start = 0;

    do
    {
        // Only the sample count of buffer is used; the ops work on the scratch channel. With a
        // prepared size of 512 and 1200 samples, the chunks are 512, 512 and 176. With 0 samples,
        // the do-while still makes one pass with numSamples 0.
        const auto numSamples = juce::jmin (preparedBlockSize, total - start);

        // A float sequence hands its own scratch channel to blocks; a double sequence hands the
        // float blockScratch.
        float* blockChannel = nullptr;
        if constexpr (std::is_same_v<SampleType, float>)
            blockChannel = renderingBuffer.getWritePointer (0);
        else
            blockChannel = blockScratch.getWritePointer (0);

        juce::AudioBuffer<float> blockAudio (&blockChannel, 1, numSamples);

        // The peak starts at zero for each chunk and is raised by the ops through the Context.
        size_t peak = 0;
        const Context context { renderingBuffer.getWritePointer (0), midiBuffers.getRawDataPointer(),
                                playHead, numSamples, &blockAudio, &midiScratch, &peak };

        for (auto* op : renderOps)
            op->perform (context);

        // The stored value only grows. It is read and written with relaxed ordering, as a plain
        // statistic.
        if (peak > peakMidiBufferBytes.load (std::memory_order_relaxed))
            peakMidiBufferBytes.store (peak, std::memory_order_relaxed);

        // Advances by the full prepared size; the last chunk is shortened by the jmin above.
        start += preparedBlockSize;
    }
    while (start < total);
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addClearMidiBufferOp (int index)
{
    // Each add call appends, so the order of calls made by the builder is the order in which ops
    // run.
    renderOps.add (new ClearMidiBufferOp (index));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addCopyMidiBufferOp (int sourceIndex, int destIndex)
{
    renderOps.add (new CopyMidiBufferOp (sourceIndex, destIndex));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addAddMidiBufferOp (int sourceIndex, int destIndex)
{
    renderOps.add (new AddMidiBufferOp (sourceIndex, destIndex));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addMergeMidiBuffersOp (const juce::Array<int>& sourceIndices, int destIndex)
{
    renderOps.add (new MergeMidiBuffersOp (sourceIndices, destIndex));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addProcessOp (Node::Ptr node, const juce::Array<int>& midiBufferIndices)
{
    renderOps.add (new ProcessOp (std::move (node), midiBufferIndices));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addTrackWireOp (int sourceIndex, SoundingNotes& table)
{
    renderOps.add (new TrackWireOp (sourceIndex, table));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addTakeReleasesOp (std::vector<ConnectionNoteTracking::Release*> releases)
{
    renderOps.add (new TakeReleasesOp (std::move (releases)));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addEmitReleaseOp (int index, ConnectionNoteTracking::Release& release)
{
    renderOps.add (new EmitReleaseOp (index, release));
}

template <typename SampleType>
void GraphRenderSequence<SampleType>::addCheckLateWiresOp (ConnectionNoteTracking& tracking)
{
    renderOps.add (new CheckLateWiresOp (tracking));
}

// Explicit instantiations for both precisions, since the templates are defined only in this file.
template class GraphRenderSequence<float>;
template class GraphRenderSequence<double>;

//==============================================================================
template <typename RenderSequence>
juce::Array<AudioProcessorGraph::Node*> RenderSequenceBuilder<RenderSequence>::orderNodes (const AudioProcessorGraph& graph)
{
    // Reachability once per build (breadth-first from every node over its outputs), then
    // the same insertion order as "insert each node before the first listed node it feeds".
    const auto& nodes = graph.getNodes();
    // Bits per row are packed into 64-bit words; 100 nodes give 2 words per row.
    const auto n = (size_t) nodes.size();
    const auto words = (n + 63) / 64;

    // Maps each node to its position in the graph's list, which is also its row and bit in the
    // matrix.
    std::unordered_map<const Node*, size_t> indexOf;
    indexOf.reserve (n);

    for (size_t i = 0; i < n; ++i)
        indexOf[nodes.getUnchecked ((int) i).get()] = i;

    // An n by n bit matrix: bit t of row s is set when node t can be reached from node s through
    // outputs. A node's own bit is set only when it lies on a cycle.
    std::vector<juce::uint64> reaches (n * words, 0);
    std::vector<size_t> queue;
    queue.reserve (n);

    // One breadth-first search per node, reusing the queue; each node is queued at most once per
    // search.
    for (size_t s = 0; s < n; ++s)
    {
        auto* row = reaches.data() + s * words;
        queue.clear();
        queue.push_back (s);

        for (size_t head = 0; head < queue.size(); ++head)
        {
            for (auto& out : nodes.getUnchecked ((int) queue[head])->getOutputs())
            {
                const auto it = indexOf.find (out.otherNode);

                // Outputs to nodes that are not in the list are skipped.
                if (it == indexOf.end())
                    continue;

                const auto t = it->second;
                auto& word = row[t / 64];
                const auto bit = (juce::uint64) 1 << (t % 64);

                // Marks and enqueues each reachable node only the first time it is met.
                if ((word & bit) == 0)
                {
                    word |= bit;
                    queue.push_back (t);
                }
            }
        }
    }

    // Bit test: true when dest can be reached from source.
    auto feeds = [&] (size_t source, size_t dest)
    {
        return (reaches[source * words + dest / 64] >> (dest % 64)) & 1;
    };

    std::vector<size_t> order;
    order.reserve (n);

    // Each node goes in front of the first listed node it reaches, or at the end. With the graph
    // listing B, then A, and A feeding B, B is placed first, then A goes before it, giving A, B.
    // Nodes on a cycle reach each other, so their order follows the list.
    for (size_t i = 0; i < n; ++i)
    {
        auto pos = std::find_if (order.begin(), order.end(), [&] (size_t listed) { return feeds (i, listed); });
        order.insert (pos, i);
    }

    juce::Array<Node*> result;
    result.ensureStorageAllocated ((int) n);

    for (auto i : order)
        result.add (nodes.getUnchecked ((int) i).get());

    return result;
}

// Builds with its own node order and no note tracking.
template <typename RenderSequence>
RenderSequenceBuilder<RenderSequence>::RenderSequenceBuilder (AudioProcessorGraph& g, RenderSequence& s)
    : RenderSequenceBuilder (g, s, orderNodes (g), nullptr)
{
}

template <typename RenderSequence>
RenderSequenceBuilder<RenderSequence>::RenderSequenceBuilder (AudioProcessorGraph& g, RenderSequence& s,
                                                              const juce::Array<AudioProcessorGraph::Node*>& order,
                                                              ConnectionNoteTracking* tracking)
    : graph (g), sequence (s), noteTracking (tracking), orderedNodes (order)
{
    // Consumers are indexed first, since isBufferNeededLater consults them while ops are created.
    indexConsumers();

    // Slot 0 is the read-only empty buffer; getFreeMidiBuffer and markAnyUnusedBuffersAsFree start
    // at 1, so it is never handed out or freed.
    midiBuffers.add ({ readOnlyEmptyBufferID, AudioProcessorGraph::midiChannelIndex });

    // First of all: in the first buffer the tables still hold what came before this sequence.
    if (noteTracking != nullptr && noteTracking->hasLateWires())
        sequence.addCheckLateWiresOp (*noteTracking);

    // Per step: create the node's ops, then free every slot that no later step reads.
    for (int step = 0; step < orderedNodes.size(); ++step)
    {
        createRenderingOpsForNode (*orderedNodes.getUnchecked (step), step);
        markAnyUnusedBuffersAsFree (step);
    }

    // The pool size the sequence must prepare, which is the largest number of slots in use at
    // once.
    sequence.numMidiBuffersNeeded = midiBuffers.size();
}

template <typename RenderSequence>
void RenderSequenceBuilder<RenderSequence>::indexConsumers()
{
    // Which later inputs read each output end, following the rules of the needed-later
    // test: a block's MIDI inputs count only up to its port count, any other processor's
    // MIDI input only at port 0.
    std::unordered_map<NodeID, int> stepOf;

    // Per step, whether the node is a multi-port block, for the same-step rule in
    // isBufferNeededLater.
    stepIsMultiPort.assign ((size_t) orderedNodes.size(), false);

    for (int step = 0; step < orderedNodes.size(); ++step)
    {
        auto* node = orderedNodes.getUnchecked (step);
        stepOf[node->nodeID] = step;
        stepIsMultiPort[(size_t) step] = dynamic_cast<MultiPortMidiProcessor*> (node->getProcessor()) != nullptr;
    }

    for (auto* node : orderedNodes)
    {
        const auto step = stepOf[node->nodeID];
        const auto* block = dynamic_cast<MultiPortMidiProcessor*> (node->getProcessor());

        for (auto& in : node->getInputs())
        {
            const auto sourceIsMidi = AudioProcessorGraph::isMidiChannel (in.otherChannel);
            const auto destIsMidi = AudioProcessorGraph::isMidiChannel (in.thisChannel);

            // A wire between an audio and a MIDI channel is never counted as a reader.
            if (sourceIsMidi != destIsMidi)
                continue;

            if (destIsMidi)
            {
                const auto port = in.thisChannel - AudioProcessorGraph::midiChannelIndex;

                // Example: a block with 2 MIDI inputs ignores a wire into port 3; any other
                // processor counts only port 0.
                if (block != nullptr ? port >= block->getNumMidiIns() : port != 0)
                    continue;
            }

            // Keyed by source node and channel; each entry lists the step and input channel that
            // read it, audio inputs included.
            consumers[keyFor (in.otherNode->nodeID, in.otherChannel)].push_back ({ step, in.thisChannel });
        }
    }
}

template <typename RenderSequence>
bool RenderSequenceBuilder<RenderSequence>::isBufferNeededLater (const NodeAndChannel& output, int step,
                                                                 int inputChannelToIgnore) const
{
    const auto it = consumers.find (keyFor (output.nodeID, output.channelIndex));

    if (it == consumers.end())
        return false;

    for (auto& consumer : it->second)
    {
        // A reader at any later step keeps the buffer alive; readers at earlier steps do not
        // count.
        if (consumer.step > step)
            return true;

        if (consumer.step != step)
            continue;

        // At the first step the input being wired is ignored; a processor other than a
        // block has one MIDI input, so while one of its MIDI inputs is ignored, none counts.
        if (! output.isMIDI() || stepIsMultiPort[(size_t) step])
        {
            if (consumer.channel != inputChannelToIgnore)
                return true;
        }
        else if (! AudioProcessorGraph::isMidiChannel (inputChannelToIgnore))
        {
            // With inputChannelToIgnore not a MIDI channel, such as the -1 passed when freeing,
            // any same-step reader of a plain processor counts.
            return true;
        }
    }

    return false;
}

template <typename RenderSequence>
juce::Array<AudioProcessorGraph::NodeAndChannel>
RenderSequenceBuilder<RenderSequence>::getSourcesForChannel (Node& node, int inputChannel) const
{
    std::vector<NodeAndChannel> sources;

    for (auto& in : node.getInputs())
        if (in.thisChannel == inputChannel)
            sources.push_back ({ in.otherNode->nodeID, in.otherChannel });

    // In the order of the graph's connection list: source node, then source channel.
    std::sort (sources.begin(), sources.end(), [] (const NodeAndChannel& a, const NodeAndChannel& b)
    {
        // Sorting by node ID, then channel, makes merge order independent of the order of the
        // node's input list.
        return a.nodeID != b.nodeID ? a.nodeID < b.nodeID : a.channelIndex < b.channelIndex;
    });
    // Duplicate wires between the same pair of channels count as one source.
    sources.erase (std::unique (sources.begin(), sources.end()), sources.end());

    juce::Array<NodeAndChannel> result;
    for (auto& s : sources)
        result.add (s);
    return result;
}

template <typename RenderSequence>
int RenderSequenceBuilder<RenderSequence>::getFreeMidiBuffer()
{
    // Reuses the lowest free slot from 1 upward; otherwise it grows the pool. The new slot stays
    // tagged free until the caller claims it.
    for (int i = 1; i < midiBuffers.size(); ++i)
        if (midiBuffers.getReference (i).nodeID == freeBufferID)
            return i;

    midiBuffers.add ({ freeBufferID, 0 });
    return midiBuffers.size() - 1;
}

template <typename RenderSequence>
int RenderSequenceBuilder<RenderSequence>::getMidiBufferContaining (const NodeAndChannel& output) const noexcept
{
    for (int i = 0; i < midiBuffers.size(); ++i)
        if (midiBuffers.getReference (i) == output)
            return i;

    // -1 when no slot holds that output, as for a source not yet run on a cycle, or one already
    // freed.
    return -1;
}

template <typename RenderSequence>
int RenderSequenceBuilder<RenderSequence>::findBufferForInputMidiChannel (Node& node, int inputChannel, int step)
{
    auto& processor = *node.getProcessor();
    const auto sources = getSourcesForChannel (node, inputChannel);

    if (sources.isEmpty())
    {
        // No wires into this port: a free slot, cleared only if the processor handles MIDI at all.
        const auto index = getFreeMidiBuffer();

        if (processor.acceptsMidi() || processor.producesMidi())
            sequence.addClearMidiBufferOp (index);

        return index;
    }

    if (sources.size() == 1)
    {
        const auto& source = sources.getReference (0);
        const auto sourceIndex = getMidiBufferContaining (source);

        if (sourceIndex < 0)
            return getFreeMidiBuffer(); // a wire closing a cycle: free buffers are empty

        // The source is read again later, so this port gets a copy in a fresh slot.
        if (isBufferNeededLater (source, step, inputChannel))
        {
            const auto copyIndex = getFreeMidiBuffer();
            sequence.addCopyMidiBufferOp (sourceIndex, copyIndex);
            return copyIndex;
        }

        // Nobody reads the source later, so the port takes over its slot in place.
        return sourceIndex;
    }

    // Several wires meet: reuse the first source buffer nobody needs later and merge the
    // others into it; failing that, merge into a fresh buffer.
    int reusedIndex = -1;
    int reusedSource = -1;

    // Takes the first source slot that no one else needs; its events stay in place and the others
    // are merged in.
    for (int i = 0; i < sources.size(); ++i)
    {
        const auto index = getMidiBufferContaining (sources.getReference (i));

        if (index >= 0 && ! isBufferNeededLater (sources.getReference (i), step, inputChannel))
        {
            reusedIndex = index;
            reusedSource = i;
            break;
        }
    }

    if (reusedIndex < 0)
    {
        // No source slot could be taken over: a fresh slot seeded with a copy of the first source,
        // or cleared if that source has no slot. Marking source 0 as reused keeps it from being
        // merged twice.
        reusedIndex = getFreeMidiBuffer();
        reusedSource = 0;
        const auto firstIndex = getMidiBufferContaining (sources.getReference (0));

        if (firstIndex >= 0)
            sequence.addCopyMidiBufferOp (firstIndex, reusedIndex);
        else
            sequence.addClearMidiBufferOp (reusedIndex);
    }

    juce::Array<int> others;

    for (int i = 0; i < sources.size(); ++i)
    {
        if (i == reusedSource)
            continue;

        const auto index = getMidiBufferContaining (sources.getReference (i));

        // Sources without a slot, for example across a cycle, contribute nothing.
        if (index >= 0)
            others.add (index);
    }

    // A few wires are merged pair by pair; many at once in one pass, since pair by pair
    // the events of the first are copied again for every further wire.
    if (others.size() >= 3)
        sequence.addMergeMidiBuffersOp (others, reusedIndex);
    else
        for (auto index : others)
            sequence.addAddMidiBufferOp (index, reusedIndex);

    return reusedIndex;
}

template <typename RenderSequence>
void RenderSequenceBuilder<RenderSequence>::createRenderingOpsForNode (Node& node, int step)
{
    auto& processor = *node.getProcessor();

    juce::Array<int> midiBuffersToUse;
    constexpr auto midiBase = AudioProcessorGraph::midiChannelIndex;

    // Tracking ops come before any buffer work, so each tracked wire is read from its source's own
    // slot.
    const auto releases = addNoteTrackingOps (node);

    if (auto* block = dynamic_cast<MultiPortMidiProcessor*> (&processor))
    {
        // A block gets a buffer for each port up to the larger of its input and output counts.
        const auto numIns = block->getNumMidiIns();
        const auto numOuts = block->getNumMidiOuts();

        for (int k = 0; k < numIns; ++k)
        {
            // Each input port resolves its buffer on its own, with the same rules as a single-port
            // processor.
            const auto index = findBufferForInputMidiChannel (node, midiBase + k, step);
            midiBuffersToUse.add (index);
            // Claimed at once, so no other port of this node gets the same buffer.
            midiBuffers.getReference (index) = { node.nodeID, midiBase + k };
        }

        // Output-only ports get a fresh, cleared slot. With 1 input and 3 outputs, buffers 1 and 2
        // come from here; when outputs do not exceed inputs, this loop adds nothing.
        for (int k = numIns; k < numOuts; ++k)
        {
            const auto index = getFreeMidiBuffer();
            sequence.addClearMidiBufferOp (index);
            midiBuffersToUse.add (index);
            midiBuffers.getReference (index) = { node.nodeID, midiBase + k };
        }
    }
    else
    {
        // A single-port processor uses one buffer for both its MIDI input and its MIDI output.
        const auto index = findBufferForInputMidiChannel (node, midiBase, step);
        midiBuffersToUse.add (index);

        // Claimed even when the processor produces no MIDI, so that whatever it left in the
        // buffer is cleared before the buffer is handed out again.
        midiBuffers.getReference (index) = { node.nodeID, midiBase };
    }

    // After the buffers are claimed and before the process op, so owed releases land in the node's
    // input.
    addNoteReleaseOps (releases, midiBuffersToUse);
    // The process op comes last among this node's ops.
    sequence.addProcessOp (&node, midiBuffersToUse);
}

template <typename RenderSequence>
std::vector<ConnectionNoteTracking::Release*> RenderSequenceBuilder<RenderSequence>::addNoteTrackingOps (Node& node)
{
    // Without note tracking, no tracking or release ops are made for any node.
    if (noteTracking == nullptr)
        return {};

    // Releases that the node's input ports are owed by wires that went; they are taken over once,
    // ahead of the tracking ops.
    auto releases = noteTracking->findReleases (node);

    if (! releases.empty())
        sequence.addTakeReleasesOp (releases);

    // Before any of the node's inputs are merged: each source buffer still holds exactly
    // what its wire carried.
    for (auto& in : node.getInputs())
    {
        // Only MIDI inputs have tables.
        if (! AudioProcessorGraph::isMidiChannel (in.thisChannel))
            continue;

        if (auto* table = noteTracking->findTable ({ in.otherNode, in.otherChannel, &node, in.thisChannel }))
        {
            const auto sourceIndex = getMidiBufferContaining ({ in.otherNode->nodeID, in.otherChannel });

            // A wire whose source has no slot, as across a cycle, is not tracked this time.
            if (sourceIndex >= 0)
                sequence.addTrackWireOp (sourceIndex, *table);
        }
    }

    return releases;
}

template <typename RenderSequence>
void RenderSequenceBuilder<RenderSequence>::addNoteReleaseOps (const std::vector<ConnectionNoteTracking::Release*>& releases,
                                                               const juce::Array<int>& midiBuffersToUse)
{
    // A release for a port outside the node's buffer list is dropped; the others emit into that
    // port's buffer.
    for (auto* release : releases)
        if (juce::isPositiveAndBelow (release->port, midiBuffersToUse.size()))
            sequence.addEmitReleaseOp (midiBuffersToUse.getUnchecked (release->port), *release);
}

template <typename RenderSequence>
void RenderSequenceBuilder<RenderSequence>::markAnyUnusedBuffersAsFree (int step)
{
    // Slot 0, the read-only empty buffer, is skipped.
    for (int i = 1; i < midiBuffers.size(); ++i)
    {
        auto& entry = midiBuffers.getReference (i);

        // A claimed slot that no later step reads becomes free, and a clear op is added so its
        // next user starts empty.
        if (entry.nodeID != freeBufferID && entry.nodeID != readOnlyEmptyBufferID
            && ! isBufferNeededLater (entry, step, -1))
        {
            entry = { freeBufferID, 0 };
            sequence.addClearMidiBufferOp (i);
        }
    }
}

// Explicit instantiations of the builder for the float and double sequences.
template class RenderSequenceBuilder<RenderSequenceFloat>;
template class RenderSequenceBuilder<RenderSequenceDouble>;

} // namespace quarniva
