#include "document/FilterGraph.h"

#include "blocks/framework/AppSettings.h"
#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/SafeFile.h"
#include "blocks/framework/SafeXml.h"
#include "document/RemotePluginInstance.h"
#include "document/UserMessages.h"
#include "engine/AudioGraphIOProcessor.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarniva
{

namespace
{
    const juce::Identifier xProp ("x");
    const juce::Identifier yProp ("y");

    // A "FILTER" attribute, "1" for a block switched off; absent for one switched on.
    constexpr const char* bypassedAttribute = "bypassed";
    constexpr const char* connectionsAttribute = "jackConnections";

    /** The device of a MIDI input or output block; empty for any other block. */
    juce::String midiDeviceOf (juce::AudioProcessor* processor)
    {
        if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (processor))
            return io->getDeviceName();

        return {};
    }

    constexpr const char* wireColour = "ff008b8b";

    // More buses than any real processor has: a larger index in a file is damage, and
    // asking a processor to grow that far could take very long.
    constexpr int maxBusIndex = 256;

    /** Reads a decimal integer attribute without the overflow of the framework's
        parser: digits beyond what fits are ignored, the value saturates. */
    juce::int64 readInteger (const juce::XmlElement& xml, juce::StringRef attribute, juce::int64 defaultValue = 0)
    {
        if (! xml.hasAttribute (attribute))
            return defaultValue;

        const auto attributeText = xml.getStringAttribute (attribute).trimStart();
        auto text = attributeText.getCharPointer();
        const bool negative = *text == '-';

        if (negative)
            ++text;

        constexpr juce::int64 limit = (juce::int64) 1 << 40;
        juce::int64 value = 0;

        for (auto c = *text; c >= '0' && c <= '9'; c = *++text)
            if (value < limit)
                value = value * 10 + (c - '0');

        return negative ? -value : value;
    }

    int readInt (const juce::XmlElement& xml, juce::StringRef attribute, int defaultValue = 0)
    {
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   readInteger (xml, attribute, defaultValue));
    }

    /** A window edge: desktops span far less than this, and a damaged value near the
        integer limits would overflow the window's bounds arithmetic. */
    int readWindowCoordinate (const juce::XmlElement& xml, juce::StringRef attribute)
    {
        return juce::jlimit (-32768, 32767, readInt (xml, attribute));
    }

    AudioProcessorGraph::NodeID readNodeID (const juce::XmlElement& xml, juce::StringRef attribute)
    {
        // Identifiers are unsigned 32-bit numbers; a negative one wraps as it always has.
        return (AudioProcessorGraph::NodeID) (juce::uint64) readInteger (xml, attribute);
    }

    double readPosition (const juce::XmlElement& xml, juce::StringRef attribute)
    {
        const auto value = xml.getDoubleAttribute (attribute);
        return std::isfinite (value) ? value : 0.0;
    }

    /** Decodes the framework's Base64 form ("<byte count>.<characters>"). The count is
        checked against the characters that follow before anything is allocated: a damaged
        count must not ask for gigabytes. */
    bool decodeState (const juce::String& text, juce::MemoryBlock& result)
    {
        const auto trimmed = text.trim();
        const int dot = trimmed.indexOfChar ('.');

        if (dot <= 0 || dot > 10 || ! trimmed.substring (0, dot).containsOnly ("0123456789"))
            return false;

        const auto numBytes = (juce::uint64) trimmed.substring (0, dot).getLargeIntValue();
        const auto numChars = (juce::uint64) (trimmed.length() - dot - 1);

        if (numBytes > numChars * 6 / 8)
            return false;

        return result.fromBase64Encoding (trimmed);
    }

    /** The file's text for the parser. The framework's parser steps through UTF-8 trusting
        every lead byte, so a malformed sequence could carry it past the end of the text:
        text that is not UTF-8 is read as Latin-1 instead, one character per byte. Text
        ends at the first NUL, as it would in the parser. */
    juce::String decodeText (const juce::MemoryBlock& bytes)
    {
        auto* data = static_cast<const char*> (bytes.getData());
        auto size = bytes.getSize();

        if (auto* nul = std::memchr (data, 0, size))
            size = (size_t) (static_cast<const char*> (nul) - data);

        if (size >= 3 && (juce::uint8) data[0] == 0xef && (juce::uint8) data[1] == 0xbb && (juce::uint8) data[2] == 0xbf)
        {
            data += 3;
            size -= 3;
        }

        if (juce::CharPointer_UTF8::isValidString (data, (int) size))
            return juce::String::fromUTF8 (data, (int) size);

        std::vector<juce::juce_wchar> characters (size + 1, 0);

        for (size_t i = 0; i < size; ++i)
            characters[i] = (juce::juce_wchar) (juce::uint8) data[i];

        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }

    /** Block states made by the framework's copyXmlToBinary carry XML text that the
        processor hands to the same parser when it restores them. Such a state from a file
        is passed on only when that text is UTF-8 the parser can be trusted with. */
    bool isSafeState (const juce::MemoryBlock& state)
    {
        constexpr juce::uint32 xmlStateMagic = 0x21324356;
        auto* data = static_cast<const char*> (state.getData());

        if (state.getSize() <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlStateMagic)
            return true;

        const auto claimed = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (data + 4);
        auto size = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) state.getSize() - 8, claimed);
        auto* text = data + 8;

        if (auto* nul = std::memchr (text, 0, size))
            size = (size_t) (static_cast<const char*> (nul) - text);

        return juce::CharPointer_UTF8::isValidString (text, (int) size) && SafeXml::check (text, size).wasOk();
    }

    bool isDeviceNode (juce::AudioProcessor& processor)
    {
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (&processor))
        {
            const auto description = plugin->getPluginDescription();
            return description.pluginFormatName == "Internal"
                && (description.category == "MIDI Input" || description.category == "MIDI Output");
        }

        return false;
    }

    //==============================================================================
    juce::XmlElement* createBusLayoutXml (juce::AudioProcessor& processor)
    {
        auto* layout = new juce::XmlElement ("LAYOUT");

        for (const bool isInput : { true, false })
        {
            auto* direction = layout->createNewChildElement (isInput ? "INPUTS" : "OUTPUTS");

            for (int i = 0; i < processor.getBusCount (isInput); ++i)
            {
                const auto set = processor.getChannelLayoutOfBus (isInput, i);
                auto* bus = direction->createNewChildElement ("BUS");
                bus->setAttribute ("index", i);
                bus->setAttribute ("layout", set.isDisabled() ? juce::String ("disabled")
                                                              : set.getSpeakerArrangementAsString());
            }
        }

        return layout;
    }

    /** Reads the "INPUTS" or "OUTPUTS" part of a "LAYOUT" into the layout's buses of that
        direction, adding or removing buses of the processor to match. */
    void readBusLayout (const juce::XmlElement* direction, juce::Array<juce::AudioChannelSet>& buses,
                        juce::AudioProcessor& processor, bool isInput)
    {
        if (direction == nullptr)
            return;

        int highestIndex = -1;

        for (auto* bus : direction->getChildWithTagNameIterator ("BUS"))
        {
            const int index = readInt (*bus, "index");

            if (index < 0 || index > maxBusIndex)
                continue;

            bool refused = false;

            while (processor.getBusCount (isInput) < index + 1 && ! refused)
                refused = ! processor.addBus (isInput);

            if (refused)
                break;

            highestIndex = juce::jmax (highestIndex, index);

            while (buses.size() < index + 1)
                buses.add (processor.getChannelLayoutOfBus (isInput, buses.size()));

            const auto text = bus->getStringAttribute ("layout");

            if (text.isNotEmpty())
                buses.getReference (index) = juce::AudioChannelSet::fromAbbreviatedString (text);
        }

        while (buses.size() > highestIndex + 1)
        {
            if (! processor.removeBus (isInput))
                break;

            buses.removeLast();
        }
    }

    juce::XmlElement* createConnectionXml (const AudioProcessorGraph::Connection& c)
    {
        auto* e = new juce::XmlElement ("CONNECTION");
        e->setAttribute ("srcFilter", juce::String (c.source.nodeID));
        e->setAttribute ("srcChannel", c.source.channelIndex);
        e->setAttribute ("dstFilter", juce::String (c.destination.nodeID));
        e->setAttribute ("dstChannel", c.destination.channelIndex);
        e->setAttribute ("colour", wireColour);
        e->setAttribute ("tension", c.tension);
        return e;
    }
}

//==============================================================================
void FilterGraph::PresetsModel::set (const juce::String& name, std::unique_ptr<juce::XmlElement> snapshot)
{
    jassert (snapshot != nullptr);

    for (auto& entry : entries)
    {
        if (entry.first == name)
        {
            entry.second = std::move (snapshot);
            return;
        }
    }

    entries.emplace_back (name, std::move (snapshot));
}

juce::XmlElement* FilterGraph::PresetsModel::get (const juce::String& name) const
{
    for (auto& entry : entries)
        if (entry.first == name)
            return entry.second.get();

    return nullptr;
}

bool FilterGraph::PresetsModel::remove (const juce::String& name)
{
    const auto it = std::find_if (entries.begin(), entries.end(),
                                  [&name] (const auto& entry) { return entry.first == name; });

    if (it == entries.end())
        return false;

    entries.erase (it);
    return true;
}

void FilterGraph::PresetsModel::deletePresets()
{
    entries.clear();
}

juce::StringArray FilterGraph::PresetsModel::getNames() const
{
    juce::StringArray names;

    for (auto& entry : entries)
        names.add (entry.first);

    return names;
}

//==============================================================================
FilterGraph::FilterGraph (juce::AudioPluginFormatManager& manager)
    : juce::FileBasedDocument (".sml", "*.sml", "Load a filter graph", "Save a filter graph"),
      formatManager (manager)
{
    graph.addListener (this);
    graph.addChangeListener (this);
    midiMappings = std::make_unique<MidiMappings> (graph);
    midiMappings->onDocumentChanged = [this] { changed(); };
    setChangedFlag (false);
    startTimer (250);
}

FilterGraph::~FilterGraph()
{
    stopTimer();
    unfollowBlocks();
    closeAnyOpenPluginWindows();
    learnContexts.clear();
    midiMappings.reset();
    graph.removeChangeListener (this);
    graph.removeListener (this);
    presets.deletePresets();
    graph.clear();
}

//==============================================================================
void FilterGraph::addPlugin (const juce::PluginDescription& description, juce::Point<double> position,
                             NodeID nodeID, std::function<void (Node*)> onCreated)
{
    juce::WeakReference<FilterGraph> weakThis (this);

    auto completion = [weakThis, position, nodeID, onCreated = std::move (onCreated)]
                      (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
    {
        auto* self = weakThis.get();

        if (self == nullptr)
            return;

        Node::Ptr node;

        if (instance != nullptr)
        {
            instance->enableAllBuses();

            node = self->graph.addNode (instance.get(), nodeID);

            if (node != nullptr)
            {
                instance.release();
                node->properties.set (xProp, position.x);
                node->properties.set (yProp, position.y);
                self->changed();
            }
        }
        else
        {
            UserMessages::showWarning (TRANS (createFailedTitle), error);
        }

        if (onCreated)
            onCreated (node.get());
    };

    if (hostsOutside (description))
    {
        // Started here, but added on a later message like every other block.
        struct Created { std::unique_ptr<juce::AudioPluginInstance> instance; juce::String error; };
        auto created = std::make_shared<Created>();
        created->instance = RemotePluginInstance::create (description, graph.getSampleRate(), graph.getBlockSize(),
                                                          created->error);

        juce::MessageManager::callAsync ([created, completion = std::move (completion)]
        {
            completion (std::move (created->instance), created->error);
        });
        return;
    }

    // With no matching format the framework reports the failure asynchronously, through
    // the same completion.
    formatManager.createPluginInstanceAsync (description, graph.getSampleRate(), graph.getBlockSize(),
                                             std::move (completion));
}

bool FilterGraph::hostsOutside (const juce::PluginDescription& description)
{
    return description.pluginFormatName != "Internal"
           && RemotePluginInstance::shouldHostOutside (description);
}

void FilterGraph::setBlockSwitchedOff (Node& node, bool switchedOff)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (node.isBypassed() == switchedOff)
        return;

    // Through the graph: what went out through the block is released at once.
    graph.setNodeBypassed (node.nodeID, switchedOff);
    changed();
}

FilterGraph::Node* FilterGraph::getNodeForName (const juce::String& name) const
{
    for (auto* node : graph.getNodes())
        if (node->getProcessor()->getName().equalsIgnoreCase (name))
            return node;

    return nullptr;
}

PluginWindow* FilterGraph::getOrCreateWindowFor (Node* node, PluginWindow::Type type)
{
    if (node == nullptr)
        return nullptr;

    for (auto* window : activePluginWindows)
        if (window->getNode() == node && window->getType() == type)
            return window;

    if (isDeviceNode (*node->getProcessor()))
    {
        if (onDeviceSettingsRequested)
            onDeviceSettingsRequested();

        return nullptr;
    }

    // A plug-in's own editor in its host process is a window of that process.
    if (auto* remote = dynamic_cast<RemotePluginInstance*> (node->getProcessor());
        remote != nullptr && type == PluginWindow::Type::normal)
    {
        openEditorInHost (*node, *remote);
        return nullptr;
    }

    auto* window = activePluginWindows.add (new PluginWindow (node, type, activePluginWindows));

    // Each editor offers MIDI learn for its parameters; contexts of closed editors go.
    learnContexts.erase (std::remove_if (learnContexts.begin(), learnContexts.end(),
                                         [] (auto& c) { return c->isEditorGone(); }),
                         learnContexts.end());

    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent()))
        learnContexts.push_back (std::make_unique<MidiLearnHostContext> (*midiMappings, node->nodeID, *editor));

    return window;
}

void FilterGraph::openEditorInHost (Node& node, RemotePluginInstance& remote)
{
    const auto type = PluginWindow::Type::normal;
    auto& random = juce::Random::getSystemRandom();
    auto& properties = node.properties;
    const juce::Point<int> topLeft (properties.contains (PluginWindow::getLastXProp (type)) ? (int) properties[PluginWindow::getLastXProp (type)] : random.nextInt (500),
                                    properties.contains (PluginWindow::getLastYProp (type)) ? (int) properties[PluginWindow::getLastYProp (type)] : random.nextInt (500));

    properties.set (PluginWindow::getOpenProp (type), true);
    // The plug-in belongs to the node: while it can call back, the node is there.
    auto* kept = &node;

    remote.onEditorWindowClosed = [kept, type] (juce::Point<int> where)
    {
        kept->properties.set (PluginWindow::getLastXProp (type), where.x);
        kept->properties.set (PluginWindow::getLastYProp (type), where.y);
        kept->properties.set (PluginWindow::getOpenProp (type), false);
    };

    remote.openEditorWindow (remote.getName(), topLeft);
}

void FilterGraph::reportEditsInOpenWindows()
{
    for (auto* window : activePluginWindows)
        window->reportEdits();
}

void FilterGraph::closeAnyOpenPluginWindows()
{
    activePluginWindows.clear();
}

void FilterGraph::closeWindowsOfRemovedNodes()
{
    for (int i = activePluginWindows.size(); --i >= 0;)
        if (! graph.getNodes().contains (activePluginWindows.getUnchecked (i)->getNode()))
            activePluginWindows.remove (i);
}

//==============================================================================
void FilterGraph::newDocument()
{
    closeAnyOpenPluginWindows();
    graph.clear();
    discardMissingBlocks();
    refusedStates.clear();
    midiMappings->clear();
    changed();

    // Deliver the graph's change now, so that it cannot mark the new document changed later.
    graph.dispatchPendingMessages();
    blockChangedOffMessageThread = false;
    parameterChangedOffMessageThread = false;
    rememberParameterValues();

    setFile ({});
    setChangedFlag (false);
}

std::unique_ptr<juce::XmlElement> FilterGraph::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("FILTERGRAPH");

    for (auto* node : graph.getNodes())
    {
        auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());

        if (plugin == nullptr)
            continue;

        auto* e = xml->createNewChildElement ("FILTER");
        e->setAttribute ("uid", juce::String (node->nodeID));
        e->setAttribute ("x", node->properties[xProp].toString());
        e->setAttribute ("y", node->properties[yProp].toString());

        // Written only when switched off: documents without it hold blocks switched on.
        if (node->isBypassed())
            e->setAttribute (bypassedAttribute, "1");

        if (const auto device = midiDeviceOf (plugin); device.isNotEmpty() && deviceConnections.get != nullptr)
            if (const auto ports = deviceConnections.get (device); ! ports.isEmpty())
                e->setAttribute (connectionsAttribute, ports.joinIntoString ("\n"));

        for (auto type : PluginWindow::allTypes)
        {
            const auto openProp = PluginWindow::getOpenProp (type);

            if (node->properties.contains (openProp))
            {
                e->setAttribute (PluginWindow::getLastXProp (type), node->properties[PluginWindow::getLastXProp (type)].toString());
                e->setAttribute (PluginWindow::getLastYProp (type), node->properties[PluginWindow::getLastYProp (type)].toString());
                e->setAttribute (openProp, (bool) node->properties[openProp] ? "1" : "0");
            }
        }

        juce::PluginDescription description;
        plugin->fillInPluginDescription (description);
        e->addChildElement (description.createXml().release());

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        e->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

        e->addChildElement (createBusLayoutXml (*plugin));
    }

    // Blocks this program could not create, as they were read. A live node that took one's
    // identifier in the meantime wins.
    for (auto* kept : keptFilters)
        if (graph.getNodeForId (readNodeID (*kept, "uid")) == nullptr)
            xml->addChildElement (new juce::XmlElement (*kept));

    auto connections = graph.getConnections();

    for (auto& c : keptConnections)
        if (isKeptOrLiveNode (c.source.nodeID) && isKeptOrLiveNode (c.destination.nodeID))
            connections.push_back (c);

    std::sort (connections.begin(), connections.end());
    connections.erase (std::unique (connections.begin(), connections.end()), connections.end());

    for (auto& c : connections)
        xml->addChildElement (createConnectionXml (c));

    if (auto mappingsXml = midiMappings->createXml())
        xml->addChildElement (mappingsXml.release());

    return xml;
}

void FilterGraph::restoreFromXml (const juce::XmlElement& xml)
{
    const juce::ScopedValueSetter<bool> building (restoring, true);
    closeAnyOpenPluginWindows();
    graph.clear();
    discardMissingBlocks();
    changed();

    for (auto* filter : xml.getChildWithTagNameIterator ("FILTER"))
        restoreFilter (*filter);

    for (auto* connection : xml.getChildWithTagNameIterator ("CONNECTION"))
        restoreConnection (*connection);

    graph.removeIllegalConnections();

    // Deliver the graph's change now: arriving later, it would mark a freshly loaded
    // document changed. So would a block's report of the state it was just given.
    graph.dispatchPendingMessages();
    blockChangedOffMessageThread = false;
    parameterChangedOffMessageThread = false;
    rememberParameterValues();

    // A document brings its own mappings (none when it has none); a preset only when
    // they belong to the presets, else the mappings stay with the blocks they drive.
    auto* mappingsXml = xml.getChildByName (MidiMappings::xmlTag);

    if (loadingDocument)
        midiMappings->restoreFromXml (mappingsXml);
    else if (mappingsXml != nullptr && midiMappings->getPresetsKeepMappings())
    {
        midiMappings->restoreFromXml (mappingsXml);
        midiMappings->setPresetsKeepMappings (true);
    }
    else
        midiMappings->reconcile();

    reportMissingBlocks();
    reportRefusedStates();
}

void FilterGraph::reportRefusedStates()
{
    if (refusedStates.isEmpty())
        return;

    const auto message = refusedStates.joinIntoString ("\n");
    refusedStates.clear();
    UserMessages::showWarning (TRANS (refusedStatesTitle), message);
}

void FilterGraph::restoreFilter (const juce::XmlElement& filter)
{
    juce::PluginDescription description;
    bool described = false;

    for (auto* child : filter.getChildIterator())
        if ((described = description.loadFromXml (*child)))
            break;

    if (! described)
        return;

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    if (hostsOutside (description))
        instance = RemotePluginInstance::create (description, graph.getSampleRate(), graph.getBlockSize(), error);
    else
        instance = formatManager.createPluginInstance (description, graph.getSampleRate(), graph.getBlockSize(), error);

    if (instance == nullptr)
    {
        keepMissingFilter (filter, description);
        return;
    }

    if (auto* layoutXml = filter.getChildByName ("LAYOUT"))
    {
        auto layout = instance->getBusesLayout();
        readBusLayout (layoutXml->getChildByName ("INPUTS"), layout.inputBuses, *instance, true);
        readBusLayout (layoutXml->getChildByName ("OUTPUTS"), layout.outputBuses, *instance, false);
        instance->setBusesLayout (layout);
    }

    const auto nodeID = readNodeID (filter, "uid");

    if (nodeID != 0 && isKeptNode (nodeID))
    {
        missingBlocks.push_back ({ nodeID, description.name, description.pluginFormatName, false });
        return;
    }

    auto node = graph.addNode (instance.get(), nodeID);

    if (node == nullptr)
    {
        missingBlocks.push_back ({ nodeID, description.name, description.pluginFormatName, false });
        return;
    }

    auto* processor = instance.release();

    if (auto* stateXml = filter.getChildByName ("STATE"))
    {
        juce::MemoryBlock state;

        if (decodeState (stateXml->getAllSubText(), state) && state.getSize() > 0 && isSafeState (state))
        {
            processor->setStateInformation (state.getData(), (int) state.getSize());

            if (auto* block = dynamic_cast<InternalPlugin*> (processor); block != nullptr && block->getStateProblem().isNotEmpty())
                refusedStates.add (block->getStateProblem());
        }
    }

    node->properties.set (xProp, readPosition (filter, "x"));
    node->properties.set (yProp, readPosition (filter, "y"));

    if (readInt (filter, bypassedAttribute) != 0)
        setBlockSwitchedOff (*node, true);

    if (const auto device = midiDeviceOf (processor); device.isNotEmpty() && filter.hasAttribute (connectionsAttribute)
                                                      && deviceConnections.remember != nullptr)
        deviceConnections.remember (device, juce::StringArray::fromLines (filter.getStringAttribute (connectionsAttribute)));

    for (auto type : PluginWindow::allTypes)
    {
        const auto openProp = PluginWindow::getOpenProp (type);

        if (! filter.hasAttribute (openProp))
            continue;

        node->properties.set (PluginWindow::getLastXProp (type), readWindowCoordinate (filter, PluginWindow::getLastXProp (type)));
        node->properties.set (PluginWindow::getLastYProp (type), readWindowCoordinate (filter, PluginWindow::getLastYProp (type)));
        node->properties.set (openProp, readInt (filter, openProp) != 0);

        if (opensWindowsOnLoad && (bool) node->properties[openProp])
        {
            if (auto* window = getOrCreateWindowFor (node.get(), type))
            {
                window->setAlwaysOnTop (true);
                window->toFront (false);
            }
        }
    }

    changed();
}

void FilterGraph::keepMissingFilter (const juce::XmlElement& filter, const juce::PluginDescription& description)
{
    const auto nodeID = readNodeID (filter, "uid");
    const bool canKeep = ! isKeptNode (nodeID) && graph.getNodeForId (nodeID) == nullptr;

    missingBlocks.push_back ({ nodeID, description.name, description.pluginFormatName, canKeep });

    if (! canKeep)
        return;

    // In identifier order; documents list their blocks in that order, so this appends.
    const auto* position = std::upper_bound (keptFilters.begin(), keptFilters.end(), nodeID,
                                             [] (NodeID id, const juce::XmlElement* kept) { return id < readNodeID (*kept, "uid"); });
    keptFilters.insert ((int) (position - keptFilters.begin()), new juce::XmlElement (filter));
    graph.reserveNodeID (nodeID);
}

void FilterGraph::restoreConnection (const juce::XmlElement& e)
{
    const auto colour = juce::Colour ((juce::uint32) e.getStringAttribute ("colour").getHexValue32());
    const AudioProcessorGraph::Connection connection ({ readNodeID (e, "srcFilter"), readInt (e, "srcChannel") },
                                                      { readNodeID (e, "dstFilter"), readInt (e, "dstChannel") },
                                                      readInt (e, "tension"), &colour);

    if (isKeptNode (connection.source.nodeID) || isKeptNode (connection.destination.nodeID))
    {
        // A wire of a block that could not be created: kept as it was, when its other end exists.
        // Duplicates are left to saving, which sorts the wires and drops them.
        if (isKeptOrLiveNode (connection.source.nodeID) && isKeptOrLiveNode (connection.destination.nodeID))
            keptConnections.push_back (connection);

        return;
    }

    graph.addConnection (connection);
}

bool FilterGraph::isKeptNode (NodeID nodeID) const
{
    // Kept blocks are held in identifier order (see keepMissingFilter), so a document of
    // many missing blocks loads in time n log n, not n squared.
    const auto* found = std::lower_bound (keptFilters.begin(), keptFilters.end(), nodeID,
                                          [] (const juce::XmlElement* kept, NodeID id) { return readNodeID (*kept, "uid") < id; });
    return found != keptFilters.end() && readNodeID (**found, "uid") == nodeID;
}

bool FilterGraph::isKeptOrLiveNode (NodeID nodeID) const
{
    return graph.getNodeForId (nodeID) != nullptr || isKeptNode (nodeID);
}

std::vector<FilterGraph::MissingBlock> FilterGraph::getMissingBlocks() const
{
    return missingBlocks;
}

void FilterGraph::discardMissingBlocks()
{
    keptFilters.clear();
    keptConnections.clear();
    missingBlocks.clear();
}

void FilterGraph::reportMissingBlocks() const
{
    if (missingBlocks.empty())
        return;

    juce::String message (TRANS ("These blocks could not be created here and were left out:"));
    message << "\n";

    bool anyKept = false;

    for (auto& block : missingBlocks)
    {
        message << "\n" << block.name << " (" << block.formatName << ")";

        if (! block.kept)
            message << " - " << TRANS ("its identifier is already used; it will not be saved");

        anyKept = anyKept || block.kept;
    }

    if (anyKept)
        message << "\n\n" << TRANS ("They stay in the document with their connections and are written back when it is saved.");

    UserMessages::showWarning (TRANS (missingBlocksTitle), message);
}

//==============================================================================
juce::String FilterGraph::getDocumentTitle()
{
    if (! getFile().exists())
        return "Unnamed";

    return getFile().getFileNameWithoutExtension();
}

juce::Result FilterGraph::loadDocument (const juce::File& file)
{
    // The text is parsed on its own, never with the file as a source of external entities:
    // a document type naming another file (a device, a pipe) must not be read.
    juce::MemoryBlock bytes;

    // An empty file has no bytes at all (a null block): nothing below may be handed it.
    if (SafeFile::readRegularFile (file, maxDocumentBytes, bytes).failed() || bytes.isEmpty())
        return juce::Result::fail (notValidFileError);

    const auto xml = SafeXml::parse (decodeText (bytes));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("FILTERGRAPH"))
        return juce::Result::fail (notValidFileError);

    loadingDocument = true;
    restoreFromXml (*xml);
    loadingDocument = false;

    if (auto* presetsXml = xml->getChildByName ("FilterPresets"))
    {
        presets.deletePresets();

        for (auto* preset : presetsXml->getChildIterator())
        {
            const auto name = preset->getStringAttribute ("FilterPresetName");
            presets.remove (name);

            if (auto* snapshot = preset->getFirstChildElement())
                presets.set (name, std::make_unique<juce::XmlElement> (*snapshot));
        }
    }

    return juce::Result::ok();
}

std::unique_ptr<juce::XmlElement> FilterGraph::createDocumentXml() const
{
    auto xml = createXml();
    auto* presetsXml = xml->createNewChildElement ("FilterPresets");

    for (int i = 0; i < presets.size(); ++i)
    {
        auto* preset = presetsXml->createNewChildElement ("FilterPreset");
        preset->setAttribute ("FilterPresetName", presets.getName (i));
        preset->addChildElement (new juce::XmlElement (presets.getSnapshot (i)));
    }

    return xml;
}

juce::Result FilterGraph::writeXmlSafely (const juce::XmlElement& xml, const juce::File& file)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, juce::XmlElement::TextFormat());

    // The document goes to a temporary file beside the target, which then takes the
    // target's place in one rename: a failed save leaves the previous file as it was.
    // (The framework's replace falls back to copying over the target, which could leave
    // it half-written.) A link is followed so that the file it points to is replaced.
    const auto target = file.isSymbolicLink() ? file.getLinkedTarget() : file;
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
            return juce::Result::fail (writeError);

        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail (writeError);
    }

    // A short write (a full disk, a size limit) is not always reported as an error.
    if (temporary.getFile().getSize() != (juce::int64) text.getDataSize())
        return juce::Result::fail (writeError);

   #if JUCE_WINDOWS
    const bool replaced = temporary.overwriteTargetFileWithTemporary();
   #else
    const bool replaced = std::rename (temporary.getFile().getFullPathName().toRawUTF8(),
                                       target.getFullPathName().toRawUTF8()) == 0;
   #endif

    if (! replaced)
        return juce::Result::fail (writeError);

    return juce::Result::ok();
}

juce::Result FilterGraph::saveDocument (const juce::File& file)
{
    const auto result = writeXmlSafely (*createDocumentXml(), file);

    // What is saved is the baseline that later reports of the same values are checked against.
    if (result.wasOk())
        rememberParameterValues();

    return result;
}

juce::File FilterGraph::getLastDocumentOpened()
{
    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return {};

    juce::RecentlyOpenedFilesList recentFiles;
    recentFiles.setMaxNumberOfItems (maxRecentFiles);
    recentFiles.restoreFromString (settings->getValue (recentFilesKey));
    return recentFiles.getFile (0);
}

void FilterGraph::setLastDocumentOpened (const juce::File& file)
{
    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return;

    juce::RecentlyOpenedFilesList recentFiles;
    recentFiles.setMaxNumberOfItems (maxRecentFiles);
    recentFiles.restoreFromString (settings->getValue (recentFilesKey));
    recentFiles.addFile (file);
    settings->setValue (recentFilesKey, recentFiles.toString());
}

juce::File FilterGraph::getSuggestedSaveAsFile (const juce::File& defaultFile)
{
    auto file = defaultFile.withFileExtension (".sml");

    if (! file.getParentDirectory().isDirectory())
        file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (file.getFileName());

    return file.getNonexistentSibling (true);
}

//==============================================================================
void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    changed();
    closeWindowsOfRemovedNodes();
    followBlocks();
}

void FilterGraph::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    if (processor == &graph)
        changed();
    else if (details.nonParameterStateChanged)
        blockChanged();
}

void FilterGraph::audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float newValue)
{
    if (processor == &graph)
        return;

    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        parameterChangedOffMessageThread = true;
        return;
    }

    // A plug-in telling the values it was just given (an LV2 plug-in echoes its controls
    // once it runs) has changed nothing.
    if (isKnownParameterValue (*processor, index, newValue))
        return;

    blockChanged();
}

void FilterGraph::rememberParameterValues()
{
    knownParameterValues.clear();

    for (auto* node : graph.getNodes())
    {
        auto& values = knownParameterValues[node->nodeID];

        for (auto* parameter : node->getProcessor()->getParameters())
            values.push_back (parameter->getValue());
    }
}

bool FilterGraph::isKnownParameterValue (juce::AudioProcessor& processor, int index, float value) const
{
    for (auto* node : graph.getNodes())
    {
        if (node->getProcessor() != &processor)
            continue;

        const auto known = knownParameterValues.find (node->nodeID);

        return known != knownParameterValues.end()
            && juce::isPositiveAndBelow (index, (int) known->second.size())
            && std::abs (known->second[(size_t) index] - value) < 1.0e-6f;
    }

    return false;
}

bool FilterGraph::anyParameterDiffersFromKnown() const
{
    for (auto* node : graph.getNodes())
    {
        const auto& parameters = node->getProcessor()->getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            if (! isKnownParameterValue (*node->getProcessor(), i, parameters.getUnchecked (i)->getValue()))
                return true;
    }

    return false;
}

void FilterGraph::blockChanged()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        blockChangedOffMessageThread = true;
        return;
    }

    // A slider drag sends many of these: one change message is enough.
    if (! hasChangedSinceSaved())
        changed();
}

void FilterGraph::timerCallback()
{
    takeEndedHostsOutOfProcessing();

    if (blockChangedOffMessageThread.exchange (false))
        blockChanged();

    if (parameterChangedOffMessageThread.exchange (false) && anyParameterDiffersFromKnown())
        blockChanged();
}

void FilterGraph::takeEndedHostsOutOfProcessing()
{
    // The notes a block had sent are released as when it is deleted; its wires stay.
    for (auto* node : graph.getNodes())
        if (auto* remote = dynamic_cast<RemotePluginInstance*> (node->getProcessor()))
            if (! remote->isRunning() && ! node->isSuspended())
                if (graph.suspendNode (*remote))
                    sendChangeMessage();
}

bool FilterGraph::restartBlock (Node& node)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* remote = dynamic_cast<RemotePluginInstance*> (node.getProcessor());

    if (remote == nullptr)
        return false;

    if (! node.isSuspended())
        graph.suspendNode (*remote);

    const auto restarted = remote->restart();

    if (restarted)
        graph.resumeNode (*remote);

    sendChangeMessage();
    return restarted;
}

void FilterGraph::followBlocks()
{
    unfollowBlocks();
    followedNodes.reserve ((size_t) graph.getNumNodes());

    for (auto* node : graph.getNodes())
    {
        node->getProcessor()->addListener (this);
        followedNodes.emplace_back (node);
    }
}

void FilterGraph::unfollowBlocks()
{
    for (auto& node : followedNodes)
        node->getProcessor()->removeListener (this);

    followedNodes.clear();
}

} // namespace quarniva
