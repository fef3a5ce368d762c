#include "engine/MidiEventQueue.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarniva
{
namespace
{
    /** A message of this length whose bytes tell its number and place. */
    std::vector<juce::uint8> patterned (int index, int length)
    {
        std::vector<juce::uint8> bytes ((size_t) length);
        for (int i = 0; i < length; ++i)
            bytes[(size_t) i] = (juce::uint8) ((index * 31 + i) & 0x7f);
        return bytes;
    }

    TEST (MidiEventQueue, KeepsMessagesOfEveryLengthIntactAcrossTheRingsEnd)
    {
        // 1000 bytes of ring: records of mixed lengths wrap around it many times, with the
        // header or the bytes split at the end.
        MidiEventQueue queue (1000);
        std::vector<juce::uint8> out (1000);
        const int lengths[] = { 1, 3, 2, 17, 200, 3, 0, 511, 64, 3 };
        std::vector<std::vector<juce::uint8>> messages;
        for (int i = 0; i < 500; ++i)
            messages.push_back (patterned (i, lengths[i % 10]));

        const test::ScopedAllocationCount allocations;

        for (int i = 0; i < 500; ++i)
        {
            const int length = lengths[i % 10];
            const auto& bytes = messages[(size_t) i];
            ASSERT_TRUE (queue.push (bytes.data(), length, i * 0.5, i & 1)) << i;

            MidiEventQueue::Header header;
            ASSERT_TRUE (queue.peek (header));
            EXPECT_EQ (header.timeMs, i * 0.5);
            EXPECT_EQ (header.numBytes, length);
            EXPECT_EQ (header.flags, i & 1);

            ASSERT_EQ (queue.pop (out.data(), (int) out.size()), length);
            EXPECT_TRUE (std::equal (bytes.begin(), bytes.end(), out.begin())) << i;
            EXPECT_TRUE (queue.isEmpty());
        }

        EXPECT_EQ (allocations.getCount(), 0u);
    }

    TEST (MidiEventQueue, RefusesWhatDoesNotFitAndKeepsWhatItHas)
    {
        MidiEventQueue queue (100);
        const auto bytes = patterned (1, 100);

        EXPECT_FALSE (queue.push (bytes.data(), 100 - MidiEventQueue::headerBytes + 1, 0.0)) << "longer than the ring";
        EXPECT_EQ (queue.getMaxMessageBytes(), 100 - MidiEventQueue::headerBytes);

        // Three 3-byte messages take 57 bytes; a fourth 30-byte one finds 43 free but needs 46.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (queue.push (bytes.data(), 3, i));
        EXPECT_FALSE (queue.push (bytes.data(), 30, 3.0));
        EXPECT_TRUE (queue.push (bytes.data(), 27, 3.0));

        std::vector<juce::uint8> out (100);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (queue.pop (out.data(), 100), 3);
        EXPECT_EQ (queue.pop (out.data(), 100), 27);
        EXPECT_EQ (queue.pop (out.data(), 100), -1);

        // A message longer than the reader's room is taken out whole, uncopied.
        ASSERT_TRUE (queue.push (bytes.data(), 20, 0.0));
        ASSERT_TRUE (queue.push (bytes.data(), 2, 0.0));
        EXPECT_EQ (queue.pop (out.data(), 10), 20);
        EXPECT_EQ (queue.pop (out.data(), 10), 2);
    }

    TEST (MidiEventQueue, HandsEveryMessageFromOneThreadToAnotherInOrder)
    {
        // The reader only counts and compares; however the threads are scheduled, every
        // message the writer got in arrives once, in order, intact.
        MidiEventQueue queue (4096);
        constexpr int numMessages = 20000;
        std::vector<int> accepted;
        accepted.reserve (numMessages);

        std::thread writer ([&]
        {
            for (int i = 0; i < numMessages; ++i)
            {
                const auto bytes = patterned (i, 1 + i % 300);
                while (! queue.push (bytes.data(), (int) bytes.size(), (double) i))
                    std::this_thread::yield();
                accepted.push_back (i);
            }
        });

        std::vector<juce::uint8> out (4096);
        int next = 0;

        while (next < numMessages)
        {
            MidiEventQueue::Header header;
            if (! queue.peek (header))
            {
                std::this_thread::yield();
                continue;
            }

            ASSERT_EQ (header.timeMs, (double) next);
            const int length = queue.pop (out.data(), (int) out.size());
            const auto expected = patterned (next, 1 + next % 300);
            ASSERT_EQ (length, (int) expected.size());
            ASSERT_TRUE (std::equal (expected.begin(), expected.end(), out.begin())) << next;
            ++next;
        }

        writer.join();
        EXPECT_TRUE (queue.isEmpty());
        EXPECT_EQ ((int) accepted.size(), numMessages);
    }
} // namespace
} // namespace quarniva
