// Notes held while wires, blocks, output nodes or devices change end exactly once, at the
// device that sounds them, transformed by the blocks still below the change, and so does
// the sustain pedal held over them.

#include "blocks/framework/BlockRegistry.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/ConnectionNoteTracking.h"
#include "engine/NoteTrackingMidiOutput.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"
#include "support/TestDeviceManager.h"
#include "support/TransposingPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarniva
{
namespace
{
    using test::midiWire;
    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;
    using NodeID = AudioProcessorGraph::NodeID;

    // Predicates shared by count and find_if below.
    bool isNoteOff (const juce::MidiMessage& m) { return m.isNoteOff(); }
    bool isPedalRelease (const juce::MidiMessage& m) { return m.isSustainPedalOff(); }

    /** The road keys -> upstream -> remap (channel 1 to 5) -> Synth (out), run buffer by
        buffer on this thread, with the loopback device "Synth" open. */
    struct HeldNoteRoad
    {
        // The loopback output must exist before initialise, which returns an empty string on
        // success. Enabling the output opens what build then fetches with getOpenMidiOutput, and
        // the runner is made only once the graph is complete.
        HeldNoteRoad()
        {
            manager.getLoopback().addOutput ("Synth");
            EXPECT_EQ (manager.initialise (2, 2, nullptr), "");
            manager.setMidiOutputEnabled ("Synth", true);
            build (graph);
            runner = std::make_unique<test::OfflineGraphRunner> (graph);
        }

        // The runner goes first because it drives the graph. Clearing the graph and handling its
        // pending update removes the nodes, and the manager, declared first, outlives both.
        ~HeldNoteRoad()
        {
            runner.reset();
            graph.clear();
            graph.handleAsyncUpdate();
        }

        /** The road in this graph; the output node sends to the open "Synth". */
        void build (AudioProcessorGraph& g, bool withRemap = true)
        {
            // keys and outNode point into nodes the graph owns and are valid only until those
            // nodes are removed or the graph is cleared, which is why replaceGraph calls build
            // again. Node IDs 1 to 4 are fixed, so a rebuilt road reuses the same IDs.
            keys = new test::TestBlock (0, 1, "Keys");
            keysId = g.addNode (keys, 1)->nodeID;
            upstreamId = g.addNode (new test::TestBlock (1, 1, "Upstream"), 2)->nodeID;

            auto remap = BlockRegistry::create ("MIDI Ch Remap");
            remap->getParameters()[0]->setValueNotifyingHost (4.0f / 15.0f); // channel 1 -> 5
            remapId = g.addNode (remap.release(), 3)->nodeID;

            outNode = new AudioGraphIOProcessor (IOType::midiOutputNode, "Synth", 48000.0);
            outId = g.addNode (outNode, 4)->nodeID;
            // The node sends to whatever output the manager has open for Synth.
            outNode->setOutput (manager.getOpenMidiOutput ("Synth"));

            g.addConnection (midiWire (keysId, 0, upstreamId, 0));

            // Without the remap, upstream feeds the output directly and the remap node is left
            // unwired, so new notes keep channel 1.
            if (withRemap)
            {
                g.addConnection (midiWire (upstreamId, 0, remapId, 0));
                g.addConnection (midiWire (remapId, 0, outId, 0));
            }
            else
            {
                g.addConnection (midiWire (upstreamId, 0, outId, 0));
            }
        }

        // Strikes note 60 on channel 1 with the pedal down. After the remap, both reach Synth on
        // channel 5.
        void holdNote()
        {
            keys->queue (0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
            keys->queue (0, juce::MidiMessage::controllerEvent (1, 64, 127));
            runner->run (2);
        }

        std::vector<juce::MidiMessage> received() const
        {
            // Outputs deliver asynchronously, so the loopback is read only after the manager
            // reports them sent or 5 s have passed.
            manager.waitUntilMidiOutputsSent (5000);
            std::vector<juce::MidiMessage> messages;
            for (auto& r : manager.getLoopback().getReceived ("Synth"))
                messages.push_back (r.message);
            return messages;
        }

        int count (std::function<bool (const juce::MidiMessage&)> matches) const
        {
            const auto messages = received();
            return (int) std::count_if (messages.begin(), messages.end(), matches);
        }

        // One fake card with two inputs and two outputs, at 48 kHz with 480-sample buffers,
        // matching the prepareToPlay call in the restart edit.
        test::TestDeviceManager manager { test::TestDeviceManager::fakeTypes ({ DeviceShape { "Card", 2, 2, { 48000.0 }, { 480 }, 480 } }) };
        AudioProcessorGraph graph;
        std::unique_ptr<test::OfflineGraphRunner> runner;
        test::TestBlock* keys = nullptr;
        AudioGraphIOProcessor* outNode = nullptr;
        NodeID keysId = 0, upstreamId = 0, remapId = 0, outId = 0;
    };

    // A named change applied while the note and pedal are held. Each edit must end both exactly
    // once.
    struct Edit
    {
        const char* what;
        std::function<void (HeldNoteRoad&)> apply;
    };

    void replaceGraph (HeldNoteRoad& road, bool withRemap)
    {
        // As a preset or another document does: everything goes, the new blocks come.
        road.graph.clear();
        road.build (road.graph, withRemap);
        // The runner picks up the graph's new contents before the next buffer.
        road.runner->rebuild();
    }

    void removeWire (HeldNoteRoad& road, NodeID from, NodeID to)
    {
        road.graph.removeConnection (midiWire (from, 0, to, 0));
        road.runner->rebuild();
    }

    void removeBlock (HeldNoteRoad& road, NodeID id)
    {
        road.graph.removeNode (id);
        road.runner->rebuild();
    }

    void switchOff (HeldNoteRoad& road, NodeID id)
    {
        road.graph.setNodeBypassed (id, true);
        road.runner->rebuild();
    }

    juce::AudioProcessor& processorOf (HeldNoteRoad& road, NodeID id)
    {
        return *road.graph.getNodeForId (id)->getProcessor();
    }

    // Each edit cuts the held note's path to Synth in a different way: a wire, a block, the output
    // node, the whole graph, a bypass, a suspension, an audio restart, the output itself, or
    // quitting.
    const std::vector<Edit> edits {
        { "delete the wire from the keys", [] (HeldNoteRoad& r) { removeWire (r, r.keysId, r.upstreamId); } },
        { "delete a wire above the output", [] (HeldNoteRoad& r) { removeWire (r, r.upstreamId, r.remapId); } },
        { "delete the wire into the output", [] (HeldNoteRoad& r) { removeWire (r, r.remapId, r.outId); } },
        { "delete the block above the output", [] (HeldNoteRoad& r) { removeBlock (r, r.remapId); } },
        { "delete a block further up", [] (HeldNoteRoad& r) { removeBlock (r, r.upstreamId); } },
        { "delete the output block", [] (HeldNoteRoad& r) { removeBlock (r, r.outId); } },
        { "load a preset", [] (HeldNoteRoad& r) { replaceGraph (r, true); } },
        { "replace the document", [] (HeldNoteRoad& r) { replaceGraph (r, false); } },
        { "close the document",
          [] (HeldNoteRoad& r) { r.graph.clear(); r.runner->rebuild(); } },
        { "switch the output off", [] (HeldNoteRoad& r) { r.manager.setMidiOutputEnabled ("Synth", false); } },
        { "switch the block above the output off", [] (HeldNoteRoad& r) { switchOff (r, r.remapId); } },
        { "switch a block further up off", [] (HeldNoteRoad& r) { switchOff (r, r.upstreamId); } },
        { "switch a block off, a buffer passing before the rebuild",
          [] (HeldNoteRoad& r)
          {
              // Bypassed without rebuilding first, so one buffer runs in the bypassed state before
              // the rebuild. The release must still happen exactly once.
              r.graph.setNodeBypassed (r.remapId, true);
              r.runner->run();
              r.runner->rebuild();
          } },
        { "open the configuration window of the block above the output",
          [] (HeldNoteRoad& r)
          {
              r.graph.suspendNode (processorOf (r, r.remapId));
              r.runner->rebuild();
          } },

        { "restart the audio device",
          [] (HeldNoteRoad& r)
          {
              // Releases and re-prepares the graph at the same rate and buffer size. The next edit
              // repeats this at 44100 Hz.
              r.graph.releaseResources();
              r.graph.prepareToPlay (48000.0, 480);
              r.runner->rebuild();
          } },
        { "restart the audio device at another rate",
          [] (HeldNoteRoad& r)
          {
              r.graph.releaseResources();
              r.graph.prepareToPlay (44100.0, 480);
              r.runner->rebuild();
          } },

        { "quit",
          [] (HeldNoteRoad& r)
          {
              // The window releases the graph, then the device manager closes the outputs.
              r.runner.reset();
              r.graph.clear();
              r.manager.setMidiOutputEnabled ("Synth", false);
          } },
    };
}

TEST (ReleasingNotes, EveryEditWithANoteHeldEndsItOnceAtTheDevice)
{
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.what);
        HeldNoteRoad road;
        road.holdNote();
        // Before the edit, the note has reached Synth exactly once, moved to channel 5 by the
        // remap.
        ASSERT_EQ (road.count ([] (auto& m) { return m.isNoteOn() && m.getChannel() == 5 && m.getNoteNumber() == 60; }), 1);

        edit.apply (road);

        {
            const test::ScopedAllocationCount allocations;
            // The quit edit resets the runner, so no buffers run after it.
            if (road.runner != nullptr)
                road.runner->run (3);
            // Whatever the edit leaves to release must be sent while rendering without allocating.
            EXPECT_EQ (allocations.getCount(), 0u) << "while rendering after the edit";
        }

        // Released by the edit itself, not by closing the device below.
        EXPECT_EQ (road.count (isNoteOff), 1) << "before the device closes";
        EXPECT_EQ (road.count (isPedalRelease), 1) << "before the device closes";

        // Closing the device afterwards finds nothing left to end.
        road.manager.setMidiOutputEnabled ("Synth", false);

        // The closing above found nothing left, so the single note-off and pedal release seen here
        // are the edit's own, checked for channel, note and order.
        const auto messages = road.received();
        const auto noteOff = std::find_if (messages.begin(), messages.end(), isNoteOff);
        const auto pedalRelease = std::find_if (messages.begin(), messages.end(), isPedalRelease);
        ASSERT_NE (noteOff, messages.end());
        ASSERT_NE (pedalRelease, messages.end());
        // The release carries the remap's channel 5 for every edit, including those that removed
        // or bypassed the remap or replaced the graph with one that lacks it.
        EXPECT_TRUE (noteOff->getChannel() == 5 && noteOff->getNoteNumber() == 60);
        EXPECT_EQ (pedalRelease->getChannel(), 5);
        // Iterators into the same vector compare by position, so this checks their order in the
        // stream.
        EXPECT_LT (noteOff, pedalRelease) << "the pedal goes up after the note is let go";
        EXPECT_EQ (road.count (isNoteOff), 1);
        EXPECT_EQ (road.count (isPedalRelease), 1);
    }
}

TEST (ReleasingNotes, NothingPassesABlockWhileItsConfigurationWindowIsOpen)
{
    // A key struck while the window is open must not reach the output through the
    // suspended block: its note-off, after the window closes, might never follow.
    HeldNoteRoad road;
    // The block is suspended and the graph rebuilt before any note is struck.
    road.graph.suspendNode (processorOf (road, road.remapId));
    road.runner->rebuild();
    road.runner->run (2);

    road.keys->queue (0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    road.runner->run (3);

    // The count ignores channel, so neither note 62 nor its remapped form may have reached Synth.
    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOn() && m.getNoteNumber() == 62; }), 0);
}

TEST (ReleasingNotes, ASwitchedOffPlugInReleasesWhatItChangedThenPassesNotesOnUnchanged)
{
    HeldNoteRoad road;
    // The transposing plug-in goes between upstream and the remap.
    const auto pluginId = road.graph.addNode (new test::TransposingPlugin(), 20)->nodeID;
    road.graph.removeConnection (midiWire (road.upstreamId, 0, road.remapId, 0));
    road.graph.addConnection (midiWire (road.upstreamId, 0, pluginId, 0));
    road.graph.addConnection (midiWire (pluginId, 0, road.remapId, 0));
    road.runner->rebuild();

    road.holdNote(); // 60 comes out as 63, on channel 5
    const auto played = [&road] (bool on, int note)
    {
        return road.count ([=] (auto& m) { return (on ? m.isNoteOn() : m.isNoteOff()) && m.getChannel() == 5 && m.getNoteNumber() == note; });
    };
    ASSERT_EQ (played (true, 63), 1);

    // Switched off, nothing goes through it until the rebuild has released its notes.
    road.graph.setNodeBypassed (pluginId, true);
    road.keys->queue (0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    road.runner->run();
    EXPECT_EQ (played (true, 64) + played (true, 67), 0);

    // The rebuild releases 63, the note in the form the plug-in changed it to.
    road.runner->rebuild();
    road.runner->run();
    EXPECT_EQ (played (false, 63), 1) << "the transposed note ends";

    // Then notes pass unchanged.
    road.keys->queue (0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    road.keys->queue (0, juce::MidiMessage::noteOff (1, 62), 10);
    road.runner->run();
    EXPECT_EQ (played (true, 62), 1);
    EXPECT_EQ (played (false, 62), 1);
    // 65 would be 62 transposed up by three.
    EXPECT_EQ (played (true, 65), 0);

    // Switched on again, what passed unchanged is released the same way.
    road.keys->queue (0, juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100));
    road.runner->run();
    // Note 50 passed unchanged while the plug-in was bypassed, so switching it back on and
    // rebuilding must release 50, not 53.
    road.graph.setNodeBypassed (pluginId, false);
    road.runner->rebuild();
    road.runner->run();
    EXPECT_EQ (played (false, 50), 1);
}

TEST (ReleasingNotes, ANewGraphsNotesAreNotReleasedWithTheOldOnes)
{
    HeldNoteRoad road;
    road.holdNote();
    // The replacement releases the old note, and the new graph's keys block is a fresh node.
    replaceGraph (road, true);

    // The preset's own keys play on: their note stays until its own note-off.
    road.keys->queue (0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90));
    road.runner->run (2);
    // Adding a wire forces a rebuild in which no node is removed. That rebuild must not release
    // the new graph's note 62.
    road.graph.addConnection (midiWire (road.upstreamId, 0, road.outId, 0)); // a rebuild, no node gone
    road.runner->rebuild();
    road.runner->run();

    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOff() && m.getNoteNumber() == 62; }), 0);
    // The only note-off is the old note's.
    EXPECT_EQ (road.count (isNoteOff), 1);
}

TEST (ReleasingNotes, RestoringADeletedWireReplaysNothing)
{
    HeldNoteRoad road;
    road.holdNote();
    removeWire (road, road.upstreamId, road.remapId);
    road.runner->run (2);

    // Restoring the wire after the note was released must not resend its note-on: one note-on and
    // one note-off in all.
    road.graph.addConnection (midiWire (road.upstreamId, 0, road.remapId, 0)); // undo
    road.runner->rebuild();
    road.runner->run (2);

    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOn(); }), 1);
    EXPECT_EQ (road.count (isNoteOff), 1);
}

TEST (ReleasingNotes, WhereWiresMeetOnlyTheDeletedWiresNotesEnd)
{
    // Two players into the remap, whose output alone feeds the device.
    HeldNoteRoad road;
    auto* second = new test::TestBlock (0, 1, "Second keys");
    const auto secondId = road.graph.addNode (second, 10)->nodeID;
    road.graph.addConnection (midiWire (secondId, 0, road.remapId, 0));
    road.runner->rebuild();

    road.holdNote();
    // Note 64 from the second keys also leaves the remap on channel 5.
    second->queue (0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    road.runner->run (2);

    // Removing upstream's wire ends note 60 only. Note 64 still arrives through the remap's other
    // wire.
    removeWire (road, road.upstreamId, road.remapId);
    road.runner->run (2);

    EXPECT_EQ (road.count (isNoteOff), 1);
    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOff() && m.getChannel() == 5 && m.getNoteNumber() == 60; }), 1);

    // Removing the second wire then ends 64, making two note-offs in all.
    removeWire (road, secondId, road.remapId);
    road.runner->run (2);

    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOff() && m.getChannel() == 5 && m.getNoteNumber() == 64; }), 1);
    EXPECT_EQ (road.count (isNoteOff), 2);
}

TEST (ReleasingNotes, AWireThatBecameAMeetingPointStillReleasesWhatItCarriedBefore)
{
    // The remap's input was fed by one wire (not tracked) when the note began; a second
    // wire into it makes that wire tracked from then on only.
    HeldNoteRoad road;
    road.holdNote();

    const auto secondId = road.graph.addNode (new test::TestBlock (0, 1, "Second keys"), 10)->nodeID;
    // The second wire into the remap arrives after note 60 began.
    road.graph.addConnection (midiWire (secondId, 0, road.remapId, 0));
    road.runner->rebuild();
    road.runner->run (2);

    // Removing the original wire must still end note 60, although tracking on that wire started
    // after the note.
    removeWire (road, road.upstreamId, road.remapId);
    road.runner->run (2);

    EXPECT_EQ (road.count (isNoteOff), 1);
    // Closing the output afterwards adds no second note-off.
    road.manager.setMidiOutputEnabled ("Synth", false);
    EXPECT_EQ (road.count (isNoteOff), 1);
}

TEST (ReleasingNotes, AReleaseLargerThanABuffersReserveIsSpreadOverBuffersWithoutAllocating)
{
    HeldNoteRoad road;

    // 512 sounding notes, struck over several buffers so that no buffer outgrows its reserve.
    for (int strike = 0; strike < 4; ++strike)
        for (int half = 0; half < 2; ++half)
        {
            // Each of the 128 note numbers is struck four times, 64 notes per buffer. Counting is
            // per strike, so 512 notes are left sounding.
            for (int note = half * 64; note < half * 64 + 64; ++note)
                road.keys->queue (0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
            road.runner->run();
        }

    // Removing the wire above the remap leaves 512 note-offs to send, which are spread over the
    // following buffers.
    removeWire (road, road.upstreamId, road.remapId);

    {
        const test::ScopedAllocationCount allocations;
        // Four buffers are enough to send all 512.
        road.runner->run (4);
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    EXPECT_EQ (road.count (isNoteOff), 512);
    // Every release carries the remap's channel 5.
    EXPECT_EQ (road.count ([] (auto& m) { return m.isNoteOff() && m.getChannel() != 5; }), 0);
}

TEST (ReleasingNotes, OnlyWiresIntoBlocksThatKeepNotesOrIntoMeetingPointsAboveThemAreTracked)
{
    struct Case
    {
        const char* graph;
        bool withOutput;   // the last remap feeds an output node
        bool secondSource; // a second player into the first remap
        int tracked;
    };

    const Case cases[] {
        { "note-transparent chain, nothing keeps its notes", false, false, 0 },
        { "note-transparent chain into an output", true, false, 1 },
        { "two players meet, nothing below keeps notes", false, true, 0 },
        { "two players meet above an output", true, true, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.graph);
        AudioProcessorGraph graph;
        // Keys feeds a chain of three remaps.
        NodeID previous = graph.addNode (new test::TestBlock (0, 1, "Keys"))->nodeID;
        NodeID first = 0;

        for (int i = 0; i < 3; ++i)
        {
            const auto id = graph.addNode (BlockRegistry::create ("MIDI Ch Remap").release())->nodeID;
            graph.addConnection (midiWire (previous, 0, id, 0));
            // first keeps the first remap's ID so the second player can join there.
            first = first == 0 ? id : first;
            previous = id;
        }

        // The second player joins at the first remap, making its input a meeting point.
        if (c.secondSource)
            graph.addConnection (midiWire (graph.addNode (new test::TestBlock (0, 1, "Second"))->nodeID, 0, first, 0));

        if (c.withOutput)
        {
            auto* out = new AudioGraphIOProcessor (IOType::midiOutputNode, "Synth", 48000.0);
            graph.addConnection (midiWire (previous, 0, graph.addNode (out)->nodeID, 0));
        }

        // Constructing the runner builds the graph, after which its note tracking can be
        // inspected.
        test::OfflineGraphRunner runner (graph);
        ASSERT_NE (graph.getNoteTracking(), nullptr);
        // Without an output node nothing keeps notes, so no wire is tracked, even where two
        // players meet.
        EXPECT_EQ (graph.getNoteTracking()->getNumTrackedWires(), c.tracked);
    }
}

//==============================================================================
TEST (Panic, EndsTheSoundingNotesThenSilencesAndResetsEveryChannelOfEveryOpenOutput)
{
    HeldNoteRoad road;
    // A second open output that never sounds a note.
    road.manager.getLoopback().addOutput ("Drums");
    road.manager.setMidiOutputEnabled ("Drums", true);
    road.holdNote();
    // Drained and cleared first, so only what the panic sends is counted.
    road.manager.waitUntilMidiOutputsSent (5000);
    road.manager.getLoopback().clearReceived();

    road.manager.panic();

    const auto messages = road.received();
    // Synth gets the held note's note-off on channel 5, then for each channel c an all-notes-off
    // at index 2c - 1 and a reset at index 2c: 1 + 32 messages.
    ASSERT_EQ (messages.size(), 33u);
    EXPECT_TRUE (messages[0].isNoteOff() && messages[0].getChannel() == 5 && messages[0].getNoteNumber() == 60);

    for (int channel = 1; channel <= 16; ++channel)
    {
        const auto& allNotesOff = messages[(size_t) (channel * 2 - 1)];
        const auto& resetControllers = messages[(size_t) (channel * 2)];
        EXPECT_TRUE (allNotesOff.isAllNotesOff() && allNotesOff.getChannel() == channel);
        EXPECT_TRUE (resetControllers.isController() && resetControllers.getControllerNumber() == 121
                     && resetControllers.getChannel() == channel);
    }

    // Drums held nothing, so it gets only the 32 channel messages.
    EXPECT_EQ (road.manager.getLoopback().getReceived ("Drums").size(), 32u);

    // The nodes send through the output again, and the ended note is not ended twice.
    road.keys->queue (0, juce::MidiMessage::noteOff (1, 60));
    road.runner->run();
    road.manager.setMidiOutputEnabled ("Synth", false);
    EXPECT_EQ (road.count (isNoteOff), 2); // the panic's and the player's own
    EXPECT_EQ (road.count (isPedalRelease), 0) << "the panic's Reset All Controllers lifted it";
    // 33 panic messages plus the player's note-off.
    EXPECT_EQ (road.received().size(), 34u);
}

TEST (Panic, ADeviceTrackerOwnsAndForwardsToItsDevice)
{
    test::TestDeviceManager manager { test::TestDeviceManager::fakeTypes ({ DeviceShape { "Card", 2, 2, { 48000.0 }, { 480 }, 480 } }) };
    manager.getLoopback().addOutput ("Synth");
    manager.setMidiOutputEnabled ("Synth", true);

    // The manager's open output is a NoteTrackingMidiOutput named after its device.
    auto* output = dynamic_cast<NoteTrackingMidiOutput*> (manager.getOpenMidiOutput ("Synth"));
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), "Synth");
    EXPECT_EQ (manager.getLoopback().getNumOpenOutputs(), 1);

    manager.setMidiOutputEnabled ("Synth", false);
    // The loopback counts open devices, so disabling the output closes the tracker and with it the
    // device it owns.
    EXPECT_EQ (manager.getLoopback().getNumOpenOutputs(), 0);
}

} // namespace
