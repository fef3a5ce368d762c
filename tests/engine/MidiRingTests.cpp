#include "engine/MidiRing.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarniva
{
namespace
{
    struct TimedStamp // 16 bytes with its padding
    {
        juce::int64 time;
        juce::uint16 numBytes;
    };

    using Ring = MidiRing<TimedStamp>;
    using Bytes = std::vector<juce::uint8>;

    /** A message of this length whose bytes tell its number and place. */
    Bytes patterned (int index, int length)
    {
        Bytes bytes ((size_t) length);
        for (int i = 0; i < length; ++i)
            bytes[(size_t) i] = (juce::uint8) ((index * 31 + i) & 0x7f);
        return bytes;
    }

    bool push (Ring& ring, int index, int length)
    {
        const auto bytes = patterned (index, length);
        return ring.push ({ index, (juce::uint16) length }, bytes.data());
    }

    TEST (MidiRing, HandsOutEveryMessageWholeAcrossTheRingsEndWithoutAllocatingOrLocking)
    {
        // 700 bytes: records of mixed lengths wrap round many times, split in the stamp or
        // in the bytes; forEachReady still hands each one out in one piece.
        Ring ring (700);
        const int lengths[] = { 3, 1, 250, 0, 17, 3, 401, 2 };
        std::vector<Bytes> messages;
        for (int i = 0; i < 400; ++i)
            messages.push_back (patterned (i, lengths[i % 8]));

        int next = 0;
        const test::ScopedAllocationCount allocations;
        const test::ScopedLockCount locks;

        for (int i = 0; i < 400; ++i)
        {
            const auto& bytes = messages[(size_t) i];
            ASSERT_TRUE (ring.push ({ i, (juce::uint16) bytes.size() }, bytes.data())) << i;

            if (i % 3 == 2 || ring.getFreeBytes() < Ring::recordBytes (401))
            {
                ring.forEachReady ([&] (const TimedStamp& stamp, const juce::uint8* data)
                {
                    const auto& expected = messages[(size_t) next];
                    EXPECT_EQ (stamp.time, next);
                    EXPECT_EQ (stamp.numBytes, expected.size());
                    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), data)) << next;
                    ++next;
                });
                EXPECT_TRUE (ring.isEmpty());
            }
        }

        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u) << locks.describeFirst();
    }

    TEST (MidiRing, RefusesWholeRecordsThatDoNotFitAndKeepsWhatItHas)
    {
        Ring ring (100, 50);
        EXPECT_EQ (ring.getMaxMessageBytes(), 50);
        EXPECT_FALSE (push (ring, 0, 51)) << "longer than the longest message";

        // Four 19-byte records take 76 bytes; a 9-byte message needs 25 of the 24 left.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE (push (ring, i, 3));
        EXPECT_FALSE (push (ring, 4, 9));
        EXPECT_TRUE (push (ring, 4, 8));
        EXPECT_EQ (ring.getFreeBytes(), 0);

        Bytes out (100);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (ring.pop (out.data(), 100), 3);

        // A message longer than the reader's room is taken out uncopied.
        EXPECT_EQ (ring.pop (out.data(), 5), 8);
        EXPECT_EQ (ring.pop (out.data(), 10), -1);
        EXPECT_TRUE (ring.isEmpty());
    }

    TEST (MidiRing, StagedRecordsAppearTogetherOnPublishAndTakingCanStopHalfWay)
    {
        Ring ring (200);
        ASSERT_TRUE (ring.stage ({ 1, 3 }, patterned (1, 3).data()));
        ASSERT_TRUE (ring.stage ({ 2, 3 }, patterned (2, 3).data()));
        EXPECT_TRUE (ring.isEmpty()) << "staged records are not the consumer's yet";
        EXPECT_EQ (ring.getFreeBytes(), 200 - 2 * Ring::recordBytes (3));

        // What does not fit behind the staged records is refused; what is staged stays.
        EXPECT_FALSE (ring.stage ({ 3, 180 }, patterned (3, 180).data()));
        ring.publish();

        // A staged record given up takes no room.
        ASSERT_TRUE (ring.stage ({ 9, 100 }, patterned (9, 100).data()));
        ring.discardStaged();
        ASSERT_TRUE (push (ring, 3, 5));

        std::vector<juce::int64> taken;
        const auto takeUpTo = [&] (juce::int64 last)
        {
            return ring.forEachReady ([&] (const TimedStamp& stamp, const juce::uint8*)
            {
                if (stamp.time > last)
                    return false;
                taken.push_back (stamp.time);
                return true;
            });
        };

        EXPECT_EQ (takeUpTo (1), 1);
        EXPECT_EQ (takeUpTo (3), 2);
        EXPECT_EQ (taken, (std::vector<juce::int64> { 1, 2, 3 }));
        EXPECT_TRUE (ring.isEmpty());
    }

    TEST (MidiRing, HandsEveryMessageFromOneThreadToAnotherInOrder)
    {
        // Run under ThreadSanitizer too: the producer pushes single messages and groups of
        // three, the consumer takes them in whatever slices the scheduling makes; every
        // message arrives once, in order, intact, and each group arrives whole.
        Ring ring (2048);
        constexpr int numMessages = 20000;

        std::thread producer ([&]
        {
            for (int i = 0; i < numMessages;)
            {
                const auto groupSize = juce::jmin (i % 5 == 0 ? 3 : 1, numMessages - i);
                int staged = 0;

                for (; staged < groupSize; ++staged)
                {
                    const auto bytes = patterned (i + staged, 1 + (i + staged) % 200);
                    if (! ring.stage ({ i + staged, (juce::uint16) bytes.size() }, bytes.data()))
                        break;
                }

                if (staged < groupSize)
                {
                    ring.discardStaged();
                    std::this_thread::yield();
                    continue;
                }

                ring.publish();
                i += groupSize;
            }
        });

        int next = 0;

        while (next < numMessages)
        {
            const auto taken = ring.forEachReady ([&] (const TimedStamp& stamp, const juce::uint8* data)
            {
                const auto expected = patterned (next, 1 + next % 200);
                ASSERT_EQ (stamp.time, next);
                ASSERT_EQ (stamp.numBytes, expected.size());
                ASSERT_TRUE (std::equal (expected.begin(), expected.end(), data)) << next;
                ++next;
            });

            if (next % 5 == 1 || next % 5 == 2)
                ADD_FAILURE() << "a group was split before message " << next;

            if (taken == 0)
                std::this_thread::yield();
        }

        producer.join();
        EXPECT_TRUE (ring.isEmpty());
    }
} // namespace
} // namespace quarniva
