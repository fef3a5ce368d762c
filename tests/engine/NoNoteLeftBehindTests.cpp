// No note left behind: seeded random graphs of the real blocks between keyboards and
// loopback output devices, random note traffic, and random edits while it plays. Once
// every key and pedal is let go and a few buffers have run, no output may have a note
// sounding or a pedal held, and spare note-offs stay few.
//
// QUARNIVA_NOTE_SEEDS sets how many seeds run (default 300), QUARNIVA_NOTE_FIRST_SEED the
// first one; a failing seed prints the edits that made it fail.

#include "blocks/framework/BlockRegistry.h"
#include "blocks/generators/MIDIScript.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/DeviceNodeWiring.h"
#include "support/GraphTestUtils.h"
#include "support/TestDeviceManager.h"
#include "support/TransposingPlugin.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quarniva
{
namespace
{
    using test::midiWire;
    using NodeID = AudioProcessorGraph::NodeID;
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;
    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;

    // Also the fake device's buffer size and the range of sample offsets playSomeNotes picks from;
    // 210 of these buffers make 2.1 s at 48 kHz.
    constexpr int blockSize = 480; // 10 ms at 48 kHz
    constexpr int numKeyboards = 2;
    // Each name is added to the loopback in the test, given an output node in buildGraph
    // (identifiers 10 and 11) and read back on its own in check.
    const juce::StringArray outputNames { "Out A", "Out B" };

    // The spare note-offs one run may show: a note-off for a note not sounding at that
    // output. Every edit that releases notes may leave a few (the keys still held send
    // their own note-offs later); ending notes twice is harmless, hanging them is not.
    constexpr int maxSpareNoteOffsPerEdit = 24;

    /** The kinds of block a graph is made of. */
    struct Kind
    {
        const char* name;     // block name, or "plug-in" / "script"
        bool changeParameters; // the edits may change its parameters
    };

    // Seeds pick kinds by index into this list, and middle and DeletedBlock keep those indices, so
    // reordering or adding entries changes the graph every seed builds.
    const std::vector<Kind> kinds {
        { "MIDI Ch Filter", true },         { "MIDI Ch Remap", true },
        { "MIDI Ch Splitter", false },      { "MIDI Notes Filter", true },
        { "MIDI Zones", true },             { "MIDI Transposer Up", false },
        { "MIDI Transposer Down", false },  { "MIDI Merger 4", false },
        { "MIDI Splitter 4", false },       { "MIDI Delay", true },
        { "MIDI Velocity Amplifier", true }, { "MIDI Map", false },
        { "MIDI Curve", false },            { "script", false },
        { "plug-in", false },
    };

    // Status 128 to 159 covers note-off and note-on on every channel, so both halves of a note
    // move up by 2 together and still meet; everything else passes through unchanged.
    constexpr const char* transposingScript =
        "if ((status >= 128) and (status < 160)) { send(status, data1 + 2, data2); } else { send(status, data1, data2); }";

    // The caller takes ownership. A script that fails to compile fails the test through EXPECT_EQ
    // but is still returned, so the run goes on with it.
    std::unique_ptr<juce::AudioProcessor> createProcessor (const Kind& kind)
    {
        const juce::String name (kind.name);

        if (name == "plug-in")
            return std::make_unique<test::TransposingPlugin>();

        if (name == "script")
        {
            auto block = BlockRegistry::create ("MIDI Script");
            if (auto* script = dynamic_cast<MIDIScript*> (block.get()))
            {
                EXPECT_EQ (script->compileScript (transposingScript), MIDIScript::CompileResult::compiled);
            }
            return block;
        }

        return BlockRegistry::create (name);
    }

    // Thin wrappers so connectRandomly reads short; a port count of zero means the block cannot
    // take part in MIDI wiring.
    int numMidiIns (const juce::AudioProcessor& p)  { return AudioProcessorGraph::getNumMidiInputPorts (p); }
    int numMidiOuts (const juce::AudioProcessor& p) { return AudioProcessorGraph::getNumMidiOutputPorts (p); }

    /** What one output device was sent, read as an instrument would: notes sounding,
        pedals held, note-offs for notes not sounding. */
    struct Instrument
    {
        // One count per channel and note, at channel * 128 + note, so a key struck twice needs two
        // note-offs; note 60 on channel 2 lands at index 188.
        std::array<int, 16 * 128> counts {};
        std::array<bool, 16> pedal {};
        int spareNoteOffs = 0;

        // Channels 1 to 16 become indices 0 to 15. Controller 121 also lets the pedal go, and
        // all-notes-off or all-sound-off zero that channel's counts; any other message is ignored.
        void play (const juce::MidiMessage& m)
        {
            const auto channel = m.getChannel() - 1;

            if (m.isNoteOn())
                ++counts[(size_t) (channel * 128 + m.getNoteNumber())];
            else if (m.isNoteOff())
            {
                auto& count = counts[(size_t) (channel * 128 + m.getNoteNumber())];
                // A note-off with nothing sounding is counted as spare instead of driving the
                // count below zero.
                if (count > 0)
                    --count;
                else
                    ++spareNoteOffs;
            }
            else if (m.isSustainPedalOn())
                pedal[(size_t) channel] = true;
            else if (m.isSustainPedalOff() || (m.isController() && m.getControllerNumber() == 121))
                pedal[(size_t) channel] = false;
            else if (m.isAllNotesOff() || m.isAllSoundOff())
                for (int note = 0; note < 128; ++note)
                    counts[(size_t) (channel * 128 + note)] = 0;
        }

        // Returns an empty string only when no note sounds and no pedal is held, which is what
        // check tests; index 188 with count 1 prints " note 60 on channel 2 x1".
        std::string whatSounds() const
        {
            std::ostringstream out;

            for (int i = 0; i < 16 * 128; ++i)
                if (counts[(size_t) i] > 0)
                    out << " note " << (i % 128) << " on channel " << (i / 128 + 1) << " x" << counts[(size_t) i];

            for (int channel = 0; channel < 16; ++channel)
                if (pedal[(size_t) channel])
                    out << " pedal held on channel " << (channel + 1);

            return out.str();
        }
    };

    /** A block the edits deleted, as undo brings it back: same identifier, type, state
        and wires. */
    struct DeletedBlock
    {
        // The identifier is kept so restored wires, which name node identifiers, still fit.
        NodeID id;
        // Index into kinds, used to make a fresh processor of the same type.
        int kind;
        // Left empty when the block saved nothing; restoreBlock then skips setStateInformation.
        juce::MemoryBlock state;
        // Every wire touching the block, taken before removeNode drops them.
        std::vector<AudioProcessorGraph::Connection> wires;
    };

    /** One seed's run. */
    class SeedRun
    {
    public:
        // The wait must come before clearReceived, or note-offs from the last run's removed
        // outputs could still arrive and count against this run.
        SeedRun (test::TestDeviceManager& managerToUse, juce::uint32 seed)
            : manager (managerToUse), random ((juce::int64) seed)
        {
            // What the last run's removed outputs released has reached its devices.
            manager.waitUntilMidiOutputsSent (5000);
            // Outputs are re-enabled because toggleOutput in the last seed may have left one off.
            manager.getLoopback().clearReceived();
            for (auto& name : outputNames)
                manager.setMidiOutputEnabled (name, true);

            // The graph is built before the runner, which is given it.
            buildGraph();
            runner = std::make_unique<test::OfflineGraphRunner> (graph, 48000.0, blockSize);
        }

        // The runner goes first so nothing plays the graph while it is cleared. handleAsyncUpdate
        // is called directly so the clear takes effect before the next seed builds on the same
        // device manager.
        ~SeedRun()
        {
            runner.reset();
            wiring.release();
            graph.clear();
            graph.handleAsyncUpdate();
        }

        // About 12 buffers in 100 bring an edit, so 60 buffers average about seven edits, each
        // made after that buffer's notes are queued and before it runs.
        void play (int numBuffers)
        {
            for (int b = 0; b < numBuffers; ++b)
            {
                playSomeNotes();

                if (random.nextInt (100) < 12)
                    edit();

                buffer();
            }
        }

        /** Lets go of every key and pedal (a few keys per buffer, as hands do), then runs
            long enough for the longest delay (2 s). */
        void releaseEverything()
        {
            // At most 8 note-offs per keyboard per buffer, at samples 0 to 7; the pedal is let go
            // at sample 10 only once that keyboard has no notes left, so it is always released
            // before the loop ends.
            log ("release every key and pedal");

            for (bool anyLeft = true; anyLeft;)
            {
                anyLeft = false;

                for (int k = 0; k < numKeyboards; ++k)
                {
                    auto& keys = held[(size_t) k];

                    for (int i = 0; i < 8 && ! keys.notes.empty(); ++i)
                    {
                        keyboard (k).queue (0, juce::MidiMessage::noteOff (1, keys.notes.back()), i);
                        keys.notes.pop_back();
                    }

                    if (keys.notes.empty() && keys.pedal)
                    {
                        keyboard (k).queue (0, juce::MidiMessage::controllerEvent (1, 64, 0), 10);
                        keys.pedal = false;
                    }

                    // Only notes keep the loop going, since a held pedal is let go in the same
                    // pass its notes run out.
                    anyLeft = anyLeft || ! keys.notes.empty();
                }

                buffer();
            }

            // An edit left pending by the last buffer is applied before the long tail, so the tail
            // plays the edited graph.
            if (rebuildPending)
                rebuild();

            // 210 buffers of 480 samples last 2.1 s at 48 kHz, or about 2.29 s after a restart at
            // 44.1 kHz, either way past the 2 s delay.
            runner->run (210);
        }

        /** Checks every output; returns what is wrong, empty when nothing is. */
        std::string check()
        {
            // Waits until the devices have what the audio thread sent, so the replay below sees
            // every message.
            manager.waitUntilMidiOutputsSent (5000);
            std::string problems;
            int spares = 0;

            for (auto& name : outputNames)
            {
                // A fresh instrument per output: notes sounding at one output are not ended by
                // note-offs sent to the other.
                Instrument instrument;

                for (auto& received : manager.getLoopback().getReceived (name))
                    instrument.play (received.message);

                if (const auto sounding = instrument.whatSounds(); ! sounding.empty())
                    problems += name.toStdString() + " still sounds:" + sounding + "\n";

                if (manager.getLoopback().getNumDropped (name) > 0)
                    problems += name.toStdString() + " dropped messages\n";

                spares += instrument.spareNoteOffs;
            }

            // The allowance grows with the edits; five edits permit 24 * 6 = 144 spare note-offs
            // over both outputs.
            if (spares > maxSpareNoteOffsPerEdit * (numEdits + 1))
                problems += std::to_string (spares) + " spare note-offs after " + std::to_string (numEdits) + " edits\n";

            // Kept even when the run passes, so the test can report totals and the worst run.
            spareNoteOffs = spares;
            return problems;
        }

        std::string getLog() const { return events.str(); }
        // Written only by check; zero before it runs.
        int spareNoteOffs = 0;

    private:
        // The test's own record of what the player still holds, used by releaseEverything to send
        // exactly the note-offs owed.
        struct HeldKeys
        {
            // A note struck twice appears twice, matching the two note-offs an Instrument needs.
            std::vector<int> notes; // one entry per note-on still waiting for its note-off
            // The pedal state last sent by this keyboard.
            bool pedal = false;
        };

        test::TestBlock& keyboard (int k) const { return *keyboards[(size_t) k]; }

        // Every entry carries the buffer it happened in, so a failing seed's log shows where edits
        // fell among the notes.
        void log (const std::string& what) { events << "  buffer " << bufferNumber << ": " << what << "\n"; }

        // Keyboards take 1 and 2, outputs 10 and 11, middle blocks 100 upward; no node takes 0,
        // which randomBlock returns for none.
        static NodeID keyboardId (int k) { return (NodeID) (1 + k); }
        static NodeID outputId (int o)   { return (NodeID) (10 + o); }

        //==============================================================================
        void buildGraph()
        {
            // Refilled here because switchPreset clears the graph and calls buildGraph again.
            keyboards.clear();

            for (int k = 0; k < numKeyboards; ++k)
            {
                auto* keys = new test::TestBlock (0, 1, "Keys " + juce::String (k + 1));
                keys->recording = false;
                graph.addNode (keys, keyboardId (k));
                keyboards.push_back (keys);
                // A new keyboard starts with nothing held.
                held[(size_t) k] = {};
            }

            for (int o = 0; o < outputNames.size(); ++o)
                graph.addNode (new AudioGraphIOProcessor (IOType::midiOutputNode, outputNames[o], 48000.0), outputId (o));

            middle.clear();
            deletedBlocks.clear();
            deletedWires.clear();

            // Three to seven middle blocks.
            const auto numBlocks = 3 + random.nextInt (5);
            std::vector<NodeID> earlier;
            for (int k = 0; k < numKeyboards; ++k)
                earlier.push_back (keyboardId (k));

            for (int i = 0; i < numBlocks; ++i)
            {
                const auto kind = random.nextInt ((int) kinds.size());
                // Identifiers 100 + i, so a preset rebuild reuses the same identifiers for new
                // blocks.
                const auto id = (NodeID) (100 + i);
                graph.addNode (createProcessor (kinds[(size_t) kind]).release(), id);
                middle[id] = kind;

                // Only kinds marked changeParameters actually change; the others return at once.
                for (int p = 0; p < 3; ++p)
                    changeParameter (id);

                // Sources are only keyboards and earlier blocks, so every wire runs forward and
                // the graph cannot form a loop.
                wireInto (id, earlier, 1 + random.nextInt (2));
                earlier.push_back (id);
            }

            // Every keyboard reaches something; every output hears something.
            for (int k = 0; k < numKeyboards; ++k)
                if (graph.getNodeForId (keyboardId (k))->getOutputs().isEmpty())
                    connectRandomly (keyboardId (k), earlier[(size_t) (numKeyboards + random.nextInt (numBlocks))]);

            // An output may be wired straight from a keyboard, since earlier still holds both
            // keyboards.
            for (int o = 0; o < outputNames.size(); ++o)
                wireInto (outputId (o), earlier, 1 + random.nextInt (3));

            // Run after all nodes and wires exist, and again after each output toggle.
            wiring.rewire (graph);
            log ("graph: " + describeGraph());
        }

        // Subtracting midiChannelIndex turns channel indices into port numbers, giving entries
        // such as "100=MIDI Delay" and "1:0>100:0".
        std::string describeGraph() const
        {
            std::ostringstream out;
            for (auto& [id, kind] : middle)
                out << id << "=" << kinds[(size_t) kind].name << " ";
            for (auto& c : graph.getConnections())
                out << c.source.nodeID << ":" << (c.source.channelIndex - AudioProcessorGraph::midiChannelIndex) << ">"
                    << c.destination.nodeID << ":" << (c.destination.channelIndex - AudioProcessorGraph::midiChannelIndex) << " ";
            return out.str();
        }

        // Sources are drawn with repetition, so the same pair may be picked twice.
        void wireInto (NodeID destination, const std::vector<NodeID>& sources, int numWires)
        {
            for (int w = 0; w < numWires; ++w)
                connectRandomly (sources[(size_t) random.nextInt ((int) sources.size())], destination);
        }

        // A pair where either side has no MIDI port gets no wire, with no retry; ports are picked
        // at random among those present.
        void connectRandomly (NodeID source, NodeID destination)
        {
            auto* from = graph.getNodeForId (source);
            auto* to = graph.getNodeForId (destination);
            const auto outs = numMidiOuts (*from->getProcessor());
            const auto ins = numMidiIns (*to->getProcessor());

            if (outs > 0 && ins > 0)
                graph.addConnection (midiWire (source, random.nextInt (outs), destination, random.nextInt (ins)));
        }

        //==============================================================================
        void playSomeNotes()
        {
            // One keyboard and one sample offset per buffer. Of 100: 30 strike a note, 30 let one
            // go, 8 strike a chord of 2 to 5, 8 let several go, 6 play a zero-length note, 8
            // toggle the pedal, and 10 do nothing.
            const auto k = random.nextInt (numKeyboards);
            auto& keys = held[(size_t) k];
            auto& keysBlock = keyboard (k);
            const auto sample = random.nextInt (blockSize);
            const auto what = random.nextInt (100);

            const auto strike = [&] (int note, int at)
            {
                // Velocity 1 to 127, never 0, so every strike reads as a note-on.
                keysBlock.queue (0, juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), at);
                keys.notes.push_back (note);
            };

            const auto letGo = [&] (int at)
            {
                if (keys.notes.empty())
                    return;
                // A random held note is let go, not the last struck, so releases come out of
                // order.
                const auto index = random.nextInt ((int) keys.notes.size());
                keysBlock.queue (0, juce::MidiMessage::noteOff (1, keys.notes[(size_t) index]), at);
                keys.notes.erase (keys.notes.begin() + index);
            };

            // A small range, so notes are struck again while they sound.
            const auto someNote = [&] { return 48 + random.nextInt (13); };

            if (what < 30)
                strike (someNote(), sample);
            else if (what < 60)
                letGo (sample);
            else if (what < 68)
            {
                for (int n = 0, size = 2 + random.nextInt (4); n < size; ++n)
                    strike (someNote(), sample);
            }
            else if (what < 76)
            {
                // After the first release, each further one follows with a chance of 3 in 4.
                while (! keys.notes.empty() && random.nextInt (4) != 0)
                    letGo (sample);
            }
            else if (what < 82)
            {
                // Zero-length note: on and off at the same moment.
                const auto note = someNote();
                // Not recorded in held: its note-off is already queued at the same sample.
                keysBlock.queue (0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), sample);
                keysBlock.queue (0, juce::MidiMessage::noteOff (1, note), sample);
            }
            else if (what < 90)
            {
                // Flipped first so the controller value sent matches the new state.
                keys.pedal = ! keys.pedal;
                keysBlock.queue (0, juce::MidiMessage::controllerEvent (1, 64, keys.pedal ? 127 : 0), sample);
            }
        }

        //==============================================================================
        void edit()
        {
            // Counted even when the edit finds nothing to do, such as an undo with nothing
            // deleted, which loosens check's allowance slightly.
            ++numEdits;

            // Eleven outcomes, two of them parameter changes, so a change comes twice as often as
            // any other edit.
            switch (random.nextInt (11))
            {
                case 0: deleteWire(); break;
                case 1: restoreWire(); break;
                case 2: deleteBlock(); break;
                case 3: restoreBlock(); break;
                case 4: switchBlock(); break;
                case 5: changeParameter (randomBlock()); break;
                case 6: switchPreset(); break;
                case 7: toggleConfigurationWindow(); break;
                case 8: toggleOutput(); break;
                case 9: restartAudio(); break;
                default: changeParameter (randomBlock()); break;
            }

            // The program rebuilds asynchronously: sometimes a buffer runs first.
            if (random.nextBool())
                rebuild();
            else
                rebuildPending = true;
        }

        void rebuild()
        {
            runner->rebuild();
            rebuildPending = false;
        }

        // Applying a pending rebuild after the run gives a pending edit exactly one buffer on the
        // old build.
        void buffer()
        {
            runner->run (1);
            ++bufferNumber;

            if (rebuildPending)
                rebuild();
        }

        // Returns 0 when no middle block is left; callers either test for 0 or find no node for
        // it.
        NodeID randomBlock()
        {
            if (middle.empty())
                return 0;

            auto it = middle.begin();
            std::advance (it, random.nextInt ((int) middle.size()));
            return it->first;
        }

        void deleteWire()
        {
            // A copy, so removing the chosen wire does not disturb the list it came from.
            const auto wires = graph.getConnections();

            if (wires.empty())
                return;

            const auto wire = wires[(size_t) random.nextInt ((int) wires.size())];
            graph.removeConnection (wire);
            // Kept last-in first-out for restoreWire.
            deletedWires.push_back (wire);
            log ("delete wire " + std::to_string (wire.source.nodeID) + ">" + std::to_string (wire.destination.nodeID));
        }

        // Restores the most recent deletion; if a block at either end has since been deleted, the
        // add does nothing useful and the result is not checked.
        void restoreWire()
        {
            if (deletedWires.empty())
                return;

            const auto wire = deletedWires.back();
            deletedWires.pop_back();
            graph.addConnection (wire);
            log ("undo: wire " + std::to_string (wire.source.nodeID) + ">" + std::to_string (wire.destination.nodeID));
        }

        void deleteBlock()
        {
            const auto id = randomBlock();

            if (id == 0)
                return;

            auto* node = graph.getNodeForId (id);
            // Resumed before its state is taken and the node removed, so suspended never keeps the
            // identifier of a node that is gone.
            resumeIfSuspended (id);

            DeletedBlock deleted { id, middle[id], {}, {} };
            node->getProcessor()->getStateInformation (deleted.state);

            for (auto& c : graph.getConnections())
                if (c.source.nodeID == id || c.destination.nodeID == id)
                    deleted.wires.push_back (c);

            graph.removeNode (id);
            middle.erase (id);
            deletedBlocks.push_back (std::move (deleted));
            log ("delete block " + std::to_string (id));
        }

        void restoreBlock()
        {
            if (deletedBlocks.empty())
                return;

            // Undo restores the most recently deleted block first.
            auto deleted = std::move (deletedBlocks.back());
            deletedBlocks.pop_back();

            auto processor = createProcessor (kinds[(size_t) deleted.kind]);
            if (deleted.state.getSize() > 0)
                processor->setStateInformation (deleted.state.getData(), (int) deleted.state.getSize());

            // If the graph refuses the node, the block stays gone and its wires are not restored.
            if (graph.addNode (processor.release(), deleted.id) == nullptr)
                return;

            // Back in middle, so later edits can pick it again.
            middle[deleted.id] = deleted.kind;

            for (auto& wire : deleted.wires)
                graph.addConnection (wire);

            log ("undo: block " + std::to_string (deleted.id));
        }

        // Toggles bypass; with no middle block, id 0 finds no node and nothing happens.
        void switchBlock()
        {
            const auto id = randomBlock();

            if (auto* node = graph.getNodeForId (id))
            {
                graph.setNodeBypassed (id, ! node->isBypassed());
                // isBypassed is read after the toggle, so the log shows the new state.
                log (std::string ("switch block ") + std::to_string (id) + (node->isBypassed() ? " off" : " on"));
            }
        }

        void changeParameter (NodeID id)
        {
            auto* node = graph.getNodeForId (id);

            // The null check comes first, so middle[id] is only read for an identifier that has a
            // node.
            if (node == nullptr || ! kinds[(size_t) middle[id]].changeParameters)
                return;

            auto& parameters = node->getProcessor()->getParameters();

            if (parameters.isEmpty())
                return;

            const auto index = random.nextInt (parameters.size());
            // A normalised value from 0 to 1, as setValueNotifyingHost takes.
            auto value = random.nextFloat();

            parameters[index]->setValueNotifyingHost (value);
            log ("block " + std::to_string (id) + " parameter " + std::to_string (index) + " = " + std::to_string (value));
        }

        // Suspended nodes are resumed before the clear so no suspension is left behind when their
        // processors go.
        void switchPreset()
        {
            // As loading a preset does: every block goes and the new ones come.
            for (auto id : suspended)
                if (auto* node = graph.getNodeForId (id))
                    graph.resumeNode (*node->getProcessor());
            suspended.clear();

            // buildGraph also clears middle and the undo lists, so no undo reaches into the old
            // graph.
            graph.clear();
            buildGraph();
            log ("preset");
        }

        void resumeIfSuspended (NodeID id)
        {
            const auto found = std::find (suspended.begin(), suspended.end(), id);

            if (found == suspended.end())
                return;

            if (auto* node = graph.getNodeForId (id))
                graph.resumeNode (*node->getProcessor());

            suspended.erase (found);
        }

        // At most one block is suspended at once: with any open, the next toggle closes it instead
        // of opening another.
        void toggleConfigurationWindow()
        {
            if (! suspended.empty())
            {
                const auto id = suspended.back();
                resumeIfSuspended (id);
                log ("close configuration window of " + std::to_string (id));
                return;
            }

            const auto id = randomBlock();

            if (auto* node = graph.getNodeForId (id))
            {
                graph.suspendNode (*node->getProcessor());
                suspended.push_back (id);
                log ("open configuration window of " + std::to_string (id));
            }
        }

        // Flips the enabled state of one randomly chosen output.
        void toggleOutput()
        {
            const auto& name = outputNames[random.nextInt (outputNames.size())];
            const auto enable = ! manager.isMidiOutputEnabled (name);

            // Sent from this thread, the closing output's note-offs go after what the
            // audio thread queued before them.
            manager.setMidiOutputEnabled (name, enable);
            // Rewired after the change so the graph's output nodes match which devices are open.
            wiring.rewire (graph);
            log ("switch output " + name.toStdString() + (enable ? " on" : " off"));
        }

        // The block size stays at 480; only the rate may change.
        void restartAudio()
        {
            // As the device does when it stops and starts again, at another rate now and then.
            const auto rate = random.nextBool() ? 48000.0 : 44100.0;
            // Released and prepared again on the same graph, keeping nodes and wires.
            graph.releaseResources();
            graph.prepareToPlay (rate, blockSize);
            log ("restart the audio at " + std::to_string ((int) rate) + " Hz");
        }

        //==============================================================================
        test::TestDeviceManager& manager;
        // Seeded from the seed number, so each seed builds the same graph and edits on every run.
        juce::Random random;
        AudioProcessorGraph graph;
        // Declared after manager, so manager is bound before the wiring is built from it.
        DeviceNodeWiring wiring { manager };
        std::unique_ptr<test::OfflineGraphRunner> runner;

        // Raw pointers to the keyboard blocks added to the graph, indexed by keyboard number.
        std::vector<test::TestBlock*> keyboards;
        std::array<HeldKeys, numKeyboards> held;
        // Only blocks between keyboards and outputs; randomBlock picks from here.
        std::map<NodeID, int> middle; // block identifier -> kind
        std::vector<DeletedBlock> deletedBlocks;
        std::vector<AudioProcessorGraph::Connection> deletedWires;
        // Blocks with a configuration window open, whose processors were suspended.
        std::vector<NodeID> suspended;

        // Set by an edit that waits for the next buffer; cleared by rebuild.
        bool rebuildPending = false;
        int numEdits = 0;
        int bufferNumber = 0;
        std::ostringstream events;
    };

    // An unset or empty variable gives the fallback.
    int environmentNumber (const char* name, int fallback)
    {
        const auto text = juce::SystemStats::getEnvironmentVariable (name, {});
        return text.isNotEmpty() ? text.getIntValue() : fallback;
    }
}

TEST (NoNoteLeftBehind, RandomGraphsTrafficAndEditsLeaveNothingSoundingAtAnyOutput)
{
    // One fake card with 2 inputs and 2 outputs at 48 kHz and 480-sample buffers, matching
    // blockSize.
    test::TestDeviceManager manager { test::TestDeviceManager::fakeTypes ({ DeviceShape { "Card", 2, 2, { 48000.0 }, { blockSize }, blockSize } }) };
    for (auto& name : outputNames)
        manager.getLoopback().addOutput (name);
    // initialise reports errors as text; an empty string means it opened.
    ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

    const auto firstSeed = environmentNumber ("QUARNIVA_NOTE_FIRST_SEED", 1);
    const auto numSeeds = environmentNumber ("QUARNIVA_NOTE_SEEDS", 300);
    int failures = 0, totalSpares = 0, worstSpares = 0;

    // Stops after three failing seeds so a common fault does not flood the output.
    for (int seed = firstSeed; seed < firstSeed + numSeeds && failures < 3; ++seed)
    {
        std::string problems, log;
        int spares = 0;

        {
            // Scoped so each SeedRun tears down its graph before the next seed builds one on the
            // same manager; results are copied out first.
            SeedRun run (manager, (juce::uint32) seed);
            run.play (60);
            run.releaseEverything();
            problems = run.check();
            log = run.getLog();
            spares = run.spareNoteOffs;
        }

        totalSpares += spares;
        worstSpares = juce::jmax (worstSpares, spares);

        if (! problems.empty())
        {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ":\n" << problems << "edits:\n" << log;
        }
    }

    // Printed even when every seed passes, to show how many spare note-offs the runs left.
    std::cout << "[ note seeds ] " << numSeeds << " seeds from " << firstSeed << ", spare note-offs: "
              << totalSpares << " in all, at most " << worstSpares << " in one run" << std::endl;
}

} // namespace quarniva
