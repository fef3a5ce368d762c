#pragma once

// What the latency benchmarks time: a device input block wired straight to a device
// output block, nothing between them.
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva::bench
{

struct DevicePath
{
    AudioGraphIOProcessor* input = nullptr;
    AudioGraphIOProcessor* output = nullptr;
};

/** Adds the two blocks for the named devices to the graph (which owns them) and wires them. */
inline DevicePath addDevicePath (AudioProcessorGraph& graph, const juce::String& inputName,
                                 const juce::String& outputName, double sampleRate)
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    DevicePath path { new AudioGraphIOProcessor (IOType::midiInputNode, inputName, sampleRate),
                      new AudioGraphIOProcessor (IOType::midiOutputNode, outputName, sampleRate) };
    const auto inId = graph.addNode (path.input)->nodeID;
    const auto outId = graph.addNode (path.output)->nodeID;
    graph.addConnection ({ { inId, AudioProcessorGraph::midiChannelIndex },
                           { outId, AudioProcessorGraph::midiChannelIndex } });
    return path;
}

} // namespace quarniva::bench
