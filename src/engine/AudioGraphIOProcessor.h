#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/MidiEventQueue.h"
#include "engine/MidiOutputSlot.h"
#include "engine/MidiStreamTap.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quarniva
{

/**
    A MIDI device node: the graph's door to one MIDI input or output device.

    An input node (midiInputNode) is the MIDI input callback the device manager calls
    for its device: messages are queued with their arrival time in a fixed-size lock-free
    queue and handed out at the node's MIDI output port, at sample positions that follow
    their arrival times. An output node (midiOutputNode) hands whatever reaches its MIDI
    input port, with the buffer's timing, to its device (the device manager's outputs
    queue it for a sending thread). Both keep activity values for the editor's pin lights.

    Nodes are named after their device with " (in)" or " (out)" appended; the document
    and the device wiring find them by that name.

    Lifetimes across threads:
    - the output device is held in a MidiOutputSlot: setting it never races with the
      audio thread sending, and the device manager detaches a device from every node
      before it deletes it.
    - the destructor removes the collector from every device manager, so a node that is
      gone is never called by a MIDI input thread, whether or not it was re-wired.

    Threads: processBlock on the audio thread (no allocation, no lock, never waits for a
    device thread); activity values are read without a lock by the editor's timer;
    everything else on the message thread. MIDI arrives through handleIncomingMidiMessage
    (or addMessageToQueue) on the devices' threads; those producers share a lock among
    themselves that the audio thread never takes.
*/
class AudioGraphIOProcessor : public AudioProcessorGraph::AudioGraphIOProcessor,
                              public juce::MidiInputCallback
{
public:
    AudioGraphIOProcessor (IODeviceType type, const juce::String& deviceName, double initialSampleRate);
    ~AudioGraphIOProcessor() override;

    const juce::String& getDeviceName() const noexcept { return deviceName; }

    /** The device name with " (in)" for an input node, " (out)" otherwise. */
    const juce::String getName() const override;

    /** Records the rate and size. Messages already queued are kept (a device change must
        not drop input and hang notes); they keep their arrival times. */
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;

    /** The device's thread: queues the message with its time stamp (seconds of the
        juce::Time::getMillisecondCounterHiRes() clock). Never waits for the audio thread. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void addMessageToQueue (const juce::MidiMessage& message);

    /** Audio thread: moves the queued messages into the buffer, at sample positions from
        their arrival times relative to the previous call (messages that waited longer
        than a buffer are squeezed in, none is left out). */
    void removeNextBlockOfMessages (juce::MidiBuffer& buffer, int numSamples) noexcept;

    /** Sets the rate and restarts the time base; messages queued before are dropped. */
    void reset (double newSampleRate);
    using juce::AudioProcessor::reset;

    /** Incoming messages that found the queue full, or were longer than a MidiBuffer
        holds (65529 bytes), since the node was made. */
    int getNumInputMessagesDropped() const noexcept { return inputDropped.load(); }

    /** Room for a SysEx of 64 KB with ordinary traffic around it. */
    static constexpr int inputQueueBytes = 1 << 17;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool isMidiEffect() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    void fillInPluginDescription (juce::PluginDescription&) const override;

    /** The open output device to send through (owned by the device manager), or null.
        Message thread; when it returns, the previous device is no longer in use. */
    void setOutput (MidiDeviceSystem::Output* device) { output.set (device); }
    MidiDeviceSystem::Output* getOutput() const noexcept { return output.get(); }

    /** The tap that sees this node's stream on the audio thread, told the token with each
        call; null for none. Message thread; the caller keeps the tap alive until it is
        replaced or the node is out of every render sequence. Replacing it waits for
        nothing: the audio thread may use the previous tap for the rest of one buffer, so
        the caller removes a tap under the graph's callback lock before deleting it. */
    void setTap (MidiStreamTap* newTap, juce::uint32 token) noexcept
    {
        tapToken.store (token);
        tap.store (newTap);
    }
    MidiStreamTap* getTap() const noexcept { return tap.load(); }

    /** Milliseconds of lit time left on the node's input and output side. */
    double getInActivity() const noexcept { return inActivity.load (std::memory_order_relaxed); }
    double getOutActivity() const noexcept { return outActivity.load (std::memory_order_relaxed); }

    /** The category word of a type: "MIDI Input", "MIDI Output", "Audio Input", "Audio Output". */
    static juce::String getCategory (IODeviceType type);

private:
    template <typename SampleType>
    void process (juce::AudioBuffer<SampleType>& audio, juce::MidiBuffer& midi) noexcept;

    void updateActivity (std::atomic<double>& activity, const juce::MidiBuffer& midi, int numSamples) noexcept;

    const juce::String deviceName;
    MidiOutputSlot output;
    std::atomic<double> inActivity, outActivity;
    std::atomic<double> currentSampleRate;

    // Input: device threads push under producerLock; the audio thread pops lock-free.
    std::unique_ptr<MidiEventQueue> incoming;
    std::mutex producerLock;
    juce::HeapBlock<juce::uint8> incomingScratch;
    std::atomic<double> lastDrainMs { 0.0 };
    std::atomic<juce::int64> numPushed { 0 }, discardUntil { 0 };
    juce::int64 numPopped = 0; // audio thread
    std::atomic<int> inputDropped { 0 };

    std::atomic<MidiStreamTap*> tap { nullptr };
    std::atomic<juce::uint32> tapToken { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
};

} // namespace quarniva
