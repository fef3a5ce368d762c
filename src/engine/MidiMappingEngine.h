#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/MidiMapping.h"
#include "engine/MidiStreamTap.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    Runs a graph's MIDI learn mappings on the audio thread.

    The engine taps every MIDI device node of its graph (MidiStreamTap): an input node's
    messages are matched against the mappings whose source it is, the mapped parameters
    are set there and then (AudioProcessorParameter::setValue, lock-free for every
    processor we host), and messages of a "consume" mapping are taken out of the stream;
    an output node receives the feedback messages of the mappings that send to it, for
    parameters that changed by other means since the last message.

    The message thread compiles the mappings into a table (parameters looked up, counted
    references to their nodes held, so a removed block lives while the table uses it)
    and installs it under the graph's callback lock, which the audio thread already holds
    while it runs the graph: no lock of our own on the audio thread, and the swap waits at
    most for the buffer in progress. What the mappings learned while running (soft
    take-over, feedback values) is carried into the new table by mapping id, and the
    NRPN/RPN and 14-bit controller parsing state of each input lives in fixed storage
    of the engine, so recompiling loses nothing.

    Parameters set on the audio thread are not announced there (listeners may lock or
    allocate): dispatchParameterChanges(), called by a message-thread timer, tells their
    listeners afterwards, so editors follow as for automation. A mapping may select the
    block's program instead of a parameter (MidiMapping::programIndex): processors switch
    programs with slow work, so the audio thread only asks and dispatchParameterChanges()
    switches.

    NRPN and RPN mappings also follow data increment and decrement (controllers 96, 97) of
    their selected number, one coarse step each. A relative 14-bit source (NRPN, RPN or a
    controller pair) moves once per value, when its LSB arrives.

    While learning is armed, every short message arriving at any MIDI input is copied
    into a fixed-size lock-free queue that the message thread reads (popLearnMessages).

    Threads: inputArrived and outputLeaving on the audio thread (no allocation, no lock);
    everything else on the message thread. The engine must be destroyed before its graph.
*/
class MidiMappingEngine : public MidiStreamTap
{
public:
    using NodeID = AudioProcessorGraph::NodeID;

    explicit MidiMappingEngine (AudioProcessorGraph& graph);
    ~MidiMappingEngine() override;

    /** Compiles and installs the mappings for the graph as it is now; mappings whose
        blocks or parameters are missing are left out. Call again after graph edits. */
    void setMappings (const std::vector<MidiMapping>& mappings);

    /** Compiles the last mappings again, for the graph as it is now. */
    void refresh() { setMappings (lastMappings); }

    /** Detaches from every device node and drops the table. */
    void release();

    /** Mappings of the installed table (those whose blocks and parameters were found). */
    int getNumActiveMappings() const noexcept;

    /** Tells the listeners of every parameter the mappings changed since the last call. */
    void dispatchParameterChanges();

    //==============================================================================
    struct LearnMessage
    {
        NodeID sourceNode = 0;
        juce::uint8 bytes[3] {};
        int size = 0;

        juce::MidiMessage toMidiMessage() const { return juce::MidiMessage (bytes, size); }
    };

    void setLearning (bool shouldLearn) noexcept { learning.store (shouldLearn); }
    bool isLearning() const noexcept { return learning.load(); }

    /** Takes the messages captured while learning, oldest first. */
    std::vector<LearnMessage> popLearnMessages();

    //==============================================================================
    /** The parameter a mapping names: the one with its identifier when it has one, else
        the one at its index. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor&, int index, const juce::String& parameterID);

    /** The identifier of a parameter, or empty (works for our blocks and hosted plug-ins). */
    static juce::String getParameterID (const juce::AudioProcessorParameter&);

    /** True when a block has programs to choose from, so a mapping can select them. */
    static bool hasPrograms (juce::AudioProcessor&);

    //==============================================================================
    void inputArrived (juce::uint32 sourceNode, juce::MidiBuffer& midi, int numSamples) noexcept override;
    void outputLeaving (juce::uint32 outputNode, juce::MidiBuffer& midi, int numSamples) noexcept override;

    static constexpr int maxInputs = 64;
    static constexpr int learnQueueSize = 512;
    static constexpr int keptCapacity = 1 << 17; // an input node's queue holds no more

private:
    struct Slot;
    class SlotsByNumber;
    struct SourceIndex;
    struct Table;
    struct ChannelState
    {
        int nrpnMsb = -1, nrpnLsb = -1, rpnMsb = -1, rpnLsb = -1;
        bool rpnSelected = false;
        int dataMsb = 0;
        std::array<int, 32> controllerMsb;
    };
    struct InputState
    {
        NodeID node = 0;
        std::array<ChannelState, 16> channels;
        void reset (NodeID);
    };

    bool handleMessage (const SourceIndex&, ChannelState&, const juce::uint8* data, int size) noexcept;
    void apply (Slot&, int raw, bool noteOn) noexcept;
    void moveBy (Slot&, int steps, int stepsPerSpan) noexcept;
    void set (Slot&, float value) noexcept;
    std::vector<AudioProcessorGraph::Node::Ptr> attachTaps();
    InputState* findInput (NodeID) noexcept;

    AudioProcessorGraph& graph;
    std::vector<MidiMapping> lastMappings;
    std::unique_ptr<Table> table;            // swapped under the graph's callback lock
    std::vector<AudioProcessorGraph::Node::Ptr> tapped; // device nodes that call us
    std::array<InputState, maxInputs> inputs; // audio thread, assigned under the lock

    std::atomic<bool> learning { false };
    juce::AbstractFifo learnFifo { learnQueueSize };
    std::array<LearnMessage, learnQueueSize> learnQueue;

    juce::Array<juce::uint8> kept; // audio thread: the messages that pass on while consuming

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMappingEngine)
};

} // namespace quarniva
