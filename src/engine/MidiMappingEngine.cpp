/*
 * Applies MIDI learn bindings while the graph runs: messages reaching MIDI input blocks set the
 * bound parameters or programs, and changed values are echoed to MIDI output blocks. setMappings()
 * builds a table of slots on the message thread, each pairing a mapping with its resolved target
 * and indexed per input node by controller, note and other kinds. It swaps that table in under the
 * graph's callback lock together with the taps on device blocks. inputArrived() and
 * outputLeaving() are called through those taps on the audio thread; they read the table, keep
 * per-input parsing state and mark slots changed, and dispatchParameterChanges() on the message
 * thread then notifies listeners and switches programs.
 */
#include "engine/MidiMappingEngine.h"

#include "engine/AudioGraphIOProcessor.h"

#include <algorithm>

namespace quarniva
{

using Kind = MidiMapping::Kind;

// One active mapping, its resolved target and the state the audio thread keeps for it; the message
// thread announces what the audio thread changed.
struct MidiMappingEngine::Slot
{
    MidiMapping mapping;
    juce::AudioProcessorParameter* parameter = nullptr; // null for a program mapping
    juce::AudioProcessor* processor = nullptr;          // a program mapping's block
    int numSteps = 0; // 2..128 for parameters of a few items, the number of programs, else 0

    // A program is chosen on the message thread (processors switch programs with slow
    // work): the audio thread asks, dispatchParameterChanges() switches.
    std::atomic<int> programShown { 0 }, programRequest { -1 };

    /** The target's normalised value (a program's index over the last one). Audio thread. */
    float getValue() const noexcept
    {
        if (parameter != nullptr)
            return parameter->getValue();

        // Example: program 3 of 8 reads as 3 / 7 ≈ 0.43; jmax keeps the divisor at least 1.
        return (float) programShown.load (std::memory_order_relaxed) / (float) juce::jmax (1, numSteps - 1);
    }

    void setValue (float value) noexcept
    {
        if (parameter != nullptr)
        {
            parameter->setValue (value);
            return;
        }

        // The inverse of getValue(): 0.43 with 8 programs rounds to program 3. The release store
        // publishes the request to announce() on the message thread.
        const auto program = juce::roundToInt (value * (float) (numSteps - 1));
        programShown.store (program, std::memory_order_relaxed);
        programRequest.store (program, std::memory_order_release);
    }

    /** Tells the parameter's listeners, or switches to the program asked for. Message thread. */
    void announce()
    {
        // Taken and cleared in one step, so several changes between two calls make one
        // notification and a change made meanwhile is not lost.
        const bool wasChanged = changed.exchange (false);

        if (parameter != nullptr)
        {
            if (wasChanged)
                parameter->sendValueChangedMessageToListeners (parameter->getValue());

            return;
        }

        // The request is consumed once; a program already current is not set again.
        const auto wanted = programRequest.exchange (-1);

        if (wanted >= 0 && wanted != processor->getCurrentProgram())
            processor->setCurrentProgram (wanted);

        // What a preset or the user chose meanwhile, for soft take-over and feedback.
        if (programRequest.load() < 0)
            programShown.store (processor->getCurrentProgram());
    }

    // Audio thread
    bool caught = false, hasPrevious = false;
    // previous is the last target from the control, for noticing that it crossed the parameter;
    // lastSet is the value this engine last set, to notice moves by other means; lastFeedback is
    // the value last echoed or known to be shown.
    float previous = 0.0f, lastSet = -1.0f, lastFeedback = 0.0f;
    bool feedbackPending = false;
    // Set by the audio thread whenever it sets the target; announce() clears it.
    std::atomic<bool> changed { false };
};

/** Slots by channel and number (controller or note), in the order of the mappings; a
    mapping for any channel is in the list of every channel. A message finds its slots in
    one look-up, testing no channel: a burst costs the slots it drives, no more. */
class MidiMappingEngine::SlotsByNumber
{
public:
    /** Collects every (channel, number) key of each slot, then lays the lists out flat. */
    void add (Slot& slot, int number)
    {
        // Numbers outside 0..127 are clamped, so a key always lies inside the table.
        const auto n = juce::jlimit (0, 127, number);
        const auto channel = slot.mapping.channel;

        // A mapping for any channel (0) is entered under all 16 channels; one for channel c only
        // under c - 1.
        for (int c = 0; c < 16; ++c)
            if (channel == 0 || channel == c + 1)
                pending.emplace_back (key (c, n), &slot);
    }

    void build()
    {
        // Stable, so slots under one key keep the order of the mappings.
        std::stable_sort (pending.begin(), pending.end(),
                          [] (const auto& a, const auto& b) { return a.first < b.first; });

        // starts[k + 1] first counts key k's slots; the prefix sums below make starts[k]..starts[k
        // + 1] key k's range. Example: two slots under key 5 and one under key 7 give starts[5] =
        // 0, starts[6] = 2, starts[7] = 2, starts[8] = 3.
        starts.assign (numKeys + 1, 0);
        slots.clear();
        slots.reserve (pending.size());

        for (auto& [k, slot] : pending)
        {
            ++starts[(size_t) k + 1];
            slots.push_back (slot);
        }

        for (size_t k = 1; k < starts.size(); ++k)
            starts[k] += starts[k - 1];

        // pending is needed only while building, so its memory is given back.
        pending.clear();
        pending.shrink_to_fit();
    }

    struct Range
    {
        Slot* const* first;
        Slot* const* last;

        Slot* const* begin() const noexcept { return first; }
        Slot* const* end() const noexcept { return last; }
    };

    /** channel 0..15, number 0..127. */
    Range find (int channel, int number) const noexcept
    {
        // Needs build() to have run, even with nothing added, since starts must hold numKeys + 1
        // entries.
        const auto k = (size_t) key (channel, number);
        return { slots.data() + starts[k], slots.data() + starts[k + 1] };
    }

private:
    static constexpr int numKeys = 16 * 128;
    static int key (int channel, int number) noexcept { return channel * 128 + number; }

    std::vector<std::pair<int, Slot*>> pending;
    std::vector<size_t> starts;
    std::vector<Slot*> slots;
};

/** The slots an input's messages can drive, by message. */
struct MidiMappingEngine::SourceIndex
{
    NodeID node = 0;
    // This input's parsing state in the engine's fixed storage; null when none was free, and then
    // its messages drive nothing.
    InputState* state = nullptr;
    SlotsByNumber byController, byNote;
    std::vector<Slot*> others; // parameter numbers, pitch bend, pressure, program change
};

struct MidiMappingEngine::Table
{
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::unique_ptr<SourceIndex>> sources;
    std::vector<Slot*> withFeedback;
    // Holding the target nodes keeps the slots' raw parameter and processor pointers valid while
    // this table exists.
    std::vector<AudioProcessorGraph::Node::Ptr> heldNodes;

    // Linear in the number of inputs that have mappings.
    const SourceIndex* findSource (NodeID node) const noexcept
    {
        for (auto& s : sources)
            if (s->node == node)
                return s.get();

        return nullptr;
    }
};

void MidiMappingEngine::InputState::reset (NodeID id)
{
    node = id;

    for (auto& c : channels)
    {
        c = ChannelState();
        // -1 means no MSB has been seen on that controller, so an LSB alone drives no 14-bit pair.
        c.controllerMsb.fill (-1);
    }
}

//==============================================================================
MidiMappingEngine::MidiMappingEngine (AudioProcessorGraph& g) : graph (g)
{
    // Reserved once here, so gathering kept events on the audio thread does not allocate.
    kept.ensureStorageAllocated (keptCapacity);

    for (auto& i : inputs)
        i.reset (0);

}

MidiMappingEngine::~MidiMappingEngine()
{
    release();
}

void MidiMappingEngine::release()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<Table> old;
    std::vector<AudioProcessorGraph::Node::Ptr> untapped;

    {
        // While the callback lock is held the audio thread is not processing, so no tap call is
        // under way as taps are removed and the table is taken away.
        const juce::ScopedLock sl (graph.getCallbackLock());

        for (auto& node : tapped)
            if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
                if (io->getTap() == this)
                    io->setTap (nullptr, 0);

        // The old table and node references move into locals and are destroyed after the lock is
        // released, keeping that work off the lock.
        untapped.swap (tapped);
        old = std::move (table);
    }
}

int MidiMappingEngine::getNumActiveMappings() const noexcept
{
    return table != nullptr ? (int) table->slots.size() : 0;
}

juce::String MidiMappingEngine::getParameterID (const juce::AudioProcessorParameter& p)
{
    // The framework's own parameters and hosted plug-in parameters expose identifiers through
    // different classes; other parameters have none and are found by index alone.
    if (auto* withID = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&p))
        return withID->paramID;

    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();

    return {};
}

juce::AudioProcessorParameter* MidiMappingEngine::findParameter (juce::AudioProcessor& processor, int index,
                                                                 const juce::String& parameterID)
{
    const auto& params = processor.getParameters();

    if (parameterID.isNotEmpty())
    {
        // With an identifier, the stored index is only a shortcut, used when the parameter there
        // still has that identifier; otherwise all parameters are searched, and an identifier
        // found nowhere gives null even if the index is valid.
        if (juce::isPositiveAndBelow (index, params.size()) && getParameterID (*params[index]) == parameterID)
            return params[index];

        for (auto* p : params)
            if (getParameterID (*p) == parameterID)
                return p;

        return nullptr;
    }

    return juce::isPositiveAndBelow (index, params.size()) ? params[index] : nullptr;
}

std::vector<AudioProcessorGraph::Node::Ptr> MidiMappingEngine::attachTaps()
{
    std::vector<AudioProcessorGraph::Node::Ptr> nodes;

    for (auto* node : graph.getNodes())
    {
        if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
        {
            // Inputs and outputs are both tapped: inputs drive mappings, outputs carry feedback.
            if (io->getType() == AudioGraphIOProcessor::midiInputNode
                || io->getType() == AudioGraphIOProcessor::midiOutputNode)
            {
                nodes.push_back (node);
                io->setTap (this, node->nodeID);
            }
        }
    }

    return nodes;
}

void MidiMappingEngine::setMappings (const std::vector<MidiMapping>& mappings)
{
    JUCE_ASSERT_MESSAGE_THREAD
    lastMappings = mappings;

    auto t = std::make_unique<Table>();

    for (auto& m : mappings)
    {
        auto* target = graph.getNodeForId (m.targetNode);
        auto* sourceNode = graph.getNodeForId (m.sourceNode);

        // Mappings whose nodes are gone, whose source is not a MIDI input block, whose target has
        // fewer than two programs or whose parameter is not found are left out of the table;
        // lastMappings still keeps them.
        if (target == nullptr || sourceNode == nullptr)
            continue;

        auto* source = dynamic_cast<AudioGraphIOProcessor*> (sourceNode->getProcessor());

        if (source == nullptr || source->getType() != AudioGraphIOProcessor::midiInputNode)
            continue;

        auto slot = std::make_unique<Slot>();
        slot->mapping = m;

        if (m.targetsProgram())
        {
            auto* processor = target->getProcessor();

            if (! hasPrograms (*processor))
                continue;

            slot->processor = processor;
            // At most 16384 programs, the count a 14-bit value can address.
            slot->numSteps = juce::jmin (processor->getNumPrograms(), 16384);
            slot->programShown = juce::jlimit (0, slot->numSteps - 1, processor->getCurrentProgram());
        }
        else
        {
            auto* parameter = findParameter (*target->getProcessor(), m.parameterIndex, m.parameterID);

            if (parameter == nullptr)
                continue;

            slot->parameter = parameter;
            const auto steps = parameter->getNumSteps();
            // Only parameters of 2..128 steps are treated as lists of items; any other step count
            // moves continuously.
            slot->numSteps = (steps >= 2 && steps <= 128) ? steps : 0;
        }

        // The current value counts as already shown, so a new slot sends no feedback until the
        // value changes.
        slot->lastFeedback = slot->getValue();
        t->heldNodes.push_back (target);
        t->slots.push_back (std::move (slot));
    }

    // Per input: the slots each kind of message can drive, so a burst costs little per message.
    for (auto& s : t->slots)
    {
        auto& m = s->mapping;
        SourceIndex* index = nullptr;

        for (auto& candidate : t->sources)
            if (candidate->node == m.sourceNode)
                index = candidate.get();

        if (index == nullptr)
        {
            t->sources.push_back (std::make_unique<SourceIndex>());
            index = t->sources.back().get();
            index->node = m.sourceNode;
        }

        switch (m.kind)
        {
            case Kind::controller:
                // A 14-bit controller is listed under both its MSB and its LSB number, such as 1
                // and 33.
                index->byController.add (*s, m.number);
                if (m.fourteenBit)
                    index->byController.add (*s, m.number + 32);
                break;
            case Kind::note:
                index->byNote.add (*s, m.number);
                break;
            case Kind::nrpn:
            case Kind::rpn:
            case Kind::pitchBend:
            case Kind::channelPressure:
            case Kind::programChange:
                // These kinds are found by scanning this list; handleMessage() tests kind, number
                // and channel per slot.
                index->others.push_back (s.get());
                break;
        }

        if (m.feedbackNode != 0)
            t->withFeedback.push_back (s.get());
    }

    for (auto& source : t->sources)
    {
        // Built for every input, even an empty one, so find() always has its starts table.
        source->byController.build();
        source->byNote.build();
    }

    auto nowTapped = attachTaps();
    std::unique_ptr<Table> old;

    {
        const juce::ScopedLock sl (graph.getCallbackLock());

        // A device node that left the graph may still run in the sequence being replaced:
        // it lets go of us while the audio thread is out, so no tap outlives the engine.
        for (auto& node : tapped)
            if (std::find (nowTapped.begin(), nowTapped.end(), node) == nowTapped.end())
                if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
                    if (io->getTap() == this)
                        io->setTap (nullptr, 0);

        tapped.swap (nowTapped);

        // Keep what running mappings have learned, by mapping id.
        if (table != nullptr)
        {
            for (auto& s : t->slots)
            {
                for (auto& o : table->slots)
                {
                    // State carries over only when id and target node both match; soft take-over
                    // stays caught only while the slot still drives the same parameter or program.
                    if (o->mapping.id == s->mapping.id && o->mapping.targetNode == s->mapping.targetNode)
                    {
                        s->caught = o->caught && o->parameter == s->parameter && o->processor == s->processor;
                        s->hasPrevious = o->hasPrevious;
                        s->previous = o->previous;
                        s->lastSet = o->lastSet;
                        s->lastFeedback = o->lastFeedback;
                        s->feedbackPending = o->feedbackPending;
                        s->changed.store (o->changed.load());
                        break;
                    }
                }
            }
        }

        // Each input keeps its parsing state while it stays; new ones take free storage.
        for (auto& source : t->sources)
        {
            // An input already known keeps its storage, and with it its NRPN and RPN selections
            // and 14-bit MSBs.
            source->state = findInput (source->node);

            if (source->state == nullptr)
            {
                // Otherwise the first storage no source of the new table uses is reset and given
                // to it; when all are taken, state stays null.
                for (auto& in : inputs)
                {
                    bool used = false;

                    for (auto& other : t->sources)
                        if (other->state == &in)
                            used = true;

                    if (! used)
                    {
                        in.reset (source->node);
                        source->state = &in;
                        break;
                    }
                }
            }
        }

        for (auto& in : inputs)
        {
            bool used = false;

            for (auto& source : t->sources)
                if (source->state == &in)
                    used = true;

            // Storage no input uses any longer is reset, so a node returning later starts with no
            // parsing state.
            if (! used && in.node != 0)
                in.reset (0);
        }

        // Swapped under the lock, so the audio thread sees either the whole old table or the whole
        // new one.
        old = std::move (table);
        table = std::move (t);
    }

    // Parameters the old table changed and the new one no longer holds still get told.
    if (old != nullptr)
        for (auto& s : old->slots)
            s->announce();
}

MidiMappingEngine::InputState* MidiMappingEngine::findInput (NodeID node) noexcept
{
    // Node 0 marks free storage and never matches.
    for (auto& in : inputs)
        if (in.node == node && node != 0)
            return &in;

    return nullptr;
}

void MidiMappingEngine::dispatchParameterChanges()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (table == nullptr)
        return;

    // Notifies listeners of each parameter the audio thread changed since the last call and
    // carries out requested program switches.
    for (auto& s : table->slots)
        s->announce();
}

bool MidiMappingEngine::hasPrograms (juce::AudioProcessor& processor)
{
    // A single program gives nothing to choose between.
    return processor.getNumPrograms() > 1;
}

std::vector<MidiMappingEngine::LearnMessage> MidiMappingEngine::popLearnMessages()
{
    std::vector<LearnMessage> result;
    // Takes every entry ready now; the ring buffer may wrap, hence two blocks.
    const auto scope = learnFifo.read (learnFifo.getNumReady());

    for (int i = 0; i < scope.blockSize1; ++i)
        result.push_back (learnQueue[(size_t) (scope.startIndex1 + i)]);

    for (int i = 0; i < scope.blockSize2; ++i)
        result.push_back (learnQueue[(size_t) (scope.startIndex2 + i)]);

    return result;
}

//==============================================================================
void MidiMappingEngine::inputArrived (juce::uint32 sourceNode, juce::MidiBuffer& midi, int) noexcept
{
    if (midi.isEmpty())
        return;

    if (learning.load (std::memory_order_relaxed))
    {
        for (const auto meta : midi)
        {
            // Only channel messages of 1..3 bytes (status 0x80..0xef) are queued; system messages
            // are skipped.
            if (meta.numBytes > 3 || meta.numBytes < 1 || meta.data[0] < 0x80 || meta.data[0] >= 0xf0)
                continue;

            // When the queue is full the write gives no room and the message is dropped rather
            // than waited on.
            const auto scope = learnFifo.write (1);

            if (scope.blockSize1 > 0)
            {
                auto& entry = learnQueue[(size_t) scope.startIndex1];
                entry.sourceNode = sourceNode;
                entry.size = meta.numBytes;
                std::copy (meta.data, meta.data + meta.numBytes, entry.bytes);
            }
        }
    }

    if (table == nullptr)
        return;

    const auto* source = table->findSource (sourceNode);

    if (source == nullptr || source->state == nullptr)
        return;

    // Each event is stored as its time (int32), its size (uint16) and its bytes, in time
    // order. The kept ones are gathered in storage of our own, a run of them at a time,
    // and copied back, so nothing allocates (shrinking the framework's array may
    // reallocate it) and nothing searches per event as addEvent does. A buffer larger
    // than that storage passes on whole.
    constexpr int headerBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    const auto* base = midi.data.begin();
    const int total = midi.data.size();
    // When the buffer is larger than the reserved storage, messages still drive mappings but none
    // is removed.
    const bool canConsume = total <= keptCapacity;
    int offset = 0, runStart = 0; // runStart: the first kept event not gathered yet
    kept.clearQuick();

    while (offset + headerBytes <= total)
    {
        const int numBytes = (int) juce::readUnaligned<juce::uint16> (base + offset + sizeof (juce::int32));
        const auto* bytes = base + offset + headerBytes;
        const int eventBytes = headerBytes + numBytes;

        // The low nibble of the status picks the channel's parsing state; canConsume is tested
        // last, so handleMessage() runs for every channel message.
        if (numBytes >= 1 && numBytes <= 3 && bytes[0] >= 0x80 && bytes[0] < 0xf0
             && handleMessage (*source, source->state->channels[(size_t) (bytes[0] & 0x0f)], bytes, numBytes)
             && canConsume)
        {
            // A consumed event ends a run: the kept events before it are gathered and the next run
            // starts after it. Example: events A, B, C with B consumed gathers A here and C after
            // the loop.
            kept.addArray (base + runStart, offset - runStart);
            runStart = offset + eventBytes;
        }

        offset += eventBytes;
    }

    // runStart stays 0 only when nothing was consumed, and the buffer is then left as it was.
    if (runStart > 0)
    {
        // jmin keeps the copy inside the buffer when the last event's stated size runs past its
        // end.
        kept.addArray (base + runStart, juce::jmin (offset, total) - runStart);
        // By pointer and size: a copy in one go (from another array, element by element).
        midi.data.clearQuick();
        midi.data.addArray (kept.begin(), kept.size());
    }
}

bool MidiMappingEngine::handleMessage (const SourceIndex& index, ChannelState& cs,
                                       const juce::uint8* d, int size) noexcept
{
    const auto* source = &index;
    const int status = d[0] & 0xf0;
    const int channel = (d[0] & 0x0f) + 1;
    // Data bytes are masked to 7 bits; missing ones read as 0.
    const int d1 = size > 1 ? d[1] & 0x7f : 0;
    const int d2 = size > 2 ? d[2] & 0x7f : 0;
    bool consumed = false;

    auto channelMatches = [channel] (const Slot& s) { return s.mapping.channel == 0 || s.mapping.channel == channel; };

    auto driveOthers = [&] (Kind kind, int number, int raw)
    {
        for (auto* s : source->others)
        {
            // number < 0 matches any number, for kinds that carry none.
            if (s->mapping.kind == kind && channelMatches (*s) && (s->mapping.number == number || number < 0))
            {
                // raw > 0 serves as noteOn, which only note mappings read.
                apply (*s, raw, raw > 0);
                consumed = consumed || s->mapping.consume;
            }
        }
    };

    switch (status)
    {
        case 0xb0:
        {
            // Parameter numbers: selection passes on; data entry, increment and decrement
            // drive the selected one.
            int dataValue = -1, increment = 0;

            switch (d1)
            {
                // Selecting an NRPN or RPN decides which selection later data messages go to; the
                // halves are kept per channel of this input.
                case 99: cs.nrpnMsb = d2; cs.rpnSelected = false; break;
                case 98: cs.nrpnLsb = d2; cs.rpnSelected = false; break;
                case 101: cs.rpnMsb = d2; cs.rpnSelected = true; break;
                case 100: cs.rpnLsb = d2; cs.rpnSelected = true; break;
                // A data entry MSB gives a value with a zero LSB (64 gives 8192); a following LSB
                // on controller 38 completes it with the stored MSB.
                case 6: cs.dataMsb = d2; dataValue = d2 << 7; break;
                case 38: dataValue = (cs.dataMsb << 7) | d2; break;
                case 96: increment = 1; break;
                case 97: increment = -1; break;
                default: break;
            }

            const int msb = cs.rpnSelected ? cs.rpnMsb : cs.nrpnMsb;
            const int lsb = cs.rpnSelected ? cs.rpnLsb : cs.nrpnLsb;

            // Data counts only with both halves of a number selected; RPN 127/127, the null
            // parameter number, selects nothing.
            if ((dataValue >= 0 || increment != 0) && msb >= 0 && lsb >= 0
                && ! (cs.rpnSelected && msb == 127 && lsb == 127))
            {
                const auto selectedKind = cs.rpnSelected ? Kind::rpn : Kind::nrpn;
                // Example: MSB 8 and LSB 1 select number 1025.
                const auto selectedNumber = (msb << 7) | lsb;

                // Each slot for the selected kind and number on this channel is driven: an
                // absolute one on the MSB and again on the LSB, a relative one only once the LSB
                // completes the value.
                for (auto* s : source->others)
                {
                    const auto& m = s->mapping;

                    if (m.kind != selectedKind || m.number != selectedNumber || ! channelMatches (*s))
                        continue;

                    // Increments carry no size: a coarse step, as a 7-bit encoder's.
                    if (increment != 0)
                        moveBy (*s, increment, 127);
                    else if (m.isAbsolute() || d1 == 38) // a relative value is whole with its LSB
                        apply (*s, dataValue, dataValue > 0);

                    consumed = consumed || m.consume;
                }
            }

            // Stored before the look-up so an LSB in a later message finds it; an MSB in this same
            // message uses d2 directly.
            if (d1 < 32)
                cs.controllerMsb[(size_t) d1] = d2;

            for (auto* s : source->byController.find (channel - 1, d1))
            {
                const auto& m = s->mapping;

                // A 7-bit controller takes d2 as it is. For a 14-bit pair the MSB alone drives
                // only absolute mappings (64 gives 8192), the LSB joins the stored MSB (64 then 5
                // gives 8197), and an LSB with no MSB seen drives nothing and is not consumed.
                if (! m.fourteenBit)
                    apply (*s, d2, d2 > 0);
                else if (d1 == m.number)
                {
                    if (m.isAbsolute()) // a relative pair moves once, with its LSB
                        apply (*s, d2 << 7, d2 > 0);
                }
                else if (cs.controllerMsb[(size_t) m.number] >= 0)
                    apply (*s, (cs.controllerMsb[(size_t) m.number] << 7) | d2, true);
                else
                    continue;

                consumed = consumed || m.consume;
            }
            break;
        }

        case 0x90:
        case 0x80:
        {
            // A note-on with velocity 0 is a note-off.
            const bool on = status == 0x90 && d2 > 0;

            for (auto* s : source->byNote.find (channel - 1, d1))
            {
                apply (*s, on ? 1 : 0, on);
                consumed = consumed || s->mapping.consume;
            }
            break;
        }

        // Pitch bend's two data bytes form one 14-bit value, LSB first: 0x00, 0x40 gives 8192, the
        // centre.
        case 0xe0: driveOthers (Kind::pitchBend, -1, d1 | (d2 << 7)); break;
        case 0xd0: driveOthers (Kind::channelPressure, -1, d1); break;
        case 0xc0: driveOthers (Kind::programChange, -1, d1); break;
        default: break;
    }

    return consumed;
}

void MidiMappingEngine::set (Slot& s, float value) noexcept
{
    value = juce::jlimit (0.0f, 1.0f, value);

    // Set and told even when it seems unchanged: something else may have moved it meanwhile.
    s.setValue (value);
    // Marks the slot for the next announce() on the message thread.
    s.changed.store (true, std::memory_order_release);

    // As the parameter holds it (a stepped one rounds), so that it is not taken for a
    // move by other means.
    s.lastSet = s.getValue();
    s.lastFeedback = s.lastSet; // what the control already shows needs no echo
    s.feedbackPending = false;
}

void MidiMappingEngine::moveBy (Slot& s, int steps, int stepsPerSpan) noexcept
{
    const auto& m = s.mapping;
    const auto low = juce::jmin (m.minimum, m.maximum), high = juce::jmax (m.minimum, m.maximum);
    // Stepped parameters and programs move one item per step; others move by span / stepsPerSpan.
    // Example: 0.2..0.8 with a 7-bit encoder steps by 0.6 / 127 ≈ 0.0047.
    auto step = s.numSteps > 0 ? 1.0f / (float) (s.numSteps - 1) : (high - low) / (float) stepsPerSpan;

    // Inversion and a reversed range each flip the direction; both together cancel.
    if (m.inverted != (m.maximum < m.minimum))
        step = -step;

    set (s, juce::jlimit (low, high, s.getValue() + (float) steps * step));
    // The value no longer comes from an absolute position, so an absolute source on this slot has
    // to catch it again.
    s.caught = false;
}

void MidiMappingEngine::apply (Slot& s, int raw, bool noteOn) noexcept
{
    const auto& m = s.mapping;
    auto current = [&s] { return s.getValue(); };

    switch (m.kind)
    {
        case Kind::note:
            if (m.noteMode == MidiMapping::NoteMode::momentary)
            {
                // Momentary: on sets the value of raw 1, off the value of raw 0.
                set (s, m.rawToParameter (noteOn ? 1 : 0));
            }
            else if (noteOn)
            {
                // Flip to whichever end the parameter is farther from.
                const auto onValue = m.rawToParameter (1), offValue = m.rawToParameter (0), now = current();
                // A value exactly halfway, or at the on value, goes to the off value.
                set (s, std::abs (now - onValue) <= std::abs (now - offValue) ? offValue : onValue);
            }
            return;

        case Kind::programChange:
            // A list parameter or program takes the program number as an item index, capped at the
            // last: with 8 steps, 10 becomes 7 / 7 = 1.0.
            if (s.numSteps > 0)
                set (s, (float) juce::jmin (raw, s.numSteps - 1) / (float) (s.numSteps - 1));
            else
                set (s, m.rawToParameter (raw));
            return;

        case Kind::controller:
        case Kind::nrpn:
        case Kind::rpn:
            if (! m.isAbsolute())
            {
                const auto range = m.getRawRange();
                // 14-bit sources decode over 14 bits, and the steps per span follow the raw range.
                moveBy (s, range > 127 ? MidiMapping::decodeRelative14 (m.encoding, raw)
                                       : MidiMapping::decodeRelative (m.encoding, raw),
                        range);
                return;
            }
            break;

        case Kind::pitchBend:
        case Kind::channelPressure:
            break;
    }

    const auto target = m.rawToParameter (raw);

    if (! m.softTakeover)
    {
        set (s, target);
        return;
    }

    // Soft take-over: follow only once the control meets or passes the parameter, and
    // let go again whenever something else moves the parameter.
    const auto now = current();

    // The parameter moved since this engine set it, so something else changed it and it must be
    // caught again.
    if (s.caught && std::abs (now - s.lastSet) > 1.0e-6f)
    {
        s.caught = false;
        s.hasPrevious = false;
    }

    if (! s.caught)
    {
        // One raw step of the span counts as near: about 1 / 127 ≈ 0.0079 for a 7-bit control over
        // 0..1.
        const auto tolerance = std::abs (m.maximum - m.minimum) / (float) m.getRawRange() + 1.0e-6f;
        const bool near = std::abs (target - now) <= tolerance;
        // Crossed when the previous and current targets lie on opposite sides of the value:
        // previous 0.4, value 0.5, target 0.6 gives -0.1 × 0.1 ≤ 0.
        const bool crossed = s.hasPrevious && (s.previous - now) * (target - now) <= 0.0f;
        s.caught = near || crossed;
    }

    s.previous = target;
    s.hasPrevious = true;

    if (s.caught)
        set (s, target);
}

//==============================================================================
void MidiMappingEngine::outputLeaving (juce::uint32 outputNode, juce::MidiBuffer& midi, int) noexcept
{
    if (table == nullptr)
        return;

    for (auto* s : table->withFeedback)
    {
        const auto& m = s->mapping;

        if (m.feedbackNode != outputNode)
            continue;

        const auto value = s->getValue();

        // A difference means the value changed by other means, or rounded, since it was last
        // shown, so it is queued for feedback.
        if (std::abs (value - s->lastFeedback) > 1.0e-6f)
        {
            s->lastFeedback = value;
            s->feedbackPending = true;
        }

        if (! s->feedbackPending)
            continue;

        // Room for the longest feedback (four controllers) without growing the buffer;
        // otherwise it waits for the next buffer.
        constexpr int longestFeedbackBytes = 4 * (int) (sizeof (juce::int32) + sizeof (juce::uint16) + 3);

        // Every port buffer holds at least the graph's default reserve.
        if ((size_t) midi.data.size() + longestFeedbackBytes > AudioProcessorGraph::defaultMidiBufferReserveBytes)
            continue;

        // Cleared only once there is room; when the buffer was too full the slot was skipped above
        // with feedbackPending still set, so the message goes out with a later buffer.
        s->feedbackPending = false;
        // A mapping for any channel echoes on channel 1.
        const int channel = m.channel > 0 ? m.channel : 1;
        const int raw = m.parameterToRaw (value);

        // The value byte is masked to 7 bits, so callers split 14-bit values: raw 16383 sends MSB
        // 127 and LSB 127.
        auto cc = [&] (int number, int v) { midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, v & 0x7f), 0); };

        switch (m.kind)
        {
            case Kind::controller:
                if (m.fourteenBit)
                {
                    cc (m.number, raw >> 7);
                    cc (m.number + 32, raw);
                }
                else
                {
                    cc (m.number, raw);
                }
                break;

            case Kind::nrpn:
            case Kind::rpn:
                // Selects the number, then sends the value as data entry MSB and LSB; NRPN 1025
                // selects with 8 and 1.
                cc (m.kind == Kind::nrpn ? 99 : 101, m.number >> 7);
                cc (m.kind == Kind::nrpn ? 98 : 100, m.number);
                cc (6, raw >> 7);
                cc (38, raw);
                break;

            case Kind::note:
                // A note shows on or off; any raw above 0 counts as on.
                if (raw > 0)
                    midi.addEvent (juce::MidiMessage::noteOn (channel, m.number, (juce::uint8) 127), 0);
                else
                    midi.addEvent (juce::MidiMessage::noteOff (channel, m.number, (juce::uint8) 0), 0);
                break;

            case Kind::pitchBend:
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, raw), 0);
                break;

            case Kind::channelPressure:
                midi.addEvent (juce::MidiMessage::channelPressureChange (channel, raw), 0);
                break;

            case Kind::programChange:
                // A stepped target sends its item index, capped at 127, the largest program
                // number.
                midi.addEvent (juce::MidiMessage::programChange (channel, s->numSteps > 0
                                                                             ? juce::jmin (127, juce::roundToInt (value * (float) (s->numSteps - 1)))
                                                                             : raw),
                               0);
                break;
        }
    }
}

} // namespace quarniva
