// Routing blocks wired together in a real graph and run buffer by buffer: every event must
// arrive once, in time order, at the right sample.
#include "BlockRunner.h"
#include "support/GraphTestUtils.h"

#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIChModifier.h"
#include "blocks/routing/MIDIDelay.h"

#include <map>

namespace quarniva::test
{

namespace
{
    constexpr int bufferSize = 480;   // 10 ms at 48 kHz
    constexpr int numBuffers = 300;

    struct Timed
    {
        juce::int64 time;             // absolute sample
        std::vector<juce::uint8> bytes;

        bool operator== (const Timed& other) const { return time == other.time && bytes == other.bytes; }
    };

    void PrintTo (const Timed& t, std::ostream* os)
    {
        *os << "@" << t.time << ":";
        for (auto b : t.bytes)
            *os << " " << (int) b;
    }

    /** A seeded stream of notes, controllers, pitch bends and clocks on random channels,
        0 to 6 per buffer, several often at the same sample. */
    std::vector<Timed> makeStream (juce::Random& random)
    {
        std::vector<Timed> stream;

        for (int buffer = 0; buffer < numBuffers - 50; ++buffer)
        {
            std::vector<int> positions;
            for (int i = random.nextInt (7); --i >= 0;)
                positions.push_back (random.nextBool() ? random.nextInt (bufferSize) : (bufferSize - 1) * random.nextInt (2));
            std::sort (positions.begin(), positions.end());

            for (auto p : positions)
            {
                const auto channel = (juce::uint8) random.nextInt (16);
                const auto data = (juce::uint8) random.nextInt (128);
                std::vector<juce::uint8> bytes;

                switch (random.nextInt (5))
                {
                    case 0:  bytes = { (juce::uint8) (0x90 | channel), data, (juce::uint8) (1 + random.nextInt (127)) }; break;
                    case 1:  bytes = { (juce::uint8) (0x80 | channel), data, 0 }; break;
                    case 2:  bytes = { (juce::uint8) (0xb0 | channel), data, (juce::uint8) random.nextInt (128) }; break;
                    case 3:  bytes = { (juce::uint8) (0xe0 | channel), 0, data }; break;
                    default: bytes = { 0xf8 }; break;
                }

                stream.push_back ({ (juce::int64) buffer * bufferSize + p, bytes });
            }
        }

        return stream;
    }

    /** Runs the graph with the stream fed into the source's output port 0 and returns what
        the sink's input port 0 received, in order. */
    std::vector<Timed> runStream (OfflineGraphRunner& runner, TestBlock& source, TestBlock& sink,
                                  const std::vector<Timed>& stream)
    {
        size_t next = 0;

        for (int buffer = 0; buffer < numBuffers; ++buffer)
        {
            const auto start = (juce::int64) buffer * bufferSize;

            for (; next < stream.size() && stream[next].time < start + bufferSize; ++next)
                source.queue (0, juce::MidiMessage (stream[next].bytes.data(), (int) stream[next].bytes.size()),
                              (int) (stream[next].time - start));

            runner.run();
        }

        std::vector<Timed> received;
        for (const auto& e : sink.getReceivedAt (0))
        {
            const auto* raw = e.message.getRawData();
            received.push_back ({ e.bufferNumber * bufferSize + e.samplePosition,
                                  std::vector<juce::uint8> (raw, raw + e.message.getRawDataSize()) });
        }

        EXPECT_EQ (sink.droppedEvents, 0u);
        return received;
    }

    bool isChannelMessage (const Timed& t) { return t.bytes[0] < 0xf0; }
    int channelOf (const Timed& t)          { return (t.bytes[0] & 0x0f) + 1; }
}

TEST (RoutingGraph, SplitterThroughTwoChannelFiltersAndADelayIntoAMergerDeliversEveryEventOnceOnTime)
{
    // source -> splitter 4 -+-> ch filter (channels 1-8)  -> merger in 1 -> sink
    //                       +-> delay 10 ms (thru unused) -> merger in 2
    //                       +-> ch filter (channels 9-16) -> merger in 4
    AudioProcessorGraph graph;
    auto& source = addTestBlock (graph, 0, 1);
    auto& sink = addTestBlock (graph, 1, 0);

    auto* low = new MIDIChFilter (blockType ("MIDI Ch Filter"));
    auto* high = new MIDIChFilter (blockType ("MIDI Ch Filter"));
    for (int k = 0; k < 16; ++k)
    {
        setParameter (low->getChannelParameter (k), k < 8);
        setParameter (high->getChannelParameter (k), k >= 8);
    }

    auto* delay = new MIDIDelay (blockType ("MIDI Delay"));
    setParameter (delay->getDelayParameter(), 10);

    const auto splitter = graph.addNode (BlockRegistry::create ("MIDI Splitter 4").release())->nodeID;
    const auto merger = graph.addNode (BlockRegistry::create ("MIDI Merger 4").release())->nodeID;
    const auto lowId = graph.addNode (low)->nodeID;
    const auto highId = graph.addNode (high)->nodeID;
    const auto delayId = graph.addNode (delay)->nodeID;

    graph.addConnection (midiWire (idOf (graph, source), 0, splitter, 0));
    graph.addConnection (midiWire (splitter, 0, lowId, 0));
    graph.addConnection (midiWire (splitter, 1, delayId, 0));
    graph.addConnection (midiWire (splitter, 3, highId, 0));
    graph.addConnection (midiWire (lowId, 0, merger, 0));
    graph.addConnection (midiWire (delayId, MIDIDelay::delayOutput, merger, 1));
    graph.addConnection (midiWire (highId, 0, merger, 3));
    graph.addConnection (midiWire (merger, 0, idOf (graph, sink), 0));

    OfflineGraphRunner runner (graph, 48000.0, bufferSize);

    juce::Random random (20240611);
    const auto stream = makeStream (random);
    ASSERT_GT (stream.size(), 500u);

    // What the merger must put out: per sample, input 1 (low channels) first, then input 2
    // (everything, 480 samples later), then input 4 (high channels), each in arrival order.
    std::map<juce::int64, std::array<std::vector<Timed>, 3>> bySample;
    for (const auto& t : stream)
    {
        if (isChannelMessage (t))
            bySample[t.time][channelOf (t) <= 8 ? 0 : 2].push_back (t);

        bySample[t.time + 480][1].push_back ({ t.time + 480, t.bytes });
    }

    std::vector<Timed> expected;
    for (auto& [time, inputs] : bySample)
        for (auto& list : inputs)
            for (auto& t : list)
                if (t.time < (juce::int64) numBuffers * bufferSize)
                    expected.push_back (t);

    const auto received = runStream (runner, source, sink, stream);

    ASSERT_EQ (received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (received[i], expected[i]) << "event " << i;
}

TEST (RoutingGraph, ChannelSplitterRemapAndMergerMoveEveryChannelOnceKeepingTime)
{
    // source -> ch splitter: channel k -> ch remap (k -> 17 - k) -> merger 8 -> sink, for
    // channels 1 to 8 (one remap and one merger input each); channels 9-16 and system
    // messages go nowhere.
    AudioProcessorGraph graph;
    auto& source = addTestBlock (graph, 0, 1);
    auto& sink = addTestBlock (graph, 1, 0);

    const auto chSplitter = graph.addNode (BlockRegistry::create ("MIDI Ch Splitter").release())->nodeID;
    const auto merger = graph.addNode (BlockRegistry::create ("MIDI Merger 8").release())->nodeID;
    graph.addConnection (midiWire (idOf (graph, source), 0, chSplitter, 0));
    graph.addConnection (midiWire (merger, 0, idOf (graph, sink), 0));

    for (int k = 0; k < 8; ++k)
    {
        auto* remap = new MIDIChModifier (blockType ("MIDI Ch Remap"));
        setParameter (remap->getChannelParameter (k), 16 - k);
        const auto remapId = graph.addNode (remap)->nodeID;
        graph.addConnection (midiWire (chSplitter, k, remapId, 0));
        graph.addConnection (midiWire (remapId, 0, merger, k));
    }

    OfflineGraphRunner runner (graph, 48000.0, bufferSize);

    juce::Random random (77);
    const auto stream = makeStream (random);

    // Per sample: merger input order is the source channel order.
    std::map<juce::int64, std::array<std::vector<Timed>, 8>> bySample;
    for (const auto& t : stream)
    {
        if (! isChannelMessage (t) || channelOf (t) > 8)
            continue;

        auto bytes = t.bytes;
        bytes[0] = (juce::uint8) ((bytes[0] & 0xf0) | (16 - channelOf (t)));
        bySample[t.time][(size_t) channelOf (t) - 1].push_back ({ t.time, bytes });
    }

    std::vector<Timed> expected;
    for (auto& [time, inputs] : bySample)
        for (auto& list : inputs)
            for (auto& t : list)
                expected.push_back (t);

    const auto received = runStream (runner, source, sink, stream);

    ASSERT_EQ (received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (received[i], expected[i]) << "event " << i;
}

} // namespace quarniva::test
