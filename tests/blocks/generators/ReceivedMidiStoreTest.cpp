// The store that holds received messages for an editor: bounded, keeps the newest whole
// messages, hands them over by a swap, and never allocates on the writing side.
#include "blocks/generators/ReceivedMidiStore.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarniva::test
{

namespace
{
    // Gathers every message that take hands to the callback, in callback order, as separate byte
    // vectors.
    std::vector<std::vector<juce::uint8>> takeAll (ReceivedMidiStore& store)
    {
        std::vector<std::vector<juce::uint8>> taken;
        store.take ([&] (const juce::uint8* data, int numBytes) { taken.emplace_back (data, data + numBytes); });
        return taken;
    }

    // Builds a system exclusive of numBytes bytes: 0xf0 first, 0xf7 last, middle bytes (i * 7 +
    // seed) & 0x7f, so seed 2 gives 9 at index 1; numBytes must be at least 2.
    std::vector<juce::uint8> sysEx (int numBytes, int seed)
    {
        std::vector<juce::uint8> bytes ((size_t) numBytes);
        for (int i = 1; i < numBytes - 1; ++i)
            bytes[(size_t) i] = (juce::uint8) ((i * 7 + seed) & 0x7f);
        bytes.front() = 0xf0;
        bytes.back() = 0xf7;
        return bytes;
    }
}

TEST (ReceivedMidiStore, HandsOverEveryMessageOnceInOrder)
{
    ReceivedMidiStore store (1024);
    const auto a = sysEx (5, 1), b = sysEx (9, 2);
    store.add (a.data(), (int) a.size());
    store.add (b.data(), (int) b.size());

    EXPECT_EQ (takeAll (store), (std::vector<std::vector<juce::uint8>> { a, b }));
    // A second take straight after gets nothing, so take empties the store.
    EXPECT_TRUE (takeAll (store).empty());

    store.add (b.data(), (int) b.size());
    EXPECT_EQ (takeAll (store), (std::vector<std::vector<juce::uint8>> { b }));
    EXPECT_EQ (store.getNumDropped(), 0);
}

TEST (ReceivedMidiStore, KeepsOnlyTheNewestWholeMessagesWhenNobodyReads)
{
    // Each message takes 100 bytes plus 4 of bookkeeping: 1000 bytes hold 9 of them.
    ReceivedMidiStore store (1000);

    // With no reader, older messages are pushed out: only seeds 9991 to 9999 remain, and each of
    // the 9991 pushed out counts as dropped.
    for (int i = 0; i < 10000; ++i)
    {
        const auto message = sysEx (100, i);
        store.add (message.data(), (int) message.size());
    }

    const auto kept = takeAll (store);
    ASSERT_EQ (kept.size(), 9u);

    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ (kept[i], sysEx (100, 10000 - 9 + (int) i)) << i;

    EXPECT_EQ (store.getNumDropped(), 10000 - 9);
}

TEST (ReceivedMidiStore, AMessageLargerThanTheStoreIsNotKept)
{
    ReceivedMidiStore store (100);
    const auto small = sysEx (10, 0), huge = sysEx (200, 0);
    store.add (small.data(), (int) small.size());
    // 200 bytes cannot fit in a store of 100, so huge counts as the one drop while small stays.
    store.add (huge.data(), (int) huge.size());

    EXPECT_EQ (takeAll (store), (std::vector<std::vector<juce::uint8>> { small }));
    EXPECT_EQ (store.getNumDropped(), 1);
}

TEST (ReceivedMidiStore, AddingAllocatesNothing)
{
    ReceivedMidiStore store (4096);
    const auto message = sysEx (300, 3);

    // The guard counts only while it lives; message is built before it, so its own allocation is
    // excluded. Each 300-byte add into 4096 bytes soon displaces older messages, yet none may
    // allocate.
    const ScopedAllocationCount count;
    for (int i = 0; i < 1000; ++i)
        store.add (message.data(), (int) message.size());

    EXPECT_EQ (count.getCount(), 0u);
}

TEST (ReceivedMidiStore, AWriterAndAReaderOnTwoThreadsLoseNothingThatFits)
{
    // Room for every message: the reader must see all of them, whole and in order.
    ReceivedMidiStore store (1 << 20);
    // 16000 fits in two 7-bit bytes, which reach 16383.
    constexpr int numMessages = 16000; // numbered in two 7-bit bytes
    std::atomic<bool> written { false };

    std::thread writer ([&]
    {
        for (int i = 0; i < numMessages; ++i)
        {
            const juce::uint8 bytes[] { 0xf0, (juce::uint8) (i & 0x7f), (juce::uint8) ((i >> 7) & 0x7f), 0xf7 };
            store.add (bytes, 4);
        }

        written = true;
    });

    int next = 0;
    bool intact = true;

    // Each callback must see the message numbered next, low seven bits in data[1] and high bits in
    // data[2]; one mismatch clears intact for good.
    const auto readSome = [&]
    {
        store.take ([&] (const juce::uint8* data, int numBytes)
        {
            intact = intact && numBytes == 4 && data[0] == 0xf0 && data[3] == 0xf7
                     && (data[1] | (data[2] << 7)) == next;
            ++next;
        });
    };

    while (! written)
    {
        readSome();
        std::this_thread::yield();
    }

    writer.join();
    // A last take after join collects whatever the writer added after the reader's final loop
    // pass.
    readSome();

    EXPECT_TRUE (intact);
    EXPECT_EQ (next, numMessages);
    EXPECT_EQ (store.getNumDropped(), 0);
}

} // namespace quarniva::test
