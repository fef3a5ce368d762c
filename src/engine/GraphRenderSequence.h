#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/ConnectionNoteTracking.h"

#include <atomic>
#include <unordered_map>
#include <vector>

namespace quarniva
{

class MultiPortMidiProcessor;

/**
    A graph compiled into a flat list of operations over a numbered pool of MIDI buffers.
    Every node runs once, in dependency order; every wire becomes a copy, a merge or
    nothing at all (the buffer is handed on); buffers are reused as soon as no later node
    needs them, so the pool is only as large as the widest point of the graph.

    A MultiPortMidiProcessor's (an internal block's) MIDI input port k and output port k
    share one buffer, and it receives all its port buffers at once.

    Port buffers hold only the current buffer's events (sample 0 to numSamples - 1), so a
    multi-port processor can take them whole: device input nodes deliver such events,
    what any other single-port processor (a plug-in) leaves in its buffer is clamped into
    the buffer after it runs, copies keep and merges take only such events, and
    multi-port processors emit only such events.

    Audio is not routed: every processor gets an audio buffer whose channels all point at
    one shared scratch channel.

    Invariants the audio thread relies on: once built and prepared, performing a sequence
    allocates nothing, takes no lock and frees nothing. The MIDI pool reserves room for
    events up front, each ProcessOp keeps its pointer arrays and conversion buffer (and
    spare input buffers of the pool's room that a block's own input buffers are exchanged
    for, see MultiPortMidiProcessor::adoptInputRoom), and a sequence is only ever destroyed
    by the message thread.

    The one lock it takes: an external plug-in's own callback lock, once per plug-in and
    buffer. The framework's plug-ins suspend themselves under it, and a host must not
    process one while it is suspended; the plug-in holds it only for that switch.

    Threads: built and prepared on the message thread (prepareBuffers under the graph's
    callback lock once installed); perform() on the audio thread, under that lock.
*/
template <typename SampleType>
class GraphRenderSequence
{
public:
    using Node = AudioProcessorGraph::Node;

    struct Context
    {
        /** The scratch channel every audio channel of every node points at. */
        SampleType* sharedChannel;
        juce::MidiBuffer* midiBuffers;
        juce::AudioPlayHead* playHead;
        int numSamples;
        /** The buffer every block gets: blocks carry no audio and process in single
            precision, so one shared scratch channel of numSamples serves them all. */
        juce::AudioBuffer<float>* blockAudio;
        /** Working space for merging MIDI buffers. */
        juce::MidiBuffer* midiScratch;
        /** The largest buffer seen in this run (bytes of events); the ops raise it. */
        size_t* peakBytes;
    };

    /** One step of the sequence. */
    struct RenderingOp
    {
        virtual ~RenderingOp() = default;
        /** Message thread, with the block size the sequence is prepared for and the room
            each pooled MIDI buffer reserves. */
        virtual void prepare (int /*blockSize*/, size_t /*midiReserveBytes*/) {}
        /** Audio thread. */
        virtual void perform (const Context&) noexcept = 0;
        /** A short text such as "copy 1 2" or "process 5 midi 1,3", for diagnostics. */
        virtual juce::String describe() const = 0;
    };

    GraphRenderSequence();
    ~GraphRenderSequence();

    /** Sizes the rendering buffer and the MIDI pool for blocks of up to blockSize samples;
        each pooled MIDI buffer reserves room for midiReserveBytes of events. */
    void prepareBuffers (int blockSize, size_t midiReserveBytes = AudioProcessorGraph::defaultMidiBufferReserveBytes);

    /** True when one of the operations runs this node. Message thread. */
    bool runs (const Node& node) const noexcept;

    /** The most bytes of events any pooled buffer held after a node wrote it or wires were
        merged into it, since the sequence was installed. Written by the audio thread,
        read by the message thread. */
    size_t getPeakMidiBufferBytes() const noexcept { return peakMidiBufferBytes.load (std::memory_order_relaxed); }

    /** Runs every operation in order for one audio buffer. Audio thread. */
    void perform (juce::AudioBuffer<SampleType>& buffer, juce::AudioPlayHead* playHead) noexcept;

    // Building (RenderSequenceBuilder)
    void addClearMidiBufferOp (int index);
    void addCopyMidiBufferOp (int sourceIndex, int destIndex);
    void addAddMidiBufferOp (int sourceIndex, int destIndex);
    void addMergeMidiBuffersOp (const juce::Array<int>& sourceIndices, int destIndex);
    void addProcessOp (Node::Ptr node, const juce::Array<int>& midiBuffers);
    void addTrackWireOp (int sourceIndex, SoundingNotes& table);
    void addTakeReleasesOp (std::vector<ConnectionNoteTracking::Release*> releases);
    void addEmitReleaseOp (int index, ConnectionNoteTracking::Release& release);
    void addCheckLateWiresOp (ConnectionNoteTracking& tracking);

    int numMidiBuffersNeeded = 0;

    const juce::OwnedArray<RenderingOp>& getOperations() const noexcept { return renderOps; }
    const juce::Array<juce::MidiBuffer>& getMidiBuffers() const noexcept { return midiBuffers; }

    struct ClearMidiBufferOp;
    struct CopyMidiBufferOp;
    struct AddMidiBufferOp;
    struct MergeMidiBuffersOp;
    struct ProcessOp;
    struct TrackWireOp;
    struct TakeReleasesOp;
    struct EmitReleaseOp;
    struct CheckLateWiresOp;

private:
    juce::AudioBuffer<SampleType> renderingBuffer;
    juce::AudioBuffer<float> blockScratch; // the blocks' channel in a double-precision sequence
    juce::Array<juce::MidiBuffer> midiBuffers;
    juce::MidiBuffer midiScratch;
    juce::OwnedArray<RenderingOp> renderOps;
    int preparedBlockSize = 0;
    std::atomic<size_t> peakMidiBufferBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphRenderSequence)
};

using RenderSequenceFloat  = GraphRenderSequence<float>;
using RenderSequenceDouble = GraphRenderSequence<double>;

//==============================================================================
/**
    Compiles the graph's topology into a GraphRenderSequence. Lives only for one rebuild,
    on the message thread. Reachability between nodes is computed once per build, so
    ordering takes polynomial time whatever the number of paths in the graph.

    With a ConnectionNoteTracking, each node's steps begin with taking over the notes due
    for release into it and feeding the tables of its tracked input wires (before the
    wires' buffers are merged), and its port buffers get those releases before it runs.
*/
template <typename RenderSequence>
class RenderSequenceBuilder
{
public:
    RenderSequenceBuilder (AudioProcessorGraph& graph, RenderSequence& sequence);

    /** order: from orderNodes. noteTracking: made from the same order, or null. */
    RenderSequenceBuilder (AudioProcessorGraph& graph, RenderSequence& sequence,
                           const juce::Array<AudioProcessorGraph::Node*>& order,
                           ConnectionNoteTracking* noteTracking);

    /** The order in which the graph's nodes run: every node after the nodes that feed it
        (in a cycle, insertion order decides). */
    static juce::Array<AudioProcessorGraph::Node*> orderNodes (const AudioProcessorGraph& graph);

private:
    using Node = AudioProcessorGraph::Node;
    using NodeID = AudioProcessorGraph::NodeID;
    using NodeAndChannel = AudioProcessorGraph::NodeAndChannel;

    static constexpr NodeID readOnlyEmptyBufferID = 0x7ffffffe;
    static constexpr NodeID freeBufferID = 0x7fffffff;

    struct Consumer
    {
        int step;
        int channel;
    };

    void createRenderingOpsForNode (Node& node, int step);
    std::vector<ConnectionNoteTracking::Release*> addNoteTrackingOps (Node& node);
    void addNoteReleaseOps (const std::vector<ConnectionNoteTracking::Release*>& releases,
                            const juce::Array<int>& midiBuffersToUse);
    int findBufferForInputMidiChannel (Node& node, int inputChannel, int step);
    int getFreeMidiBuffer();
    int getMidiBufferContaining (const NodeAndChannel& output) const noexcept;
    bool isBufferNeededLater (const NodeAndChannel& output, int step, int inputChannelToIgnore) const;
    void markAnyUnusedBuffersAsFree (int step);
    void indexConsumers();
    juce::Array<NodeAndChannel> getSourcesForChannel (Node& node, int inputChannel) const;

    static juce::uint64 keyFor (NodeID nodeID, int channel) noexcept
    {
        return ((juce::uint64) nodeID << 32) | (juce::uint32) channel;
    }

    AudioProcessorGraph& graph;
    RenderSequence& sequence;
    ConnectionNoteTracking* noteTracking = nullptr;

    juce::Array<Node*> orderedNodes;
    juce::Array<NodeAndChannel> midiBuffers;

    // For each source end (node, channel): the steps and channels of the inputs it feeds.
    std::unordered_map<juce::uint64, std::vector<Consumer>> consumers;
    std::vector<bool> stepIsMultiPort;

    JUCE_DECLARE_NON_COPYABLE (RenderSequenceBuilder)
};

} // namespace quarniva
