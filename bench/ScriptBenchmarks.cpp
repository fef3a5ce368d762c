// The Script block against a plain pass-through block on the same traffic (16 messages per
// buffer of 256 samples at 48 kHz), and the worst script there is: one that loops for ever
// on every message. Its buffer time must stay below the buffer's period, 5.33 ms.
#include "bench/BenchBlocks.h"
#include "bench/BenchReport.h"
#include "blocks/generators/MIDIScript.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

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

/** The slowest of a set of hostile scripts, each fed 64 messages per buffer of 128
    samples at 48 kHz: its mean time per buffer over the buffer's period, as the counter
    "ratio". Each script runs for the benchmark's iterations, timed on its own. */
void script_worst_case (benchmark::State& state)
{
    constexpr int hostileBlockSize = 128, messagesPerBuffer = 64;
    const auto periodSeconds = hostileBlockSize / sampleRate;

    const char* const scripts[] = {
        // Nested loops until the budget stops them.
        "for (var n := 0; n < 1e9; n += 1) { for (var m := 0; m < 1e9; m += 1) { i += 1; } }",
        // A sum over the whole message vector on every message.
        "b := sum(raw); send(status, data1, data2)",
        // The largest vectors allowed, filled and summed on every message.
        "var v[4096]; var w[4096]; var x[4096]; var y[4096]; v := rnd(); w := v * 2; x := w + v; y := x; a := sum(y)",
        // Filling a vector inside a loop until the budget stops it.
        "var v[4096]; for (var n := 0; n < 1e9; n += 1) { v := n; }",
        // Many sends per message, beyond the output's room.
        "for (var n := 0; n < 1e9; n += 1) { send(144, n % 128, 100); }",
    };

    std::vector<std::unique_ptr<quarniva::MIDIScript>> blocks;
    for (auto* text : scripts)
    {
        blocks.push_back (makeScript (text));
        blocks.back()->setRateAndBufferSizeDetails (sampleRate, hostileBlockSize);
        blocks.back()->prepareToPlay (sampleRate, hostileBlockSize);
    }

    juce::AudioBuffer<float> audio (1, hostileBlockSize);
    juce::MidiBuffer port;
    port.ensureSize (4096);
    juce::MidiBuffer* midi[] = { &port };
    std::vector<double> seconds (blocks.size(), 0.0);
    juce::int64 buffers = 0;

    for (auto _ : state)
    {
        for (size_t s = 0; s < blocks.size(); ++s)
        {
            port.clear();
            for (int m = 0; m < messagesPerBuffer; ++m)
                port.addEvent (juce::MidiMessage::noteOn (1 + m % 16, m, (juce::uint8) 100), m * hostileBlockSize / messagesPerBuffer);

            const auto start = std::chrono::steady_clock::now();
            blocks[s]->processBlock (audio, midi);
            seconds[s] += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize (port.getNumEvents());
        }

        ++buffers;
    }

    const auto worst = *std::max_element (seconds.begin(), seconds.end());
    state.counters["ratio"] = buffers > 0 ? worst / (double) buffers / periodSeconds : 0.0;
}

} // namespace

BENCHMARK (plain_passthrough_16);
BENCHMARK (script_passthrough_16);
BENCHMARK (script_looping_16)->Unit (benchmark::kMillisecond);
BENCHMARK (script_worst_case)->Unit (benchmark::kMillisecond);

// Throughput of the script against the plain block: the plain block's time over the script's.
QUARNIVA_BENCH_RATIO (script_passthrough, "plain_passthrough_16", "script_passthrough_16")
// Milliseconds per buffer of the looping script; the buffer's period is 5.33 ms.
QUARNIVA_BENCH_TIME_MS (script_looping_buffer_ms, "script_looping_16")
// The slowest hostile script's time per buffer over the buffer's period (goal: 0.25 at most).
QUARNIVA_BENCH_COUNTER (script_worst_case_vs_period, "script_worst_case", "ratio")
