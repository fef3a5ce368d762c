/*
 * Checks QueuedMidiOutput, which wraps a device output it owns with a queue of fixed byte capacity
 * that a background thread empties, so the audio side hands over blocks without waiting on the
 * device or allocating. A recording device timestamps each message it takes and can be made to
 * hang inside its send. The tests fill the queue against a hung device and check that overflow is
 * counted and order is kept. They also check that stopping the thread delivers everything still
 * queued, including note-offs from a NoteTrackingMidiOutput placed in front. Finally, keeping
 * timing must spread a buffer's messages by their sample positions instead of sending them all
 * together.
 */
#include "engine/NoteTrackingMidiOutput.h"
#include "engine/QueuedMidiOutput.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quarniva
{
namespace
{
    /** A device that records what it is sent and when, and can be made to hang. */
    class RecordingOutput : public MidiDeviceSystem::Output
    {
    public:
        // A message together with the millisecond counter value at the moment the device took it.
        struct Sent
        {
            juce::MidiMessage message;
            double timeMs;
        };

        juce::String getName() const override { return "Synth"; }

        void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
        {
            std::unique_lock<std::mutex> lock (mutex);
            // While hanging, whichever thread sends blocks here holding the mutex, which is how a
            // hung device looks to the queue.
            hung.wait (lock, [this] { return ! hanging; });

            // One timestamp covers the whole buffer: messages handed over together share a time,
            // so times that are spread out show the queue split the buffer.
            const auto now = juce::Time::getMillisecondCounterHiRes();
            for (const auto meta : buffer)
                sent.push_back ({ meta.getMessage(), now });
        }

        void startBackgroundThread() override {}
        void stopBackgroundThread() override {}

        void setHanging (bool shouldHang)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                hanging = shouldHang;
            }
            // Notifies after releasing the mutex, so the woken sender can take it at once.
            hung.notify_all();
        }

        // Returns a copy taken under the lock, so it can be read while sending continues.
        std::vector<Sent> getSent() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return sent;
        }

    private:
        mutable std::mutex mutex;
        std::condition_variable hung;
        bool hanging = false;
        std::vector<Sent> sent;
    };

    // device is declared before queued, so it is created first and its pointer is valid when
    // handed to queued, which takes ownership. The raw pointer stays usable for inspection while
    // queued lives.
    struct QueuedOutput
    {
        explicit QueuedOutput (int capacity = QueuedMidiOutput::defaultCapacityBytes)
            : queued (std::unique_ptr<MidiDeviceSystem::Output> (device), capacity)
        {
        }

        RecordingOutput* device = new RecordingOutput();
        QueuedMidiOutput queued;
    };

    // Encodes i in a controller's number (upper seven bits) and value (lower seven bits), so
    // numberOf recovers any i below 16384. The 2000 messages used here all fit.
    juce::MidiMessage numbered (int i) { return juce::MidiMessage::controllerEvent (1, (i >> 7) & 0x7f, i & 0x7f); }
    int numberOf (const juce::MidiMessage& m) { return (m.getControllerNumber() << 7) | m.getControllerValue(); }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // 512 samples at 48 kHz gives about 10.67 ms between callbacks.
    constexpr double periodMs = blockSize * 1000.0 / sampleRate;

    TEST (QueuedMidiOutput, TheAudioThreadNeitherWaitsForAHungDeviceNorAllocatesAndCountsWhatFindsNoRoom)
    {
        // 4096 bytes of queue is far less than the traffic below, and the device hangs from the
        // start, so the queue can only fill.
        QueuedOutput out (4096);
        out.device->setHanging (true);
        out.queued.startBackgroundThread();

        constexpr int numBlocks = 200, perBlock = 10;
        std::vector<juce::MidiBuffer> blocks ((size_t) numBlocks);
        for (int b = 0; b < numBlocks; ++b)
            for (int i = 0; i < perBlock; ++i)
                blocks[(size_t) b].addEvent (numbered (b * perBlock + i), i * 40);

        {
            const test::ScopedAllocationCount allocations;
            for (int b = 0; b < numBlocks; ++b)
                out.queued.sendBlockOfMessages (blocks[(size_t) b], { juce::Time::getMillisecondCounterHiRes(), sampleRate, blockSize });
            EXPECT_EQ (allocations.getCount(), 0u);
        }

        // 2000 messages of 19 bytes each never fit 4096 bytes: most are counted, none lost silently.
        EXPECT_GT (out.queued.getNumDropped(), 1000);

        out.device->setHanging (false);
        // Releasing the device before stopping lets the stop deliver what is still queued.
        out.queued.stopBackgroundThread();

        const auto sent = out.device->getSent();
        // Every message is either delivered or counted as dropped.
        EXPECT_EQ ((int) sent.size() + out.queued.getNumDropped(), numBlocks * perBlock);

        // Strictly increasing numbers allow gaps where messages were dropped, but no reordering or
        // repeats.
        for (size_t i = 1; i < sent.size(); ++i)
            ASSERT_LT (numberOf (sent[i - 1].message), numberOf (sent[i].message)) << "in order";
    }

    TEST (QueuedMidiOutput, ClosingSendsEverythingQueuedWithTheNoteOffsOfATrackerInFrontLast)
    {
        // Notes due a minute from now (timing kept) are still queued when the output closes;
        // the note-offs that closing sends from the message thread must follow them.
        QueuedOutput out;
        out.queued.setKeepsTiming (true);
        out.queued.startBackgroundThread();
        // The tracker sits in front of the queue, so its note-offs enter the same queue behind the
        // note-ons.
        NoteTrackingMidiOutput tracker (out.queued);

        juce::MidiBuffer notes;
        for (int i = 0; i < 100; ++i)
            notes.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 20 + i, (juce::uint8) 100), i * 5);

        const auto later = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        tracker.sendBlockOfMessages (notes, { later, sampleRate, blockSize });
        // Each of the 100 notes has a distinct note number (20 to 119), so all 100 are sounding
        // and each gets one note-off.
        EXPECT_EQ (tracker.sendNoteOffsForSoundingNotes(), 100);
        EXPECT_TRUE (out.device->getSent().empty()) << "nothing is due yet";

        // Stopping delivers everything queued, even though none of it is due for a minute.
        out.queued.stopBackgroundThread();

        const auto sent = out.device->getSent();
        ASSERT_EQ (sent.size(), 200u);
        EXPECT_EQ (out.queued.getNumDropped(), 0);

        // The first 100 messages are the note-ons in buffer order (note 20 + i), and the remaining
        // 100 are the note-offs.
        for (size_t i = 0; i < 100; ++i)
        {
            EXPECT_TRUE (sent[i].message.isNoteOn()) << i;
            EXPECT_EQ (sent[i].message.getNoteNumber(), 20 + (int) i);
            EXPECT_TRUE (sent[100 + i].message.isNoteOff()) << i;
        }
    }

    /** The percentile p (0..1) of the values. */
    double percentile (std::vector<double> values, double p)
    {
        // Sorts a copy and picks the nearest rank. For example, p = 0.5 over 171 values gives
        // index round(0.5 * 170) = 85.
        std::sort (values.begin(), values.end());
        return values[(size_t) juce::jlimit (0, (int) values.size() - 1, juce::roundToInt (p * (double) (values.size() - 1)))];
    }

    struct ClockStream
    {
        // The two vectors are index-aligned: dueMs[i] is when tick i should leave, and sentMs[i]
        // is when the device took it.
        std::vector<double> dueMs;
        std::vector<double> sentMs;
    };

    /** A tick every 178 samples for a second, handed over block by block as the audio
        thread would (callback times a period apart, starting a little ahead). */
    ClockStream playClock (bool keepTiming)
    {
        QueuedOutput out;
        out.queued.setKeepsTiming (keepTiming);
        out.queued.startBackgroundThread();

        // next carries over from block to block, so the grid of ticks runs on continuously
        // regardless of block edges.
        constexpr int spacing = 178;
        const auto start = juce::Time::getMillisecondCounterHiRes() + 20.0;
        ClockStream stream;
        int next = 0;

        // Stops before a block would start at or past one second: 94 blocks, the last starting at
        // sample 47616.
        for (int b = 0; b * blockSize < (int) sampleRate; ++b)
        {
            juce::MidiBuffer block;
            for (; next * spacing < (b + 1) * blockSize; ++next)
            {
                // Offset of the tick within its block. For example, tick 3 at sample 534 falls in
                // block 1 at position 22.
                const int position = next * spacing - b * blockSize;
                block.addEvent (juce::MidiMessage::midiClock(), position);
                // Each tick is due one period after its block's callback time, plus its offset.
                // Tick 3 is due at start + 2 * 10.67 + 0.46 ms.
                stream.dueMs.push_back (start + b * periodMs + periodMs + position * 1000.0 / sampleRate);
            }

            out.queued.sendBlockOfMessages (block, { start + b * periodMs, sampleRate, blockSize });
        }

        // Waits up to 20 s for the queue to empty before reading the times.
        EXPECT_TRUE (out.queued.waitUntilSent (20000));
        for (auto& s : out.device->getSent())
            stream.sentMs.push_back (s.timeMs);

        return stream;
    }

    TEST (QueuedMidiOutput, KeepingTimingSendsAClockWithTheSpacingOfItsSamplesAndNeverEarly)
    {
        const auto kept = playClock (true);
        ASSERT_EQ (kept.sentMs.size(), kept.dueMs.size());

        std::vector<double> spacingErrors;
        for (size_t i = 0; i < kept.sentMs.size(); ++i)
        {
            // Checked for every single tick, not only for the typical one.
            EXPECT_GE (kept.sentMs[i], kept.dueMs[i]) << "tick " << i << " left early";

            if (i > 0)
                spacingErrors.push_back (std::abs ((kept.sentMs[i] - kept.sentMs[i - 1]) - (kept.dueMs[i] - kept.dueMs[i - 1])));
        }

        // Pauses of the machine spoil a few ticks; the typical one is on time. Sent at once,
        // the ticks of a buffer leave together: their spacing is off by the whole 3.7 ms.
        EXPECT_LT (percentile (spacingErrors, 0.5), 1.0);

        const auto atOnce = playClock (false);
        std::vector<double> atOnceErrors;
        for (size_t i = 1; i < atOnce.sentMs.size(); ++i)
            atOnceErrors.push_back (std::abs ((atOnce.sentMs[i] - atOnce.sentMs[i - 1]) - (atOnce.dueMs[i] - atOnce.dueMs[i - 1])));
        // Without kept timing the median error exceeds 2 ms, which shows this measure can tell the
        // two modes apart.
        EXPECT_GT (percentile (atOnceErrors, 0.5), 2.0);
    }
} // namespace
} // namespace quarniva
