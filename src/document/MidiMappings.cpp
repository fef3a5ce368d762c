/*
 * Keeps the editable list of MIDI mappings, compiles it into the engine and keeps it consistent
 * with the graph. Every edit builds a whole new list and goes through setAll, which records an
 * Edit undo step or assigns the list directly; assign then compiles the engine, notes the blocks'
 * names and notifies listeners. Each graph change runs reconcile, which moves mappings between the
 * live list and the set-aside list as their blocks leave or return. A 30 ms timer dispatches
 * parameter changes and, while learning is armed, feeds captured messages to the recogniser until
 * a source binds the target.
 */
#include "document/MidiMappings.h"

#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

/** One undoable change of the list: the whole list before and after. */
class MidiMappings::Edit : public juce::UndoableAction
{
public:
    // Holds full copies of the list before and after the edit, so undo and redo never depend on
    // the list's state in between.
    Edit (MidiMappings& m, std::vector<MidiMapping> b, std::vector<MidiMapping> a)
        : owner (&m), before (std::move (b)), after (std::move (a)) {}

    // The owner is held through a weak reference. If the mappings are deleted while the undo
    // manager still holds this step, perform and undo report failure instead of touching the list.
    bool perform() override { return applyList (after); }
    bool undo() override { return applyList (before); }
    // Example: a step from 2 to 3 mappings counts 2 + 3 + 1 = 6 units. The extra unit keeps a step
    // between two empty lists from counting as zero.
    int getSizeInUnits() override { return (int) (before.size() + after.size()) + 1; }

private:
    bool applyList (const std::vector<MidiMapping>& list)
    {
        if (owner == nullptr)
            return false;

        owner->assign (list);
        return true;
    }

    juce::WeakReference<MidiMappings> owner;
    std::vector<MidiMapping> before, after;
};

//==============================================================================
MidiMappings::MidiMappings (AudioProcessorGraph& g) : graph (g), engine (g)
{
    graph.addChangeListener (this);
    // Drives both parameter dispatch and the learning poll on the message thread.
    startTimer (30);
}

MidiMappings::~MidiMappings()
{
    stopTimer();
    graph.removeChangeListener (this);
    engine.release();
}

const MidiMapping* MidiMappings::find (juce::uint32 id) const
{
    for (auto& m : mappings)
        if (m.id == id)
            return &m;

    return nullptr;
}

std::vector<MidiMapping> MidiMappings::findForParameter (NodeID node, int parameterIndex) const
{
    std::vector<MidiMapping> result;

    for (auto& m : mappings)
        if (m.targetNode == node && m.parameterIndex == parameterIndex)
            result.push_back (m);

    return result;
}

// Set-aside mappings are counted too, so a mapping that comes back with its block never shares an
// id with one added in the meantime. Example: live ids 1 and 4 plus a set-aside 7 give 8.
juce::uint32 MidiMappings::nextId() const
{
    juce::uint32 highest = 0;

    for (auto& m : mappings)
        highest = juce::jmax (highest, m.id);

    for (auto& s : setAside)
        highest = juce::jmax (highest, s.mapping.id);

    return highest + 1;
}

juce::uint32 MidiMappings::add (MidiMapping mapping)
{
    // The id is set before the copy is taken, so the returned id matches the stored mapping.
    mapping.id = nextId();
    auto list = mappings;
    list.push_back (mapping);
    setAll (std::move (list), "Add MIDI mapping");
    return mapping.id;
}

void MidiMappings::replace (const MidiMapping& mapping)
{
    auto list = mappings;

    // An id that matches no mapping leaves the list equal, so setAll records nothing.
    for (auto& m : list)
        if (m.id == mapping.id)
            m = mapping;

    setAll (std::move (list), "Edit MIDI mapping");
}

void MidiMappings::remove (juce::uint32 id)
{
    auto list = mappings;
    list.erase (std::remove_if (list.begin(), list.end(), [id] (auto& m) { return m.id == id; }), list.end());
    setAll (std::move (list), "Remove MIDI mapping");
}

// An unchanged list makes no undo step, no engine rebuild and no notification.
void MidiMappings::setAll (std::vector<MidiMapping> newMappings, const juce::String& actionName)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (newMappings == mappings)
        return;

    if (undoManager != nullptr)
    {
        // Opening a new transaction first makes each edit a step of its own, never merged with the
        // previous one.
        undoManager->beginNewTransaction (actionName);
        // The current list becomes the step's before state; the undo manager's perform applies the
        // after list through assign.
        undoManager->perform (new Edit (*this, mappings, std::move (newMappings)), actionName);
    }
    else
    {
        assign (std::move (newMappings));
    }
}

// The engine is compiled before anyone is told, so listeners and onDocumentChanged already see the
// new list running.
void MidiMappings::assign (std::vector<MidiMapping> newMappings)
{
    mappings = std::move (newMappings);
    compile();
    rememberNames();

    if (onDocumentChanged)
        onDocumentChanged();

    sendChangeMessage();
}

void MidiMappings::clear()
{
    // Unlike assign, this records no undo step and does not call onDocumentChanged, since a new
    // document is not an edit.
    cancelLearning();
    setAside.clear();
    mappings.clear();
    presetsKeepMappings = false;
    compile();
    sendChangeMessage();
}

void MidiMappings::setPresetsKeepMappings (bool shouldKeep)
{
    if (presetsKeepMappings == shouldKeep)
        return;

    presetsKeepMappings = shouldKeep;

    if (onDocumentChanged)
        onDocumentChanged();

    sendChangeMessage();
}

void MidiMappings::compile()
{
    engine.setMappings (mappings);
}

//==============================================================================
juce::String MidiMappings::nameOfNode (NodeID id) const
{
    if (auto* node = graph.getNodeForId (id))
        return node->getProcessor()->getName();

    return {};
}

bool MidiMappings::nodesPresent (const MidiMapping& m) const
{
    return graph.getNodeForId (m.sourceNode) != nullptr && graph.getNodeForId (m.targetNode) != nullptr;
}

// The first pass restores set-aside mappings whose two blocks are both present under the names
// they had and whose id is free. The second pass sets aside mappings that lost a block. Restored
// mappings are appended, so the list is sorted by id to put them back in place.
void MidiMappings::reconcile()
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool listChanged = false;

    for (auto it = setAside.begin(); it != setAside.end();)
    {
        if (nodesPresent (it->mapping) && nameOfNode (it->mapping.sourceNode) == it->sourceName
            && nameOfNode (it->mapping.targetNode) == it->targetName && find (it->mapping.id) == nullptr)
        {
            mappings.push_back (it->mapping);
            it = setAside.erase (it);
            listChanged = true;
        }
        else
        {
            ++it;
        }
    }

    for (auto it = mappings.begin(); it != mappings.end();)
    {
        if (! nodesPresent (*it))
        {
            // A returning block must have the name it had.
            setAside.push_back ({ *it, lastNames[it->sourceNode], lastNames[it->targetNode] });
            it = mappings.erase (it);
            listChanged = true;
        }
        else
        {
            ++it;
        }
    }

    if (listChanged)
        std::sort (mappings.begin(), mappings.end(), [] (auto& a, auto& b) { return a.id < b.id; });

    // The engine is recompiled on every graph change, even when the list is unchanged, but
    // listeners hear only of list changes.
    compile();
    rememberNames();

    if (listChanged)
        sendChangeMessage();
}

void MidiMappings::rememberNames()
{
    lastNames.clear();

    for (auto* node : graph.getNodes())
        lastNames[node->nodeID] = node->getProcessor()->getName();
}

void MidiMappings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    reconcile();
}

//==============================================================================
bool MidiMappings::isLearning (NodeID node, int parameterIndex) const noexcept
{
    return learnTarget.has_value() && learnTarget->first == node && learnTarget->second == parameterIndex;
}

void MidiMappings::startLearning (NodeID targetNode, int parameterIndex, juce::uint32 relearnId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    learnTarget = std::make_pair (targetNode, parameterIndex);
    relearning = relearnId;
    // The recogniser is reset and captured messages are drained before capture is switched on, so
    // nothing from before this call can bind the new target.
    recogniser.reset();
    engine.popLearnMessages();
    engine.setLearning (true);
    sendChangeMessage();
}

void MidiMappings::cancelLearning()
{
    if (! learnTarget.has_value())
        return;

    // Capture is switched off before the queue is drained, so no message is left waiting for a
    // later learning.
    engine.setLearning (false);
    engine.popLearnMessages();
    learnTarget.reset();
    relearning = 0;
    sendChangeMessage();
}

juce::uint32 MidiMappings::processLearning (double nowMs)
{
    if (! learnTarget.has_value())
        return 0;

    // Each captured message is fed with the block it came from; poll decides when enough has
    // arrived to name one source.
    for (auto& message : engine.popLearnMessages())
        recogniser.feed (message.sourceNode, message.toMidiMessage(), nowMs);

    const auto source = recogniser.poll (nowMs);

    if (! source.has_value())
        return 0;

    const auto [targetNode, parameterIndex] = *learnTarget;
    auto* node = graph.getNodeForId (targetNode);
    const bool program = parameterIndex == MidiMapping::programIndex;
    // A program target has no parameter; it is bound only if the block has programs.
    auto* parameter = node != nullptr && ! program ? MidiMappingEngine::findParameter (*node->getProcessor(), parameterIndex, {})
                                                   : nullptr;
    const bool found = program ? node != nullptr && MidiMappingEngine::hasPrograms (*node->getProcessor())
                               : parameter != nullptr;

    // The learning state is cleared whether or not the target still exists, so a deleted target
    // ends the learning instead of waiting forever.
    const auto relearnId = relearning;
    engine.setLearning (false);
    learnTarget.reset();
    relearning = 0;

    if (! found)
    {
        sendChangeMessage();
        return 0;
    }

    // When learning again, only the source of the existing mapping changes and its target and
    // settings stay. A relearn id whose mapping was removed meanwhile gives a new mapping.
    if (auto* existing = find (relearnId))
    {
        auto m = *existing;
        source->applyTo (m);
        replace (m);
        return relearnId;
    }

    MidiMapping m;
    source->applyTo (m);
    m.targetNode = targetNode;
    m.parameterIndex = parameterIndex;
    m.parameterID = parameter != nullptr ? MidiMappingEngine::getParameterID (*parameter) : juce::String();

    // A note bound to an on/off parameter, whether boolean or with two steps, toggles it, so one
    // press switches it and the next switches it back.
    if (m.kind == MidiMapping::Kind::note && parameter != nullptr && (parameter->isBoolean() || parameter->getNumSteps() == 2))
        m.noteMode = MidiMapping::NoteMode::toggle;

    return add (m);
}

void MidiMappings::timerCallback()
{
    // Parameter changes made by the mappings are dispatched on every tick, whether or not learning
    // is active.
    engine.dispatchParameterChanges();

    if (learnTarget.has_value())
        processLearning (juce::Time::getMillisecondCounterHiRes());
}

//==============================================================================
std::unique_ptr<juce::XmlElement> MidiMappings::createXml() const
{
    // Returning null writes no element, so a document without mappings and with the preset choice
    // off has none in its file.
    if (mappings.empty() && ! presetsKeepMappings)
        return nullptr;

    auto e = std::make_unique<juce::XmlElement> (xmlTag);
    e->setAttribute ("presetsKeepMappings", presetsKeepMappings);

    for (auto& m : mappings)
        e->addChildElement (m.toXml().release());

    return e;
}

void MidiMappings::restoreFromXml (const juce::XmlElement* element)
{
    cancelLearning();
    setAside.clear();
    mappings.clear();
    presetsKeepMappings = false;

    if (element != nullptr)
    {
        presetsKeepMappings = element->getBoolAttribute ("presetsKeepMappings");

        for (auto* child : element->getChildWithTagNameIterator (MidiMapping::xmlTag))
        {
            if (auto m = MidiMapping::fromXml (*child))
            {
                // A missing id or a repeated one gets a fresh id. Example: two entries with id 3
                // become 3 and 4.
                if (m->id == 0 || find (m->id) != nullptr)
                    m->id = nextId();

                mappings.push_back (*m);
            }
        }
    }

    // reconcile sets aside the mappings whose blocks are not in the graph and compiles the engine.
    // The change message after it is always sent, because reconcile sends one only when the list
    // changed.
    reconcile();
    sendChangeMessage();
}

} // namespace quarniva
