#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarniva
{

template <typename SampleType>
class GraphRenderSequence;
class ConnectionNoteTracking;

/**
    The processing graph: nodes, each owning one processor (an internal block, a device
    node or an external plug-in), and connections between node channels.

    Port model. Channel indices below midiChannelIndex (4096) are audio channels; index
    4096 + k is MIDI port k (an input port at a connection's destination, an output port
    at its source). Processors that are MultiPortMidiProcessors (the internal blocks) have
    any number of MIDI ports; any other processor has only port 0 on each side, and only
    if it accepts (input) or produces (output) MIDI.
    Audio connections can be made and are saved, but carry no signal: only MIDI is routed.

    Every topology change notifies the change listeners and, once the graph is prepared,
    schedules an asynchronous rebuild of the render sequence. Until the new sequence is
    swapped in, the audio thread keeps running the previous one, which holds counted
    references to its nodes: a removed node lives until no installed sequence uses it.

    No note is left hanging by an edit: the new sequence's first buffer releases what the
    removed wires and blocks carried into the ports below them (ConnectionNoteTracking),
    and the devices of removed output nodes release what they sound. When the stream
    stops (releaseResources: a device restart, a new rate or buffer size), the devices of
    all output nodes release what they sound.

    Threads:
    - node and connection edits, rebuilds, prepareToPlay/releaseResources: message thread.
    - processBlock: the audio thread, under the processor's callback lock. The message
      thread takes that lock only to swap, discard or prepare sequences, so the audio
      thread never waits behind slow work. Sequences replaced by a rebuild are destroyed
      on the message thread, after the lock is released.
*/
class AudioProcessorGraph : public juce::AudioProcessor,
                            public juce::ChangeBroadcaster,
                            private juce::AsyncUpdater,
                            private juce::Timer
{
public:
    using NodeID = juce::uint32;

    /** The channel index of MIDI port 0; MIDI port k is midiChannelIndex + k. */
    static constexpr int midiChannelIndex = 0x1000;

    static bool isMidiChannel (int channelIndex) noexcept { return channelIndex >= midiChannelIndex; }

    //==============================================================================
    /** One end of a connection. Only nodeID and channelIndex identify it; the label and
        lit state are carried along for the editor. */
    struct NodeAndChannel
    {
        NodeAndChannel() = default;
        NodeAndChannel (NodeID id, int channel) noexcept : nodeID (id), channelIndex (channel) {}

        NodeID nodeID = 0;
        int channelIndex = 0;
        juce::String label, shortLabel;
        bool active = false;

        bool isMIDI() const noexcept { return isMidiChannel (channelIndex); }

        bool operator== (const NodeAndChannel& other) const noexcept
        {
            return nodeID == other.nodeID && channelIndex == other.channelIndex;
        }
        bool operator!= (const NodeAndChannel& other) const noexcept { return ! operator== (other); }
    };

    /** A wire. Two connections are equal when their ends are; colour and tension are the
        editor's (0 when none was given). */
    struct Connection
    {
        Connection() = default;
        Connection (NodeAndChannel source, NodeAndChannel destination,
                    int tension = 0, const juce::Colour* colour = nullptr) noexcept;

        bool operator== (const Connection& other) const noexcept;
        bool operator!= (const Connection& other) const noexcept { return ! operator== (other); }
        /** Source node, then destination node, then source channel, then destination channel. */
        bool operator< (const Connection& other) const noexcept;

        NodeAndChannel source, destination;
        juce::Colour colour;
        int tension = 0;
    };

    //==============================================================================
    /** A node: one processor with its connections. Reference-counted so that a render
        sequence can keep it alive after it left the graph. */
    class Node : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Node>;

        /** One connection as seen from this node. Equal when the other node, the other
            channel and this channel are equal. */
        struct Connection
        {
            Node* otherNode = nullptr;
            int otherChannel = 0;
            int thisChannel = 0;
            juce::Colour colour;
            int tension = 0;

            bool operator== (const Connection& other) const noexcept
            {
                return otherNode == other.otherNode && otherChannel == other.otherChannel
                    && thisChannel == other.thisChannel;
            }
        };

        const NodeID nodeID;

        /** Free-form values kept with the node: position, window state. Message thread. */
        juce::NamedValueSet properties;

        juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

        /** The processor's bypass parameter when it has one, else the node's own flag.
            Read by the audio thread. */
        bool isBypassed() const noexcept;
        void setBypassed (bool shouldBeBypassed) noexcept;

        const juce::Array<Connection>& getInputs() const noexcept  { return inputs; }
        const juce::Array<Connection>& getOutputs() const noexcept { return outputs; }

        bool isPrepared() const noexcept { return prepared; }

        /** True while the graph keeps the audio thread out of this node (suspendNode).
            Read by the audio thread. */
        bool isSuspended() const noexcept { return suspended.load (std::memory_order_acquire); }

        /** How many times the node stopped passing on its notes the way it did: switched
            off or on, suspended or resumed, restarted for a new rate or size. A sequence
            built before the latest change passes nothing through the node (it would end
            notes it did not start, or start notes none would end); the next build releases
            what went out through it, as if its output wires had been deleted. Changed on
            the message thread, read by the audio thread. */
        juce::uint32 getSwitchCount() const noexcept { return switches.load (std::memory_order_acquire); }

    private:
        friend class AudioProcessorGraph;
        template <typename> friend class RenderSequenceBuilder;

        Node (NodeID id, std::unique_ptr<juce::AudioProcessor> processorToOwn) noexcept;

        void setParentGraph (AudioProcessorGraph* graph) const;
        /** Prepares the processor unless it is prepared already for exactly this rate,
            size and precision; one prepared for other values is released first. */
        void prepare (double sampleRate, int blockSize, AudioProcessorGraph* graph,
                      juce::AudioProcessor::ProcessingPrecision precision);
        bool needsPreparing (double sampleRate, int blockSize,
                             juce::AudioProcessor::ProcessingPrecision precision) const noexcept;
        void unprepare();

        std::unique_ptr<juce::AudioProcessor> processor;
        juce::Array<Connection> inputs, outputs;
        bool prepared = false;
        double preparedRate = 0.0;
        int preparedBlockSize = 0;
        juce::AudioProcessor::ProcessingPrecision preparedPrecision = juce::AudioProcessor::singlePrecision;
        std::atomic<bool> bypassed { false };
        std::atomic<bool> suspended { false };
        std::atomic<juce::uint32> switches { 0 };

        void noteSwitched() noexcept { switches.fetch_add (1, std::memory_order_acq_rel); }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Node)
    };

    //==============================================================================
    /** The graph's generic input/output processor. No signal of its own; the MIDI device
        nodes derive from it. */
    class AudioGraphIOProcessor : public juce::AudioPluginInstance
    {
    public:
        enum IODeviceType
        {
            audioInputNode = 0,
            audioOutputNode,
            midiInputNode,
            midiOutputNode
        };

        explicit AudioGraphIOProcessor (IODeviceType type);

        IODeviceType getType() const noexcept { return type; }
        AudioProcessorGraph* getParentGraph() const noexcept { return graph; }

        bool isInput() const noexcept  { return type == audioInputNode || type == midiInputNode; }
        bool isOutput() const noexcept { return type == audioOutputNode || type == midiOutputNode; }

        /** Stores the graph and sizes the channels from it (message thread). */
        virtual void setParentGraph (AudioProcessorGraph* graph);

        const juce::String getName() const override;
        void fillInPluginDescription (juce::PluginDescription&) const override;

        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
        bool supportsDoublePrecisionProcessing() const override { return true; }

        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override  { return type == midiOutputNode; }
        bool producesMidi() const override { return type == midiInputNode; }

        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }

        int getNumPrograms() override { return 0; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}

        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    protected:
        const IODeviceType type;
        AudioProcessorGraph* graph = nullptr;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
    };

    //==============================================================================
    AudioProcessorGraph();
    ~AudioProcessorGraph() override;

    //==============================================================================
    const juce::ReferenceCountedArray<Node>& getNodes() const noexcept { return nodes; }
    int getNumNodes() const noexcept { return nodes.size(); }
    Node* getNode (int index) const noexcept { return nodes[index].get(); }

    /** Null when no node has this identifier. */
    Node* getNodeForId (NodeID nodeID) const;

    /** The last node identifier handed out: a node added with identifier 0 gets this plus 1.
        The editor's undoable additions fix their block's identifier from it. */
    NodeID getLastNodeID() const noexcept { return lastNodeID; }

    /** Adopts the processor and returns its node; null (the processor not adopted) for a
        null processor, the graph itself, a processor already in the graph or an identifier
        in use. An identifier of 0 means the next free one; the counter advances even when
        the add then fails. */
    Node::Ptr addNode (juce::AudioProcessor* newProcessor, NodeID nodeID = 0);

    /** Disconnects and removes the node; its processor is deleted when the last reference
        (this graph's or a running sequence's) goes. */
    void removeNode (NodeID nodeID);

    /** Removes every node. */
    void clear();

    /** Makes sure that new nodes never get this identifier (the document keeps blocks it
        could not create under their identifiers). */
    void reserveNodeID (NodeID nodeID) noexcept { lastNodeID = juce::jmax (lastNodeID, nodeID); }

    //==============================================================================
    bool canConnect (Node* source, int sourceChannel, Node* dest, int destChannel) const;
    bool canConnect (const Connection&) const;

    /** Adds the wire when both nodes exist and canConnect holds; otherwise does nothing. */
    void addConnection (const Connection&);

    /** True when the wire existed and was removed. */
    bool removeConnection (const Connection&);

    void disconnectNode (NodeID nodeID);

    bool isConnected (const Connection&) const;

    /** Every wire once, sorted, with its colour and tension. */
    std::vector<Connection> getConnections() const;

    /** True if dest has source among its direct inputs, or (within recursionCheck levels)
        among the inputs of its inputs. */
    bool isAnInputTo (const Node& source, const Node& dest, int recursionCheck) const;

    /** Removes wires whose nodes are gone or whose ends this processor no longer has. */
    void removeIllegalConnections();

    /** The number of MIDI input/output ports of a node's processor. */
    static int getNumMidiInputPorts (const juce::AudioProcessor&);
    static int getNumMidiOutputPorts (const juce::AudioProcessor&);

    bool isPrepared() const noexcept { return prepared.load(); }

    //==============================================================================
    /** Takes a node out of processing and releases its processor: when this returns, the
        audio thread is not inside the processor and skips it until resumeNode, so the
        caller may change its buses. The rest of the graph keeps running. False when no
        node holds this processor. Message thread. */
    bool suspendNode (juce::AudioProcessor& processor);

    /** Prepares a suspended node again for the graph's rate and size (outside the
        callback lock, while the audio thread still skips it), lets it run again, and
        schedules a rebuild so its new channel layout is used. Message thread. */
    bool resumeNode (juce::AudioProcessor& processor);

    /** Switches a node off or on (its bypass): what went out through it is released at
        once, by a rebuild, and nothing passes through it in between. Message thread. */
    void setNodeBypassed (NodeID nodeID, bool shouldBeBypassed);

    /** Bytes of events each pooled MIDI buffer of the next sequences reserves. It starts
        at defaultMidiBufferReserveBytes and doubles, on the message thread, whenever a
        buffer of the running sequence was seen more than half full (checked at each
        rebuild and by pollMidiPoolUsage), so bursts find room made in advance. */
    size_t getMidiBufferReserveBytes() const noexcept { return midiBufferReserveBytes; }
    static constexpr size_t defaultMidiBufferReserveBytes = 4096;

    /** Grows the MIDI pool (by a rebuild) when the running sequence used more than half
        of a buffer's reserve. Returns true when it did. Message thread; the document
        calls it itself every half second while prepared. */
    bool pollMidiPoolUsage();

    /** What the installed sequences' wires carry, or null before the first build. For
        tests and diagnostics; message thread. */
    const ConnectionNoteTracking* getNoteTracking() const noexcept { return noteTracking.get(); }

    //==============================================================================
    const juce::String getName() const override { return "MIDI Graph"; }
    void prepareToPlay (double sampleRate, int estimatedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void reset() override;
    void setNonRealtime (bool isProcessingNonRealtime) noexcept override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override  { return true; }
    bool producesMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** The document saves the graph; the processor state is empty. */
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** Builds and installs the render sequences now (message thread). Normally called
        from the asynchronous update a topology change triggers. */
    void handleAsyncUpdate() override;

private:
    void topologyChanged();
    void buildRenderingSequence();
    bool isConnectionLegal (const Connection&) const;
    void discardSequences();
    std::vector<Node::Ptr> findMidiOutputNodes() const;
    struct PendingRelease;
    std::vector<Node::Ptr> takeNotesOfRemovedOutputNodes (std::vector<Node::Ptr> currentOutputNodes,
                                                          std::vector<PendingRelease>& releases) noexcept;
    bool installedSequenceRuns (const Node&) const;
    bool pollMidiPoolUsageWithoutRebuild();
    Node* findNodeFor (const juce::AudioProcessor&) const;
    void timerCallback() override;

    template <typename SampleType>
    void processBlockForPrecision (juce::AudioBuffer<SampleType>&);

    juce::ReferenceCountedArray<Node> nodes;
    NodeID lastNodeID = 0;

    // Look-ups by id and by processor, so that loading a large document stays linear.
    std::unordered_map<NodeID, Node*> nodesById;
    std::unordered_set<const juce::AudioProcessor*> processorsInGraph;

    // The MIDI output nodes as of the last build: those gone at the next one have their
    // devices' sounding notes (and held pedals) released.
    std::vector<Node::Ptr> installedOutputNodes;
    // What the wires of the installed sequences carry; the sequences point into it, so it
    // is declared first (destroyed last) and outlives them: a discarded pair leaves it
    // for the next build to take over.
    std::unique_ptr<ConnectionNoteTracking> noteTracking;
    std::unique_ptr<GraphRenderSequence<float>> renderSequenceFloat;
    std::unique_ptr<GraphRenderSequence<double>> renderSequenceDouble;

    std::atomic<bool> prepared { false };
    std::atomic<bool> nonRealtime { false };

    // Between releaseResources and the next prepareToPlay nothing is built or prepared.
    // Message thread.
    bool released = false;
    size_t midiBufferReserveBytes = defaultMidiBufferReserveBytes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorGraph)
};

} // namespace quarniva
