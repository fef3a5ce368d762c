/*
 * Tests the document's MIDI mappings on a small graph, "Keys" input to velocity amplifier to
 * "Synth" output, with the graph run buffer by buffer. The tests cover learning a source of each
 * kind, driving a parameter or a program, saving and reloading, undo steps, and mappings that
 * follow their block when it is removed and added back. Input goes in through the Keys IO node's
 * queue, and runner->run pushes it through the graph. Output comes out through the loopback
 * device, which carries the feedback messages. Program changes only take effect when the engine
 * dispatches parameter changes, so the tests call that explicitly.
 */
#include "DocumentFixture.h"

#include "engine/AudioGraphIOProcessor.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "support/GraphTestUtils.h"

namespace quarniva::test
{
namespace
{
using Kind = MidiMapping::Kind;
using juce::MidiMessage;

// Only the name, category and format are set; build uses the categories "MIDI Input" and "MIDI
// Output" for the two ends of the chain.
juce::PluginDescription deviceDescription (const juce::String& name, const juce::String& category)
{
    juce::PluginDescription d;
    d.name = name;
    d.category = category;
    d.pluginFormatName = "Internal";
    return d;
}

/** A document with "Keys" (in) -> velocity amplifier -> "Synth" (out), run buffer by
    buffer here, the output sending to a loopback device. */
class MidiMappingsTest : public DocumentFixture
{
protected:
    MidiMappingsTest()
    {
        // The output is opened before build, because attach hands it to the Synth node.
        loopback.addOutput ("Synth");
        output = loopback.openOutput ("Synth");
        build (*document);
    }

    ~MidiMappingsTest() override
    {
        // The runner was built on the document's graph, so it is destroyed before the document.
        runner.reset();
        document.reset();
    }

    void build (FilterGraph& doc)
    {
        keysId = addPlugin (doc, deviceDescription ("Keys", "MIDI Input"), { 0.1, 0.5 })->nodeID;
        blockId = addBlock (doc, "MIDI Velocity Amplifier", { 0.5, 0.5 })->nodeID;
        synthId = addPlugin (doc, deviceDescription ("Synth", "MIDI Output"), { 0.9, 0.5 })->nodeID;
        doc.getGraph().addConnection (midiWire (keysId, 0, blockId, 0));
        doc.getGraph().addConnection (midiWire (blockId, 0, synthId, 0));
        // The node ids are stored in fields, which mappingOf, io and parameter rely on.
        attach (doc);
    }

    /** Runs the document's graph here, its output to the loopback (as the device wiring would). */
    void attach (FilterGraph& doc)
    {
        // The old runner is destroyed before the new one is made, so two runners never drive the
        // same graph.
        runner.reset();
        runner = std::make_unique<OfflineGraphRunner> (doc.getGraph(), 48000.0, 256);
        // This must be repeated after the document is restored from XML, as the feedback test
        // does.
        io (doc, synthId).setOutput (output.get());
    }

    static AudioGraphIOProcessor& io (FilterGraph& doc, FilterGraph::NodeID id)
    {
        // Assumes the id is an IO node; for any other node the cast yields null and this
        // dereferences it.
        return *dynamic_cast<AudioGraphIOProcessor*> (doc.getGraph().getNodeForId (id)->getProcessor());
    }

    // Index 2 is the same parameter that mappingOf targets, "velocityAmp".
    juce::AudioProcessorParameter& parameter (FilterGraph& doc, int index = 2)
    {
        return *doc.getGraph().getNodeForId (blockId)->getProcessor()->getParameters()[index];
    }

    void play (std::initializer_list<MidiMessage> toPlay)
    {
        for (auto& m : toPlay)
            io (*document, keysId).addMessageToQueue (m);

        // Two 256-sample buffers at 48 kHz let the queued messages reach the block and the output.
        runner->run (2);
    }

    // Soft takeover is off so mapped values apply at once. The channel is left at its default
    // unless a test sets it.
    MidiMapping mappingOf (Kind kind, int number)
    {
        MidiMapping m;
        m.sourceNode = keysId;
        m.kind = kind;
        m.number = number;
        m.targetNode = blockId;
        m.parameterIndex = 2;
        m.parameterID = "velocityAmp";
        m.softTakeover = false;
        return m;
    }

    juce::UndoManager undo;
    LoopbackMidiDeviceSystem loopback;
    std::unique_ptr<MidiDeviceSystem::Output> output;
    std::unique_ptr<OfflineGraphRunner> runner;
    FilterGraph::NodeID keysId = 0, blockId = 0, synthId = 0;
};

TEST_F (MidiMappingsTest, LearningTakesTheNextSourceOfEachKindFromTheInput)
{
    // Each case has the messages sent while learning, the kind and number they should bind, and
    // whether a 14-bit pair is expected.
    struct Case
    {
        std::vector<MidiMessage> messages;
        Kind kind;
        int number;
        bool fourteenBit;
    };

    // Controller 34 is 2 + 32, the LSB partner of 2, so that case binds 14-bit. NRPN 99/98 with
    // LSB 9 gives number 9, and RPN 101/100 gives 1. Controllers 74 and 3 arrive without a
    // partner.
    const std::vector<Case> cases {
        { { MidiMessage::controllerEvent (4, 74, 1) }, Kind::controller, 74, false },
        { { MidiMessage::controllerEvent (4, 2, 1), MidiMessage::controllerEvent (4, 34, 1) }, Kind::controller, 2, true },
        { { MidiMessage::controllerEvent (4, 3, 1) }, Kind::controller, 3, false },
        { { MidiMessage::controllerEvent (4, 99, 0), MidiMessage::controllerEvent (4, 98, 9), MidiMessage::controllerEvent (4, 6, 1) },
          Kind::nrpn, 9, false },
        { { MidiMessage::controllerEvent (4, 101, 0), MidiMessage::controllerEvent (4, 100, 1), MidiMessage::controllerEvent (4, 6, 1) },
          Kind::rpn, 1, false },
        { { MidiMessage::noteOn (4, 48, (juce::uint8) 1) }, Kind::note, 48, false },
        { { MidiMessage::pitchWheel (4, 1) }, Kind::pitchBend, 0, false },
        { { MidiMessage::channelPressureChange (4, 1) }, Kind::channelPressure, 0, false },
        { { MidiMessage::programChange (4, 1) }, Kind::programChange, 0, false },
    };

    auto& mappings = document->getMidiMappings();
    mappings.setUndoManager (&undo);
    // Each step moves "now" forward, by 1000 ms between cases, so no earlier learn window is still
    // open.
    double now = 1000.0;

    for (auto& c : cases)
    {
        // A learn cancelled binds nothing, whatever arrived meanwhile.
        mappings.startLearning (blockId, 2);
        EXPECT_TRUE (mappings.isLearning (blockId, 2));
        // Controller 90 arrives during a learn that is then cancelled, and must not be bound.
        play ({ MidiMessage::controllerEvent (4, 90, 0) });
        mappings.cancelLearning();
        EXPECT_FALSE (mappings.isLearning());
        EXPECT_EQ (mappings.processLearning (now += 1000.0), 0u);

        mappings.startLearning (blockId, 2);
        for (auto& m : c.messages)
            io (*document, keysId).addMessageToQueue (m);
        runner->run (2);

        // A controller that may have an LSB partner is bound once the wait for it is over.
        auto id = mappings.processLearning (now += 10.0);
        // For controller 3 (below 32, no partner) the first call can return 0 because an LSB might
        // still come. A second call, settleMs later, binds it as 7-bit. Controller 74 is bound on
        // the first call.
        if (id == 0 && c.kind == Kind::controller && c.number < 32 && ! c.fourteenBit)
            id = mappings.processLearning (now += MidiLearnRecogniser::settleMs);
        ASSERT_NE (id, 0u) << MidiMapping::getKindName (c.kind);
        const auto* m = mappings.find (id);
        ASSERT_NE (m, nullptr);
        EXPECT_EQ (m->sourceNode, keysId);
        EXPECT_EQ (m->channel, 4);
        EXPECT_EQ (m->kind, c.kind);
        EXPECT_EQ (m->number, c.number);
        EXPECT_EQ (m->fourteenBit, c.fourteenBit);
        EXPECT_EQ (m->targetNode, blockId);
        EXPECT_EQ (m->parameterID, "velocityAmp");
        EXPECT_FALSE (mappings.isLearning());
    }

    // There is one mapping per case, and each learn is its own undo step, so one undo removes only
    // the last mapping.
    EXPECT_EQ (mappings.getMappings().size(), cases.size());
    EXPECT_TRUE (undo.undo());
    EXPECT_EQ (mappings.getMappings().size(), cases.size() - 1);
    EXPECT_TRUE (undo.redo());
    EXPECT_EQ (mappings.getMappings().size(), cases.size());
}

TEST_F (MidiMappingsTest, ALearnedControlDrivesTheBlockAtOnce)
{
    auto& mappings = document->getMidiMappings();
    mappings.startLearning (blockId, 2);
    // Value 5 is enough to learn controller 80 on channel 1.
    play ({ MidiMessage::controllerEvent (1, 80, 5) });
    ASSERT_NE (mappings.processLearning (juce::Time::getMillisecondCounterHiRes()), 0u);

    auto m = mappings.getMappings().front();
    // With soft takeover off, 127 applies even though it is far from the current value. Under the
    // default range it becomes 1.0.
    m.softTakeover = false;
    mappings.replace (m);
    play ({ MidiMessage::controllerEvent (1, 80, 127) });
    EXPECT_FLOAT_EQ (parameter (*document).getValue(), 1.0f);
}

TEST_F (MidiMappingsTest, AProgramChangeLearnedForABlocksProgramSelectsIt)
{
    auto* curve = addBlock (*document, "MIDI Curve", { 0.5, 0.8 });
    ASSERT_NE (curve, nullptr);
    auto& processor = *curve->getProcessor();
    // More than three programs are needed so that programs 0 to 2 are valid.
    ASSERT_GT (processor.getNumPrograms(), 3);

    auto& mappings = document->getMidiMappings();
    mappings.startLearning (curve->nodeID, MidiMapping::programIndex);
    play ({ MidiMessage::programChange (3, 0) });
    const auto id = mappings.processLearning (juce::Time::getMillisecondCounterHiRes());
    ASSERT_NE (id, 0u);
    EXPECT_EQ (mappings.find (id)->kind, Kind::programChange);
    EXPECT_TRUE (mappings.find (id)->targetsProgram());

    play ({ MidiMessage::programChange (3, 2) });
    // The program is only selected when dispatchParameterChanges runs.
    mappings.getEngine().dispatchParameterChanges(); // as the timer does
    EXPECT_EQ (processor.getCurrentProgram(), 2);

    // Saved and read back, it still selects the program.
    const auto xml = mappings.createXml();
    // The mappings are round-tripped through their own XML, so program targeting must survive
    // serialisation.
    mappings.restoreFromXml (xml.get());
    ASSERT_EQ (mappings.getMappings().size(), 1u);
    play ({ MidiMessage::programChange (3, 1) });
    mappings.getEngine().dispatchParameterChanges();
    EXPECT_EQ (processor.getCurrentProgram(), 1);
}

TEST_F (MidiMappingsTest, MappingsAreSavedReloadedAndOldDocumentsStayAsTheyWere)
{
    const auto plain = file ("plain.sml");
    ASSERT_TRUE (document->saveDocument (plain).wasOk());
    // A document with no mappings writes no MIDIMAPPINGS element.
    EXPECT_FALSE (readText (plain).contains ("MIDIMAPPINGS")) << "no mappings: written as before";

    auto& mappings = document->getMidiMappings();
    auto first = mappingOf (Kind::controller, 7);
    first.feedbackNode = synthId;
    first.channel = 2;
    mappings.add (first);
    // NRPN 300 needs more than seven bits, so this checks that larger numbers survive saving.
    mappings.add (mappingOf (Kind::nrpn, 300));
    mappings.setPresetsKeepMappings (true);

    const auto saved = file ("mapped.sml");
    ASSERT_TRUE (document->saveDocument (saved).wasOk());

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (saved).wasOk());
    EXPECT_EQ (reloaded->getMidiMappings().getMappings(), mappings.getMappings());
    EXPECT_TRUE (reloaded->getMidiMappings().getPresetsKeepMappings());
    // Both reloaded mappings are live in the engine, not just listed.
    EXPECT_EQ (reloaded->getMidiMappings().getEngine().getNumActiveMappings(), 2);

    // Loading a document without mappings leaves none.
    ASSERT_TRUE (reloaded->loadDocument (plain).wasOk());
    EXPECT_TRUE (reloaded->getMidiMappings().getMappings().empty());
    EXPECT_FALSE (reloaded->getMidiMappings().getPresetsKeepMappings());
}

TEST_F (MidiMappingsTest, EditsAreUndoableOneStepEach)
{
    auto& mappings = document->getMidiMappings();
    mappings.setUndoManager (&undo);
    // The flag is cleared first, so the check shows that adding a mapping marks the document
    // changed.
    document->setChangedFlag (false);

    const auto id = mappings.add (mappingOf (Kind::controller, 7));
    EXPECT_TRUE (document->hasChangedSinceSaved());

    auto edited = *mappings.find (id);
    edited.maximum = 0.5f;
    mappings.replace (edited);
    mappings.remove (id);
    EXPECT_TRUE (mappings.getMappings().empty());

    // Undo goes back through remove, replace and add in turn. The first undo brings back the
    // edited maximum of 0.5, and the second brings back the default of 1.0.
    ASSERT_TRUE (undo.undo());
    ASSERT_EQ (mappings.getMappings().size(), 1u);
    EXPECT_FLOAT_EQ (mappings.getMappings()[0].maximum, 0.5f);
    ASSERT_TRUE (undo.undo());
    EXPECT_FLOAT_EQ (mappings.getMappings()[0].maximum, 1.0f);
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (mappings.getMappings().empty());
    EXPECT_EQ (mappings.getEngine().getNumActiveMappings(), 0);
}

TEST_F (MidiMappingsTest, AMappingGoesWithItsBlockAndComesBackWithIt)
{
    auto& mappings = document->getMidiMappings();
    mappings.add (mappingOf (Kind::controller, 7));
    auto other = mappingOf (Kind::controller, 8);
    mappings.add (other);

    document->getGraph().removeNode (blockId);
    // Graph changes are reported through pending messages, so the mappings only drop once these
    // are dispatched.
    document->getGraph().dispatchPendingMessages();
    EXPECT_TRUE (mappings.getMappings().empty());

    const auto saved = file ("without.sml");
    ASSERT_TRUE (document->saveDocument (saved).wasOk());
    // "MAPPING " includes the space so that it does not match "MIDIMAPPINGS".
    EXPECT_FALSE (readText (saved).contains ("MAPPING "));

    // The undo of the deletion brings the same block back under the same identifier.
    ASSERT_NE (addBlock (*document, "MIDI Velocity Amplifier", { 0.5, 0.5 }, blockId), nullptr);
    document->getGraph().dispatchPendingMessages();
    ASSERT_EQ (mappings.getMappings().size(), 2u);
    EXPECT_EQ (mappings.getMappings()[0].number, 7);
    EXPECT_EQ (mappings.getEngine().getNumActiveMappings(), 2);

    // Another kind of block under that identifier does not take them.
    document->getGraph().removeNode (blockId);
    document->getGraph().dispatchPendingMessages();
    // A block of a different type under that id does not get them back.
    ASSERT_NE (addBlock (*document, "MIDI Ch Filter", { 0.5, 0.5 }, blockId), nullptr);
    document->getGraph().dispatchPendingMessages();
    EXPECT_TRUE (mappings.getMappings().empty());
}

TEST_F (MidiMappingsTest, FeedbackReachesTheOutputAfterAPresetRecall)
{
    auto& mappings = document->getMidiMappings();
    auto m = mappingOf (Kind::controller, 20);
    m.channel = 3;
    m.feedbackNode = synthId;
    mappings.add (m);

    auto& amp = parameter (*document);
    // 0.8 is stored in the preset. The value is then set to 0.1 and run, and the received list is
    // cleared, so only traffic from the recall remains.
    amp.setValueNotifyingHost (0.8f);
    document->presets.set ("Loud", document->createXml());
    amp.setValueNotifyingHost (0.1f);
    runner->run (2);
    loopback.clearReceived();

    document->restoreFromXml (*document->presets.get ("Loud"));
    // The restored graph has to be attached again before it is run.
    attach (*document);
    runner->run (2);

    const auto received = loopback.getReceived ("Synth");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (received[0].message.isControllerOfType (20));
    EXPECT_EQ (received[0].message.getChannel(), 3);
    // The single feedback message is controller 20 on channel 3, carrying the restored value
    // converted by parameterToRaw.
    EXPECT_EQ (received[0].message.getControllerValue(), m.parameterToRaw (parameter (*document).getValue()));
    EXPECT_EQ (mappings.getMappings().size(), 1u) << "kept by the recall";
}

TEST_F (MidiMappingsTest, PresetsCarryMappingsOnlyWhenTheyBelongToThem)
{
    auto& mappings = document->getMidiMappings();
    mappings.add (mappingOf (Kind::controller, 7));
    document->presets.set ("Seven", document->createXml());
    // Clears all mappings before mapping 9 is added, so the preset holds only 7.
    mappings.setAll ({}, "Clear");
    mappings.add (mappingOf (Kind::controller, 9));

    // With the flag off, a recall keeps the current mappings (9).
    document->restoreFromXml (*document->presets.get ("Seven"));
    ASSERT_EQ (mappings.getMappings().size(), 1u);
    EXPECT_EQ (mappings.getMappings()[0].number, 9) << "not asked: the current mappings stay";

    mappings.setPresetsKeepMappings (true);
    // With the flag on, the preset's mapping 7 replaces them. The flag stays on even though the
    // preset was saved while it was off.
    document->restoreFromXml (*document->presets.get ("Seven"));
    ASSERT_EQ (mappings.getMappings().size(), 1u);
    EXPECT_EQ (mappings.getMappings()[0].number, 7);
    EXPECT_TRUE (mappings.getPresetsKeepMappings());
}

} // namespace
} // namespace quarniva::test
