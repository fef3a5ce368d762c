// A mapping drives a parameter of an external plug-in as it is hosted: Debian's x42 MIDI
// transposer (LV2), whose "Transpose" control goes from -63 to 64 semitones.

#include "app/MidiLV2PluginFormat.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/MidiMappingEngine.h"
#include "support/GraphTestUtils.h"

#include <gtest/gtest.h>

namespace quarniva::test
{
namespace
{

// The transposer plug-in is looked up by its LV2 URI rather than by a file path, and exactly one
// description must come back, so the test stops here when the plug-in is not installed.
TEST (MidiLearnPlugin, AControllerDrivesAHostedPluginParameter)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiLV2PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, "http://gareus.org/oss/lv2/midifilter#miditranspose");
    ASSERT_EQ (found.size(), 1) << "x42-plugins must be installed";

    juce::String error;
    // The instance runs at 48000 Hz with 480-sample blocks, the same rate the input node is given
    // below.
    auto plugin = formats.createPluginInstance (*found[0], 48000.0, 480, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::AudioProcessorParameter* transpose = nullptr;
    int transposeIndex = -1;

    // The Transpose control is found by its display name, read up to 64 characters, and both its
    // pointer and its index are kept for the mapping.
    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "Transpose")
            transpose = p, transposeIndex = p->getParameterIndex();

    ASSERT_NE (transpose, nullptr);

    AudioProcessorGraph graph;
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;
    auto* keys = new AudioGraphIOProcessor (IOType::midiInputNode, "Keys", 48000.0);
    const auto keysId = graph.addNode (keys)->nodeID;
    // release() hands the instance to the graph, while the raw transpose pointer is still used
    // afterwards to read the parameter back.
    const auto pluginId = graph.addNode (plugin.release())->nodeID;
    auto& sink = addTestBlock (graph, 1, 0);
    // addTestBlock has just appended the sink, so the graph's last node is the sink.
    const auto sinkId = graph.getNodes().getLast()->nodeID;
    graph.addConnection (midiWire (keysId, 0, pluginId, 0));
    graph.addConnection (midiWire (pluginId, 0, sinkId, 0));

    MidiMappingEngine engine (graph);
    MidiMapping m;
    m.id = 1;
    m.sourceNode = keysId;
    m.number = 21;
    m.targetNode = pluginId;
    m.parameterIndex = transposeIndex;
    m.parameterID = MidiMappingEngine::getParameterID (*transpose);
    // The range is given in normalised values taken from text, so the controller sweeps 0 to 12
    // semitones; for example, value 127 is the top of the range and reads back as "12".
    m.minimum = transpose->getValueForText ("0");
    m.maximum = transpose->getValueForText ("12");
    m.softTakeover = false;
    engine.setMappings ({ m });
    ASSERT_EQ (engine.getNumActiveMappings(), 1);

    {
        // The runner is scoped so that it is gone before the results are checked.
        OfflineGraphRunner runner (graph);
        // The controller is queued before the note, in the same buffer, so note 60 should come out
        // raised by 12 to 72.
        keys->addMessageToQueue (juce::MidiMessage::controllerEvent (1, 21, 127));
        keys->addMessageToQueue (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        runner.run (2);
    }

    EXPECT_EQ (transpose->getText (transpose->getValue(), 16), "12");

    std::vector<int> notes;
    for (auto& e : sink.getReceivedAt (0))
        if (e.message.isNoteOn())
            notes.push_back (e.message.getNoteNumber());

    EXPECT_EQ (notes, std::vector<int> { 72 }) << "the transposition applies from the buffer that set it";
    engine.release();
}

} // namespace
} // namespace quarniva::test
