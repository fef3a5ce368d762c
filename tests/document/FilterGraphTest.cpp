// The document: its ".sml" file format, loading and saving, presets, recent files, blocks
// that cannot be created, and how it reports failures.
#include "document/DocumentFixture.h"

#include "blocks/framework/InternalPlugin.h"
#include "blocks/routing/MIDIMap.h"
#include "blocks/generators/MIDIKeyboard.h"
#include "engine/AudioGraphIOProcessor.h"

#include <sys/resource.h>
#include <csignal>
#include <thread>

namespace quarniva::test
{

namespace
{
    constexpr int midi = AudioProcessorGraph::midiChannelIndex;

    using Connection = AudioProcessorGraph::Connection;

    // Builds a MIDI wire between two blocks from port numbers, so the tests can compare wires with
    // what a file holds. Every wire gets the same colour, which the file writes as "ff008b8b". The
    // tension defaults to 0, as a file connection without a bent curve would carry.
    Connection wire (FilterGraph::NodeID src, int srcPort, FilterGraph::NodeID dst, int dstPort, int tension = 0)
    {
        const auto colour = juce::Colour (0xff008b8b);
        // Ports are offset by the MIDI channel index, so port 0 becomes 4096 and port 3 becomes
        // 4099, as the format test reads back from the saved connection.
        return Connection ({ src, midi + srcPort }, { dst, midi + dstPort }, tension, &colour);
    }

    // Finds a block's parameter by its parameter ID. Only parameters that carry an ID are
    // searched, and the first match wins.
    juce::AudioProcessorParameter& parameter (FilterGraph::Node& node, const juce::String& id)
    {
        for (auto* p : node.getProcessor()->getParameters())
            if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                if (withID->paramID == id)
                    return *p;

        // A missing ID records a non-fatal failure rather than aborting, so the rest of the test
        // still runs.
        ADD_FAILURE() << "no parameter " << id;
        // One static placeholder is shared by every failed lookup. Values set on it reach no block
        // and change nothing in the graph.
        static juce::AudioParameterFloat none ("none", "none", 0.0f, 1.0f, 0.0f);
        return none;
    }

    /** The framework's Base64 of a block state element, as the file stores it. */
    juce::String encodeState (const juce::String& stateXml)
    {
        // Wraps the state XML in the framework's binary state format and Base64-encodes it. This
        // is the same path a block's saved state takes, so a hand-written STATE element decodes as
        // a real one would.
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (stateXml), bytes);
        return bytes.toBase64Encoding();
    }

    /** A "FILTER" element written by hand from the format tables. */
    juce::String filterElement (int uid, const juce::String& name, const juce::String& format,
                                double x, double y, const juce::String& state = {},
                                const juce::String& extraAttributes = {})
    {
        // Attributes are written as uid, x, y and then any extra ones, matching the order the
        // document writes. The PLUGIN description fields other than name and format are fixed.
        // STATE is left out when empty, and the LAYOUT is always the empty MIDI-only one.
        return "<FILTER uid=\"" + juce::String (uid) + "\" x=\"" + juce::String (x) + "\" y=\"" + juce::String (y) + "\" "
             + extraAttributes + ">"
             + "<PLUGIN name=\"" + name + "\" descriptiveName=\"" + name + "\" format=\"" + format
             + "\" category=\"MIDI Transformer\" manufacturer=\"Quarniva\" version=\"1.0.1\" file=\"" + name
             + ":\" uniqueId=\"0\" isInstrument=\"1\" numInputs=\"0\" numOutputs=\"0\"/>"
             + (state.isEmpty() ? juce::String() : "<STATE>" + state + "</STATE>")
             + "<LAYOUT><INPUTS/><OUTPUTS/></LAYOUT></FILTER>";
    }

    juce::String connectionElement (int src, int srcChannel, int dst, int dstChannel, int tension = 0)
    {
        // Channels go into the file exactly as given, so callers add the 4096 MIDI offset
        // themselves. That lets the edge cases write audio channel 0 or -1.
        return "<CONNECTION srcFilter=\"" + juce::String (src) + "\" srcChannel=\"" + juce::String (srcChannel)
             + "\" dstFilter=\"" + juce::String (dst) + "\" dstChannel=\"" + juce::String (dstChannel)
             + "\" colour=\"ff008b8b\" tension=\"" + juce::String (tension) + "\"/>";
    }
}

// Adds file helpers to the document fixture. All paths resolve inside the fixture's temporary
// folder.
class FilterGraphTest : public DocumentFixture
{
protected:
    juce::File writeDocument (const juce::String& name, const juce::String& body, const juce::String& rootTag = "FILTERGRAPH")
    {
        auto f = file (name);
        // Writes the XML declaration and the body inside the chosen root tag, replacing any
        // existing file of that name. The edge-case loop relies on this, since it reuses one file
        // name for every case.
        f.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag + ">" + body + "</" + rootTag + ">\n");
        return f;
    }

    std::unique_ptr<juce::XmlElement> savedXml (FilterGraph& doc, const juce::String& name = "saved.sml")
    {
        const auto f = file (name);
        // A failed save records a non-fatal failure. The XML returned is then whatever the file
        // held before, or null if nothing could be parsed.
        EXPECT_TRUE (doc.saveDocument (f).wasOk());
        return juce::parseXML (f);
    }
};

//==============================================================================
TEST_F (FilterGraphTest, SaveLoadSaveGivesIdenticalBytesAndTheSameGraph)
{
    // Five different block types at distinct fractional positions, so a round trip has to keep
    // each block's type, identifier and position.
    auto* channelFilter = addBlock (*document, "MIDI Ch Filter", { 0.1, 0.2 });
    auto* merger = addBlock (*document, "MIDI Merger 4", { 0.5, 0.25 });
    auto* splitter = addBlock (*document, "MIDI Splitter 4", { 0.75, 0.6 });
    auto* delay = addBlock (*document, "MIDI Delay", { 0.3, 0.9 });
    auto* amplifier = addBlock (*document, "MIDI Velocity Amplifier", { 0.9, 0.125 });
    ASSERT_TRUE (channelFilter && merger && splitter && delay && amplifier);

    // Channel 3 switched off and the non-default delay and amplification give states that differ
    // from defaults, so equal parameters after reloading prove states were saved.
    parameter (*channelFilter, "Channel3").setValueNotifyingHost (0.0f);
    parameter (*delay, "delay").setValueNotifyingHost (0.25f);
    // The value is read back rather than taken as 0.25, so the later comparison uses whatever
    // normalised value the parameter actually holds.
    const auto verseDelay = parameter (*delay, "delay").getValue();
    parameter (*amplifier, "velocityAmp").setValueNotifyingHost (0.8f);

    auto& graph = document->getGraph();
    // The tensions 3, 0, -5 and 12 cover positive, zero and negative curves. The order check
    // further down expects them in this same order.
    graph.addConnection (wire (channelFilter->nodeID, 0, merger->nodeID, 2, 3));
    graph.addConnection (wire (merger->nodeID, 0, splitter->nodeID, 0));
    graph.addConnection (wire (splitter->nodeID, 3, delay->nodeID, 0, -5));
    graph.addConnection (wire (delay->nodeID, 1, amplifier->nodeID, 0, 12));
    ASSERT_EQ (graph.getConnections().size(), 4u);

    // The delay's normal window stays open at (120, 80) and must reopen there. The amplifier's
    // Generic window is opened and then closed, so its open flag is saved as false and only one
    // window comes back.
    auto* delayWindow = document->getOrCreateWindowFor (delay, PluginWindow::Type::normal);
    ASSERT_NE (delayWindow, nullptr);
    delayWindow->setTopLeftPosition (120, 80);
    auto* amplifierWindow = document->getOrCreateWindowFor (amplifier, PluginWindow::Type::generic);
    ASSERT_NE (amplifierWindow, nullptr);
    amplifierWindow->closeButtonPressed();

    // Presets are snapshots made by createXml. Changing the delay to 0.5 afterwards leaves Verse
    // at 0.25, and Chorus is taken with 0.5.
    document->presets.set ("Verse", document->createXml());
    parameter (*delay, "delay").setValueNotifyingHost (0.5f);
    document->presets.set ("Chorus", document->createXml());

    const auto first = file ("first.sml");
    ASSERT_TRUE (document->saveDocument (first).wasOk());

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (first).wasOk());
    const auto second = file ("second.sml");
    ASSERT_TRUE (reloaded->saveDocument (second).wasOk());

    // Byte equality of two saves, one from the original and one from the reloaded document, shows
    // loading adds, drops and reorders nothing that saving writes.
    EXPECT_EQ (readBytes (first), readBytes (second));
    EXPECT_TRUE (messages.empty());

    // The same graph: identifiers, positions, states, wires with tensions, windows, presets.
    auto& g2 = reloaded->getGraph();
    ASSERT_EQ (g2.getNumNodes(), 5);

    for (auto* original : graph.getNodes())
    {
        auto* copy = g2.getNodeForId (original->nodeID);
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->getProcessor()->getName(), original->getProcessor()->getName());
        // Positions are compared as doubles for exact equality, so the text form in the file must
        // round-trip without loss.
        EXPECT_EQ ((double) copy->properties["x"], (double) original->properties["x"]);
        EXPECT_EQ ((double) copy->properties["y"], (double) original->properties["y"]);

        const auto& params = original->getProcessor()->getParameters();

        // Parameters are matched by index. Both sides are the same block type, so their parameter
        // lists line up.
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (copy->getProcessor()->getParameters()[i]->getValue(), params[i]->getValue());
    }

    const auto wires = g2.getConnections();
    ASSERT_EQ (wires.size(), 4u);
    std::vector<int> tensions;

    for (auto& c : wires)
        tensions.push_back (c.tension);

    EXPECT_EQ (tensions, (std::vector<int> { 3, 0, -5, 12 }));

    // Only the delay's window was left open, so it is the one window restored, at its saved
    // position.
    ASSERT_EQ (reloaded->getNumOpenWindows(), 1);
    EXPECT_EQ (reloaded->getOpenWindow (0)->getNode()->nodeID, delay->nodeID);
    EXPECT_EQ (reloaded->getOpenWindow (0)->getPosition(), juce::Point<int> (120, 80));
    EXPECT_FALSE ((bool) g2.getNodeForId (amplifier->nodeID)->properties["uiopen_Generic"]);

    // Preset names come back in the order they were added, not sorted.
    EXPECT_EQ (reloaded->presets.getNames(), juce::StringArray ({ "Verse", "Chorus" }));
    EXPECT_TRUE (reloaded->presets.get ("Verse")->isEquivalentTo (document->presets.get ("Verse"), false));
    EXPECT_FALSE (reloaded->presets.get ("Verse")->isEquivalentTo (reloaded->presets.get ("Chorus"), false));

    // Recalling a preset brings back the state it was taken with.
    reloaded->restoreFromXml (*reloaded->presets.get ("Verse"));
    // The document was saved with the delay at 0.5. Recalling Verse must bring back the value
    // captured when the preset was taken.
    EXPECT_EQ (parameter (*g2.getNodeForId (delay->nodeID), "delay").getValue(), verseDelay);
}

TEST_F (FilterGraphTest, WritesTheElementsAndAttributesOfTheFormat)
{
    // The merger is added first, so it is written as the first FILTER and child 0 of the root.
    auto* merger = addBlock (*document, "MIDI Merger 4", { 0.5, 0.25 });
    auto* channelFilter = addBlock (*document, "MIDI Ch Filter", { 0.1, 0.2 });
    ASSERT_TRUE (merger && channelFilter);
    // Port 0 to port 3 with tension 7 becomes srcChannel 4096, dstChannel 4099 and tension 7 in
    // the CONNECTION element.
    document->getGraph().addConnection (wire (channelFilter->nodeID, 0, merger->nodeID, 3, 7));
    // Window properties of the Programs type, set as open first and then X and Y. The
    // attribute-order checks below expect X, Y and then open, so the writer orders them itself
    // rather than keeping insertion order.
    merger->properties.set ("uiopen_Programs", false);
    merger->properties.set ("uiLastX_Programs", 11);
    merger->properties.set ("uiLastY_Programs", 22);

    const auto xml = savedXml (*document);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FILTERGRAPH");
    // Two FILTER elements, then one CONNECTION, then FilterPresets: blocks come before wires, and
    // presets come last.
    ASSERT_EQ (xml->getNumChildElements(), 4);

    auto* filter = xml->getChildElement (0);
    EXPECT_EQ (filter->getTagName(), "FILTER");
    EXPECT_EQ (filter->getStringAttribute ("uid"), juce::String (merger->nodeID));
    EXPECT_EQ (filter->getStringAttribute ("x"), "0.5");
    EXPECT_EQ (filter->getStringAttribute ("y"), "0.25");
    EXPECT_EQ (filter->getStringAttribute ("uiLastX_Programs"), "11");
    EXPECT_EQ (filter->getStringAttribute ("uiLastY_Programs"), "22");
    EXPECT_EQ (filter->getStringAttribute ("uiopen_Programs"), "0");
    // No Normal window was ever opened or set, so no attribute for it is written at all.
    EXPECT_FALSE (filter->hasAttribute ("uiopen_Normal"));

    // Attribute order: uid, x, y, then the window attributes.
    EXPECT_EQ (filter->getAttributeName (0), "uid");
    // Index 3 follows uid, x and y. Index 5 puts uiopen after uiLastX and uiLastY.
    EXPECT_EQ (filter->getAttributeName (3), "uiLastX_Programs");
    EXPECT_EQ (filter->getAttributeName (5), "uiopen_Programs");

    ASSERT_EQ (filter->getNumChildElements(), 3);
    EXPECT_EQ (filter->getChildElement (0)->getTagName(), "PLUGIN");
    EXPECT_EQ (filter->getChildElement (0)->getStringAttribute ("name"), "MIDI Merger 4");
    EXPECT_EQ (filter->getChildElement (0)->getStringAttribute ("format"), "Internal");

    juce::MemoryBlock state;
    // The STATE text is decoded in reverse of encodeState: Base64 first, then the framework's
    // binary wrapper back to XML.
    ASSERT_TRUE (state.fromBase64Encoding (filter->getChildElement (1)->getAllSubText()));
    const auto stateXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (stateXml, nullptr);
    EXPECT_EQ (stateXml->getTagName(), "PLUGINSETTINGSMIDIMerger4");

    auto* layout = filter->getChildElement (2);
    EXPECT_EQ (layout->getTagName(), "LAYOUT");
    ASSERT_EQ (layout->getNumChildElements(), 2);
    EXPECT_EQ (layout->getChildElement (0)->getTagName(), "INPUTS");
    EXPECT_EQ (layout->getChildElement (1)->getTagName(), "OUTPUTS");

    // Child 2 is the connection, which comes after both FILTER elements.
    auto* connection = xml->getChildElement (2);
    EXPECT_EQ (connection->getTagName(), "CONNECTION");
    EXPECT_EQ (connection->getIntAttribute ("srcFilter"), (int) channelFilter->nodeID);
    EXPECT_EQ (connection->getIntAttribute ("srcChannel"), 4096);
    EXPECT_EQ (connection->getIntAttribute ("dstFilter"), (int) merger->nodeID);
    EXPECT_EQ (connection->getIntAttribute ("dstChannel"), 4099);
    EXPECT_EQ (connection->getStringAttribute ("colour"), "ff008b8b");
    EXPECT_EQ (connection->getIntAttribute ("tension"), 7);

    EXPECT_EQ (xml->getChildElement (3)->getTagName(), "FilterPresets");
    // The file starts with the XML declaration using double quotes and UTF-8, as hand-written
    // files do.
    EXPECT_TRUE (readText (file ("saved.sml")).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST_F (FilterGraphTest, DeviceBlocksKeepTheirConnectionsToOtherProgramsByPortName)
{
    // What the device system says a JACK device block is joined to goes into the block's
    // element, one port per line, and is handed back, for the same device, on load.
    const juce::String device ("JACK: synth:out");
    // These are the port names the device system reports for this device. They are saved one per
    // line and must come back unchanged.
    const juce::StringArray ports { "Quarniva Plexadra:synth:out", "synth:out", "pads:out" };

    // Device connections are given as a pair: a query called on save, by device name, and a
    // hand-back called on load. This document gets only the query.
    document->setDeviceConnections ({ [&] (const juce::String& name) { return name == device ? ports : juce::StringArray(); },
                                      nullptr });
    // The device block is added straight to the graph, not through addPlugin, so it becomes the
    // first FILTER element.
    document->getGraph().addNode (new AudioGraphIOProcessor (AudioGraphIOProcessor::midiInputNode, device, 48000.0));
    addBlock (*document, "MIDI Ch Filter", { 0.1, 0.2 });

    const auto xml = document->createXml();
    ASSERT_NE (xml, nullptr);
    auto* filter = xml->getChildByName ("FILTER");
    ASSERT_NE (filter, nullptr);
    EXPECT_EQ (filter->getStringAttribute ("jackConnections"), ports.joinIntoString ("\n"));
    // The second FILTER is the channel filter. The query returns an empty list for any other name,
    // and such a block carries no attribute.
    EXPECT_FALSE (filter->getNextElementWithTagName ("FILTER")->hasAttribute ("jackConnections")) << "not for other blocks";

    std::vector<std::pair<juce::String, juce::StringArray>> handedBack;
    auto reloaded = makeDocument();
    // The reloaded document gets only the hand-back, recording each call.
    reloaded->setDeviceConnections ({ nullptr, [&] (const juce::String& name, const juce::StringArray& p) { handedBack.push_back ({ name, p }); } });
    reloaded->restoreFromXml (*xml);

    // Exactly one call, for the device block alone, with the name and ports as they were saved.
    ASSERT_EQ (handedBack.size(), 1u);
    EXPECT_EQ (handedBack[0].first, device);
    EXPECT_EQ (handedBack[0].second, ports);
}

TEST_F (FilterGraphTest, AnEmptyDocumentSavesOnlyAnEmptyPresetsElement)
{
    const auto xml = savedXml (*document);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FILTERGRAPH");
    // An empty graph still writes the presets element, with no presets in it.
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "FilterPresets");
    EXPECT_EQ (xml->getChildElement (0)->getNumChildElements(), 0);

    auto reloaded = makeDocument();
    // That minimal file must load back to a graph with no blocks.
    EXPECT_TRUE (reloaded->loadDocument (file ("saved.sml")).wasOk());
    EXPECT_EQ (reloaded->getGraph().getNumNodes(), 0);
}

TEST_F (FilterGraphTest, AHandWrittenDocumentLoadsToTheExpectedGraph)
{
    // Written from the format tables: a channel filter with channel 2 switched off, wired
    // from its output to input port 3 of a merger, whose Generic window was open.
    const auto state = encodeState ("<PLUGINSETTINGSMIDIChFilter Channel2=\"0\"/>");
    // Identifiers 3 and 9 are not consecutive, and the connection from channel 4096 to 4098 runs
    // from port 0 to input port index 2. The merger's Generic window is marked open at (40, 60).
    const auto f = writeDocument ("hand.sml",
        filterElement (3, "MIDI Ch Filter", "Internal", 0.25, 0.75, state)
      + filterElement (9, "MIDI Merger 4", "Internal", 0.5, 0.125, {},
                       "uiLastX_Generic=\"40\" uiLastY_Generic=\"60\" uiopen_Generic=\"1\"")
      + connectionElement (3, 4096, 9, 4098, 4)
      + "<FilterPresets/>");

    ASSERT_TRUE (document->loadDocument (f).wasOk());
    auto& graph = document->getGraph();
    ASSERT_EQ (graph.getNumNodes(), 2);

    auto* channelFilter = graph.getNodeForId (3);
    auto* merger = graph.getNodeForId (9);
    ASSERT_TRUE (channelFilter && merger);
    EXPECT_EQ (channelFilter->getProcessor()->getName(), "MIDI Ch Filter");
    EXPECT_EQ (merger->getProcessor()->getName(), "MIDI Merger 4");
    EXPECT_EQ ((double) channelFilter->properties["x"], 0.25);
    EXPECT_EQ ((double) channelFilter->properties["y"], 0.75);
    // Channel 2 is off from the state. Channel 1, absent from the state, reads 1.
    EXPECT_EQ (parameter (*channelFilter, "Channel2").getValue(), 0.0f);
    EXPECT_EQ (parameter (*channelFilter, "Channel1").getValue(), 1.0f);

    const auto wires = graph.getConnections();
    ASSERT_EQ (wires.size(), 1u);
    // Connection equality covers the end points only, so tension and colour are checked on their
    // own.
    EXPECT_EQ (wires[0], wire (3, 0, 9, 2));
    EXPECT_EQ (wires[0].tension, 4);
    EXPECT_EQ (wires[0].colour, juce::Colour (0xff008b8b));

    // The uiopen_Generic attribute opens a Generic window at the saved position.
    ASSERT_EQ (document->getNumOpenWindows(), 1);
    EXPECT_EQ (document->getOpenWindow (0)->getType(), PluginWindow::Type::generic);
    EXPECT_EQ (document->getOpenWindow (0)->getPosition(), juce::Point<int> (40, 60));

    // New blocks continue after the highest identifier read.
    auto* added = addBlock (*document, "MIDI Ch Filter", { 0.0, 0.0 });
    ASSERT_NE (added, nullptr);
    // The highest identifier read was 9, so the next block gets 10.
    EXPECT_EQ (added->nodeID, 10u);
    EXPECT_TRUE (messages.empty());
}

TEST_F (FilterGraphTest, AStateABlockRefusesIsReportedNamingTheBlock)
{
    // A message map list longer than the block holds: the block keeps its own (empty)
    // list and the user is told which block did not take its settings.
    juce::String mappings;
    // One mapping more than the block's limit makes the block refuse the whole state.
    for (int i = 0; i < MIDIMap::maxMappings + 1; ++i)
        mappings << "<Mapping sourceC=\"7\" destC=\"12\"/>";

    const auto state = encodeState ("<CUSTOMPLUGINSETTINGSMIDIMap><CurrentPreset>" + mappings + "</CurrentPreset></CUSTOMPLUGINSETTINGSMIDIMap>");
    const auto f = writeDocument ("long-map.sml", filterElement (4, "MIDI Map", "Internal", 0.5, 0.5, state) + "<FilterPresets/>");

    ASSERT_TRUE (document->loadDocument (f).wasOk());
    auto* node = document->getGraph().getNodeForId (4);
    ASSERT_NE (node, nullptr);
    // After refusing, the block keeps its own list, which is empty for a new MIDI Map.
    EXPECT_TRUE (dynamic_cast<MIDIMap*> (node->getProcessor())->getMappings().empty());

    // Exactly one message, titled with the document's refused-state title. Its text begins with
    // the block's name.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, FilterGraph::refusedStatesTitle);
    EXPECT_TRUE (messages[0].text.startsWith ("MIDI Map")) << messages[0].text;
}

TEST_F (FilterGraphTest, LoadingEdgeCases)
{
    // A state whose tag belongs to the velocity amplifier, given to a channel filter. Even its
    // Channel1 value of 0 must be ignored.
    const auto foreignState = encodeState ("<PLUGINSETTINGSMIDIVelocityAmplifier velocityAmp=\"0.1\" Channel1=\"0\"/>");

    // Each case gives a root tag, a body, and the block and wire counts expected after a load that
    // must still succeed.
    struct Case
    {
        const char* what;
        juce::String rootTag, body;
        int expectedNodes;
        size_t expectedWires;
    };

    // Port 4 (channel 4100) is past a four-input block's last port, index 3. The dropped set also
    // includes a wire from the merger to itself. The case without a uid still has to load one
    // block.
    const Case cases[] = {
        { "lower-case root tag", "filtergraph",
          filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1), 1, 0 },
        { "a block state of another block type gives defaults", "FILTERGRAPH",
          filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1, foreignState), 1, 0 },
        { "a wire to input port 4 of a four-input block is dropped, port 3 kept", "FILTERGRAPH",
          filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1) + filterElement (2, "MIDI Merger 4", "Internal", 0.2, 0.2)
            + connectionElement (1, 4096, 2, 4096 + 4) + connectionElement (1, 4096, 2, 4096 + 3), 2, 1 },
        { "wires to missing nodes, audio-to-MIDI and negative channels are dropped", "FILTERGRAPH",
          filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1) + filterElement (2, "MIDI Merger 4", "Internal", 0.2, 0.2)
            + connectionElement (1, 4096, 77, 4096) + connectionElement (1, 0, 2, 4096)
            + connectionElement (1, -1, 2, -1) + connectionElement (2, 4096, 2, 4097), 2, 0 },
        { "a second block with an identifier in use is left out", "FILTERGRAPH",
          filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1) + filterElement (1, "MIDI Merger 4", "Internal", 0.2, 0.2), 1, 0 },
        { "a FILTER without a description is skipped", "FILTERGRAPH",
          "<FILTER uid=\"4\"/>" + filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1), 1, 0 },
        { "missing attributes read as 0", "FILTERGRAPH",
          "<FILTER><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" file=\"MIDI Ch Filter:\"/></FILTER>", 1, 0 },
        { "an empty document", "FILTERGRAPH", {}, 0, 0 },
    };

    for (auto& c : cases)
    {
        // The trace names the failing case in the output, since every case loads the same file.
        SCOPED_TRACE (c.what);
        auto doc = makeDocument();
        const auto result = doc->loadDocument (writeDocument ("case.sml", c.body, c.rootTag));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (doc->getGraph().getNumNodes(), c.expectedNodes);
        EXPECT_EQ (doc->getGraph().getConnections().size(), c.expectedWires);

        // No block may keep identifier 0, even when the file gives none.
        for (auto* node : doc->getGraph().getNodes())
            EXPECT_NE (node->nodeID, 0u);
    }

    // The foreign state left every parameter at its default.
    auto doc = makeDocument();
    // Reloaded on its own to compare every parameter with its default.
    ASSERT_TRUE (doc->loadDocument (writeDocument ("foreign.sml", filterElement (1, "MIDI Ch Filter", "Internal", 0, 0, foreignState))).wasOk());

    for (auto* p : doc->getGraph().getNodeForId (1)->getProcessor()->getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue());
}

TEST_F (FilterGraphTest, AnInvalidFileFailsAndLeavesTheGraphAsItWas)
{
    auto* block = addBlock (*document, "MIDI Ch Filter", { 0.5, 0.5 });
    ASSERT_NE (block, nullptr);

    // Empty text, non-XML, a declaration with no element, a wrong root, a truncated element, and
    // ten raw bytes with an explicit length so the embedded zero byte is kept.
    const std::string texts[] = { "", "not xml at all", "<?xml version=\"1.0\"?>",
                                  "<SOMETHINGELSE><FILTER uid=\"1\"/></SOMETHINGELSE>",
                                  "<FILTERGRAPH><FILTER", std::string ("\xff\xfe\x00garbage", 10) };

    for (auto& text : texts)
    {
        SCOPED_TRACE (testing::Message() << "text of " << text.size() << " bytes");
        const auto f = file ("bad.sml");
        f.replaceWithData (text.data(), text.size());
        // The same document is reused on purpose: every failed load must leave its one block in
        // place.
        const auto result = document->loadDocument (f);
        EXPECT_TRUE (result.failed());
        // All these failures give the same error text.
        EXPECT_EQ (result.getErrorMessage(), "Not a valid filter graph file");
        EXPECT_EQ (document->getGraph().getNumNodes(), 1);
        EXPECT_NE (document->getGraph().getNodeForId (block->nodeID), nullptr);
    }

    // A missing file must also fail. Its message is not checked.
    EXPECT_TRUE (document->loadDocument (file ("does-not-exist.sml")).failed());
}

TEST_F (FilterGraphTest, PresetsWithTheSameNameKeepTheLaterOne)
{
    const auto early = "<FILTERGRAPH>" + filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1) + "</FILTERGRAPH>";
    const auto late = "<FILTERGRAPH>" + filterElement (2, "MIDI Merger 4", "Internal", 0.2, 0.2) + "</FILTERGRAPH>";
    const auto other = "<FILTERGRAPH/>";

    // The "Old" preset exists before loading. Loading replaces the whole table, so it must be gone
    // afterwards.
    document->presets.set ("Old", std::make_unique<juce::XmlElement> ("FILTERGRAPH"));

    const auto f = writeDocument ("presets.sml",
        "<FilterPresets>"
        "<FilterPreset FilterPresetName=\"Same\">" + early + "</FilterPreset>"
        "<FilterPreset FilterPresetName=\"Other\">" + juce::String (other) + "</FilterPreset>"
        "<FilterPreset FilterPresetName=\"Same\">" + late + "</FilterPreset>"
        "</FilterPresets>");

    // "Same" appears twice in the file. Only the later entry, with the merger, is kept, giving two
    // presets.
    ASSERT_TRUE (document->loadDocument (f).wasOk());
    EXPECT_EQ (document->presets.size(), 2);
    EXPECT_FALSE (document->presets.contains ("Old"));

    auto* same = document->presets.get ("Same");
    ASSERT_NE (same, nullptr);
    EXPECT_TRUE (same->isEquivalentTo (juce::parseXML (late).get(), false));

    // The table: setting replaces in place, removing deletes.
    document->presets.set ("Other", std::make_unique<juce::XmlElement> ("FILTERGRAPH"));
    EXPECT_EQ (document->presets.size(), 2);
    // remove returns whether a preset was there: true the first time, false the second.
    EXPECT_TRUE (document->presets.remove ("Other"));
    EXPECT_FALSE (document->presets.remove ("Other"));
    document->presets.deletePresets();
    EXPECT_TRUE (document->presets.isEmpty());
}

TEST_F (FilterGraphTest, RecentFilesHoldAtMostTenEachOnce)
{
    EXPECT_EQ (document->getLastDocumentOpened(), juce::File());

    // Fourteen files are opened in turn. Most recent first, the list keeps doc13 down to doc4, and
    // doc0 to doc3 fall off.
    for (int i = 0; i < 14; ++i)
        document->setLastDocumentOpened (file ("doc" + juce::String (i) + ".sml"));

    // Reopening doc9 moves it to the front without duplicating it: doc9, doc13, doc12, doc11,
    // doc10, doc8, doc7, doc6, doc5, doc4.
    document->setLastDocumentOpened (file ("doc9.sml"));

    // The list is stored in the user settings under "recentFilterGraphFiles", one full path per
    // line.
    const auto stored = juce::StringArray::fromLines (settings.getUserSettings().getValue ("recentFilterGraphFiles"));
    EXPECT_EQ (stored.size(), 10);
    EXPECT_EQ (stored[0], file ("doc9.sml").getFullPathName());
    EXPECT_EQ (stored[1], file ("doc13.sml").getFullPathName());
    // Searching from index 1 finds no second copy of doc9.
    EXPECT_EQ (stored.indexOf (file ("doc9.sml").getFullPathName(), false, 1), -1);
    EXPECT_EQ (stored.indexOf (file ("doc3.sml").getFullPathName()), -1);
    EXPECT_EQ (document->getLastDocumentOpened(), file ("doc9.sml"));
}

TEST_F (FilterGraphTest, LoadingLeavesTheDocumentUnchangedAndEditsMarkIt)
{
    addBlock (*document, "MIDI Ch Filter", { 0.5, 0.5 });
    // Adding a block marks a new document as changed.
    EXPECT_TRUE (document->hasChangedSinceSaved());

    const auto f = file ("changed.sml");
    // Saved without overwrite warnings, file prompts or failure messages, so the test runs without
    // a user.
    ASSERT_TRUE (document->saveAs (f, false, false, false) == juce::FileBasedDocument::savedOk);
    EXPECT_FALSE (document->hasChangedSinceSaved());

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadFrom (f, false).wasOk());
    // Change notifications caused by loading are given time to arrive, so the check below sees
    // their effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (reloaded->hasChangedSinceSaved());
    // The title is the file name without its extension.
    EXPECT_EQ (reloaded->getDocumentTitle(), "changed");

    reloaded->getGraph().removeNode (reloaded->getGraph().getNode (0)->nodeID);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (reloaded->hasChangedSinceSaved());

    // A new document clears the graph and the changed flag, and takes the title "Unnamed".
    reloaded->newDocument();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (reloaded->hasChangedSinceSaved());
    EXPECT_EQ (reloaded->getDocumentTitle(), "Unnamed");
    EXPECT_EQ (reloaded->getGraph().getNumNodes(), 0);
}

TEST_F (FilterGraphTest, ABlocksParameterChangeMarksTheDocumentChangedFromAnyThread)
{
    auto* node = addBlock (*document, "MIDI Ch Filter", { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    ASSERT_TRUE (document->saveAs (file ("parameters.sml"), false, false, false) == juce::FileBasedDocument::savedOk);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_FALSE (document->hasChangedSinceSaved());

    // From the block's window, on the message thread: at once.
    auto* parameter = node->getProcessor()->getParameters()[0];
    // Setting one minus the current value guarantees a real change, whatever the value is.
    parameter->setValueNotifyingHost (1.0f - parameter->getValue());
    EXPECT_TRUE (document->hasChangedSinceSaved());

    // From another thread (a plug-in's own, automation): noted, and marked on the
    // message thread soon after.
    ASSERT_TRUE (document->save (false, false) == juce::FileBasedDocument::savedOk);
    ASSERT_FALSE (document->hasChangedSinceSaved());
    // The change is made on another thread, joined before waiting, so only the message-thread
    // marking is still outstanding.
    std::thread ([parameter] { parameter->setValueNotifyingHost (1.0f - parameter->getValue()); }).join();

    // Up to 500 rounds of 10 ms wait for the mark to arrive.
    for (int i = 0; i < 500 && ! document->hasChangedSinceSaved(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_TRUE (document->hasChangedSinceSaved());

    // The saved file has the new value; loading it leaves the document unchanged, and a
    // block that stays untouched keeps it so.
    ASSERT_TRUE (document->save (false, false) == juce::FileBasedDocument::savedOk);
    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadFrom (file ("parameters.sml"), false).wasOk());
    // A longer wait gives any change notice from loading time to arrive, since a notice would
    // wrongly mark the document.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_FALSE (reloaded->hasChangedSinceSaved());
    ASSERT_EQ (reloaded->getGraph().getNumNodes(), 1);
    // The reloaded block holds the value last set from the other thread.
    EXPECT_FLOAT_EQ (reloaded->getGraph().getNode (0)->getProcessor()->getParameters()[0]->getValue(),
                     parameter->getValue());
}

TEST_F (FilterGraphTest, SwitchingABlockOffMarksTheDocumentAndIsSavedAndLoaded)
{
    auto* clock = addBlock (*document, "MIDI Clock", { 0.5, 0.5 });
    auto* filter = addBlock (*document, "MIDI Ch Filter", { 0.2, 0.5 });
    ASSERT_NE (clock, nullptr);
    ASSERT_NE (filter, nullptr);
    const auto f = file ("switched.sml");
    ASSERT_TRUE (document->saveAs (f, false, false, false) == juce::FileBasedDocument::savedOk);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_FALSE (document->hasChangedSinceSaved());

    // Switching off sets the block's bypass and marks the document changed.
    document->setBlockSwitchedOff (*clock, true);
    EXPECT_TRUE (clock->isBypassed());
    EXPECT_TRUE (document->hasChangedSinceSaved());

    // Only the switched-off block carries the attribute.
    const auto xml = savedXml (*document, "switched.sml");
    ASSERT_NE (xml, nullptr);
    int switchedOff = 0;
    // Only the clock's FILTER may carry the attribute, with value "1".
    for (auto* e : xml->getChildWithTagNameIterator ("FILTER"))
    {
        if (e->hasAttribute ("bypassed"))
        {
            ++switchedOff;
            EXPECT_EQ (e->getStringAttribute ("bypassed"), "1");
        }
    }
    EXPECT_EQ (switchedOff, 1);

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadFrom (f, false).wasOk());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (reloaded->hasChangedSinceSaved());
    ASSERT_NE (reloaded->getGraph().getNodeForId (clock->nodeID), nullptr);
    EXPECT_TRUE (reloaded->getGraph().getNodeForId (clock->nodeID)->isBypassed());
    EXPECT_FALSE (reloaded->getGraph().getNodeForId (filter->nodeID)->isBypassed());

    // Switched on again: the attribute goes, as in documents written before it existed.
    reloaded->setBlockSwitchedOff (*reloaded->getGraph().getNodeForId (clock->nodeID), false);
    // Switching back on is an edit too. The next save then writes no bypass attribute for any
    // block.
    EXPECT_TRUE (reloaded->hasChangedSinceSaved());
    const auto again = savedXml (*reloaded, "switched-on.sml");
    for (auto* e : again->getChildWithTagNameIterator ("FILTER"))
        EXPECT_FALSE (e->hasAttribute ("bypassed"));
}

TEST_F (FilterGraphTest, AnEditInAnOpenBlockWindowMarksTheDocumentChanged)
{
    auto* node = addBlock (*document, "MIDI Keyboard", { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    // The editor window is opened because, per the comment below, the open editor is what notices
    // changes in the block's state.
    ASSERT_NE (document->getOrCreateWindowFor (node, PluginWindow::Type::normal), nullptr);
    ASSERT_TRUE (document->saveAs (file ("edited.sml"), false, false, false) == juce::FileBasedDocument::savedOk);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_FALSE (document->hasChangedSinceSaved());

    // A setting kept in the block's state, changed the way its editor changes it: the
    // open editor notices within its check interval.
    auto* keyboard = dynamic_cast<MIDIKeyboard*> (node->getProcessor());
    ASSERT_NE (keyboard, nullptr);
    // Key width is kept in the block's state, not in a parameter, so no parameter notice marks the
    // document.
    keyboard->setKeyWidth (33.0f);

    // Up to 100 rounds of 10 ms, within which the editor's check must have run.
    for (int i = 0; i < 100 && ! document->hasChangedSinceSaved(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_TRUE (document->hasChangedSinceSaved());

    ASSERT_TRUE (document->save (false, false) == juce::FileBasedDocument::savedOk);
    auto reloaded = makeDocument();
    // No windows are opened on load, so the state is checked without an editor.
    reloaded->setOpensWindowsOnLoad (false);
    ASSERT_TRUE (reloaded->loadFrom (file ("edited.sml"), false).wasOk());
    auto* restored = dynamic_cast<MIDIKeyboard*> (reloaded->getGraph().getNodeForId (node->nodeID)->getProcessor());
    ASSERT_NE (restored, nullptr);
    EXPECT_FLOAT_EQ (restored->getKeyWidth(), 33.0f);
}

TEST_F (FilterGraphTest, SaveAsProposesAFolderThatExists)
{
    // The folder in this path does not exist. The proposal must move to a folder that does and
    // keep the ".sml" extension.
    const auto proposed = document->getSuggestedSaveAsFile (juce::File ("/nonexistent-folder-of-a-removed-document/set"));
    EXPECT_TRUE (proposed.getParentDirectory().isDirectory()) << proposed.getFullPathName();
    EXPECT_EQ (proposed.getFileExtension(), ".sml");

    const auto here = file ("here");
    // An existing folder is kept as proposed.
    EXPECT_EQ (document->getSuggestedSaveAsFile (here).getParentDirectory(), here.getParentDirectory());
}

TEST_F (FilterGraphTest, AddPluginPlacesTheBlockOrReportsWhyItCouldNot)
{
    // The requested identifier 42 is honoured, and the position is stored as x and y properties.
    auto* node = addBlock (*document, "MIDI Splitter 4", { 0.25, 0.5 }, 42);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->nodeID, 42u);
    EXPECT_EQ ((double) node->properties["x"], 0.25);
    EXPECT_EQ ((double) node->properties["y"], 0.5);

    auto unknownBlock = describe ("MIDI Splitter 4");
    // A known format with an unknown internal block name fails with a fixed title and text.
    unknownBlock.name = "MIDI Nonexistent";
    EXPECT_EQ (addPlugin (*document, unknownBlock, {}), nullptr);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Couldn't create filter");
    EXPECT_EQ (messages[0].text, "Invalid internal filter name");

    auto unknownFormat = describe ("MIDI Splitter 4");
    // An unknown format fails with the same title. Only a non-empty text is checked.
    unknownFormat.pluginFormatName = "NoSuchFormat";
    EXPECT_EQ (addPlugin (*document, unknownFormat, {}), nullptr);
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages[1].title, "Couldn't create filter");
    EXPECT_FALSE (messages[1].text.isEmpty());

    // Neither failed add left a block behind.
    EXPECT_EQ (document->getGraph().getNumNodes(), 1);
}

TEST_F (FilterGraphTest, ABlockArrivingAfterTheDocumentIsGoneIsDropped)
{
    bool called = false;
    // The document is destroyed before the message loop runs, so the asynchronous creation
    // finishes with no document. The callback must then not be called.
    document->addPlugin (describe ("MIDI Ch Filter"), {}, 0, [&] (FilterGraph::Node*) { called = true; });
    document.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (called);
}

TEST_F (FilterGraphTest, NodesAreFoundByNameIgnoringCase)
{
    auto* first = addBlock (*document, "MIDI Ch Filter", {});
    addBlock (*document, "MIDI Ch Filter", {});
    // Matching ignores case, and of two blocks with the same name the first added is returned.
    EXPECT_EQ (document->getNodeForName ("midi ch filter"), first);
    // A partial name does not match.
    EXPECT_EQ (document->getNodeForName ("MIDI Ch"), nullptr);
}

//==============================================================================
TEST_F (FilterGraphTest, BlocksThatCannotBeCreatedAreReportedKeptAndWrittenBack)
{
    // A VST3 plug-in not available here, with an opaque state, and an internal name no block has.
    // Both must survive a save unchanged.
    const auto absentPlugin = filterElement (5, "Absent Synth", "VST3", 0.4, 0.4, "3.ABCD");
    const auto absentBlock = filterElement (6, "MIDI Imaginary", "Internal", 0.6, 0.6);
    const auto f = writeDocument ("missing.sml",
        filterElement (1, "MIDI Ch Filter", "Internal", 0.1, 0.1)
      + absentPlugin + absentBlock
      + filterElement (2, "MIDI Merger 4", "Internal", 0.2, 0.2)
      + connectionElement (1, 4096, 5, 4096, 2)
      + connectionElement (5, 4096, 6, 4097)
      + connectionElement (6, 4096, 2, 4096, -3)
      + connectionElement (5, 4096, 99, 4096)
      + connectionElement (1, 4096, 2, 4097));

    // The load still succeeds. Of the five wires only 1 to 2 joins two live blocks.
    ASSERT_TRUE (document->loadDocument (f).wasOk());
    EXPECT_EQ (document->getGraph().getNumNodes(), 2);
    EXPECT_EQ (document->getGraph().getConnections().size(), 1u);

    // The user is told which blocks were left out, by name and format.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Some blocks could not be loaded");
    // One message lists every block that was left out, as its name with the format in brackets.
    EXPECT_TRUE (messages[0].text.contains ("Absent Synth (VST3)"));
    EXPECT_TRUE (messages[0].text.contains ("MIDI Imaginary (Internal)"));

    const auto missing = document->getMissingBlocks();
    ASSERT_EQ (missing.size(), 2u);
    // Missing blocks are listed in file order, and each is marked as kept.
    EXPECT_EQ (missing[0].nodeID, 5u);
    EXPECT_EQ (missing[0].name, "Absent Synth");
    EXPECT_EQ (missing[0].formatName, "VST3");
    EXPECT_TRUE (missing[0].kept);

    // Their identifiers stay reserved.
    auto* added = addBlock (*document, "MIDI Ch Filter", {});
    ASSERT_NE (added, nullptr);
    // The next identifier is 7, one past the highest identifier, 6, which belongs to a missing
    // block. Missing identifiers are therefore counted.
    EXPECT_EQ (added->nodeID, 7u);
    // Removed so the save below holds only the blocks from the file.
    document->getGraph().removeNode (added->nodeID);

    // Saving writes them back with their wires; the wire to the node that never existed is gone.
    const auto xml = savedXml (*document);
    ASSERT_NE (xml, nullptr);
    juce::StringArray uids;

    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
        uids.add (filter->getStringAttribute ("uid"));

    // Live blocks are written first, then the kept ones, each group in its own order.
    EXPECT_EQ (uids, juce::StringArray ({ "1", "2", "5", "6" }));
    // The kept element is written back equal to the hand-written one, including its opaque state.
    EXPECT_TRUE (xml->getChildElement (2)->isEquivalentTo (juce::parseXML (absentPlugin).get(), false));

    juce::StringArray wires;

    for (auto* c : xml->getChildWithTagNameIterator ("CONNECTION"))
        wires.add (c->getStringAttribute ("srcFilter") + ">" + c->getStringAttribute ("dstFilter") + ":"
                   + c->getStringAttribute ("dstChannel") + "/" + c->getStringAttribute ("tension"));

    // Live wires come first, then the kept wires to and from missing blocks. The wire from 5 to 99
    // is gone because neither a live nor a kept block has identifier 99.
    EXPECT_EQ (wires, juce::StringArray ({ "1>2:4097/0", "1>5:4096/2", "5>6:4097/0", "6>2:4096/-3" }));

    // A second round gives the same file; deleting a live block drops the kept wires to it.
    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (file ("saved.sml")).wasOk());
    ASSERT_TRUE (reloaded->saveDocument (file ("again.sml")).wasOk());
    // Loading and saving the written-back file gives the same bytes again.
    EXPECT_EQ (readBytes (file ("saved.sml")), readBytes (file ("again.sml")));

    // Removing block 1 drops its live wire to 2 and its kept wire to 5, leaving 5 to 6 and 6 to 2.
    reloaded->getGraph().removeNode (1);
    const auto afterRemoval = savedXml (*reloaded, "removed.sml");
    int connections = 0;

    for (auto* c : afterRemoval->getChildWithTagNameIterator ("CONNECTION"))
    {
        EXPECT_NE (c->getIntAttribute ("srcFilter"), 1);
        ++connections;
    }

    EXPECT_EQ (connections, 2);

    reloaded->discardMissingBlocks();
    // After discarding, only block 2 (its wires went with block 1) and the presets element remain,
    // which makes two children.
    EXPECT_EQ (savedXml (*reloaded, "discarded.sml")->getNumChildElements(), 2);
}

//==============================================================================
TEST_F (FilterGraphTest, AFailedSaveReportsTheErrorAndLeavesThePreviousFile)
{
    // Forty blocks make the document larger than the 4096-byte limit set below.
    for (int i = 0; i < 40; ++i)
        addBlock (*document, "MIDI Ch Splitter", { 0.01 * i, 0.5 });

    const auto target = file ("precious.sml");
    target.replaceWithText ("previous contents");

    // Writes beyond 4 kB fail, as on a full disk.
    struct rlimit previousLimit {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the
    // process.
    auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = previousLimit;
    small.rlim_cur = 4096;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    const auto result = document->saveDocument (target);

    // The limit and handler are put back before any further checks.
    setrlimit (RLIMIT_FSIZE, &previousLimit);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Couldn't write to the file");
    // The old contents are still there, and the folder holds one file, so no partial or temporary
    // file is left.
    EXPECT_EQ (readText (target), "previous contents");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // A target that cannot be replaced (a folder) and a folder that does not exist.
    const auto aFolder = file ("a-folder.sml");
    // A folder with that name, holding a file, must not be replaced. Its contents must survive the
    // failed save.
    aFolder.getChildFile ("inside").create();
    EXPECT_EQ (document->saveDocument (aFolder).getErrorMessage(), "Couldn't write to the file");
    EXPECT_TRUE (aFolder.getChildFile ("inside").existsAsFile());
    // A target whose parent folders do not exist fails with the same message.
    EXPECT_EQ (document->saveDocument (file ("no/such/folder.sml")).getErrorMessage(), "Couldn't write to the file");
    // Neither failure left a file in the test folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // And with room again it saves.
    EXPECT_TRUE (document->saveDocument (target).wasOk());
    EXPECT_TRUE (readText (target).contains ("FILTERGRAPH"));
}

} // namespace quarniva::test
