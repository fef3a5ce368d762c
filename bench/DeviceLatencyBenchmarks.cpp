// The delay of a MIDI message from a device input through the graph to a device output,
// end to end on the Virtual audio device at 48 kHz: a thread feeds the loopback input a
// message every 3.7 ms at precise times (a spacing that divides no buffer period), the
// loopback output records when each one is sent. For each buffer size and each way of
// sending, the median delay and the spread of the delay are printed, with the ratio of
// the jitters.
//
// These machines pause for up to 40 ms about twice a second. A pause delays the messages
// around it by up to its length, and with its backlog that is often more than 5 % of them:
// the spread between the 5th and 95th percentiles is printed but pauses decide it. The
// jitter the ratio compares is the spread between the 25th and 75th percentiles, which no
// such pause can reach.
#include "bench/BenchReport.h"
#include "bench/DevicePath.h"
#include "engine/DeviceManager.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "engine/VirtualAudioIODeviceType.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#if JUCE_LINUX
 #include <sys/prctl.h>
 #include <time.h>
#endif

namespace
{

constexpr double feedSpacingMs = 3.7;
constexpr double runSeconds = 4.0;
constexpr double warmUpSeconds = 0.5;

/** Only the Virtual device: the measurement must not depend on the machine's sound card. */
class VirtualOnlyDeviceManager : public quarniva::DeviceManager
{
public:
    explicit VirtualOnlyDeviceManager (std::unique_ptr<quarniva::MidiDeviceSystem> midi) : DeviceManager (std::move (midi)) {}

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new quarniva::VirtualAudioIODeviceType());
    }
};

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) juce::jlimit (0, (int) values.size() - 1, juce::roundToInt (p * (double) (values.size() - 1)))];
}

juce::MidiMessage numbered (int i)
{
    return juce::MidiMessage::controllerEvent (1 + ((i >> 14) & 15), (i >> 7) & 0x7f, i & 0x7f);
}

int numberOf (const juce::MidiMessage& m)
{
    return ((m.getChannel() - 1) << 14) | (m.getControllerNumber() << 7) | m.getControllerValue();
}

/** Sleeps until the monotonic clock reads this many milliseconds. */
void sleepUntil (double timeMs)
{
   #if JUCE_LINUX
    const auto ns = (long long) (timeMs * 1.0e6);
    timespec deadline { (time_t) (ns / 1000000000LL), (long) (ns % 1000000000LL) };
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {}
   #else
    while (juce::Time::getMillisecondCounterHiRes() < timeMs)
        juce::Thread::yield();
   #endif
}

struct Delays
{
    double median = 0.0, jitter = 0.0, wideSpread = 0.0; // jitter: 25th-75th, wide: 5th-95th
    int sent = 0, arrived = 0;
};

/** Runs Keys (in) -> Synth (out) on the Virtual device for a few seconds. */
Delays measure (int bufferSize, bool keepTiming)
{
    auto loopbackOwner = std::make_unique<quarniva::LoopbackMidiDeviceSystem>();
    auto& loopback = *loopbackOwner;
    loopback.addInput ("Keys");
    loopback.addOutput ("Synth");

    Delays result;
    std::vector<double> fedAt;
    std::vector<quarniva::LoopbackMidiDeviceSystem::Received> received;

    {
        VirtualOnlyDeviceManager devices (std::move (loopbackOwner));
        const auto setup = juce::parseXML ("<DEVICESETUP deviceType=\"Virtual\" audioDeviceName=\"Virtual Device\" audioDeviceRate=\"48000\""
                                           " audioDeviceBufferSize=\"" + juce::String (bufferSize) + "\">"
                                           "<MIDIINPUT name=\"Keys\"/><MIDIOUTPUT name=\"Synth\"/></DEVICESETUP>");
        if (devices.initialise (0, 2, setup.get()).isNotEmpty()
             || devices.getCurrentAudioDevice() == nullptr
             || devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples() != bufferSize)
            return result;

        devices.setMidiOutputKeepsTiming ("Synth", keepTiming);

        quarniva::AudioProcessorGraph graph;
        const auto [in, out] = quarniva::bench::addDevicePath (graph, "Keys", "Synth", 48000.0);

        quarniva::FullAudioProcessorPlayer player;
        player.setProcessor (&graph);
        devices.addAudioCallback (&player);
        graph.handleAsyncUpdate();
        devices.addMidiInputCallback ("Keys", in);
        out->setOutput (devices.getOpenMidiOutput ("Synth"));

        std::thread feeder ([&]
        {
           #if JUCE_LINUX
            prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
           #endif
            const auto start = juce::Time::getMillisecondCounterHiRes() + 50.0;
            const int count = (int) (runSeconds * 1000.0 / feedSpacingMs);

            for (int i = 0; i < count; ++i)
            {
                sleepUntil (start + i * feedSpacingMs);
                fedAt.push_back (juce::Time::getMillisecondCounterHiRes());
                loopback.feed ("Keys", numbered (i));
            }
        });
        feeder.join();

        loopback.waitUntilDelivered (5000);
        juce::Thread::sleep (3 * bufferSize * 1000 / 48000 + 50); // the last ones through the graph
        devices.waitUntilMidiOutputsSent (5000);

        out->setOutput (nullptr);
        devices.removeMidiInputCallback ("Keys", nullptr);
        devices.removeAudioCallback (&player);
        player.setProcessor (nullptr);
        received = loopback.getReceived ("Synth"); // the manager owns the loopback
    }

    std::vector<double> delays;
    const auto warmUp = (size_t) (warmUpSeconds * 1000.0 / feedSpacingMs);

    for (const auto& r : received)
    {
        const auto index = (size_t) numberOf (r.message);
        if (index >= warmUp && index < fedAt.size())
            delays.push_back (r.timeMs - fedAt[index]);
    }

    result.sent = (int) (fedAt.size() - warmUp);
    result.arrived = (int) delays.size();
    result.median = percentile (delays, 0.5);
    result.wideSpread = percentile (delays, 0.95) - percentile (delays, 0.05);
    result.jitter = percentile (delays, 0.75) - percentile (delays, 0.25);
    return result;
}

void deviceLatency (benchmark::State& state, int bufferSize)
{
    Delays atOnce, kept;

    for (auto _ : state)
    {
        atOnce = measure (bufferSize, false);
        kept = measure (bufferSize, true);
    }

    if (atOnce.arrived == 0 || kept.arrived == 0)
    {
        state.SkipWithError ("no message crossed the graph");
        return;
    }

    for (auto [mode, d] : { std::pair<const char*, const Delays&> { "at once     ", atOnce }, { "timing kept ", kept } })
        std::printf ("LATENCY buffer %4d, %s: median %7.3f ms, jitter (25th-75th percentile) %7.3f ms,"
                     " 5th-95th %7.3f ms, %d of %d arrived\n",
                     bufferSize, mode, d.median, d.jitter, d.wideSpread, d.arrived, d.sent);
    std::printf ("LATENCY (jitter between the 25th and 75th percentiles: the machine's pauses of up to 40 ms"
                 " twice a second decide the 5th-95th spread, not this one)\n");

    state.counters["median_at_once_ms"] = atOnce.median;
    state.counters["median_kept_ms"] = kept.median;
    state.counters["jitter_at_once_ms"] = atOnce.jitter;
    state.counters["jitter_kept_ms"] = kept.jitter;
    state.counters["jitter_ratio"] = atOnce.jitter > 0.0 ? kept.jitter / atOnce.jitter : 0.0;
}

void device_latency_128 (benchmark::State& s)  { deviceLatency (s, 128); }
void device_latency_512 (benchmark::State& s)  { deviceLatency (s, 512); }
void device_latency_2048 (benchmark::State& s) { deviceLatency (s, 2048); }

} // namespace

BENCHMARK (device_latency_128)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (device_latency_512)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (device_latency_2048)->Iterations (1)->Unit (benchmark::kMillisecond);

QUARNIVA_BENCH_COUNTER (jitter_kept_vs_at_once_128, "device_latency_128/iterations:1", "jitter_ratio")
QUARNIVA_BENCH_COUNTER (jitter_kept_vs_at_once_512, "device_latency_512/iterations:1", "jitter_ratio")
QUARNIVA_BENCH_COUNTER (jitter_kept_vs_at_once_2048, "device_latency_2048/iterations:1", "jitter_ratio")
QUARNIVA_BENCH_COUNTER (jitter_kept_ms_512, "device_latency_512/iterations:1", "jitter_kept_ms")
QUARNIVA_BENCH_COUNTER (jitter_at_once_ms_512, "device_latency_512/iterations:1", "jitter_at_once_ms")
