#pragma once

#include "engine/AudioProcessorGraph.h"
#include "support/TestBlock.h"

namespace quarniva::test
{

using NodeID = AudioProcessorGraph::NodeID;
using Connection = AudioProcessorGraph::Connection;

/** A wire from MIDI output port srcPort of one node to MIDI input port dstPort of another. */
inline Connection midiWire (NodeID source, int sourcePort, NodeID dest, int destPort)
{
    return { { source, AudioProcessorGraph::midiChannelIndex + sourcePort },
             { dest, AudioProcessorGraph::midiChannelIndex + destPort } };
}

/** Drives a graph buffer by buffer on the calling thread, as an audio callback would. */
class OfflineGraphRunner
{
public:
    explicit OfflineGraphRunner (AudioProcessorGraph& g, double sampleRate = 48000.0, int blockSize = 480)
        : graph (g), audio (2, blockSize)
    {
        midi.ensureSize (4096);
        graph.setPlayConfigDetails (0, 0, sampleRate, blockSize);
        graph.prepareToPlay (sampleRate, blockSize);
        rebuild();
    }

    ~OfflineGraphRunner() { graph.releaseResources(); }

    /** Installs a sequence for the graph's current topology now. */
    void rebuild() { graph.handleAsyncUpdate(); }

    void run (int numBuffers = 1)
    {
        for (int i = 0; i < numBuffers; ++i)
        {
            midi.clear();
            graph.processBlock (audio, midi);
        }
    }

    AudioProcessorGraph& graph;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

/** Adds a test block and returns it (the graph owns it). */
inline TestBlock& addTestBlock (AudioProcessorGraph& graph, int ins, int outs, NodeID id = 0)
{
    auto* block = new TestBlock (ins, outs);
    auto node = graph.addNode (block, id);
    jassert (node != nullptr);
    juce::ignoreUnused (node);
    return *block;
}

inline NodeID idOf (AudioProcessorGraph& graph, const juce::AudioProcessor& processor)
{
    for (auto* node : graph.getNodes())
        if (node->getProcessor() == &processor)
            return node->nodeID;

    return 0;
}

} // namespace quarniva::test
