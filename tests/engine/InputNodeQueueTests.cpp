/*
 * Checks that an input node, fed MIDI through handleIncomingMidiMessage on one thread while
 * another pulls blocks with removeNextBlockOfMessages, hands over messages in order and accounts
 * for each one as received or dropped. Each message carries its own index in its channel,
 * controller number and value, so the reader can check the order with no other shared state.
 */
#include "engine/AudioGraphIOProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarniva
{
namespace
{
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    TEST (AudioGraphIOProcessor, AnInputNodeTakesEveryMessageFromItsDeviceThreadInOrderWithoutLocking)
    {
        // A device thread floods the node while the audio side drains it: every message
        // either arrives once, in order, or is counted as dropped; none is torn.
        AudioGraphIOProcessor node (IOType::midiInputNode, "Keys", 48000.0);
        node.prepareToPlay (48000.0, 64);
        constexpr int numMessages = 20000;
        std::atomic<bool> done { false };

        std::thread device ([&]
        {
            for (int i = 0; i < numMessages; ++i)
            {
                // The index is split over three fields: i = 19999 gives channel 1 + (19999 >> 14)
                // = 2, controller (19999 >> 7) & 0x7f = 28 and value 19999 & 0x7f = 31.
                auto m = juce::MidiMessage::controllerEvent (1 + (i >> 14), (i >> 7) & 0x7f, i & 0x7f);
                m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
                node.handleIncomingMidiMessage (nullptr, m);
            }
            done = true;
        });

        juce::MidiBuffer midi;
        midi.ensureSize (1 << 16);
        int received = 0, last = -1;

        auto drain = [&]
        {
            midi.clear();
            node.removeNextBlockOfMessages (midi, 64);

            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                // Rebuilds the index from the three fields, undoing the split made on the device
                // thread.
                const int i = ((m.getChannel() - 1) << 14) | (m.getControllerNumber() << 7) | m.getControllerValue();
                // A strictly greater index fails on a duplicate or a reordering but allows gaps,
                // which are the dropped messages.
                ASSERT_GT (i, last);
                last = i;
                ++received;
            }
        };

        while (! done)
            drain();

        device.join();
        // After join nothing is still being pushed, so these last drains collect whatever the loop
        // left queued before the total is checked.
        drain();
        drain();
        EXPECT_EQ (received + node.getNumInputMessagesDropped(), numMessages);
    }
} // namespace
} // namespace quarniva
