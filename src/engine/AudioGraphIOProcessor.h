#pragma once

#include "engine/AudioProcessorGraph.h"
#include "engine/MidiOutputSlot.h"

#include <atomic>

namespace quarniva
{

/**
    A MIDI device node: the graph's door to one MIDI input or output device.

    An input node (midiInputNode) is the MIDI input callback the device manager calls
    for its device: messages are queued with their arrival time by the collector and
    handed out, spread over the buffer, at the node's MIDI output port. An output node
    (midiOutputNode) sends whatever reaches its MIDI input port to its device at once,
    in the same buffer. Both keep activity values for the editor's pin lights.

    Nodes are named after their device with " (in)" or " (out)" appended; the document
    and the device wiring find them by that name.

    Lifetimes across threads:
    - the output device is held in a MidiOutputSlot: setting it never races with the
      audio thread sending, and the device manager detaches a device from every node
      before it deletes it.
    - the destructor removes the collector from every device manager, so a node that is
      gone is never called by a MIDI input thread, whether or not it was re-wired.

    Threads: processBlock on the audio thread (no allocation, no lock but the collector's
    short one); activity values are read without a lock by the editor's timer; everything
    else on the message thread. MIDI arrives through the collector on the devices' threads.
*/
class AudioGraphIOProcessor : public AudioProcessorGraph::AudioGraphIOProcessor,
                              public juce::MidiMessageCollector
{
public:
    AudioGraphIOProcessor (IODeviceType type, const juce::String& deviceName, double initialSampleRate);
    ~AudioGraphIOProcessor() override;

    const juce::String& getDeviceName() const noexcept { return deviceName; }

    /** The device name with " (in)" for an input node, " (out)" otherwise. */
    const juce::String getName() const override;

    /** Records the rate and size. Messages already queued are kept (a device change must
        not drop input and hang notes); a new rate restarts the collector's time base with
        the queued messages due at once. */
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;

    /** The device's thread: queues the message (waits while the rate changes). */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool isMidiEffect() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    void fillInPluginDescription (juce::PluginDescription&) const override;

    /** The open output device to send through (owned by the device manager), or null.
        Message thread; when it returns, the previous device is no longer in use. */
    void setOutput (MidiDeviceSystem::Output* device) { output.set (device); }
    MidiDeviceSystem::Output* getOutput() const noexcept { return output.get(); }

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
    double currentSampleRate;
    juce::CriticalSection rateChangeLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
};

} // namespace quarniva
