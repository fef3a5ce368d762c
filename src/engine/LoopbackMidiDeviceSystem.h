#pragma once

#include "engine/MidiDeviceSystem.h"

#include <atomic>
#include <vector>

namespace quarniva
{

/**
    An in-process stand-in for the system's MIDI devices, for tests on machines
    without MIDI hardware.

    A test creates named input and output devices, feeds messages into an input and
    reads what reached an output. Like a real device, every open input delivers on a
    thread of its own, so the device thread, the device manager, the collectors, the
    graph and the output node are all exercised as they run in the program.

    Threads:
    - addInput/addOutput/removeInput/removeOutput, opening, feed, getReceived,
      clearReceived, waitUntilDelivered: any thread except an input's own.
    - an open output's sendBlockOfMessagesNow: the output's sending thread (the device
      manager queues what the audio thread sends); short messages go into a preallocated
      record under a spin lock, only a long SysEx allocates.
    The system must outlive every device opened from it.
*/
class LoopbackMidiDeviceSystem : public MidiDeviceSystem
{
public:
    /** One message that reached an output. */
    struct Received
    {
        juce::MidiMessage message;
        double timeMs = 0.0; // juce::Time::getMillisecondCounterHiRes() when it was sent
    };

    /** How many messages each output records before it drops further ones. */
    static constexpr int outputCapacity = 16384;
    /** Longest message an output records without allocating. */
    static constexpr int maxRecordedBytes = 64;

    LoopbackMidiDeviceSystem();
    ~LoopbackMidiDeviceSystem() override;

    /** Makes a device of this name appear in the system's list (once). */
    void addInput (const juce::String& name);
    void addOutput (const juce::String& name);

    /** Takes the name out of the list; devices already open stay open. */
    void removeInput (const juce::String& name);
    void removeOutput (const juce::String& name);

    /** Queues the message, time-stamped now, on every started input of this name; each
        delivers it on its own thread. Returns the number of inputs that took it. */
    int feed (const juce::String& inputName, const juce::MidiMessage& message);

    /** Waits until every fed message has been handed to its callback (or dropped by a
        stopped input). False on time-out. */
    bool waitUntilDelivered (int timeoutMs) const;

    /** What was sent to outputs of this name, in sending order. */
    std::vector<Received> getReceived (const juce::String& outputName) const;
    /** Messages an output of this name could not record (record full). */
    int getNumDropped (const juce::String& outputName) const;
    void clearReceived();

    int getNumOpenInputs() const;
    int getNumOpenOutputs() const;

    //==============================================================================
    juce::StringArray getInputNames() override;
    juce::StringArray getOutputNames() override;

    std::unique_ptr<Input> openInput (const juce::String& name, InputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& name) override;

private:
    class LoopbackInput;
    class LoopbackOutput;
    struct Record;

    Record* findRecord (const juce::String& outputName) const;

    mutable juce::CriticalSection lock;
    juce::StringArray inputNames, outputNames;
    juce::Array<LoopbackInput*> openInputs;
    int numOpenOutputs = 0;
    juce::OwnedArray<Record> records; // one per output name ever added; never removed
    mutable std::atomic<int> pending { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopbackMidiDeviceSystem)
};

} // namespace quarniva
