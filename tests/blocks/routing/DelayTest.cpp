#include "BlockRunner.h"

#include "blocks/routing/MIDIDelay.h"
#include "support/AllocationCounter.h"

#include <array>

namespace quarniva::test
{

namespace
{
    const std::vector<juce::uint8> noteOn { 0x90, 60, 100 };

    std::vector<PortEvent> onPort (const std::vector<PortEvent>& events, int port)
    {
        std::vector<PortEvent> result;
        for (auto& e : events)
            if (e.port == port)
                result.push_back (e);
        return result;
    }
}

TEST (Delay, OutputsAMessageAfterTheDelayAcrossBuffersAndPassesItThruAtOnce)
{
    struct Case { int delayMs; int sample; int bufferSize; int expectedBuffersLater; int expectedSample; };
    const std::vector<Case> cases {
        { 100, 10, 512, 9, 202 },   // held at 4810 = 9 × 512 + 202
        { 1, 500, 512, 1, 36 },     // 500 + 48 = 548: next buffer, sample 36
        { 1, 0, 512, 0, 48 },       // same buffer
        { 1, 463, 512, 0, 511 },    // last sample of the same buffer
        { 1, 464, 512, 1, 0 },      // first sample of the next one
        { 2000, 0, 512, 187, 256 }, // 96000 = 187 × 512 + 256
        { 100, 31, 32, 150, 31 },   // 4831 = 150 × 32 + 31: small buffers
    };

    for (const auto& c : cases)
    {
        MIDIDelay delay (blockType ("MIDI Delay"));
        setParameter (delay.getDelayParameter(), c.delayMs);
        BlockRunner runner (delay, 48000.0, c.bufferSize);

        const auto first = runner.run ({ ev (0, c.sample, noteOn) }, c.bufferSize);
        EXPECT_EQ (onPort (first, MIDIDelay::thruOutput), (std::vector<PortEvent> { ev (1, c.sample, noteOn) }));

        auto delayed = onPort (first, MIDIDelay::delayOutput);
        int buffersLater = 0;

        while (delayed.empty() && buffersLater < 1000)
        {
            ++buffersLater;
            const auto out = runner.run ({}, c.bufferSize);
            EXPECT_TRUE (onPort (out, MIDIDelay::thruOutput).empty());
            delayed = onPort (out, MIDIDelay::delayOutput);
        }

        EXPECT_EQ (buffersLater, c.expectedBuffersLater) << c.delayMs << " ms from sample " << c.sample;
        EXPECT_EQ (delayed, (std::vector<PortEvent> { ev (0, c.expectedSample, noteOn) })) << c.delayMs << " ms";
        EXPECT_EQ (delay.getNumPendingMessages(), 0);
        EXPECT_TRUE (runner.runUntilOutput (400, c.bufferSize).second.empty()) << "a message left twice";
    }
}

TEST (Delay, AChangedDelayAppliesOnlyToMessagesArrivingAfterIt)
{
    MIDIDelay delay (blockType ("MIDI Delay"));
    setParameter (delay.getDelayParameter(), 2000);
    BlockRunner runner (delay, 48000.0, 480);

    runner.run ({ ev (0, 0, { 0x90, 60, 1 }) }, 480);  // due at 96000
    setParameter (delay.getDelayParameter(), 1);
    runner.run ({ ev (0, 0, { 0x90, 61, 2 }) }, 480);  // due at 480 + 48

    std::vector<std::pair<int, PortEvent>> seen; // (absolute sample, event)
    for (int i = 2; i < 205; ++i)
        for (const auto& e : runner.run ({}, 480))
            seen.push_back ({ i * 480 + e.sample, e });

    // The note sent before the change leaves 2000 ms after it arrived; nothing moved it forward.
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].first, 96000);
    EXPECT_EQ (seen[0].second.bytes, (std::vector<juce::uint8> { 0x90, 60, 1 }));
}

TEST (Delay, AShortenedDelayLetsLaterMessagesOvertakePendingOnes)
{
    MIDIDelay delay (blockType ("MIDI Delay"));
    setParameter (delay.getDelayParameter(), 20);  // 960 samples
    BlockRunner runner (delay, 48000.0, 480);

    runner.run ({ ev (0, 0, { 0x90, 60, 1 }) }, 480);     // due 960
    setParameter (delay.getDelayParameter(), 1);            // 48 samples
    const auto out = runner.run ({ ev (0, 100, { 0x90, 61, 2 }) }, 480); // due 480 + 148
    EXPECT_EQ (onPort (out, 0), (std::vector<PortEvent> { ev (0, 148, { 0x90, 61, 2 }) }));
    EXPECT_EQ (onPort (runner.run ({}, 480), 0), (std::vector<PortEvent> { ev (0, 0, { 0x90, 60, 1 }) }));
}

TEST (Delay, AShortenedDelayNeverBringsANoteOffBeforeItsNoteOn)
{
    // Notes struck under 20 ms end under 1 ms: every note-off leaves with (right after)
    // its note-on, never before it, however many times the note was struck.
    struct Case { std::vector<int> strikes; };
    const std::vector<Case> cases { { { 0 } }, { { 0, 200 } }, { { 0, 0, 300 } } };

    for (const auto& c : cases)
    {
        MIDIDelay delay (blockType ("MIDI Delay"));
        setParameter (delay.getDelayParameter(), 20);  // 960 samples
        BlockRunner runner (delay, 48000.0, 480);

        std::vector<PortEvent> ons;
        for (auto sample : c.strikes)
            ons.push_back (ev (0, sample, { 0x90, 60, 100 }));
        runner.run (ons, 480);

        setParameter (delay.getDelayParameter(), 1);
        std::vector<PortEvent> offs;
        for (size_t i = 0; i < c.strikes.size(); ++i)
            offs.push_back (ev (0, 10 + (int) i, i % 2 == 0 ? std::vector<juce::uint8> { 0x80, 60, 0 }
                                                             : std::vector<juce::uint8> { 0x90, 60, 0 }));
        std::vector<std::pair<int, PortEvent>> seen; // (absolute sample, event)
        for (int i = 1; i < 6; ++i)
            for (const auto& e : onPort (runner.run (i == 1 ? offs : std::vector<PortEvent> {}, 480), 0))
                seen.push_back ({ i * 480 + e.sample, e });

        ASSERT_EQ (seen.size(), 2 * c.strikes.size());
        int sounding = 0;

        for (size_t i = 0; i < seen.size(); ++i)
        {
            const auto& bytes = seen[i].second.bytes;
            sounding += (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0 ? 1 : -1;
            EXPECT_GE (sounding, 0) << "a note-off before its note-on, event " << i << " of " << c.strikes.size() << " strikes";
        }

        EXPECT_EQ (sounding, 0);
        EXPECT_EQ (seen.back().first, 960 + c.strikes.back()) << "the last note-off goes with the last note-on";
        EXPECT_EQ (delay.getNumPendingMessages(), 0);
    }
}

TEST (Delay, AShortenedDelayKeepsThePedalsMessagesInOrder)
{
    // Pressed under 20 ms, lifted and pressed again under 1 ms: the pedal still goes down,
    // up, down, the last leaving with the first; other channels' pedals are not held back.
    MIDIDelay delay (blockType ("MIDI Delay"));
    setParameter (delay.getDelayParameter(), 20);  // 960 samples
    BlockRunner runner (delay, 48000.0, 480);

    const std::vector<juce::uint8> down { 0xb0, 64, 127 }, up { 0xb0, 64, 0 }, reset { 0xb0, 121, 0 }, otherDown { 0xb1, 64, 127 };
    runner.run ({ ev (0, 0, down) }, 480);
    setParameter (delay.getDelayParameter(), 1);

    std::vector<std::pair<int, std::vector<juce::uint8>>> seen; // (absolute sample, bytes)
    for (int i = 1; i < 4; ++i)
        for (const auto& e : onPort (runner.run (i == 1 ? std::vector<PortEvent> { ev (0, 10, up), ev (0, 20, down), ev (0, 30, otherDown), ev (0, 40, reset) }
                                                        : std::vector<PortEvent> {}, 480), 0))
            seen.push_back ({ i * 480 + e.sample, e.bytes });

    const std::vector<std::pair<int, std::vector<juce::uint8>>> expected {
        { 480 + 30 + 48, otherDown }, { 960, down }, { 960, up }, { 960, down }, { 960, reset } };
    EXPECT_EQ (seen, expected);
}

TEST (Delay, ABypassedDelayKeepsItsPendingMessagesWithoutAdvancingThem)
{
    MIDIDelay delay (blockType ("MIDI Delay"));
    BlockRunner runner (delay);

    runner.run ({ ev (0, 10, noteOn) });           // due 4810 samples after this buffer's start
    for (int i = 0; i < 4; ++i)
        runner.run ({});                             // 5 × 512 = 2560 samples have passed

    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE (runner.run ({ ev (0, 0, { 0x91, 1, 1 }) }, 512, true).empty());
    EXPECT_EQ (delay.getNumPendingMessages(), 1);

    // 4810 - 2560 = 2250 samples to go: 4 × 512 + 202, so it leaves in the 5th buffer.
    const auto [buffers, out] = runner.runUntilOutput (20);
    EXPECT_EQ (buffers, 5);
    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 202, noteOn) }));
}

TEST (Delay, EndsArrivingWhileBypassedFollowWhatWaitsAndNothingNewStarts)
{
    // A note and the pedal wait in the delay when it is switched off; their ends arrive
    // while it is off, with a new note that must not start. Once it is on again, what
    // waited leaves, then its ends, and nothing else.
    MIDIDelay delay (blockType ("MIDI Delay"));
    BlockRunner runner (delay);
    const std::vector<juce::uint8> pedalDown { 0xb0, 64, 127 }, pedalUp { 0xb0, 64, 0 }, noteOff { 0x80, 60, 0 },
                                   otherOn { 0x90, 62, 100 }, otherOff { 0x80, 62, 0 };

    runner.run ({ ev (0, 10, noteOn), ev (0, 20, pedalDown) });
    runner.run ({ ev (0, 0, noteOff), ev (0, 1, pedalUp), ev (0, 2, otherOn), ev (0, 3, otherOff) }, 512, true);
    runner.run ({ ev (0, 5, { 0x80, 62, 0 }) }, 512, true); // an end of nothing waiting: not kept

    std::vector<std::vector<juce::uint8>> left;

    for (int i = 0; i < 40; ++i)
        for (const auto& e : onPort (runner.run ({}), MIDIDelay::delayOutput))
            left.push_back (e.bytes);

    EXPECT_EQ (left, (std::vector<std::vector<juce::uint8>> { noteOn, pedalDown, noteOff, pedalUp }));
    EXPECT_EQ (delay.getNumPendingMessages(), 0);
}

TEST (Delay, PreparedAgainAfterASuspensionNothingThatWaitedLeaves)
{
    // The graph suspends and prepares a block again around its configuration window; the
    // note-off of a note waiting then came while nothing processed it.
    MIDIDelay delay (blockType ("MIDI Delay"));
    BlockRunner runner (delay);
    runner.run ({ ev (0, 10, noteOn) });

    delay.prepareToPlay (48000.0, 512);
    EXPECT_EQ (delay.getNumPendingMessages(), 0);

    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE (onPort (runner.run ({}), MIDIDelay::delayOutput).empty()) << "buffer " << i;
}

TEST (Delay, DelaysEveryMessageOfADenseStreamOnceAndInOrder)
{
    // Per 256-sample buffer at 48 kHz: 8 messages are 1500 a second, more than a MIDI
    // cable carries, and must fit the reserved store; 32 (6000 a second) make it grow
    // and must still all arrive.
    for (const int perBuffer : { 8, 32 })
    {
        MIDIDelay delay (blockType ("MIDI Delay"));
        setParameter (delay.getDelayParameter(), 2000);
        BlockRunner runner (delay, 48000.0, 256);
        const auto reservedBytes = delay.getPendingQueue().capacityBytes();

        std::vector<std::pair<juce::int64, int>> sent, received; // (absolute sample, value)
        juce::int64 bufferStart = 0;
        int value = 0;

        for (int buffer = 0; buffer < 800; ++buffer, bufferStart += 256)
        {
            std::vector<PortEvent> in;

            if (buffer < 375) // two seconds of input, then silence until everything has left
            {
                for (int i = 0; i < perBuffer; ++i, ++value)
                {
                    const auto sample = i * (256 / perBuffer);
                    in.push_back (ev (0, sample, { 0xb0, (juce::uint8) ((value >> 7) & 0x7f), (juce::uint8) (value & 0x7f) }));
                    sent.push_back ({ bufferStart + sample, value });
                }
            }

            for (const auto& e : onPort (runner.run (in, 256), MIDIDelay::delayOutput))
                received.push_back ({ bufferStart + e.sample, (e.bytes[1] << 7) | e.bytes[2] });
        }

        ASSERT_EQ (received.size(), sent.size()) << perBuffer;
        for (size_t i = 0; i < sent.size(); ++i)
        {
            ASSERT_EQ (received[i].second, sent[i].second) << "message " << i;
            ASSERT_EQ (received[i].first, sent[i].first + 96000) << "message " << i;
        }

        EXPECT_EQ (delay.getNumPendingMessages(), 0);

        if (perBuffer == 8)
        {
            EXPECT_EQ (delay.getPendingQueue().capacityBytes(), reservedBytes);
        }
    }
}

TEST (Delay, KeepsLongSystemExclusiveMessagesIntact)
{
    MIDIDelay delay (blockType ("MIDI Delay"));
    setParameter (delay.getDelayParameter(), 1);
    BlockRunner runner (delay);

    std::vector<juce::uint8> sysex { 0xf0 };
    for (int i = 0; i < 300; ++i)
        sysex.push_back ((juce::uint8) (i & 0x7f));
    sysex.push_back (0xf7);

    const auto out = runner.run ({ ev (0, 0, sysex), ev (0, 0, noteOn) });
    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 48, sysex), ev (0, 48, noteOn), ev (1, 0, sysex), ev (1, 0, noteOn) }));
}

TEST (DelayQueue, KeepsDueOrderAndArrivalOrderAtEqualTimesWithinItsReservedStorage)
{
    MIDIDelay::PendingQueue queue (1024);
    const auto capacity = queue.capacityBytes();

    const juce::uint8 a[] { 0x90, 1, 1 }, b[] { 0x90, 2, 2 }, c[] { 0x90, 3, 3 }, d[] { 0xf8 };
    queue.add (100, a, 3);
    queue.add (50, b, 3);   // goes before a
    queue.add (100, c, 3);  // after a
    queue.add (50, d, 1);   // after b

    std::vector<std::pair<juce::int64, int>> taken;
    auto take = [&] (juce::int64 due, const juce::uint8* data, int numBytes) { taken.push_back ({ due, numBytes == 1 ? 0 : data[1] }); };

    queue.takeDue (50, take);
    EXPECT_TRUE (taken.empty());
    queue.takeDue (51, take);
    EXPECT_EQ (taken, (std::vector<std::pair<juce::int64, int>> { { 50, 2 }, { 50, 0 } }));

    queue.add (75, b, 3);
    queue.add (200, d, 1);
    taken.clear();
    queue.takeDue (1000, take);
    EXPECT_EQ (taken, (std::vector<std::pair<juce::int64, int>> { { 75, 2 }, { 100, 1 }, { 100, 3 }, { 200, 0 } }));
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (queue.capacityBytes(), capacity);
}

TEST (DelayQueue, MessagesWaitingStayWhereTheyAreWhileEarlierOnesLeave)
{
    // Taking what is due must cost what leaves, not what waits: the thousand messages
    // behind the one that leaves are not moved.
    MIDIDelay::PendingQueue queue (MIDIDelay::pendingCapacityBytes);

    for (int i = 0; i < 1000; ++i)
    {
        const juce::uint8 message[] { 0xb0, 7, (juce::uint8) (i & 0x7f) };
        queue.add (i, message, 3);
    }

    std::vector<const juce::uint8*> where;
    for (juce::int64 now = 1; now <= 1000; ++now)
        queue.takeDue (now, [&] (juce::int64, const juce::uint8* data, int) { where.push_back (data); });

    ASSERT_EQ (where.size(), 1000u);
    const auto stride = where[1] - where[0];
    EXPECT_GT (stride, 0);

    for (size_t i = 1; i < where.size(); ++i)
        ASSERT_EQ (where[i] - where[i - 1], stride) << "message " << i;
}

} // namespace quarniva::test

namespace quarniva::test
{

TEST (Delay, AFloodBeyondItsStorageDropsNotesWholeNeverANoteOffAndAllocatesNothing)
{
    // Two seconds of delay and far more notes than its storage holds: what it leaves out
    // are whole notes (a note-on and, later, the note-off that would have ended it).
    MIDIDelay delay (blockType ("MIDI Delay"));
    setParameter (delay.getDelayParameter(), 2000);
    delay.setRateAndBufferSizeDetails (48000.0, 256);
    delay.prepareToPlay (48000.0, 256);

    std::vector<juce::MidiBuffer> ports (2);
    for (auto& p : ports)
        p.ensureSize (8192);
    juce::MidiBuffer* midi[] = { &ports[0], &ports[1] };
    juce::AudioBuffer<float> audio (1, 256);

    std::array<int, 16 * 128> sounding {};
    int maxSounding = 0, ons = 0;
    std::size_t allocations = 0;

    for (int buffer = 0; buffer < 1200; ++buffer)
    {
        for (auto& p : ports)
            p.clear();

        if (buffer < 400)
        {
            for (int i = 0; i < 60; ++i)
            {
                const auto channel = 1 + (buffer + i) % 16, note = (buffer * 7 + i) % 128;
                ports[0].addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90), i * 4);
                ports[0].addEvent (juce::MidiMessage::noteOff (channel, note), i * 4 + 2);
            }
        }

        const ScopedAllocationCount count;
        delay.processBlock (audio, midi);
        allocations += buffer > 0 ? count.getCount() : 0;

        for (const auto meta : ports[MIDIDelay::delayOutput])
        {
            const auto m = meta.getMessage();
            auto& n = sounding[(size_t) ((m.getChannel() - 1) * 128 + m.getNoteNumber())];

            if (m.isNoteOn())
            {
                maxSounding = juce::jmax (maxSounding, ++n);
                ++ons;
            }
            else if (m.isNoteOff())
            {
                EXPECT_GT (n, 0) << "a note-off for no delayed note";
                --n;
            }
        }
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (delay.getNumDropped(), 0u);
    EXPECT_GT (ons, 0);
    EXPECT_LE (maxSounding, MIDIDelay::maxStackedNotes);
    EXPECT_EQ (delay.getNumPendingMessages(), 0);

    for (size_t i = 0; i < sounding.size(); ++i)
        ASSERT_EQ (sounding[i], 0) << "note " << i << " left sounding";
}

} // namespace quarniva::test
