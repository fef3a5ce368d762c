/*
 * Implements the test block: the constructor sizes the event record and one queue buffer per
 * output port up front, queue() fills those buffers under a spin lock from any thread, and
 * processBlock records each input port's events, forwards input i to output i and drains the
 * queues once per buffer, stamping each record with buffersProcessed.
 */
#include "support/TestBlock.h"

namespace quarniva::test
{

TestBlock::TestBlock (int ins, int outs, const juce::String& blockName, size_t recordCapacity)
    : InternalPlugin (blockName, ins, outs, makeLabels ("In ", ins), makeLabels ("Out ", outs), {}, {})
{
    // Reserving here lets processBlock append without reallocating, since it stops appending at
    // capacity.
    received.reserve (recordCapacity);

    for (int i = 0; i < outs; ++i)
        queued.add (new juce::MidiBuffer())->ensureSize (4096);
}

juce::StringArray TestBlock::makeLabels (const juce::String& prefix, int count)
{
    juce::StringArray labels;

    for (int i = 0; i < count; ++i)
        labels.add (prefix + juce::String (i + 1));

    return labels;
}

void TestBlock::queue (int outputPort, const juce::MidiMessage& message, int samplePosition)
{
    const juce::SpinLock::ScopedLockType sl (queueLock);
    queued[outputPort]->addEvent (message, samplePosition);
}

std::vector<TestBlock::Event> TestBlock::getReceivedAt (int port) const
{
    std::vector<Event> result;

    for (auto& e : received)
        if (e.port == port)
            result.push_back (e);

    return result;
}

void TestBlock::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();
    const auto numIns = getNumMidiIns();
    const auto numOuts = getNumMidiOuts();

    processStatuses (midi, numIns, numSamples, true);
    takeInputEvents (midi, numSamples);

    if (recording)
    {
        for (int i = 0; i < numIns; ++i)
        {
            for (const auto metadata : *inBuffers[i])
            {
                // Appending only below capacity keeps the vector from reallocating on the
                // processing thread; the overflow is tallied instead.
                if (received.size() < received.capacity())
                    received.push_back ({ i, buffersProcessed, metadata.samplePosition, metadata.getMessage() });
                else
                    ++droppedEvents;
            }
        }
    }

    for (int j = 0; j < numOuts; ++j)
    {
        if (forwarding && j < numIns)
            midi[j]->addEvents (*inBuffers[j], 0, numSamples, 0);

        // A try-lock never blocks the processing thread: if queue() holds the lock, that port's
        // queued events stay put and go out in a later buffer.
        const juce::SpinLock::ScopedTryLockType sl (queueLock);

        if (sl.isLocked())
        {
            midi[j]->addEvents (*queued[j], 0, -1, 0);
            queued[j]->clear();
        }
    }

    processStatuses (midi, numOuts, numSamples, false);
    // Incremented after recording, so events of the first buffer carry number 0.
    ++buffersProcessed;
}

} // namespace quarniva::test
