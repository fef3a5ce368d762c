#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/DeviceManager.h"

#include <functional>
#include <map>

namespace quarniva
{

/**
    Joins a graph's MIDI device nodes to the device manager's devices. Each rewire() goes
    through every MIDI device the system reports: the collector of the input node named
    after an open input device plus " (in)" is registered as that device's MIDI input
    callback (and nothing is while the device is closed or has no node), and the output
    node named after a device plus " (out)" is given the device's open output, or none.

    The owner calls rewire() whenever the graph or the device set-up has changed, and
    release() (or the destructor) before the graph goes.

    Threads: message thread only.
*/
class DeviceNodeWiring
{
public:
    /** What an output node is given for an open output device: the device itself, or a
        door of the owner's in front of it (one the owner keeps alive while in use). */
    using OutputDoor = std::function<MidiDeviceSystem::Output* (MidiDeviceSystem::Output& device)>;

    explicit DeviceNodeWiring (DeviceManager& deviceManager, OutputDoor outputDoor = {});
    ~DeviceNodeWiring();

    void rewire (AudioProcessorGraph& graph);

    /** Unregisters every input node registered by rewire(). */
    void release();

private:
    DeviceManager& deviceManager;
    OutputDoor outputDoor;

    // The input node registered with each MIDI input device. Holding the node keeps its
    // collector alive while registered, and lets a re-wiring add the new node before it
    // removes the old one, so no message arriving meanwhile finds nobody to take it.
    std::map<juce::String, AudioProcessorGraph::Node::Ptr> registeredInputs;

    JUCE_DECLARE_NON_COPYABLE (DeviceNodeWiring)
};

} // namespace quarniva
