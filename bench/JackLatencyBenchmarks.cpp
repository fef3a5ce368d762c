// The delay of MIDI from another JACK program through the graph and back to it, on a JACK
// server with the dummy backend at 48 kHz: the peer (tests/support/jack_midi_peer.py)
// sends two messages per cycle at scattered frames into an input block wired to an output
// block, and records on JACK's frame clock when each comes back. Printed beside the
// device path's figures (device_latency_*): median delay and jitter (largest minus
// smallest delay) in frames and milliseconds, and RATIO jack_jitter_frames, the largest
// jitter over both buffer sizes (goal 0: every event keeps its frame).
#include "bench/BenchReport.h"
#include "bench/DevicePath.h"
#include "engine/DeviceManager.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/JackMidiDeviceSystem.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "tests/support/JackTestServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace
{

struct JackDelays
{
    double medianFrames = 0.0, jitterFrames = -1.0;
    int sent = 0, arrived = 0, runsWithXruns = 0;
};

JackDelays measureJack (int period)
{
    JackDelays result;
    quarniva::test::ScopedJackServer server (period);
    if (server.error.isNotEmpty())
        return result;

    quarniva::test::JackPeer peer ("bench", QUARNIVA_SCRIPTS_DIR);
    if (! peer.waitUntilReady())
        return result;

    const auto in = juce::String (quarniva::JackMidiDeviceSystem::prefix) + peer.sendPort();
    const auto out = juce::String (quarniva::JackMidiDeviceSystem::prefix) + peer.receivePort();

    quarniva::DeviceManager devices (std::make_unique<quarniva::LoopbackMidiDeviceSystem>());
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioDeviceName", "system");
    setup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", in);
    setup.createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", out);

    if (devices.initialise (0, 2, &setup).isNotEmpty() || devices.getCurrentAudioDeviceType() != "JACK")
        return result;

    quarniva::AudioProcessorGraph graph;
    quarniva::bench::addDevicePath (graph, in, out, 48000.0);

    quarniva::FullAudioProcessorPlayer player;
    player.setProcessor (&graph);
    devices.addAudioCallback (&player);
    graph.handleAsyncUpdate();

    quarniva::DeviceNodeWiring wiring (devices);
    wiring.rewire (graph);

    std::vector<quarniva::test::JackPeer::Planned> plan;
    juce::Random random (37);
    for (int cycle = 0; cycle < 300; ++cycle)
        for (int k = 0; k < 2; ++k)
        {
            const auto m = juce::MidiMessage::noteOn (1 + k, cycle % 128, (juce::uint8) (1 + random.nextInt (127)));
            plan.push_back ({ cycle, k == 0 ? random.nextInt (period / 2) : period / 2 + random.nextInt (period / 2),
                              { m.getRawData(), m.getRawData() + m.getRawDataSize() } });
        }

    // A cycle the server skips because a client was late (an xrun: this machine pauses
    // now and then) loses or shifts events in every JACK program; such runs are repeated.
    bool ran = false;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        auto* device = devices.getCurrentAudioDevice();
        const int xrunsBefore = device != nullptr ? device->getXRunCount() : 0;
        ran = peer.run (plan);
        result.runsWithXruns += (device != nullptr && device->getXRunCount() != xrunsBefore) ? 1 : 0;

        if (! ran || result.runsWithXruns == attempt)
            break;
    }

    wiring.release();
    devices.removeAudioCallback (&player);
    player.setProcessor (nullptr);

    if (! ran)
        return result;

    std::vector<double> delays;
    for (size_t i = 0; i < peer.received.size() && i < peer.sent.size(); ++i)
        delays.push_back ((double) (peer.received[i].frameTime - peer.sent[i].frameTime));

    result.sent = (int) peer.sent.size();
    result.arrived = (int) peer.received.size();

    if (! delays.empty())
    {
        std::sort (delays.begin(), delays.end());
        result.medianFrames = delays[delays.size() / 2];
        result.jitterFrames = delays.back() - delays.front();
    }

    return result;
}

double worstJitterFrames = -1.0;

void jackLatency (benchmark::State& state, int period)
{
    JackDelays d;

    for (auto _ : state)
        d = measureJack (period);

    if (d.arrived == 0 || d.arrived != d.sent)
    {
        state.SkipWithError ("not every message came back through JACK");
        return;
    }

    std::printf ("LATENCY jack buffer %4d: median %7.3f ms (%g frames), jitter %7.3f ms (%g frames), %d of %d arrived"
                 " (runs with an xrun, repeated: %d)\n",
                 period, d.medianFrames * 1000.0 / 48000.0, d.medianFrames,
                 d.jitterFrames * 1000.0 / 48000.0, d.jitterFrames, d.arrived, d.sent, d.runsWithXruns);

    worstJitterFrames = std::max (worstJitterFrames, d.jitterFrames);
    state.counters["median_frames"] = d.medianFrames;
    state.counters["jitter_frames"] = d.jitterFrames;
    state.counters["worst_jitter_frames"] = worstJitterFrames;
}

void jack_latency_128 (benchmark::State& s) { jackLatency (s, 128); }
void jack_latency_512 (benchmark::State& s) { jackLatency (s, 512); }

} // namespace

BENCHMARK (jack_latency_128)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (jack_latency_512)->Iterations (1)->Unit (benchmark::kMillisecond);

// Registered after 128: the 512 run's counter holds the worst of both.
QUARNIVA_BENCH_COUNTER (jack_jitter_frames, "jack_latency_512/iterations:1", "worst_jitter_frames")
