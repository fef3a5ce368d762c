// The Script block against a plain pass-through block on the same traffic (16 messages per
// buffer of 256 samples at 48 kHz), and the worst script there is: one that loops for ever
// on every message. Its buffer time must stay below the buffer's period, 5.33 ms.
#include "bench/BenchBlocks.h"
#include "bench/BenchReport.h"
#include "blocks/generators/MIDIScript.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace quarniva::bench;

std::unique_ptr<quarniva::MIDIScript> makeScript (const juce::String& text)
{
    auto block = std::make_unique<quarniva::MIDIScript> (*quarniva::BlockRegistry::find ("MIDI Script"));
    block->compileScript (text);
    return block;
}

/** Runs one buffer after another through the block, each with fresh traffic. */
void runBuffers (benchmark::State& state, quarniva::InternalPlugin& block)
{
    block.setRateAndBufferSizeDetails (sampleRate, blockSize);
    block.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> audio (1, blockSize);
    juce::MidiBuffer port;
    port.ensureSize (2048);
    juce::MidiBuffer* midi[] = { &port };
    int counter = 0;

    for (auto _ : state)
    {
        port.clear();
        addGeneratedEvents (port, counter);

        block.processBlock (audio, midi);
        benchmark::DoNotOptimize (port.getNumEvents());
    }

    state.SetItemsProcessed (state.iterations() * eventsPerBuffer);
}

void plain_passthrough_16 (benchmark::State& state)
{
    PassThroughBlock block;
    runBuffers (state, block);
}

void script_passthrough_16 (benchmark::State& state)
{
    auto block = makeScript ("send(status, data1, data2)");
    runBuffers (state, *block);
}

void script_looping_16 (benchmark::State& state)
{
    auto block = makeScript ("send(status, data1, data2); while (status > 0) { i += 1; }");
    runBuffers (state, *block);
}

} // namespace

BENCHMARK (plain_passthrough_16);
BENCHMARK (script_passthrough_16);
BENCHMARK (script_looping_16)->Unit (benchmark::kMillisecond);

// Throughput of the script against the plain block: the plain block's time over the script's.
QUARNIVA_BENCH_RATIO (script_passthrough, "plain_passthrough_16", "script_passthrough_16")
// Milliseconds per buffer of the looping script; the buffer's period is 5.33 ms.
QUARNIVA_BENCH_TIME_MS (script_looping_buffer_ms, "script_looping_16")
