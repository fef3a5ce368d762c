// External plug-ins in host processes of their own against the same plug-ins inside the
// program: a chain of ten test plug-ins per buffer, and the round trip of one buffer to
// a host process and back at 128 and 512 samples (median and 99th percentile).
#include "bench/BenchReport.h"
#include "document/RemotePluginInstance.h"
#include "tests/support/FaultyTestPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace quarniva
{
namespace
{

// The rate every plug-in instance is prepared at and that turns a block size into a period; the
// printed reference figure also uses it.
constexpr double sampleRate = 48000.0;

// Holds a row of instances of the same test plug-in that share one stereo audio buffer and one
// MIDI buffer and process them in place in turn, so what one leaves is what the next receives.
struct Chain
{
    Chain (int length, int blockSize, bool outOfProcess)
        : audio (2, blockSize)
    {
        const auto description = test::describeFaultyTestPlugin();
        // Set before any instance is created, so that out-of-process instances know which
        // executable to start as their host process.
        RemotePluginInstance::setHostExecutable (juce::File (QUARNIVA_EXECUTABLE));

        for (int i = 0; i < length; ++i)
        {
            juce::String error;
            std::unique_ptr<juce::AudioPluginInstance> instance;

            if (outOfProcess)
                instance = RemotePluginInstance::create (description, sampleRate, blockSize, error);
            else
                instance = juce::VST3PluginFormat().createInstanceFromDescription (description, sampleRate, blockSize, error);

            // A failed load ends the loop with fewer plug-ins than asked for and drops the error
            // text; callers detect this with isComplete.
            if (instance == nullptr)
                return;

            instance->enableAllBuses();
            // Two inputs and two outputs, to match the two-channel audio buffer every plug-in is
            // handed.
            instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            instance->prepareToPlay (sampleRate, blockSize);
            plugins.push_back (std::move (instance));
        }

        // Room reserved up front, so the single note added per buffer does not grow the buffer
        // inside the timed loop.
        midi.ensureSize (4096);
    }

    ~Chain()
    {
        for (auto& p : plugins)
            p->releaseResources();
    }

    bool isComplete (int length) const { return (int) plugins.size() == length; }

    // Clears the MIDI buffer and puts one note-on at frame 0 on each call; note & 127 keeps a
    // rising counter within 0 to 127, so 300 becomes 44.
    void process (int note)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, note & 127, (juce::uint8) 100), 0);

        for (auto& p : plugins)
            p->processBlock (audio, midi);
    }

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
};

void chain10 (benchmark::State& state, bool outOfProcess)
{
    // Declared before the chain, so the framework stays initialised while the plug-ins are created
    // and destroyed.
    const juce::ScopedJuceInitialiser_GUI framework;
    Chain chain (10, 128, outOfProcess);

    if (! chain.isComplete (10))
    {
        state.SkipWithError ("the test plug-in did not load");
        return;
    }

    int note = 0;

    // Each iteration is one 128-sample buffer through all ten instances, with a different note
    // each time.
    for (auto _ : state)
    {
        chain.process (note++);
        benchmark::DoNotOptimize (chain.midi.getNumEvents());
    }
}

void oop_chain10 (benchmark::State& state)       { chain10 (state, true); }
void inprocess_chain10 (benchmark::State& state) { chain10 (state, false); }

void roundTrip (benchmark::State& state, int blockSize)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    // The start-up time covers starting the host process and loading one plug-in, timed around the
    // constructor.
    Chain one (1, blockSize, true);
    const auto startUpMs = juce::Time::getMillisecondCounterHiRes() - startedAt;

    if (! one.isComplete (1))
    {
        state.SkipWithError ("the test plug-in did not load");
        return;
    }

    // The cast holds because the chain was built out of process (third argument true), so its only
    // plug-in is a RemotePluginInstance.
    auto& remote = static_cast<RemotePluginInstance&> (*one.plugins[0]);
    // Reads the host process's resident memory from its Linux /proc status file, in kB; a missing
    // file or line gives 0.
    const auto status = juce::File ("/proc/" + juce::String (remote.getProcessId()) + "/status").loadFileAsString();
    const auto residentKb = status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getIntValue();
    std::printf ("LATENCY host process: started and loaded in %.0f ms, %d kB resident\n", startUpMs, residentKb);

    // Paced like a device: one buffer per period, so that a late answer is one late
    // buffer, not a run of them. Only answered buffers count for the round trip.
    const int buffers = blockSize <= 128 ? 2000 : 1000;
    // One period in high-resolution ticks: 128 samples at 48 kHz is about 2.67 ms, 512 is about
    // 10.67 ms.
    const auto period = juce::Time::secondsToHighResolutionTicks (blockSize / sampleRate);
    std::vector<double> micros;
    micros.reserve ((size_t) buffers);

    for (auto _ : state)
    {
        micros.clear();
        auto next = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < buffers; ++i)
        {
            // Comparing the late count before and after tells whether this buffer was answered
            // late.
            const auto lateBefore = remote.getLateBufferCount();
            const auto started = juce::Time::getHighResolutionTicks();
            one.process (i);
            const auto took = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);

            if (remote.getLateBufferCount() == lateBefore)
                micros.push_back (took * 1.0e6);

            // A pause of the machine restarts the schedule instead of catching up.
            next = juce::jmax (next + period, juce::Time::getHighResolutionTicks());

            // Waits in steps of 1 ms, so a wait can end a little after the period boundary.
            while (juce::Time::getHighResolutionTicks() < next)
                juce::Thread::sleep (1);
        }
    }

    // If every buffer was late, there is nothing to rank.
    if (micros.empty())
    {
        state.SkipWithError ("no buffer was answered in time");
        return;
    }

    std::sort (micros.begin(), micros.end());
    // Indexes into the sorted times: with 2000 answered buffers the median is element 1000 and the
    // 99th percentile is element 1980.
    const auto median = micros[micros.size() / 2];
    const auto p99 = micros[micros.size() * 99 / 100];
    // Read once at the end, so it counts every late buffer of this instance.
    const auto late = remote.getLateBufferCount();

    // The reference figure is 128 / 48000 * 1e5, about 266.7 us, a tenth of a 2666.7 us period.
    std::printf ("LATENCY out-of-process round trip, buffer %4d: median %7.1f us, 99th percentile %7.1f us"
                 " (a tenth of a 128-sample period at 48 kHz: %.1f us), %llu of %zu late\n",
                 blockSize, median, p99, 128.0 / sampleRate * 1.0e5, (unsigned long long) late, (size_t) buffers);

    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["start_up_ms"] = startUpMs;
    state.counters["resident_kb"] = residentKb;
}

void oop_round_trip_128 (benchmark::State& s) { roundTrip (s, 128); }
void oop_round_trip_512 (benchmark::State& s) { roundTrip (s, 512); }

} // namespace
} // namespace quarniva

BENCHMARK (quarniva::oop_chain10)->Unit (benchmark::kMicrosecond);
BENCHMARK (quarniva::inprocess_chain10)->Unit (benchmark::kMicrosecond);
// One iteration, because each iteration already paces 1000 or 2000 buffers itself; the counter
// names below depend on the "/iterations:1" suffix this adds.
BENCHMARK (quarniva::oop_round_trip_128)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (quarniva::oop_round_trip_512)->Iterations (1)->Unit (benchmark::kMillisecond);

// The out-of-process chain's time against the in-process chain's for the same ten plug-ins.
QUARNIVA_BENCH_RATIO (oop_chain10_vs_inprocess, "quarniva::oop_chain10", "quarniva::inprocess_chain10")
QUARNIVA_BENCH_COUNTER (oop_round_trip_128_median_us, "quarniva::oop_round_trip_128/iterations:1", "median_us")
QUARNIVA_BENCH_COUNTER (oop_round_trip_128_p99_us, "quarniva::oop_round_trip_128/iterations:1", "p99_us")
QUARNIVA_BENCH_COUNTER (oop_round_trip_512_median_us, "quarniva::oop_round_trip_512/iterations:1", "median_us")
QUARNIVA_BENCH_COUNTER (oop_round_trip_512_p99_us, "quarniva::oop_round_trip_512/iterations:1", "p99_us")
