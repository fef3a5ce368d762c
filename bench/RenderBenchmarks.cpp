// Rendering a MIDI file through a set-up of a dozen blocks, offline: the time one render
// takes (document and files read, graph run, file written) against the file's duration.
#include "bench/BenchReport.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "document/OfflineRenderer.h"

#include <benchmark/benchmark.h>

namespace
{

// The written file's length in seconds; it sets how many steps are written and is the divisor for
// render_vs_realtime.
constexpr double fileSeconds = 120.0;

using Graph = quarniva::AudioProcessorGraph;

// MIDI ports are counted from midiChannelIndex, so wire (2, 3, 6, 0) joins the splitter's fourth
// output to node 6's first input.
Graph::Connection wire (Graph::NodeID source, int sourcePort, Graph::NodeID dest, int destPort)
{
    return { { source, Graph::midiChannelIndex + sourcePort }, { dest, Graph::midiChannelIndex + destPort } };
}

/** Keys (in) -> Splitter 8 -> eight routing blocks -> Merger 8 -> Synth (out); the delay
    also feeds Echo (out). Twelve blocks. */
void writeDocument (const juce::File& file)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new quarniva::InternalPluginFormat());
    quarniva::FilterGraph document (formats);
    auto& graph = document.getGraph();

    const auto add = [&graph] (const juce::String& name, const juce::String& category, Graph::NodeID id)
    {
        // Each node gets the ID it is given, so the connections below can name nodes by number;
        // instances are built for 48 kHz and 512 samples.
        graph.addNode (quarniva::InternalPluginFormat::createInstance (name, category, 48000.0, 512).release(), id);
    };

    add ("Keys", "MIDI Input", 1);
    add ("MIDI Splitter 8", "MIDI Transformer", 2);

    const juce::StringArray middle { "MIDI Ch Filter", "MIDI Ch Remap", "MIDI Transposer Up", "MIDI Transposer Down",
                                     "MIDI Velocity Amplifier", "MIDI Notes Filter", "MIDI Zones", "MIDI Delay" };

    // The routing blocks take IDs 3 to 10 in list order, so "MIDI Delay", the eighth, is node 10.
    for (int i = 0; i < middle.size(); ++i)
        add (middle[i], "MIDI Transformer", (Graph::NodeID) (3 + i));

    add ("MIDI Merger 8", "MIDI Transformer", 11);
    add ("Synth", "MIDI Output", 12);
    add ("Echo", "MIDI Output", 13);

    graph.addConnection (wire (1, 0, 2, 0));

    for (int i = 0; i < middle.size(); ++i)
    {
        graph.addConnection (wire (2, i, (Graph::NodeID) (3 + i), 0));
        graph.addConnection (wire ((Graph::NodeID) (3 + i), 0, 11, i));
    }

    graph.addConnection (wire (11, 0, 12, 0));
    // Node 10 is the MIDI Delay, which feeds Echo directly as well as the merger.
    graph.addConnection (wire (10, 0, 13, 0));

    document.saveDocument (file);
}

/** Two minutes at 120 bpm: sixteenth notes on four channels, a controller sweep. */
void writeMidiFile (const juce::File& file)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    juce::MidiMessageSequence track;
    // 500000 microseconds per quarter note is 120 bpm.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);

    // At 120 bpm there are eight sixteenths a second, so 120 s gives 960 steps.
    const auto numSixteenths = (int) (fileSeconds * 8.0);

    for (int i = 0; i < numSixteenths; ++i)
    {
        // A sixteenth is 120 ticks at 480 per quarter; notes last 100 ticks and the controller
        // falls halfway, at 60.
        const auto tick = i * 120.0;

        for (int channel = 1; channel <= 4; ++channel)
        {
            // Notes stay within 36 to 95; for i = 1 and channel 2 this gives 36 + 17 % 60 = 53.
            const auto note = 36 + (i * 7 + channel * 5) % 60;
            track.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (60 + channel * 10)), tick);
            track.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), tick + 100);
        }

        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), tick + 60);
    }

    // Events were added out of time order, since each note-off comes before the next channel's
    // note-on, so the track is sorted before it is added.
    track.sort();
    midi.addTrack (track);
    // Deleted first because FileOutputStream writes at the end of an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out, 1);
}

void ours_render_dozen_blocks (benchmark::State& state)
{
    // A folder name not yet in use, so runs never overwrite each other's files.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quarniva-render-bench", {}, false);
    folder.createDirectory();

    quarniva::OfflineRenderer::Settings settings;
    settings.document = folder.getChildFile ("set.sml");
    settings.input = folder.getChildFile ("in.mid");
    settings.output = folder.getChildFile ("out.mid");
    writeDocument (settings.document);
    writeMidiFile (settings.input);

    quarniva::OfflineRenderer renderer;

    // Each iteration reads the document and input file and writes the output; a failure marks the
    // benchmark skipped, but the loop carries on.
    for (auto _ : state)
    {
        juce::StringArray warnings;
        const auto result = renderer.render (settings, warnings);

        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
    }

    folder.deleteRecursively();
}

} // namespace

BENCHMARK (ours_render_dozen_blocks)->Unit (benchmark::kMillisecond);
// Render time against the 120 s the file lasts.
QUARNIVA_BENCH_RATIO_TO_SECONDS (render_vs_realtime, "ours_render_dozen_blocks", fileSeconds)
