// The cost of MIDI learn on the audio thread: 128 mappings (16 channels times 8
// controllers, half of them consuming what drives them, all sending feedback) driven by a
// burst of 1,000 controller messages in one buffer, against the period of a buffer of
// 128 samples at 48 kHz. The input's and the output's tap both run, as in the graph.
#include "bench/BenchReport.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/MidiBufferOps.h"
#include "engine/MidiMappingEngine.h"
#include "tests/support/TestProcessorBase.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr int numMappings = 128;
constexpr int burstSize = 1000;
constexpr int periodSamples = 128;
constexpr double periodSeconds = periodSamples / 48000.0;

/** A parameter as cheap as the framework's float parameter in an optimised build: an
    atomic value. (The benchmark links the framework as the tests build it.) */
class BenchParameter final : public juce::AudioProcessorParameter
{
public:
    float getValue() const override { return value.load (std::memory_order_relaxed); }
    void setValue (float v) override { value.store (v, std::memory_order_relaxed); }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "P"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

private:
    std::atomic<float> value { 0.0f };
};

class ManyParameters final : public quarniva::test::TestProcessorBase
{
public:
    ManyParameters() : TestProcessorBase (BusesProperties())
    {
        for (int i = 0; i < numMappings; ++i)
            addParameter (new BenchParameter());
    }

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

void ours_learn_burst_128_mappings (benchmark::State& state)
{
    using IOType = quarniva::AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;

    quarniva::AudioProcessorGraph graph;
    const auto in = graph.addNode (new quarniva::AudioGraphIOProcessor (IOType::midiInputNode, "Keys", 48000.0))->nodeID;
    const auto out = graph.addNode (new quarniva::AudioGraphIOProcessor (IOType::midiOutputNode, "Lights", 48000.0))->nodeID;
    const auto target = graph.addNode (new ManyParameters())->nodeID;

    std::vector<quarniva::MidiMapping> mappings;

    for (int i = 0; i < numMappings; ++i)
    {
        quarniva::MidiMapping m;
        m.id = (juce::uint32) i + 1;
        m.sourceNode = in;
        m.channel = 1 + i % 16;
        m.number = 20 + i / 16;
        m.targetNode = target;
        m.parameterIndex = i;
        m.softTakeover = i % 4 == 0;
        m.consume = i % 2 == 0;
        m.feedbackNode = out;
        mappings.push_back (m);
    }

    {
        quarniva::MidiMappingEngine engine (graph);
        engine.setMappings (mappings);

        juce::MidiBuffer burst, midi, outgoing;
        for (int i = 0; i < burstSize; ++i)
            burst.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 20 + (i / 16) % 10, (i * 7) % 128),
                            i * periodSamples / burstSize);

        midi.ensureSize ((size_t) burst.data.size() + 64);
        outgoing.ensureSize (8192);

        for (auto _ : state)
        {
            // A copy of the burst's bytes: as the input node leaves them, without the
            // framework's per-event insertion search.
            quarniva::MidiBufferOps::copy (burst, midi);
            engine.inputArrived (in, midi, periodSamples);
            outgoing.clear();
            engine.outputLeaving (out, outgoing, periodSamples);
            benchmark::DoNotOptimize (midi.data.size());
        }

        engine.release();
    }
}

} // namespace

BENCHMARK (ours_learn_burst_128_mappings)->Unit (benchmark::kMicrosecond);
QUARNIVA_BENCH_RATIO_TO_SECONDS (learn_burst_vs_period, "ours_learn_burst_128_mappings", periodSeconds)
