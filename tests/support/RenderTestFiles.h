#pragma once

// The set-up and MIDI file the render tests play, with the events they must produce.
//
// Set-up: "Keys (in)" -> Splitter 4. Its first output goes through a channel filter
// (channel 1 only) and a transposer (Major 3rd, +4) into port 1 of a Merger 4, its second
// output straight into port 2 of the merger, which feeds "Synth (out)". Its third output
// goes through a 500 ms delay into "Echo (out)".
//
// MIDI file: 480 ticks per quarter, 120 bpm, 60 bpm from tick 1920 (so 500 ms is 480
// ticks before the change and 240 after it); notes on channels 1 and 2 in one track, a
// controller on channel 3 in the tempo track.

#include "blocks/framework/InternalPluginFormat.h"
#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIDelay.h"
#include "document/FilterGraph.h"
#include "support/GraphTestUtils.h"

#include <algorithm>
#include <map>
#include <vector>

namespace quarniva::test::RenderTestFiles
{

inline AudioProcessorGraph::Node* addInternal (FilterGraph& document, const juce::String& name,
                                               const juce::String& category, NodeID id)
{
    auto instance = InternalPluginFormat::createInstance (name, category, 48000.0, 512);
    jassert (instance != nullptr);
    auto node = document.getGraph().addNode (instance.release(), id);
    node->properties.set ("x", 0.1 * (double) id);
    node->properties.set ("y", 0.5);
    return node.get();
}

/** Writes the chain set-up; with a preset "Octave" in which the transposer's wire to the
    merger leaves from the octave output (+12) instead. */
inline void writeChainDocument (const juce::File& file)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new InternalPluginFormat());
    FilterGraph document (formats);
    auto& graph = document.getGraph();

    addInternal (document, "Keys", "MIDI Input", 1);
    addInternal (document, "MIDI Splitter 4", "MIDI Transformer", 2);
    auto* filter = addInternal (document, "MIDI Ch Filter", "MIDI Transformer", 3);
    addInternal (document, "MIDI Transposer Up", "MIDI Transformer", 4);
    addInternal (document, "MIDI Merger 4", "MIDI Transformer", 5);
    addInternal (document, "Synth", "MIDI Output", 6);
    auto* delay = addInternal (document, "MIDI Delay", "MIDI Transformer", 7);
    addInternal (document, "Echo", "MIDI Output", 8);

    auto& channels = *dynamic_cast<MIDIChFilter*> (filter->getProcessor());

    for (int c = 1; c < 16; ++c)
        channels.getChannelParameter (c).setValueNotifyingHost (0.0f);

    auto& delayTime = dynamic_cast<MIDIDelay*> (delay->getProcessor())->getDelayParameter();
    delayTime.setValueNotifyingHost (delayTime.convertTo0to1 (500.0f));

    graph.addConnection (midiWire (1, 0, 2, 0));
    graph.addConnection (midiWire (2, 0, 3, 0));
    graph.addConnection (midiWire (3, 0, 4, 0));
    graph.addConnection (midiWire (4, 3, 5, 0)); // Major 3rd
    graph.addConnection (midiWire (2, 1, 5, 1));
    graph.addConnection (midiWire (5, 0, 6, 0));
    graph.addConnection (midiWire (2, 2, 7, 0));
    graph.addConnection (midiWire (7, 0, 8, 0));
    jassert (graph.getConnections().size() == 8);

    graph.removeConnection (midiWire (4, 3, 5, 0));
    graph.addConnection (midiWire (4, 11, 5, 0)); // Octave
    document.presets.set ("Octave", document.createXml());
    graph.removeConnection (midiWire (4, 11, 5, 0));
    graph.addConnection (midiWire (4, 3, 5, 0));

    const auto saved = document.saveDocument (file);
    jassert (saved.wasOk());
    juce::ignoreUnused (saved);
}

inline void writeMidiFile (const juce::File& file, const juce::MidiFile& midi)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    const auto written = midi.writeTo (out, 1);
    jassert (written);
    juce::ignoreUnused (written);
}

inline juce::MidiFile makeInputFile()
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 1920);
    tempo.addEvent (juce::MidiMessage::controllerEvent (3, 7, 90), 960);
    midi.addTrack (tempo);

    juce::MidiMessageSequence notes;
    const auto note = [&notes] (int channel, int number, double on, double off)
    {
        notes.addEvent (juce::MidiMessage::noteOn (channel, number, (juce::uint8) 100), on);
        notes.addEvent (juce::MidiMessage::noteOff (channel, number, (juce::uint8) 0), off);
    };
    note (1, 60, 0, 480);
    note (2, 62, 240, 720);
    note (1, 64, 1680, 2160);
    note (2, 67, 2400, 2880);
    notes.sort();
    midi.addTrack (notes);
    return midi;
}

/** One event as the independent reader prints it: absolute tick, type, fields. */
inline juce::String noteText (double tick, bool on, int channel, int number)
{
    return juce::String ((int) tick) + (on ? " note_on" : " note_off") + " channel=" + juce::String (channel - 1)
           + " note=" + juce::String (number) + " velocity=" + juce::String (on ? 100 : 0);
}

/** Every event each output must hold (sorted), for a transposition of the channel 1 notes. */
inline std::vector<juce::String> expectedSynth (int transposition)
{
    std::vector<juce::String> events {
        noteText (0, true, 1, 60), noteText (480, false, 1, 60), noteText (240, true, 2, 62), noteText (720, false, 2, 62),
        noteText (1680, true, 1, 64), noteText (2160, false, 1, 64), noteText (2400, true, 2, 67), noteText (2880, false, 2, 67),
        "960 control_change channel=2 control=7 value=90",
        noteText (0, true, 1, 60 + transposition), noteText (480, false, 1, 60 + transposition),
        noteText (1680, true, 1, 64 + transposition), noteText (2160, false, 1, 64 + transposition)
    };
    std::sort (events.begin(), events.end());
    return events;
}

/** 500 ms later: 480 ticks at 120 bpm, 240 at 60 bpm, crossing the change where it must. */
inline std::vector<juce::String> expectedEcho()
{
    std::vector<juce::String> events {
        noteText (480, true, 1, 60), noteText (960, false, 1, 60), noteText (720, true, 2, 62), noteText (1200, false, 2, 62),
        noteText (2040, true, 1, 64), noteText (2400, false, 1, 64), noteText (2640, true, 2, 67), noteText (3120, false, 2, 67),
        "1440 control_change channel=2 control=7 value=90"
    };
    std::sort (events.begin(), events.end());
    return events;
}

} // namespace quarniva::test::RenderTestFiles

namespace quarniva::test::RenderTestFiles
{

/** The events of every track, named by its track name, in the reader's text form (sorted);
    meta events other than the name are left out. */
inline std::map<juce::String, std::vector<juce::String>> readTracks (const juce::File& file)
{
    std::map<juce::String, std::vector<juce::String>> tracks;
    juce::FileInputStream in (file);
    juce::MidiFile midi;

    if (in.failedToOpen() || ! midi.readFrom (in, false))
        return tracks;

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::String name;
        std::vector<juce::String> events;

        for (const auto* event : *midi.getTrack (t))
        {
            const auto& m = event->message;
            const auto tick = juce::String (juce::roundToInt (m.getTimeStamp()));

            if (m.isTrackNameEvent())
                name = m.getTextFromTextMetaEvent();
            else if (m.isMetaEvent())
                continue;
            else if ((m.getRawData()[0] & 0xf0) == 0x90)
                events.push_back (tick + " note_on channel=" + juce::String (m.getChannel() - 1) + " note="
                                  + juce::String (m.getNoteNumber()) + " velocity=" + juce::String (m.getVelocity()));
            else if ((m.getRawData()[0] & 0xf0) == 0x80)
                events.push_back (tick + " note_off channel=" + juce::String (m.getChannel() - 1) + " note="
                                  + juce::String (m.getNoteNumber()) + " velocity=" + juce::String (m.getVelocity()));
            else if (m.isController())
                events.push_back (tick + " control_change channel=" + juce::String (m.getChannel() - 1) + " control="
                                  + juce::String (m.getControllerNumber()) + " value=" + juce::String (m.getControllerValue()));
            else
                events.push_back (tick + " other " + juce::String::toHexString (m.getRawData(), m.getRawDataSize()));
        }

        std::sort (events.begin(), events.end());
        tracks[name] = events;
    }

    return tracks;
}

} // namespace quarniva::test::RenderTestFiles
