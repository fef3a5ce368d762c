// Processing and rebuilding costs of our graph against JUCE's own AudioProcessorGraph,
// on the same topologies with processors of the same behaviour: a generator of 16 MIDI
// events per buffer and pass-through MIDI processors (ours follow the blocks' standard
// frame: activity values, input taken aside, output written back). The "bare" figure
// runs do-nothing processors on both sides: the graphs' own overhead. The "keepers" figure
// runs pass-through blocks that the graph treats as keeping notes, so it tracks the notes
// of every wire: the most the stuck-note bookkeeping can cost.
#include "bench/BenchBlocks.h"
#include "bench/BenchReport.h"
#include "engine/AudioProcessorGraph.h"
#include "tests/support/TestProcessorBase.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{

using namespace quarniva::bench;

//==============================================================================
class OurGenerator final : public quarniva::InternalPlugin
{
public:
    OurGenerator() : InternalPlugin ("Generator", 0, 1, {}, { "Out" }, {}, { "Out" }) {}

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
    {
        addGeneratedEvents (*midi[0], counter);
        processStatuses (midi, 1, audio.getNumSamples(), false);
    }

private:
    int counter = 0;
};

/** Does nothing: the events in the shared port buffer pass through untouched. */
class OurBarePassThrough final : public quarniva::InternalPlugin
{
public:
    OurBarePassThrough() : InternalPlugin ("Bare", 1, 1, { "In" }, { "Out" }, { "In" }, { "Out" }) {}

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer**) override {}
    bool isNoteTransparent() const override { return true; }
};

//==============================================================================
/** JUCE's graph gets plain processors without audio buses: MIDI in and out only. */
class JuceMidiProcessor : public quarniva::test::TestProcessorBase
{
public:
    JuceMidiProcessor() : TestProcessorBase (BusesProperties()) {}
};

class JuceGenerator final : public JuceMidiProcessor
{
public:
    const juce::String getName() const override { return "Generator"; }
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override { addGeneratedEvents (midi, counter); }

private:
    int counter = 0;
};

/** Does nothing, like OurBarePassThrough: JUCE's graph hands the buffer on. */
class JucePassThrough final : public JuceMidiProcessor
{
public:
    const juce::String getName() const override { return "Pass"; }
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

//==============================================================================
/** A topology as lists of wires between node indices; node 0 is the generator. */
struct Topology
{
    int numNodes = 0;
    std::vector<std::pair<int, int>> wires;
    int generators = 0; // above 0: nodes 1 to this are generators too

    bool isGenerator (int node) const noexcept { return node == 0 || node <= generators; }
};

Topology chain (int length)
{
    Topology t { length + 1, {} };
    for (int i = 0; i < length; ++i)
        t.wires.emplace_back (i, i + 1);
    return t;
}

Topology grid (int columns, int rows)
{
    Topology t { 1 + columns * rows, {} };
    auto index = [rows] (int c, int r) { return 1 + c * rows + r; };

    for (int r = 0; r < rows; ++r)
        t.wires.emplace_back (0, index (0, r));

    // Between columns every even row splits into its own row and the next; every odd
    // row merges the two. (Merging full streams at every block would double the traffic
    // per column.)
    for (int c = 0; c + 1 < columns; ++c)
        for (int r = 0; r < rows; ++r)
        {
            t.wires.emplace_back (index (c, r), index (c + 1, r));

            if (r % 2 == 0 && r + 1 < rows)
                t.wires.emplace_back (index (c, r), index (c + 1, r + 1));
        }

    return t;
}

Topology randomDag (int numBlocks, unsigned seed)
{
    std::mt19937 random (seed);
    Topology t { numBlocks + 1, {} };

    for (int i = 1; i <= numBlocks; ++i)
    {
        const int inputs = 1 + (int) (random() % 2);
        for (int k = 0; k < inputs; ++k)
            t.wires.emplace_back ((int) (random() % (unsigned) i), i);
    }

    return t;
}

/** Many generators wired into one block's one input: node 0 feeds nothing, nodes 1 to n
    are generators, node n + 1 is the merger they all feed. */
Topology fanIn (int numSources)
{
    Topology t { numSources + 2, {} };
    t.generators = numSources;

    for (int i = 1; i <= numSources; ++i)
        t.wires.emplace_back (i, numSources + 1);

    return t;
}

Topology lattice (int layers, int width)
{
    Topology t { 1 + layers * width, {} };
    auto index = [width] (int l, int i) { return 1 + l * width + i; };

    for (int i = 0; i < width; ++i)
        t.wires.emplace_back (0, index (0, i));

    for (int l = 0; l + 1 < layers; ++l)
        for (int i = 0; i < width; ++i)
        {
            t.wires.emplace_back (index (l, i), index (l + 1, i));
            t.wires.emplace_back (index (l, i), index (l + 1, (i + 1) % width));
        }

    return t;
}

//==============================================================================
template <typename PassThrough>
struct OurGraphOf
{
    explicit OurGraphOf (const Topology& t)
    {
        for (int i = 0; i < t.numNodes; ++i)
            ids.push_back (graph.addNode (t.isGenerator (i) ? (juce::AudioProcessor*) new OurGenerator()
                                                            : (juce::AudioProcessor*) new PassThrough())->nodeID);

        for (auto [from, to] : t.wires)
            graph.addConnection (wire (from, to));

        graph.setPlayConfigDetails (0, 0, sampleRate, blockSize);
        graph.prepareToPlay (sampleRate, blockSize);
        graph.handleAsyncUpdate();
        midi.ensureSize (4096);
    }

    quarniva::AudioProcessorGraph::Connection wire (int from, int to) const
    {
        return { { ids[(size_t) from], quarniva::AudioProcessorGraph::midiChannelIndex },
                 { ids[(size_t) to], quarniva::AudioProcessorGraph::midiChannelIndex } };
    }

    void process()
    {
        midi.clear();
        graph.processBlock (audio, midi);
    }

    quarniva::AudioProcessorGraph graph;
    std::vector<quarniva::AudioProcessorGraph::NodeID> ids;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
};

using OurGraph = OurGraphOf<PassThroughBlock>;
using OurBareGraph = OurGraphOf<OurBarePassThrough>;
using OurKeepersGraph = OurGraphOf<NoteKeepingPassThroughBlock>;

struct JuceGraph
{
    explicit JuceGraph (const Topology& t)
    {
        graph.setPlayConfigDetails (0, 0, sampleRate, blockSize);
        graph.prepareToPlay (sampleRate, blockSize);

        using Update = juce::AudioProcessorGraph::UpdateKind;

        for (int i = 0; i < t.numNodes; ++i)
        {
            std::unique_ptr<juce::AudioProcessor> p;
            if (t.isGenerator (i))
                p = std::make_unique<JuceGenerator>();
            else
                p = std::make_unique<JucePassThrough>();
            ids.push_back (graph.addNode (std::move (p), {}, Update::async)->nodeID);
        }

        // Batched edits, then the last one rebuilds synchronously.
        for (size_t i = 0; i < t.wires.size(); ++i)
            graph.addConnection (wire (t.wires[i].first, t.wires[i].second),
                                 i + 1 < t.wires.size() ? Update::async : Update::sync);
        midi.ensureSize (4096);
    }

    juce::AudioProcessorGraph::Connection wire (int from, int to) const
    {
        return { { ids[(size_t) from], juce::AudioProcessorGraph::midiChannelIndex },
                 { ids[(size_t) to], juce::AudioProcessorGraph::midiChannelIndex } };
    }

    void process()
    {
        midi.clear();
        graph.processBlock (audio, midi);
    }

    juce::AudioProcessorGraph graph;
    std::vector<juce::AudioProcessorGraph::NodeID> ids;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
};

//==============================================================================
template <typename Graph>
void processTopology (benchmark::State& state, const Topology& topology)
{
    Graph g (topology);
    for (int i = 0; i < 50; ++i)
        g.process();

    for (auto _ : state)
        g.process();
}

/** One connection change and the rebuild it causes, alternately removing and restoring
    a wire whose removal keeps the topology's size. */
template <typename Graph>
void rebuildTopology (benchmark::State& state, const Topology& topology)
{
    Graph g (topology);
    const auto wire = g.wire (topology.wires.back().first, topology.wires.back().second);
    bool connected = true;

    for (auto _ : state)
    {
        if constexpr (std::is_same_v<Graph, OurGraph>)
        {
            if (connected)
                g.graph.removeConnection (wire);
            else
                g.graph.addConnection (wire);
            g.graph.handleAsyncUpdate();
        }
        else
        {
            using Update = juce::AudioProcessorGraph::UpdateKind;
            if (connected)
                g.graph.removeConnection (wire, Update::sync);
            else
                g.graph.addConnection (wire, Update::sync);
        }

        connected = ! connected;
    }
}

const Topology chain100 = chain (100);
const Topology grid10 = grid (10, 10);
const Topology dag1000 = randomDag (1000, 7);
const Topology lattice40 = lattice (40, 4);
const Topology fanIn100 = fanIn (100);

void ours_process_chain100 (benchmark::State& s)  { processTopology<OurGraph> (s, chain100); }
void juce_process_chain100 (benchmark::State& s)  { processTopology<JuceGraph> (s, chain100); }
void ours_process_chain100_bare (benchmark::State& s) { processTopology<OurBareGraph> (s, chain100); }
void ours_process_chain100_keepers (benchmark::State& s) { processTopology<OurKeepersGraph> (s, chain100); }
void ours_process_grid (benchmark::State& s)      { processTopology<OurGraph> (s, grid10); }
void ours_process_fanin100 (benchmark::State& s)  { processTopology<OurGraph> (s, fanIn100); }
void juce_process_fanin100 (benchmark::State& s)  { processTopology<JuceGraph> (s, fanIn100); }
void juce_process_grid (benchmark::State& s)      { processTopology<JuceGraph> (s, grid10); }
void ours_rebuild_1000 (benchmark::State& s)      { rebuildTopology<OurGraph> (s, dag1000); }
void juce_rebuild_1000 (benchmark::State& s)      { rebuildTopology<JuceGraph> (s, dag1000); }
void ours_rebuild_lattice40 (benchmark::State& s) { rebuildTopology<OurGraph> (s, lattice40); }
void juce_rebuild_lattice40 (benchmark::State& s) { rebuildTopology<JuceGraph> (s, lattice40); }

} // namespace

BENCHMARK (ours_process_chain100);
BENCHMARK (juce_process_chain100);
BENCHMARK (ours_process_chain100_bare);
BENCHMARK (ours_process_chain100_keepers);
BENCHMARK (ours_process_grid);
BENCHMARK (juce_process_grid);
BENCHMARK (ours_process_fanin100);
BENCHMARK (juce_process_fanin100);
BENCHMARK (ours_rebuild_1000)->Unit (benchmark::kMillisecond);
BENCHMARK (juce_rebuild_1000)->Unit (benchmark::kMillisecond);
BENCHMARK (ours_rebuild_lattice40)->Unit (benchmark::kMillisecond);
BENCHMARK (juce_rebuild_lattice40)->Unit (benchmark::kMillisecond);

QUARNIVA_BENCH_RATIO (process_chain100, "ours_process_chain100", "juce_process_chain100")
// JUCE's pass-through already does nothing: the same reference serves the bare figure.
QUARNIVA_BENCH_RATIO (process_chain100_bare, "ours_process_chain100_bare", "juce_process_chain100")
QUARNIVA_BENCH_RATIO (process_chain100_keepers, "ours_process_chain100_keepers", "juce_process_chain100")
QUARNIVA_BENCH_RATIO (process_grid, "ours_process_grid", "juce_process_grid")
QUARNIVA_BENCH_RATIO (process_fanin100, "ours_process_fanin100", "juce_process_fanin100")
QUARNIVA_BENCH_RATIO (rebuild_1000, "ours_rebuild_1000", "juce_rebuild_1000")
QUARNIVA_BENCH_RATIO (rebuild_lattice40, "ours_rebuild_lattice40", "juce_rebuild_lattice40")
QUARNIVA_BENCH_TIME_MS (rebuild_lattice40_ms, "ours_rebuild_lattice40")
