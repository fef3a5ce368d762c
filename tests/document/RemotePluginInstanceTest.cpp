// External plug-ins in host processes of their own: MIDI, state and parameters go there
// and back, and a plug-in that crashes or hangs (in processing, state restore or its
// editor) takes only its host down: the rest of the graph keeps sounding, the block is
// shown as crashed, its notes are released, and Restart brings it back with its state.
#include "app/MidiLV2PluginFormat.h"
#include "document/DocumentFixture.h"
#include "document/RemotePluginInstance.h"
#include "support/AllocationCounter.h"
#include "support/FaultyTestPlugin.h"
#include "support/GraphTestUtils.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarniva
{
namespace
{

/** The state bytes the framework's VST3 instances read and write, around the plug-in's own. */
juce::MemoryBlock vst3State (const juce::String& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (componentState.toRawUTF8(), componentState.getNumBytesAsUTF8()).toBase64Encoding());
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (state, bytes);
    return bytes;
}

juce::String componentStateOf (const juce::MemoryBlock& bytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return component.toString();
}

juce::String componentStateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return componentStateOf (bytes);
}

void setComponentState (juce::AudioProcessor& processor, const juce::String& text)
{
    const auto bytes = vst3State (text);
    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

/** Out-of-process hosting through the built program, with a deadline no loaded machine
    misses, for the life of a test. */
struct ScopedOutOfProcessHosting
{
    explicit ScopedOutOfProcessHosting (double deadlineMs = 5000.0)
    {
        RemotePluginInstance::setOutOfProcessHosting (true);
        RemotePluginInstance::setHostExecutable (juce::File (QUARNIVA_EXECUTABLE));
        RemotePluginInstance::setAnswerDeadlineForTests (deadlineMs);
    }

    ~ScopedOutOfProcessHosting()
    {
        RemotePluginInstance::setOutOfProcessHosting (false);
        RemotePluginInstance::setHostExecutable ({});
        RemotePluginInstance::setAnswerDeadlineForTests (0.0);
    }
};

TEST (RemotePluginInstance, CarriesMidiAndStateThroughItsHostWithoutAllocatingOrLocking)
{
    const ScopedOutOfProcessHosting hosting;
    const auto description = test::describeFaultyTestPlugin();
    ASSERT_TRUE (description.name.isNotEmpty());

    juce::String error;
    auto remote = RemotePluginInstance::create (description, 48000.0, 128, error);
    ASSERT_NE (remote, nullptr) << error;
    EXPECT_TRUE (remote->isRunning());
    EXPECT_TRUE (remote->acceptsMidi() && remote->producesMidi());

    remote->setPlayConfigDetails (0, 0, 48000.0, 128);
    remote->prepareToPlay (48000.0, 128);

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    size_t allocations = 0, locks = 0;
    juce::StringArray received;

    for (int i = 0; i < 20; ++i)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), i);

        {
            const test::ScopedAllocationCount allocationCount;
            const test::ScopedLockCount lockCount;
            remote->processBlock (audio, midi);
            allocations += allocationCount.getCount();
            locks += lockCount.getCount();
        }

        for (const auto metadata : midi)
            received.add (juce::String (metadata.samplePosition) + ":" + metadata.getMessage().getDescription());
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (remote->getLateBufferCount(), 0u);
    ASSERT_EQ (received.size(), 20);
    EXPECT_EQ (received[0], "0:" + juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).getDescription());
    EXPECT_EQ (received[19], "19:" + juce::MidiMessage::noteOn (1, 79, (juce::uint8) 100).getDescription());

    setComponentState (*remote, "the user's settings");
    EXPECT_EQ (componentStateOf (*remote), "the user's settings");

    remote->releaseResources();
}

TEST (RemotePluginInstance, ALateAnswerPassesNothingAndNeverHoldsTheCallerPastTheDeadline)
{
    // A hang in processing: every buffer waits 50 ms at most, the first one counts late,
    // the next ones do not wait at all, and after a while the host is ended.
    const ScopedOutOfProcessHosting hosting (50.0);
    juce::String error;
    auto remote = RemotePluginInstance::create (test::describeFaultyTestPlugin(), 48000.0, 128, error);
    ASSERT_NE (remote, nullptr) << error;
    remote->setPlayConfigDetails (0, 0, 48000.0, 128);
    remote->prepareToPlay (48000.0, 128);
    setComponentState (*remote, "settings|arm:hang-process");

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    double longestMs = 0.0;

    for (int i = 0; i < 5; ++i)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        remote->processBlock (audio, midi);
        longestMs = juce::jmax (longestMs, juce::Time::getMillisecondCounterHiRes() - started);
        EXPECT_TRUE (midi.isEmpty());
    }

    EXPECT_EQ (remote->getLateBufferCount(), 5u);
    // Generous for a loaded machine; a caller held until the hang ends would wait forever.
    EXPECT_LT (longestMs, 2000.0);

    for (int i = 0; i < 1000 && remote->isRunning(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_FALSE (remote->isRunning());
    EXPECT_EQ (remote->getFailure(), "stopped answering and was ended");
    EXPECT_EQ (componentStateOf (*remote), "settings");
}

TEST (RemotePluginInstance, ALateAnswerDelaysNotesButLosesNone)
{
    // Every buffer takes the host 20 ms and the deadline is 2 ms: most answers come late
    // and input arrives while the host is busy. Every note-on and note-off still comes
    // out, in order, only later.
    const ScopedOutOfProcessHosting hosting (2.0);
    juce::String error;
    auto remote = RemotePluginInstance::create (test::describeFaultyTestPlugin(), 48000.0, 128, error);
    ASSERT_NE (remote, nullptr) << error;
    remote->setPlayConfigDetails (0, 0, 48000.0, 128);
    remote->prepareToPlay (48000.0, 128);
    setComponentState (*remote, "settings|arm:slow-process");

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::StringArray sent, received;

    auto process = [&]
    {
        remote->processBlock (audio, midi);

        for (const auto metadata : midi)
            received.add (metadata.getMessage().getDescription());
    };

    for (int i = 0; i < 10; ++i)
    {
        midi.clear();
        const auto on = juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), off = juce::MidiMessage::noteOff (1, 60 + i);
        midi.addEvent (on, 0);
        midi.addEvent (off, 64);
        sent.add (on.getDescription());
        sent.add (off.getDescription());
        process();
    }

    for (int i = 0; i < 400 && received.size() < sent.size(); ++i)
    {
        juce::Thread::sleep (5);
        midi.clear();
        process();
    }

    EXPECT_GT (remote->getLateBufferCount(), 0u);
    EXPECT_EQ (received.joinIntoString ("\n"), sent.joinIntoString ("\n"));
    remote->releaseResources();
}

TEST (RemotePluginInstance, ParametersReadAsThePluginWritesThem)
{
    // Debian's x42 MIDI transposer: "Transpose" goes from -63 to 64 semitones. Its texts
    // and the values for texts come from the host as they would from the plug-in inside.
    const ScopedOutOfProcessHosting hosting;
    MidiLV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "http://gareus.org/oss/lv2/midifilter#miditranspose");
    ASSERT_EQ (found.size(), 1) << "x42-plugins must be installed";

    juce::String error;
    auto inside = format.createInstanceFromDescription (*found[0], 48000.0, 128, error);
    ASSERT_NE (inside, nullptr) << error;
    auto remote = RemotePluginInstance::create (*found[0], 48000.0, 128, error);
    ASSERT_NE (remote, nullptr) << error;
    ASSERT_EQ (remote->getParameters().size(), inside->getParameters().size());

    for (int i = 0; i < inside->getParameters().size(); ++i)
    {
        auto* expected = inside->getParameters()[i];
        auto* actual = remote->getParameters()[i];
        ASSERT_EQ (actual->getName (64), expected->getName (64));

        for (const auto value : { 0.0f, 0.25f, 0.5f, 1.0f })
            EXPECT_EQ (actual->getText (value, 64), expected->getText (value, 64)) << actual->getName (64) << " at " << value;

        EXPECT_FLOAT_EQ (actual->getValueForText ("12"), expected->getValueForText ("12")) << actual->getName (64);
    }
}

//==============================================================================
class FaultyPluginInDocument : public test::DocumentFixture
{
protected:
    const ScopedOutOfProcessHosting hosting { 2000.0 };
};

TEST_F (FaultyPluginInDocument, EachFaultTakesOnlyItsHostDownAndRestartBringsItBack)
{
    const auto description = test::describeFaultyTestPlugin();
    ASSERT_TRUE (description.name.isNotEmpty());

    struct Case
    {
        const char* fault;
        // What sets it off once armed.
        enum class Trigger { process, restore, editor } trigger;
        juce::StringArray failureStartsWithOneOf;
    };

    // Under a sanitizer a crash ends the host with the sanitizer's exit status.
    const juce::StringArray crashed { "crashed with signal 11", "ended with exit status" };

    const Case cases[] {
        { "crash-process", Case::Trigger::process, crashed },
        { "hang-process", Case::Trigger::process, { "stopped answering and was ended" } },
        { "crash-setstate", Case::Trigger::restore, crashed },
        { "crash-editor", Case::Trigger::editor, crashed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        document = makeDocument();
        auto& graph = document->getGraph();

        auto* source = new test::TestBlock (0, 1, "Source");
        auto* throughPlugin = new test::TestBlock (1, 0, "After the plug-in");
        auto* direct = new test::TestBlock (1, 0, "Direct");
        const auto sourceID = graph.addNode (source)->nodeID;
        const auto afterID = graph.addNode (throughPlugin)->nodeID;
        const auto directID = graph.addNode (direct)->nodeID;

        auto* node = addPlugin (*document, description, { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        auto* remote = dynamic_cast<RemotePluginInstance*> (node->getProcessor());
        ASSERT_NE (remote, nullptr);
        const auto pluginID = node->nodeID;

        graph.addConnection (test::midiWire (sourceID, 0, pluginID, 0));
        graph.addConnection (test::midiWire (pluginID, 0, afterID, 0));
        graph.addConnection (test::midiWire (sourceID, 0, directID, 0));
        ASSERT_EQ (graph.getConnections().size(), 3u);

        test::OfflineGraphRunner runner (graph, 48000.0, 480);

        // A note goes through the plug-in and stays on.
        source->queue (0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
        runner.run();
        ASSERT_EQ (throughPlugin->getReceived().size(), 1u);
        EXPECT_TRUE (throughPlugin->getReceived()[0].message.isNoteOn());

        setComponentState (*remote, "kept settings|arm:" + juce::String (c.fault));
        ASSERT_TRUE (remote->isRunning());

        if (c.trigger == Case::Trigger::restore)
            setComponentState (*remote, "restored settings");
        else if (c.trigger == Case::Trigger::editor)
            document->getOrCreateWindowFor (node, PluginWindow::Type::normal);

        const auto expectedState = c.trigger == Case::Trigger::restore ? "restored settings" : "kept settings";

        // Every buffer, a message on the wire that does not pass the plug-in.
        direct->clearReceived();
        const auto buffersBefore = direct->buffersProcessed;

        for (int i = 0; i < 1000 && (remote->isRunning() || ! node->isSuspended()); ++i)
        {
            source->queue (0, juce::MidiMessage::controllerEvent (2, 7, i % 128));
            runner.run();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        ASSERT_FALSE (remote->isRunning());
        EXPECT_TRUE (node->isSuspended());
        const auto failure = remote->getFailure();
        EXPECT_TRUE (std::any_of (c.failureStartsWithOneOf.begin(), c.failureStartsWithOneOf.end(),
                                  [&] (auto& start) { return failure.startsWith (start); }))
            << failure;

        // The other path never missed a buffer.
        EXPECT_EQ ((juce::int64) direct->getReceived().size(), direct->buffersProcessed - buffersBefore);

        // The note the plug-in had sent is released below it.
        throughPlugin->clearReceived();
        runner.rebuild();
        runner.run (2);
        bool released = false;

        for (auto& e : throughPlugin->getReceived())
            released = released || (e.message.isNoteOff() && e.message.getNoteNumber() == 64);

        EXPECT_TRUE (released);

        // The document keeps the last state the block reported, and reloads with it.
        const auto saved = document->createXml();
        ASSERT_NE (saved, nullptr);
        auto reloaded = makeDocument();
        reloaded->restoreFromXml (*saved);
        auto* reloadedNode = reloaded->getGraph().getNodeForId (pluginID);
        ASSERT_NE (reloadedNode, nullptr);
        ASSERT_NE (dynamic_cast<RemotePluginInstance*> (reloadedNode->getProcessor()), nullptr);
        EXPECT_TRUE (dynamic_cast<RemotePluginInstance*> (reloadedNode->getProcessor())->isRunning());
        EXPECT_EQ (componentStateOf (*reloadedNode->getProcessor()), expectedState);
        reloaded.reset();

        // Restart: a new host with the state, and notes pass again.
        ASSERT_TRUE (document->restartBlock (*node)) << remote->getFailure();
        EXPECT_TRUE (remote->isRunning());
        EXPECT_FALSE (node->isSuspended());
        EXPECT_EQ (componentStateOf (*remote), expectedState);

        runner.rebuild();
        throughPlugin->clearReceived();
        source->queue (0, juce::MidiMessage::noteOff (1, 64));
        runner.run();
        ASSERT_EQ (throughPlugin->getReceived().size(), 1u);
        EXPECT_TRUE (throughPlugin->getReceived()[0].message.isNoteOff());

        document->closeAnyOpenPluginWindows();
    }
}

} // namespace
} // namespace quarniva
