/*
 * Joins a graph's device nodes to the device manager: rewire() registers each open MIDI input's
 * "(in)" node as that device's input callback, and hands each "(out)" node its open output.
 * registeredInputs remembers, per input device name, which node is registered, so a rewire only
 * touches devices whose node changed. release() removes every registration still in that map.
 */
#include "engine/DeviceNodeWiring.h"

#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

namespace
{
    AudioGraphIOProcessor* asDeviceNode (AudioProcessorGraph::Node* node)
    {
        // Null both when there is no node and when its processor is not a device node, so callers
        // test a single pointer.
        return node != nullptr ? dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()) : nullptr;
    }

    /** The first node whose processor has this name, ignoring case. */
    AudioProcessorGraph::Node* findNodeNamed (const AudioProcessorGraph& graph, const juce::String& name)
    {
        // Linear search in the graph's node order, so when two nodes share a name, the earlier one
        // wins.
        for (auto* node : graph.getNodes())
            if (node->getProcessor()->getName().equalsIgnoreCase (name))
                return node;

        return nullptr;
    }
}

DeviceNodeWiring::DeviceNodeWiring (DeviceManager& dm, OutputDoor door)
    : deviceManager (dm), outputDoor (std::move (door))
{
}

DeviceNodeWiring::~DeviceNodeWiring()
{
    release();
}

void DeviceNodeWiring::rewire (AudioProcessorGraph& graph)
{
    auto& system = deviceManager.getMidiDevices();
    const auto openInputs = deviceManager.getOpenMidiInputNames();
    const auto openOutputs = deviceManager.getOpenMidiOutputNames();

    for (const auto& name : system.getInputNames())
    {
        AudioProcessorGraph::Node::Ptr wanted;

        // A node with the right name whose processor is not a device node is ignored, which leaves
        // wanted null and the device without a collector.
        if (openInputs.contains (name))
            if (auto* node = findNodeNamed (graph, name + " (in)"); asDeviceNode (node) != nullptr)
                wanted = node;

        // operator[] adds a null entry for a device seen for the first time, so a device with no
        // node matches the check below and is skipped.
        auto& registered = registeredInputs[name];

        if (registered == wanted)
            continue; // already joined: re-registering would leave a moment with no collector

        if (wanted != nullptr)
            deviceManager.addMidiInputCallback (name, asDeviceNode (wanted.get()));

        if (registered != nullptr)
            deviceManager.removeMidiInputCallback (name, asDeviceNode (registered.get()));

        registered = wanted;
    }

    for (const auto& name : system.getOutputNames())
    {
        if (auto* node = asDeviceNode (findNodeNamed (graph, name + " (out)")))
        {
            // A closed device yields null, which takes the output away from its node.
            auto* wantedOutput = openOutputs.contains (name) ? deviceManager.getOpenMidiOutput (name) : nullptr;

            // The door is consulted only for open outputs, so a closed device's node still gets
            // null.
            if (wantedOutput != nullptr && outputDoor)
                wantedOutput = outputDoor (*wantedOutput);

            // The output is set only when it differs, so an unchanged setup leaves every node
            // untouched.
            if (node->getOutput() != wantedOutput)
                node->setOutput (wantedOutput);
        }
    }
}

void DeviceNodeWiring::release()
{
    // Goes over every entry in the map, including devices the system no longer lists, which
    // rewire() never visits.
    for (auto& [name, node] : registeredInputs)
        if (node != nullptr)
            deviceManager.removeMidiInputCallback (name, asDeviceNode (node.get()));

    registeredInputs.clear();
}

} // namespace quarniva
