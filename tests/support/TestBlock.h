#pragma once

#include "blocks/framework/InternalPlugin.h"

#include <vector>

namespace quarniva::test
{

/** A block for tests: N input and M output ports. It records what reached each input
    port (with the buffer number and sample position), forwards input port i to output
    port i when both exist, and emits what a test queued for an output port.

    Recording and emitting never allocate on the processing thread: the record has a
    fixed capacity (events beyond it are counted in droppedEvents) and queued events sit
    in a pre-sized buffer. queue() may be called from another thread. */
class TestBlock : public InternalPlugin
{
public:
    TestBlock (int numIns, int numOuts, const juce::String& name = "Test Block",
               size_t recordCapacity = 1 << 14);

    struct Event
    {
        int port;
        juce::int64 bufferNumber;
        int samplePosition;
        juce::MidiMessage message;
    };

    /** Emits the message at the given output port, in the next buffer processed. */
    void queue (int outputPort, const juce::MidiMessage& message, int samplePosition = 0);

    /** Events received so far (read when processing has stopped). */
    const std::vector<Event>& getReceived() const noexcept { return received; }
    std::vector<Event> getReceivedAt (int port) const;
    void clearReceived() { received.clear(); }

    bool forwarding = true;
    bool recording = true;
    size_t droppedEvents = 0;
    juce::int64 buffersProcessed = 0;

    using InternalPlugin::processBlock;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

private:
    static juce::StringArray makeLabels (const juce::String& prefix, int count);

    std::vector<Event> received;
    juce::SpinLock queueLock;
    juce::OwnedArray<juce::MidiBuffer> queued;
};

} // namespace quarniva::test
