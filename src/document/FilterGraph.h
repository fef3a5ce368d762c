#pragma once

#include "document/MidiLearnHostContext.h"
#include "document/MidiMappings.h"
#include "document/PluginWindow.h"
#include "engine/AudioProcessorGraph.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    The document: the processing graph, its named presets and the open block windows,
    read from and written to ".sml" files.

    File format (XML, UTF-8): a root "FILTERGRAPH" (compared ignoring case on load) with
    one "FILTER" per node (attributes "uid", "x", "y" and the window attributes; children
    "PLUGIN" with the block's description, "STATE" with its state bytes in Base64 and
    "LAYOUT" with its bus layout), then one "CONNECTION" per wire ("srcFilter",
    "srcChannel", "dstFilter", "dstChannel", "colour", "tension"; MIDI port k is channel
    4096 + k), then "FilterPresets" with one "FilterPreset" per preset.

    Blocks that cannot be created on load (a plug-in not installed here, a block type this
    version lacks) are not lost: their "FILTER" elements and the wires that touch them are
    kept as they were and written back on save, their identifiers stay reserved, and the
    user is told which blocks were left out (getMissingBlocks, and a warning through
    UserMessages).

    External plug-ins may run in host processes of their own (RemotePluginInstance). A
    block whose host ended (crashed, hung, killed) is taken out of processing within
    250 ms: the notes it had sent are released as when a block is deleted, its wires
    stay, and it saves the last state it reported. restartBlock starts it again.

    Saving writes a temporary file beside the target and then replaces the target, so a
    failed save leaves the previous file as it was.

    Every graph edit marks the document changed, and so does every change of a block's
    parameters or state (without an undo step: only structural edits are undoable);
    loading and saving clear the flag.

    Threads: message thread only, except that blocks may report parameter and state
    changes from any thread: from another thread the change is only noted, lock-free, and
    marks the document on the message thread within 250 ms. Blocks created asynchronously
    (addPlugin) arrive on the message thread; a document destroyed before they arrive
    simply drops them.
*/
class FilterGraph : public juce::FileBasedDocument,
                    public juce::AudioProcessorListener,
                    public juce::ChangeListener,
                    private juce::Timer
{
public:
    using NodeID = AudioProcessorGraph::NodeID;
    using Node = AudioProcessorGraph::Node;

    /** The formats come from the application (the internal block format and the external
        plug-in formats); the manager must outlive the document. */
    explicit FilterGraph (juce::AudioPluginFormatManager& formatManager);
    ~FilterGraph() override;

    AudioProcessorGraph& getGraph() noexcept { return graph; }
    const AudioProcessorGraph& getGraph() const noexcept { return graph; }

    /** The MIDI learn mappings: saved with the document (a "MIDIMAPPINGS" child of the
        root); a preset recall replaces them only when they belong to the presets. */
    MidiMappings& getMidiMappings() noexcept { return *midiMappings; }

    /** Where a MIDI device block's connections to other programs are found and handed
        back (JACK MIDI: the other programs' ports its port is joined to). The document
        keeps them by port name, as a "jackConnections" attribute of the block's "FILTER"
        (one port name per line), and hands them back when it is read, so that they are
        made whenever the ports exist. Unset, the document keeps none. Message thread. */
    struct DeviceConnections
    {
        std::function<juce::StringArray (const juce::String& deviceName)> get;
        std::function<void (const juce::String& deviceName, const juce::StringArray& ports)> remember;
    };

    void setDeviceConnections (DeviceConnections connections) { deviceConnections = std::move (connections); }

    //==============================================================================
    /** Named snapshots of the graph ("FILTERGRAPH" elements without presets). Entries keep
        the order in which their names were first stored; storing under an existing name
        replaces that snapshot in place. */
    class PresetsModel
    {
    public:
        PresetsModel() = default;

        /** Stores the snapshot under the name, deleting one already stored there. */
        void set (const juce::String& name, std::unique_ptr<juce::XmlElement> snapshot);

        /** The snapshot stored under the name, or null. */
        juce::XmlElement* get (const juce::String& name) const;
        bool contains (const juce::String& name) const { return get (name) != nullptr; }

        /** Deletes the snapshot; false when there was none. */
        bool remove (const juce::String& name);

        /** Deletes every snapshot and empties the table. */
        void deletePresets();

        int size() const noexcept { return (int) entries.size(); }
        bool isEmpty() const noexcept { return entries.empty(); }

        /** The names, in table order. */
        juce::StringArray getNames() const;

        /** The name and snapshot at a table position (0 to size() - 1). */
        const juce::String& getName (int index) const { return entries[(size_t) index].first; }
        const juce::XmlElement& getSnapshot (int index) const { return *entries[(size_t) index].second; }

    private:
        std::vector<std::pair<juce::String, std::unique_ptr<juce::XmlElement>>> entries;

        JUCE_DECLARE_NON_COPYABLE (PresetsModel)
    };

    PresetsModel presets;

    //==============================================================================
    /** Creates a block asynchronously and, when it arrives, adds it at the given position
        (fractions 0 to 1 of the canvas) with the given identifier (0: the next free one).
        A block that cannot be created is reported with the warning "Couldn't create
        filter". The optional callback is told the new node, or null on failure. */
    void addPlugin (const juce::PluginDescription& description, juce::Point<double> position,
                    NodeID nodeID = 0, std::function<void (Node*)> onCreated = {});

    /** Starts a block whose plug-in host process ended again, restored to the last state
        it reported; false when it did not start (the block says why). Other blocks are
        not touched. */
    bool restartBlock (Node& node);

    /** Switches a block off (bypassed: it swallows its input) or on again. Every switch,
        by the user or by a load, goes through here; the document is marked changed when
        the state differs, and saves it as the block's "bypassed" attribute. */
    void setBlockSwitchedOff (Node& node, bool switchedOff);

    /** The first node whose processor's name equals the text ignoring case, or null. */
    Node* getNodeForName (const juce::String& name) const;

    /** The open window of this type for the node, else a new one; null for MIDI device
        nodes, for which the device settings are shown instead (onDeviceSettingsRequested). */
    PluginWindow* getOrCreateWindowFor (Node* node, PluginWindow::Type type);

    /** Has the block of every open window report an edit not reported yet, so that the
        changed flag is up to date before the user is asked about saving. */
    void reportEditsInOpenWindows();

    /** Closes every open block window (their "uiopen_" properties stay as they were). */
    void closeAnyOpenPluginWindows();

    int getNumOpenWindows() const noexcept { return activePluginWindows.size(); }
    PluginWindow* getOpenWindow (int index) const noexcept { return activePluginWindows[index]; }

    /** Called when a window is asked for a MIDI device node: the application shows its
        audio and MIDI device settings. */
    std::function<void()> onDeviceSettingsRequested;

    /** Whether loading opens the windows a document had open (true by default; tools
        that only read documents turn it off). */
    void setOpensWindowsOnLoad (bool shouldOpen) noexcept { opensWindowsOnLoad = shouldOpen; }

    //==============================================================================
    /** Empties the document: closes the windows, clears the graph, forgets its file and
        leaves it unchanged. Presets are left to the caller. */
    void newDocument();

    /** The "FILTERGRAPH" element of the current graph, without presets (also the preset
        snapshot). Blocks kept from a load that could not create them are included. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Replaces the graph by the one described (loading and recalling presets). */
    void restoreFromXml (const juce::XmlElement& xml);

    /** The whole document as saving writes it: createXml() followed by "FilterPresets". */
    std::unique_ptr<juce::XmlElement> createDocumentXml() const;

    /** Writes the XML text to a temporary file beside the target, then renames it over
        the target: the target is either left as it was or holds the whole text. */
    static juce::Result writeXmlSafely (const juce::XmlElement& xml, const juce::File& file);

    /** True while restoreFromXml builds the graph (the windows it opens see a graph that
        is not whole yet). */
    bool isRestoring() const noexcept { return restoring; }

    //==============================================================================
    /** A block the last restore could not create, kept so that saving writes it back. */
    struct MissingBlock
    {
        NodeID nodeID;
        juce::String name, formatName;
        /** False when the block could not be kept either (its identifier was already taken). */
        bool kept;
    };

    /** Blocks left out by the last load or preset recall, in file order. */
    std::vector<MissingBlock> getMissingBlocks() const;

    /** Forgets the kept blocks and their wires: the next save no longer writes them. */
    void discardMissingBlocks();

    static constexpr const char* notValidFileError = "Not a valid filter graph file";
    static constexpr const char* writeError = "Couldn't write to the file";
    static constexpr const char* createFailedTitle = "Couldn't create filter";
    static constexpr const char* missingBlocksTitle = "Some blocks could not be loaded";
    static constexpr const char* refusedStatesTitle = "Some block settings were not loaded";

    /** The settings key of the recent-files list and its length. */
    static constexpr const char* recentFilesKey = "recentFilterGraphFiles";
    static constexpr int maxRecentFiles = 10;
    /** Documents larger than this are refused unread: tens of thousands of blocks fit in
        a few dozen megabytes. Only regular files are read (see SafeFile). */
    static constexpr juce::int64 maxDocumentBytes = 256 * 1024 * 1024;

    //==============================================================================
    /** "Unnamed" when the document's file does not exist, else the file name without extension. */
    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;

    /** The most recent entry of the recent-files list in the user settings. */
    juce::File getLastDocumentOpened() override;
    /** Moves the file to the front of the recent-files list (at most 10 entries). */
    void setLastDocumentOpened (const juce::File& file) override;

    /** Where "Save as" proposes to save: the framework's choice with the ".sml"
        extension, moved to the home folder when its folder does not exist (the folder of
        a recent document since removed, or a documents folder never made). */
    juce::File getSuggestedSaveAsFile (const juce::File& defaultFile) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** From the graph: marks the document changed. From a block: marks it changed when
        the block's state changed apart from its parameters. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    /** From a block: marks the document changed, unless the value is the one last
        loaded or saved. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;

private:
    void timerCallback() override;
    /** Takes blocks whose host process ended out of processing. */
    void takeEndedHostsOutOfProcessing();
    static bool hostsOutside (const juce::PluginDescription&);
    void openEditorInHost (Node&, class RemotePluginInstance&);
    void followBlocks();
    void unfollowBlocks();
    void blockChanged();

    // Each block's parameter values as last loaded or saved: a report of the same value
    // changes nothing.
    void rememberParameterValues();
    bool isKnownParameterValue (juce::AudioProcessor&, int index, float value) const;
    bool anyParameterDiffersFromKnown() const;

    void restoreFilter (const juce::XmlElement& filter);
    void restoreConnection (const juce::XmlElement& connection);
    void keepMissingFilter (const juce::XmlElement& filter, const juce::PluginDescription& description);
    bool isKeptNode (NodeID) const;
    bool isKeptOrLiveNode (NodeID) const;
    void closeWindowsOfRemovedNodes();
    void reportMissingBlocks() const;
    void reportRefusedStates();

    juce::AudioPluginFormatManager& formatManager;
    AudioProcessorGraph graph;
    juce::OwnedArray<PluginWindow> activePluginWindows;

    // Blocks a restore could not create, with the wires that touch them, as they were read.
    juce::OwnedArray<juce::XmlElement> keptFilters;
    std::vector<MissingBlock> missingBlocks;
    // Why blocks refused (part of) the states the document gave them, one line each.
    juce::StringArray refusedStates;
    std::vector<AudioProcessorGraph::Connection> keptConnections;

    bool opensWindowsOnLoad = true;
    bool restoring = false;
    bool loadingDocument = false;
    std::unique_ptr<MidiMappings> midiMappings; // after the graph: goes before it
    DeviceConnections deviceConnections;
    std::vector<std::unique_ptr<MidiLearnHostContext>> learnContexts; // one per editor opened

    // The nodes whose processors this document listens to: held, so that each lives
    // until the document stops listening to it.
    std::vector<Node::Ptr> followedNodes;
    std::atomic<bool> blockChangedOffMessageThread { false }, parameterChangedOffMessageThread { false };
    std::map<NodeID, std::vector<float>> knownParameterValues;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FilterGraph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};

} // namespace quarniva
