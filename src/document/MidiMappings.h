#pragma once

#include "engine/MidiLearnRecogniser.h"
#include "engine/MidiMappingEngine.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <vector>

namespace quarniva
{

/**
    The document's MIDI learn mappings: the list the user sees and edits, its undo, its
    place in the file, learning, and the engine that runs it (MidiMappingEngine).

    File format: a "MIDIMAPPINGS" child of "FILTERGRAPH", written only when there is a
    mapping or the "mappings belong to the preset" choice is on (so documents without
    mappings are written as before), with the attribute "presetsKeepMappings" and one
    "MAPPING" per mapping (MidiMapping::toXml). A document without the element has no
    mappings.

    A mapping whose block (source or target) leaves the graph is set aside, not shown or
    saved; when a block with the same identifier and name comes back (the undo of a
    delete, a preset recall) the mapping comes back with it. Loading, a new document and
    setting the list drop what was set aside.

    Edits go through the undo manager when one is set, one step each.

    Learning: startLearning() names a parameter; the next suitable message from any MIDI
    input block binds it (a new mapping, or the source of the mapping being learned
    again), as one undo step. cancelLearning() ends it without a change. A timer on the
    message thread does the learning and tells listeners of parameters the mappings
    moved.

    Threads: message thread only. Listeners (juce::ChangeBroadcaster) hear of every
    change of the list or of the learning state.
*/
class MidiMappings : public juce::ChangeBroadcaster,
                     private juce::ChangeListener,
                     private juce::Timer
{
public:
    using NodeID = AudioProcessorGraph::NodeID;

    explicit MidiMappings (AudioProcessorGraph& graph);
    ~MidiMappings() override;

    const std::vector<MidiMapping>& getMappings() const noexcept { return mappings; }
    const MidiMapping* find (juce::uint32 id) const;

    /** The mappings of a parameter of a block. */
    std::vector<MidiMapping> findForParameter (NodeID node, int parameterIndex) const;

    //==============================================================================
    /** Undo steps go here; null for none. Not owned. */
    void setUndoManager (juce::UndoManager* manager) noexcept { undoManager = manager; }

    /** Adds a mapping (given a new id), replaces the one with its id, or removes one. */
    juce::uint32 add (MidiMapping mapping);
    void replace (const MidiMapping& mapping);
    void remove (juce::uint32 id);

    /** Replaces the whole list as one undo step named actionName. */
    void setAll (std::vector<MidiMapping> newMappings, const juce::String& actionName);

    /** Empties the list and what was set aside, without undo (a new document). */
    void clear();

    bool getPresetsKeepMappings() const noexcept { return presetsKeepMappings; }
    void setPresetsKeepMappings (bool shouldKeep);

    /** Called whenever the document's content changed (the owner marks it changed). */
    std::function<void()> onDocumentChanged;

    //==============================================================================
    /** Waits for the next suitable message to bind the parameter; relearnId names a
        mapping whose source is learned again (0: a new mapping). Ends any other learning. */
    void startLearning (NodeID targetNode, int parameterIndex, juce::uint32 relearnId = 0);
    void cancelLearning();

    bool isLearning() const noexcept { return learnTarget.has_value(); }
    bool isLearning (NodeID node, int parameterIndex) const noexcept;
    std::optional<std::pair<NodeID, int>> getLearnTarget() const noexcept { return learnTarget; }

    /** Takes the captured messages and binds when a source is recognised (the timer does
        it every 30 ms). Returns the id of the mapping bound, or 0. */
    juce::uint32 processLearning (double nowMs);

    //==============================================================================
    /** The "MIDIMAPPINGS" element, or null when there is nothing to write. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Replaces the list by the element's (none when null), without undo, dropping what
        was set aside. */
    void restoreFromXml (const juce::XmlElement* element);

    /** Sets aside mappings whose blocks left the graph and brings back those whose blocks
        returned, then compiles the engine (done on every graph change). */
    void reconcile();

    MidiMappingEngine& getEngine() noexcept { return engine; }

    static constexpr const char* xmlTag = "MIDIMAPPINGS";

private:
    class Edit;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void assign (std::vector<MidiMapping> newMappings);
    void compile();
    juce::uint32 nextId() const;
    juce::String nameOfNode (NodeID) const;
    bool nodesPresent (const MidiMapping&) const;
    void rememberNames();

    AudioProcessorGraph& graph;
    MidiMappingEngine engine;
    juce::UndoManager* undoManager = nullptr;
    std::vector<MidiMapping> mappings;
    bool presetsKeepMappings = false;

    struct SetAside
    {
        MidiMapping mapping;
        juce::String sourceName, targetName;
    };
    std::vector<SetAside> setAside;
    std::map<NodeID, juce::String> lastNames; // of the graph's blocks at the last change

    std::optional<std::pair<NodeID, int>> learnTarget;
    juce::uint32 relearning = 0;
    MidiLearnRecogniser recogniser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiMappings)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMappings)
};

} // namespace quarniva
