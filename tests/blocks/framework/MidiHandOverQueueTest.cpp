// The hand-over from the message thread to the audio thread: order, groups, a full queue,
// messages that wrap around the ring's end, no allocation when taken out, and one
// producer thread against one draining thread.
#include "blocks/framework/MidiHandOverQueue.h"
#include "engine/MidiBufferOps.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quarniva;

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Collects each message that drain hands to the callback as a byte vector, in callback order.
    std::vector<Bytes> drainAll (MidiHandOverQueue& queue)
    {
        std::vector<Bytes> out;
        queue.drain ([&] (const juce::uint8* data, int numBytes) { out.emplace_back (data, data + numBytes); });
        return out;
    }

    Bytes sysEx (int numDataBytes, juce::uint8 fill)
    {
        // A SysEx framed by 0xf0 and 0xf7 with numDataBytes data bytes masked to 7 bits, so the
        // fill never looks like a status byte; the total length is numDataBytes + 2.
        Bytes b (1, 0xf0);
        b.insert (b.end(), (size_t) numDataBytes, (juce::uint8) (fill & 0x7f));
        b.push_back (0xf7);
        return b;
    }
}

TEST (MidiHandOverQueue, GivesMessagesBackOnceInTheOrderQueued)
{
    MidiHandOverQueue queue (256);
    // The lengths mix 1, 3, 7, 2 and 3 bytes, SysEx included.
    const std::vector<Bytes> sent { { 0xfa }, { 0x90, 60, 100 }, sysEx (5, 1), { 0xc3, 7 }, { 0x80, 60, 0 } };

    for (auto& m : sent)
        ASSERT_TRUE (queue.add (m.data(), (int) m.size()));

    EXPECT_EQ (drainAll (queue), sent);
    // A second drain finds nothing, because draining removes what it hands out.
    EXPECT_TRUE (drainAll (queue).empty());
    EXPECT_EQ (queue.getNumBytesPending(), 0);
}

TEST (MidiHandOverQueue, AFullQueueRefusesWholeMessagesAndKeepsWhatItHas)
{
    MidiHandOverQueue queue (64);
    const Bytes note { 0x90, 60, 100 };
    int accepted = 0;

    while (queue.add (note.data(), (int) note.size()))
        ++accepted;

    // Each queued message costs a 4-byte header plus its own bytes, so 64 / (4 + 3) = 9 three-byte
    // notes fit.
    EXPECT_EQ (accepted, 64 / (4 + 3));
    // 102 bytes exceed the whole 64-byte capacity, so the message is refused outright, even from
    // an empty queue.
    EXPECT_FALSE (queue.add (sysEx (100, 0).data(), 102)) << "longer than the whole queue";
    EXPECT_FALSE (queue.add (note.data(), 0)) << "empty message";

    const auto out = drainAll (queue);
    EXPECT_EQ ((int) out.size(), accepted);
    for (auto& m : out)
        EXPECT_EQ (m, note);

    EXPECT_TRUE (queue.add (note.data(), (int) note.size())) << "room again once drained";
}

TEST (MidiHandOverQueue, AGroupComesOutWholeOrIsRefusedWhole)
{
    MidiHandOverQueue queue (38);
    const auto bankAndProgram = { juce::MidiMessage::controllerEvent (1, 0, 2), juce::MidiMessage::programChange (1, 5) };

    ASSERT_TRUE (queue.addGroup (bankAndProgram));
    ASSERT_TRUE (queue.addGroup (bankAndProgram));
    // A group costs (4 + 3) + (4 + 2) = 13 bytes. Two groups use 26 of the 38 bytes, so the third
    // is refused entire rather than stored in part.
    EXPECT_FALSE (queue.addGroup (bankAndProgram)) << "12 bytes free, the group needs 13";

    const auto out = drainAll (queue);
    ASSERT_EQ (out.size(), 4u);
    EXPECT_EQ (out[0], (Bytes { 0xb0, 0, 2 }));
    EXPECT_EQ (out[1], (Bytes { 0xc0, 5 }));
    // The groups come out in the order queued, each message of a group in its place.
    EXPECT_EQ (out[3], (Bytes { 0xc0, 5 }));
}

TEST (MidiHandOverQueue, MessagesWrappingRoundTheRingEndComeOutWhole)
{
    // Lengths that do not divide the ring, so headers and bodies fall across its end.
    MidiHandOverQueue queue (50);
    juce::MidiBuffer buffer;
    buffer.ensureSize (4096);

    for (int round = 0; round < 200; ++round)
    {
        const auto a = sysEx (round % 17, (juce::uint8) round);
        const Bytes b { 0x90, (juce::uint8) (round & 0x7f), 1 };
        ASSERT_TRUE (queue.add (a.data(), (int) a.size()));
        ASSERT_TRUE (queue.add (b.data(), (int) b.size()));

        buffer.clear();
        // The buffer was sized to 4096 bytes beforehand, so the counter, which counts allocations
        // while it lives, must stay at zero while the ring's contents are copied out.
        const test::ScopedAllocationCount count;
        // Every message is placed at the sample position passed in, here 0.
        queue.drainInto (buffer, 0);
        EXPECT_EQ (count.getCount(), 0u) << "taking messages out allocates nothing";

        std::vector<Bytes> out;
        for (const auto meta : buffer)
        {
            EXPECT_EQ (meta.samplePosition, 0);
            out.emplace_back (meta.data, meta.data + meta.numBytes);
        }

        ASSERT_EQ (out.size(), 2u) << "round " << round;
        EXPECT_EQ (out[0], a) << "round " << round;
        EXPECT_EQ (out[1], b) << "round " << round;
    }
}

TEST (MidiHandOverQueue, TakingOutStaysWithinTheRoomAndKeepsTheRestInOrder)
{
    // 100 SysEx of 100 bytes into buffers that hold 1000 bytes of events: a burst the
    // editor queued must not grow the block's output buffer, and nothing is lost.
    MidiHandOverQueue queue (32768);

    for (int i = 0; i < 100; ++i)
    {
        const auto message = sysEx (98, (juce::uint8) i);
        ASSERT_TRUE (queue.add (message.data(), (int) message.size()));
    }

    juce::MidiBuffer buffer;
    buffer.ensureSize (1000);
    // roomOf gives the bytes the buffer can hold without growing.
    const auto room = MidiBufferOps::roomOf (buffer);
    ASSERT_GE (room, 1000u);
    // sysEx (98, ...) is 100 bytes, and juce::MidiBuffer stores each event with a 4-byte sample
    // position and a 2-byte size, so each event takes 106 bytes.
    const auto perBuffer = (int) (room / 106);
    int next = 0, buffers = 0;

    while (queue.getNumBytesPending() > 0 && buffers < 100)
    {
        buffer.clear();
        const test::ScopedAllocationCount count;
        queue.drainInto (buffer, 0);
        EXPECT_EQ (count.getCount(), 0u);
        EXPECT_EQ (MidiBufferOps::roomOf (buffer), room);
        ++buffers;

        for (const auto meta : buffer)
            EXPECT_EQ (meta.data[1], (juce::uint8) next++);
    }

    EXPECT_EQ (next, 100);
    // Ceiling division: with a room of exactly 1000 bytes, 9 events fit per buffer, and 100 events
    // need 12 buffers.
    EXPECT_EQ (buffers, (100 + perBuffer - 1) / perBuffer) << "as many per buffer as fit: events of 106 bytes";

    // A message longer than the room goes out alone rather than blocking the queue.
    const auto huge = sysEx ((int) room + 100, 1);
    const auto small = sysEx (3, 2);
    ASSERT_TRUE (queue.add (huge.data(), (int) huge.size()));
    ASSERT_TRUE (queue.add (small.data(), (int) small.size()));
    buffer.clear();
    queue.drainInto (buffer, 0);
    // The huge message comes out alone even though it exceeds the room, and the small one waits
    // for the next drain.
    EXPECT_EQ (buffer.getNumEvents(), 1);
    buffer.clear();
    queue.drainInto (buffer, 0);
    EXPECT_EQ (buffer.getNumEvents(), 1);
}

TEST (MidiHandOverQueue, OneProducerThreadAndOneDrainingThreadLoseNothing)
{
    // Counted, not timed: the producer retries while the queue is full and the drainer
    // runs until it has seen every message.
    MidiHandOverQueue queue (128);
    constexpr int total = 20000;

    std::thread producer ([&]
    {
        for (int i = 0; i < total; ++i)
        {
            // i is carried in two 7-bit bytes after a controller status; every odd i takes the
            // 0xf7 byte as well, so lengths alternate between 3 and 4.
            const juce::uint8 bytes[] { 0xb0, (juce::uint8) (i & 0x7f), (juce::uint8) ((i >> 7) & 0x7f), 0xf7 };
            const auto length = 3 + (i % 2);

            // add returns false while the queue is full, so the producer yields and tries again
            // until the message is in.
            while (! queue.add (bytes, length))
                std::this_thread::yield();
        }
    });

    int received = 0;
    bool inOrder = true;

    while (received < total)
    {
        queue.drain ([&] (const juce::uint8* data, int numBytes)
        {
            const auto value = data[1] | (data[2] << 7);
            // Only 14 bits of i are carried, so the check masks with 0x3fff; for example, i =
            // 16384 arrives as 0.
            inOrder = inOrder && value == (received & 0x3fff) && numBytes == 3 + (received % 2);
            ++received;
        });

        std::this_thread::yield();
    }

    // The drainer has seen all 20000 messages, so the producer's loop has finished before the
    // join.
    producer.join();
    EXPECT_EQ (received, total);
    EXPECT_TRUE (inOrder);
}
