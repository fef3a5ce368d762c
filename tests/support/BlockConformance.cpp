/*
 * Checks that a block type meets the program's rules for blocks: its ports, labels and
 * self-description, a state that survives a save and reload and ignores another block's state,
 * bypass and port activity, processing with no heap allocation or lock after warm-up, and an
 * editor whose edits are saved and reported. Each check builds fresh blocks through the type's
 * factory, drives them with generated MIDI, and returns a GoogleTest AssertionResult whose message
 * names the first fault found. Only the processBlock call is wrapped in the thread-local
 * allocation and lock counters, so the test's own setup is never counted. The editor checks run
 * the message manager's dispatch loop, so they need a message thread.
 */
#include "support/BlockConformance.h"

#include "support/AllocationCounter.h"
#include "support/LayoutCheck.h"
#include "support/LockCounter.h"

#include "blocks/framework/BlockStateWatch.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quarniva::test
{

namespace
{
    using ::testing::AssertionFailure;
    using ::testing::AssertionSuccess;

    // Returns the type's block, prepared at the fixed test rate and size, or null when the factory
    // makes none; callers must check for null before using it.
    std::unique_ptr<InternalPlugin> createPrepared (const BlockType& type)
    {
        auto block = type.create();

        // A null block is returned unprepared, so that QUARNIVA_REQUIRE_BLOCK in the caller can
        // report it.
        if (block != nullptr)
        {
            // As the graph does: the rate and size are recorded before preparing.
            block->setPlayConfigDetails (0, 0, BlockConformance::sampleRate, BlockConformance::blockSize);
            block->prepareToPlay (BlockConformance::sampleRate, BlockConformance::blockSize);
        }

        return block;
    }

    // Captures the block's saved state; checks compare these byte for byte, so any change in the
    // saved bytes counts as a change of state.
    juce::MemoryBlock stateOf (InternalPlugin& block)
    {
        juce::MemoryBlock state;
        block.getStateInformation (state);
        return state;
    }

    /** Moves every parameter to a seeded random value, so that state differs from the defaults. */
    void perturbParameters (InternalPlugin& block, juce::int64 seed)
    {
        // A fixed seed makes each run give the same parameter values, so a failure repeats; seed 7
        // in foreignStateIgnored and seeds 1 and 2 in stateRoundTrip each give their own set.
        juce::Random random (seed);

        for (auto* parameter : block.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
    }

    /** One MIDI buffer per port, sized so that no block's output grows them. */
    struct PortBuffers
    {
        // Makes as many port buffers as the larger side has ports, and at least one, because a
        // block with no MIDI ports still receives an array of buffers. With 2 inputs and 3
        // outputs, there are 3 buffers.
        explicit PortBuffers (const InternalPlugin& block)
            : audio (1, BlockConformance::blockSize)
        {
            const auto count = juce::jmax (1, block.getNumMidiIns(), block.getNumMidiOuts());

            for (int i = 0; i < count; ++i)
            {
                // The reserve is made up front so that processing, which is measured for
                // allocations, never has to grow these buffers; traffic buffers need less room
                // because each holds only 24 short messages.
                buffers.add (new juce::MidiBuffer())->ensureSize (64 * 1024);
                traffic.add (new juce::MidiBuffer())->ensureSize (4096);
                // The pointers go into the OwnedArray's own objects, which stay where they are for
                // the life of this struct, so midi() can hand the array straight to the block.
                pointers.push_back (buffers.getLast());
            }

            // Kept so that loadTraffic fills only the input buffers and leaves buffers past the
            // input count empty.
            numIns = block.getNumMidiIns();
        }

        /** A varied mix of short messages on every input port, on every channel. */
        void makeTraffic (int bufferNumber)
        {
            // A traffic buffer is made for each port, including the ones past the input count,
            // which loadTraffic never reads.
            for (int port = 0; port < traffic.size(); ++port)
            {
                auto& t = *traffic[port];
                t.clear();

                for (int i = 0; i < 24; ++i)
                {
                    // Spreads the messages over all 16 channels and varies them with the port and
                    // the buffer number: with i = 3, port 0 and buffer 5, the channel is 1 + 8 = 9
                    // and the note 36 + 26 = 62.
                    const auto channel = 1 + (i + port + bufferNumber) % 16;
                    const auto note = 36 + (i * 7 + bufferNumber) % 60;
                    // The 24 messages are evenly spaced across the buffer, so the last one lands
                    // at 23 twenty-fourths of the buffer and stays inside it.
                    const auto pos = i * (BlockConformance::blockSize / 24);

                    // Cycling i through 8 cases gives three messages of each kind per port and
                    // buffer: note on, note off, controller, pitch wheel, program change, channel
                    // pressure, aftertouch and clock.
                    switch (i % 8)
                    {
                        case 0:  t.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + i * 5)), pos); break;
                        case 1:  t.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 64), pos); break;
                        case 2:  t.addEvent (juce::MidiMessage::controllerEvent (channel, i % 120, (i * 9) % 128), pos); break;
                        case 3:  t.addEvent (juce::MidiMessage::pitchWheel (channel, (i * 700) % 16384), pos); break;
                        case 4:  t.addEvent (juce::MidiMessage::programChange (channel, i % 128), pos); break;
                        case 5:  t.addEvent (juce::MidiMessage::channelPressureChange (channel, i * 3), pos); break;
                        case 6:  t.addEvent (juce::MidiMessage::aftertouchChange (channel, note, i * 2), pos); break;
                        default: t.addEvent (juce::MidiMessage::midiClock(), pos); break;
                    }
                }
            }
        }

        void clearAll()
        {
            for (auto* b : buffers)
                b->clear();
        }

        /** Input ports get the traffic; other buffers start empty. Never grows a buffer. */
        void loadTraffic()
        {
            for (int i = 0; i < buffers.size(); ++i)
            {
                // Each buffer is cleared first, so output left from the previous buffer never
                // counts as input to the next.
                buffers[i]->clear();

                // A length of -1 copies every event of the traffic buffer with no time shift;
                // since the buffer has room already, this copy does not allocate.
                if (i < numIns)
                    buffers[i]->addEvents (*traffic[i], 0, -1, 0);
            }
        }

        juce::MidiBuffer** midi() { return pointers.data(); }

        juce::AudioBuffer<float> audio;
        juce::OwnedArray<juce::MidiBuffer> buffers, traffic;
        std::vector<juce::MidiBuffer*> pointers;
        int numIns = 0;
    };

    juce::String describe (const juce::MemoryBlock& state)
    {
        // Readable XML state is shown on one line so that a before and after pair can be compared
        // by eye; any other format is reported by its size only.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            return xml->toString (juce::XmlElement::TextFormat().singleLine());

        return "(" + juce::String ((int) state.getSize()) + " bytes, not XML)";
    }

    /** Counts what the document listens to: parameter changes and state reports. */
    struct ReportCounter : public juce::AudioProcessorListener
    {
        // A parameter change always counts as a report, whatever its index or value.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++reports; }
        // Only state changes that are not parameter changes count here, so a parameter move is not
        // counted twice.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++reports;
        }
        int reports = 0;
    };

    /** What a failure message calls a control. */
    juce::String describeControl (juce::Component& control)
    {
        // The typeid name's form depends on the compiler; it is only there to tell the reader what
        // kind of control failed.
        juce::String text = typeid (control).name();

        // The first label found wins, in this order: component name, component ID, button text,
        // tooltip, and last of all the bounds, which every control has.
        for (const auto& name : { control.getName(), control.getComponentID() })
            if (name.isNotEmpty())
                return text + " \"" + name + "\"";

        if (auto* button = dynamic_cast<juce::Button*> (&control); button != nullptr && button->getButtonText().isNotEmpty())
            return text + " \"" + button->getButtonText() + "\"";

        if (auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (&control); tooltip != nullptr && tooltip->getTooltip().isNotEmpty())
            return text + " (" + tooltip->getTooltip() + ")";

        return text + " at " + control.getBounds().toString();
    }

    /** The editable controls, outside the framework's own widgets' insides. */
    void findControls (juce::Component& parent, juce::Array<juce::Component::SafePointer<juce::Component>>& found)
    {
        // Invisible or disabled children are skipped along with everything inside them, since a
        // user cannot reach those.
        for (auto* child : parent.getChildren())
        {
            if (! child->isVisible() || ! child->isEnabled())
                continue;

            // Only toggling buttons count, since their state can be saved; a control found is not
            // searched further, so the inner parts of a slider or combo box are never moved on
            // their own.
            const bool isControl = dynamic_cast<juce::Slider*> (child) != nullptr
                                || dynamic_cast<juce::ComboBox*> (child) != nullptr
                                || dynamic_cast<juce::TextEditor*> (child) != nullptr
                                || dynamic_cast<juce::CodeEditorComponent*> (child) != nullptr
                                || (dynamic_cast<juce::Button*> (child) != nullptr
                                    && dynamic_cast<juce::Button*> (child)->getClickingTogglesState());

            if (isControl)
                found.add (child);
            else
                findControls (*child, found);
        }
    }

    /** Moves a control as a user would, to another value; false when it has no other. */
    bool moveControl (juce::Component& control)
    {
        // Each kind of control is moved through its own public setter with a synchronous
        // notification, so its listeners have run before this returns.
        if (auto* slider = dynamic_cast<juce::Slider*> (&control))
        {
            const auto range = slider->getRange();

            // A range slider: its lower end moves.
            if (slider->isTwoValue() || slider->isThreeValue())
            {
                // The lower end is set at that share of the way from the range start to the
                // current upper end; 0.0 puts it at the start in case 0.37 rounds back to where it
                // already was.
                for (auto proportion : { 0.37, 0.0, 0.71 })
                {
                    const auto before = slider->getMinValue();
                    slider->setMinValue (range.getStart() + proportion * (slider->getMaxValue() - range.getStart()),
                                         juce::sendNotificationSync, true);

                    if (! juce::approximatelyEqual (before, slider->getMinValue()))
                        return true;
                }

                return false;
            }

            // The slider rounds to its steps: a move is one that changed its value.
            for (auto proportion : { 0.37, 0.71, 0.0, 1.0 })
            {
                const auto before = slider->getValue();
                // With a range from 0 to 10, the slider is first set to 3.7; if its steps round
                // that back to its current value, 7.1, then 0 and 10 are tried.
                slider->setValue (range.getStart() + proportion * range.getLength(), juce::sendNotificationSync);

                if (! juce::approximatelyEqual (before, slider->getValue()))
                    return true;
            }

            return false;
        }

        if (auto* box = dynamic_cast<juce::ComboBox*> (&control))
        {
            if (box->getNumItems() < 2)
                return false;

            // Moves to the next item and wraps round: with 3 items and the third selected, index 2
            // becomes 0. With nothing selected, index -1 becomes 0.
            box->setSelectedItemIndex ((box->getSelectedItemIndex() + 1) % box->getNumItems(), juce::sendNotificationSync);
            return true;
        }

        if (auto* button = dynamic_cast<juce::Button*> (&control))
        {
            // A radio button that is already on is left alone, since turning it off by hand is not
            // a move a user can make.
            if (button->getRadioGroupId() != 0 && button->getToggleState())
                return false;

            button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);
            return true;
        }

        if (auto* text = dynamic_cast<juce::TextEditor*> (&control))
        {
            if (text->isReadOnly())
                return false;

            // Adding a character at the end always changes the text, whatever it held before.
            text->moveCaretToEnd();
            text->insertTextAtCaret ("1");
            // What a user does to commit it: Return, then leaving the field.
            text->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // Leaving the field directly commits the text when Return alone did not.
            text->focusLost (juce::Component::focusChangedDirectly);
            return true;
        }

        if (auto* code = dynamic_cast<juce::CodeEditorComponent*> (&control))
        {
            if (code->isReadOnly())
                return false;

            auto& document = code->getDocument();
            // Appends a comment line at the end, so the document's text always changes.
            document.insertText (document.getNumCharacters(), "\n// 1\n");
            return true;
        }

        return false;
    }

// Returns a failure naming the type from the calling function when the factory made no block; it
// expands to a bare if statement, so it can only stand where a statement can.
#define QUARNIVA_REQUIRE_BLOCK(block, type) \
    if (block == nullptr) \
        return AssertionFailure() << (type).name << ": the factory made no block";

    /** A prepared block of the type and its editor; success with no editor when the block
        has none. The editor is declared after the block, so it goes first. */
    ::testing::AssertionResult openEditor (const BlockType& type, std::unique_ptr<InternalPlugin>& block,
                                           std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        // The block goes into the caller's pointer, so it outlives this call; the caller declares
        // the editor after it, so the editor is destroyed first.
        block = createPrepared (type);
        QUARNIVA_REQUIRE_BLOCK (block, type)

        if (block->hasEditor())
        {
            // The editor pointer owns the editor; when it is reset, the block's getActiveEditor is
            // expected to return null afterwards.
            editor.reset (block->createEditorIfNeeded());

            if (editor == nullptr)
                return AssertionFailure() << "hasEditor() is true but no editor was made";
        }

        // Success with a null editor means the block has no editor; callers treat that as a pass
        // and skip their editor checks.
        return AssertionSuccess();
    }
}

//==============================================================================
::testing::AssertionResult BlockConformance::portsAndLabels (const BlockType& type)
{
    // An unprepared block is enough here, since none of these checks process audio.
    auto block = type.create();
    QUARNIVA_REQUIRE_BLOCK (block, type)

    if (block->getName() != type.name)
        return AssertionFailure() << "name is \"" << block->getName() << "\", expected \"" << type.name << "\"";

    // The port counts must match what the type declares for the graph.
    if (block->getNumMidiIns() != type.numIns || block->getNumMidiOuts() != type.numOuts)
        return AssertionFailure() << "ports " << block->getNumMidiIns() << " in, " << block->getNumMidiOuts()
                                  << " out; expected " << type.numIns << " in, " << type.numOuts << " out";

    // For example, a type with 0 inputs and 2 outputs must report acceptsMidi false and
    // producesMidi true.
    if (block->acceptsMidi() != (type.numIns > 0) || block->producesMidi() != (type.numOuts > 0))
        return AssertionFailure() << "acceptsMidi/producesMidi do not follow the port counts";

    if (block->getTotalNumInputChannels() != 0 || block->getTotalNumOutputChannels() != 0)
        return AssertionFailure() << "a block has no audio channels";

    for (int isInput = 0; isInput < 2; ++isInput)
    {
        // The first pass, isInput 0, checks the outputs, and the second checks the inputs.
        const auto& labels = isInput ? type.inLabels : type.outLabels;
        const auto& shortLabels = isInput ? type.inShortLabels : type.outShortLabels;
        const auto count = isInput ? type.numIns : type.numOuts;

        for (int i = 0; i < count; ++i)
        {
            // A port past the end of the short label list is expected to use its full label as the
            // short one: with two labels and one short label, port 1's short label must equal
            // labels[1].
            const auto expectedShort = i < shortLabels.size() ? shortLabels[i] : labels[i];

            if (block->getLabel (i, isInput) != labels[i] || block->getShortLabel (i, isInput) != expectedShort)
                return AssertionFailure() << (isInput ? "input" : "output") << " port " << i << " is labelled \""
                                          << block->getLabel (i, isInput) << "\" (\"" << block->getShortLabel (i, isInput)
                                          << "\"), expected \"" << labels[i] << "\" (\"" << expectedShort << "\")";
        }
    }

    juce::PluginDescription description;
    block->fillInPluginDescription (description);

    // The identifier expected is the type's name followed by a colon, under the "Internal" format
    // name.
    if (description.name != type.name || description.fileOrIdentifier != type.name + ":"
        || description.pluginFormatName != "Internal")
        return AssertionFailure() << "describes itself as " << description.name << " / " << description.fileOrIdentifier;

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::stateRoundTrip (const BlockType& type)
{
    // Seed 0 saves the default state and seeds 1 and 2 save perturbed ones; each seed starts from
    // two new blocks, so nothing carries over between seeds.
    for (juce::int64 seed : { 0, 1, 2 })
    {
        auto original = type.create();
        auto copy = type.create();
        QUARNIVA_REQUIRE_BLOCK (original, type)
        QUARNIVA_REQUIRE_BLOCK (copy, type)

        if (seed > 0)
            perturbParameters (*original, seed);

        const auto saved = stateOf (*original);
        // The copy was never perturbed, so a match can only come from the state it was given.
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto savedAgain = stateOf (*copy);

        // Comparing bytes also catches a reload that changes the order or formatting of the saved
        // state, not only its values.
        if (saved != savedAgain)
            return AssertionFailure() << "state changed on its way through a fresh block:\n  saved    "
                                      << describe (saved) << "\n  restored " << describe (savedAgain);
    }

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::foreignStateIgnored (const BlockType& type)
{
    // The donor is perturbed before saving, so its state differs from a fresh block's defaults and
    // a wrongly accepted state would show.
    auto donor = type.create();
    auto fresh = type.create();
    QUARNIVA_REQUIRE_BLOCK (donor, type)
    QUARNIVA_REQUIRE_BLOCK (fresh, type)

    perturbParameters (*donor, 7);
    const auto donorState = stateOf (*donor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (donorState.getData(), (int) donorState.getSize());

    // A state that does not parse as XML cannot be retagged, so another type's own saved state is
    // fed in instead.
    if (xml == nullptr)
    {
        // A block with a state format of its own: another block's state, as it saves it.
        for (auto& other : BlockRegistry::getTypes())
        {
            // Only the first other type that is available is tried; the loop returns on it either
            // way.
            if (other.name == type.name || ! other.isAvailable())
                continue;

            auto otherBlock = other.create();
            QUARNIVA_REQUIRE_BLOCK (otherBlock, other)
            const auto foreign = stateOf (*otherBlock);

            // The fresh block is compared with itself before and after, so only a change made by
            // the foreign state can fail this check.
            const auto before = stateOf (*fresh);
            fresh->setStateInformation (foreign.getData(), (int) foreign.getSize());
            const auto after = stateOf (*fresh);

            if (before != after)
                return AssertionFailure() << "the state of " << other.name << " changed the block";

            return AssertionSuccess();
        }

        return AssertionFailure() << "state is not XML, and there is no other block to take a state from";
    }

    // The same content under the tag another block would write.
    const auto ownName = type.name.removeCharacters (" ");
    // Picks a different block's name: "MIDI Map" becomes "MIDIMap" and is given "MIDIChFilter",
    // while any other type is given "MIDIMap".
    const auto otherName = juce::String (ownName == "MIDIMap" ? "MIDIChFilter" : "MIDIMap");
    const auto tag = xml->getTagName();
    // A tag that contains the block's own name has that part replaced, so a tag holding "MIDIMap"
    // comes to hold "MIDIChFilter" instead; any other tag is replaced with "PLUGINSETTINGS" and
    // the other name.
    xml->setTagName (tag.contains (ownName) ? tag.replace (ownName, otherName) : "PLUGINSETTINGS" + otherName);

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (*xml, foreign);

    const auto before = stateOf (*fresh);
    fresh->setStateInformation (foreign.getData(), (int) foreign.getSize());
    const auto after = stateOf (*fresh);

    if (before != after)
        return AssertionFailure() << "state tagged " << xml->getTagName() << " changed the block:\n  before "
                                  << describe (before) << "\n  after  " << describe (after);

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::bypassSwallowsEverything (const BlockType& type)
{
    auto block = createPrepared (type);
    QUARNIVA_REQUIRE_BLOCK (block, type)

    PortBuffers ports (*block);
    // Even buffers are processed as float and odd ones as double, so both bypass entry points are
    // checked.
    juce::AudioBuffer<double> audioDouble (1, blockSize);

    for (int buffer = 0; buffer < 8; ++buffer)
    {
        // Output activity is recorded before each buffer, so the check can require that bypass
        // left it as it was.
        std::vector<double> outStatusesBefore;
        for (int j = 0; j < type.numOuts; ++j)
            outStatusesBefore.push_back (block->getStatus (j, false));

        ports.makeTraffic (buffer);
        ports.loadTraffic();

        if (buffer % 2 == 0)
            block->processBlockBypassed (ports.audio, ports.midi());
        else
            block->processBlockBypassed (audioDouble, ports.midi());

        // Every port buffer must come back empty: bypass passes nothing on, including the input
        // traffic loaded into the shared buffers.
        for (int i = 0; i < ports.buffers.size(); ++i)
            if (! ports.buffers[i]->isEmpty())
                return AssertionFailure() << "bypassed, port buffer " << i << " still holds "
                                          << ports.buffers[i]->getNumEvents() << " events";

        // Bypass still has to light every input port to the full status duration, as if the
        // traffic had been processed.
        for (int i = 0; i < type.numIns; ++i)
            if (block->getStatus (i, true) != statusDurationMs)
                return AssertionFailure() << "bypassed, input port " << i << " does not show its traffic";

        for (int j = 0; j < type.numOuts; ++j)
            if (block->getStatus (j, false) != outStatusesBefore[(size_t) j])
                return AssertionFailure() << "bypassed, output port " << j << " activity changed";
    }

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::activityDecays (const BlockType& type)
{
    auto block = createPrepared (type);
    QUARNIVA_REQUIRE_BLOCK (block, type)

    PortBuffers ports (*block);
    // Each processed buffer is expected to lower a port's status by the buffer's length in
    // milliseconds; with 480 samples at 48000 Hz that would be 10 ms.
    const auto bufferMs = blockSize * 1000.0 / sampleRate;

    // A block that has just been prepared is expected to show all its inputs fully lit.
    for (int i = 0; i < type.numIns; ++i)
        if (block->getStatus (i, true) != statusDurationMs)
            return AssertionFailure() << "input port " << i << " does not start lit";

    for (int buffer = 0; buffer < 8; ++buffer)
    {
        std::vector<double> inBefore, outBefore;
        for (int i = 0; i < type.numIns; ++i)
            inBefore.push_back (block->getStatus (i, true));
        for (int j = 0; j < type.numOuts; ++j)
            outBefore.push_back (block->getStatus (j, false));

        // One message at input port 0 in buffer 5; otherwise the inputs are silent.
        ports.clearAll();
        // Only buffer 5 carries a message, which relights input 0; the other buffers test the
        // decay between messages.
        const bool withMessage = buffer == 5 && type.numIns > 0;
        if (withMessage)
            ports.buffers[0]->addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

        block->processBlock (ports.audio, ports.midi());

        for (int i = 0; i < type.numIns; ++i)
        {
            // For example, with a status of 12 ms and 10 ms buffers, a silent port shows 2 ms
            // after one buffer and 0 after the next, never a negative value.
            const auto expected = (withMessage && i == 0) ? statusDurationMs
                                                          : juce::jmax (0.0, inBefore[(size_t) i] - bufferMs);

            if (std::abs (block->getStatus (i, true) - expected) > 1.0e-9)
                return AssertionFailure() << "buffer " << buffer << ": input port " << i << " shows "
                                          << block->getStatus (i, true) << ", expected " << expected;
        }

        for (int j = 0; j < type.numOuts; ++j)
        {
            // An output is expected to relight fully in any buffer where the block wrote something
            // to its port buffer, and to decay otherwise.
            const auto expected = ! ports.buffers[j]->isEmpty() ? statusDurationMs
                                                                : juce::jmax (0.0, outBefore[(size_t) j] - bufferMs);

            if (std::abs (block->getStatus (j, false) - expected) > 1.0e-9)
                return AssertionFailure() << "buffer " << buffer << ": output port " << j << " shows "
                                          << block->getStatus (j, false) << ", expected " << expected;
        }
    }

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::noAllocationWhileProcessing (const BlockType& type)
{
    auto block = createPrepared (type);
    QUARNIVA_REQUIRE_BLOCK (block, type)

    PortBuffers ports (*block);
    std::size_t allocations = 0;
    int firstAllocatingBuffer = -1;

    // Sixty buffers of varied traffic, of which the last fifty are checked, give each message kind
    // a chance to come up on every channel.
    for (int buffer = 0; buffer < 60; ++buffer)
    {
        ports.makeTraffic (buffer);
        ports.loadTraffic();

        // Counting starts after the traffic is loaded, so only allocations made inside
        // processBlock on this thread are counted.
        const ScopedAllocationCount count;
        block->processBlock (ports.audio, ports.midi());
        const auto made = count.getCount();

        // The first 10 buffers are warm-up.
        if (buffer >= 10 && made > 0)
        {
            allocations += made;
            if (firstAllocatingBuffer < 0)
                firstAllocatingBuffer = buffer;
        }
    }

    if (allocations > 0)
        return AssertionFailure() << allocations << " allocations while processing traffic after warm-up"
                                  << " (first in buffer " << firstAllocatingBuffer << ")";

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::noAllocationOrLockUnderHardInputs (const BlockType& type,
                                                                              const juce::MemoryBlock& hardState)
{
    auto block = createPrepared (type);
    QUARNIVA_REQUIRE_BLOCK (block, type)

    if (! hardState.isEmpty())
        block->setStateInformation (hardState.getData(), (int) hardState.getSize());

    // Room as the graph's pool reserves it once it has seen this traffic: the merged
    // output of a 60 KB SysEx and bursts on every port.
    constexpr size_t room = 512 * 1024;
    const auto numPorts = juce::jmax (1, block->getNumMidiIns(), block->getNumMidiOuts());
    // Plain vectors of MidiBuffer are used here; their elements are never moved after this, so the
    // pointers taken below stay valid.
    std::vector<juce::MidiBuffer> ports ((size_t) numPorts), spares ((size_t) numPorts);
    std::vector<juce::MidiBuffer*> pointers;

    for (int i = 0; i < numPorts; ++i)
    {
        // Both the port buffers and the spares are given room for 512 KB before any measured call,
        // so no buffer has to grow while processing.
        ports[(size_t) i].ensureSize (room);
        spares[(size_t) i].ensureSize (room);
        pointers.push_back (&ports[(size_t) i]);
    }

    juce::AudioBuffer<float> audio (1, blockSize);
    juce::Random random (34);

    enum class Load { empty, burst, sysEx, programChanges };
    // A 60 KB SysEx message: 0xf0 and 0xf7 start and end it, and the bytes between are filler.
    std::vector<juce::uint8> sysEx (60 * 1024, 0x55);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;

    // Each load clears every port buffer and then fills only the input ports, so output left from
    // the previous call never counts as input.
    auto load = [&] (Load what)
    {
        for (auto& p : ports)
            p.clear();

        for (int port = 0; port < block->getNumMidiIns(); ++port)
        {
            auto& b = ports[(size_t) port];

            switch (what)
            {
                case Load::empty:
                    break;

                case Load::burst:
                    for (int i = 0; i < 1000; ++i)
                    {
                        const auto channel = 1 + i % 16;
                        const auto note = 24 + (i * 7) % 80;
                        // The 1000 events are spread over the buffer; with 512 samples, event 500
                        // lands at sample 256. Note on and note off alternate: event 0 is note 24
                        // on channel 1, event 1 is note 31 on channel 2.
                        const auto pos = (i * blockSize) / 1000;
                        b.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + i % 127))
                                               : juce::MidiMessage::noteOff (channel, note), pos);
                    }
                    break;

                case Load::sysEx:
                    // Only port 0 carries the SysEx; every input port also gets a note on at
                    // sample 5.
                    if (port == 0)
                        b.addEvent (sysEx.data(), (int) sysEx.size(), 3);
                    b.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5);
                    break;

                case Load::programChanges:
                    // Each of the 16 channels gets programs 0, 9 and so on up to 126, which is 15
                    // changes per channel and 240 in all; each change is placed at the sample
                    // number equal to its program.
                    for (int channel = 1; channel <= 16; ++channel)
                        for (int program = 0; program < 128; program += 9)
                            b.addEvent (juce::MidiMessage::programChange (channel, program), program);
                    break;
            }
        }
    };

    // Parameters are moved before the counters start, so only processing is measured, not the
    // notification itself.
    auto moveParameters = [&]
    {
        for (auto* parameter : block->getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
    };

    // The empty loads between the busy ones check that a block settles back after a burst without
    // allocating.
    const Load sequence[] = { Load::empty, Load::burst, Load::empty, Load::sysEx, Load::programChanges, Load::burst };
    std::size_t allocations = 0, lockCount = 0;
    std::string firstLock;
    juce::String firstAllocating;

    // Rounds 0 and 1 are warm-up.
    for (int round = 0; round < 6; ++round)
    {
        for (auto what : sequence)
        {
            moveParameters();
            load (what);

            const ScopedAllocationCount allocationCount;
            const ScopedLockCount locksTaken;
            // The spares are handed to the block before each call, inside the counted scope, so
            // that taking them must not allocate or lock either.
            block->adoptInputRoom (spares.data(), numPorts, room);
            block->processBlock (audio, pointers.data());

            // Warm-up calls are processed but not counted, so a block may reserve what it needs
            // the first time it sees each load.
            if (round < 2)
                continue;

            if (allocationCount.getCount() > 0 && firstAllocating.isEmpty())
                firstAllocating = "load " + juce::String ((int) what) + " of round " + juce::String (round);

            allocations += allocationCount.getCount();

            if (locksTaken.getCount() > 0 && firstLock.empty())
                firstLock = locksTaken.describeFirst();

            lockCount += locksTaken.getCount();
        }
    }

    if (allocations > 0 || lockCount > 0)
    {
        auto failure = AssertionFailure();

        if (allocations > 0)
            failure << allocations << " allocations under hard inputs after warm-up (first in "
                    << firstAllocating << "; 0 empty, 1 burst, 2 SysEx, 3 program changes)\n";

        if (lockCount > 0)
            failure << lockCount << " locks taken under hard inputs after warm-up; the first: " << firstLock;

        return failure;
    }

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::editorOpensAndCloses (const BlockType& type)
{
    std::unique_ptr<InternalPlugin> block;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    // The editor check is skipped, and passes, when the block has no editor; a failure from
    // openEditor is returned as it is.
    if (auto opened = openEditor (type, block, editor); ! opened || editor == nullptr)
        return opened;

    if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return AssertionFailure() << "the editor has no size";

    // The editor gets 50 ms of message loop, so its timers and asynchronous setup run before it is
    // deleted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    editor.reset();

    // Deleting the editor is expected to clear the block's active editor, so the block never keeps
    // a pointer to a deleted editor.
    if (block->getActiveEditor() != nullptr)
        return AssertionFailure() << "the block still knows its deleted editor";

    return AssertionSuccess();
}

::testing::AssertionResult BlockConformance::editorLayoutHolds (const BlockType& type)
{
    std::unique_ptr<InternalPlugin> block;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (auto opened = openEditor (type, block, editor); ! opened || editor == nullptr)
        return opened;

    return layoutHolds (*editor);
}

::testing::AssertionResult BlockConformance::editorEditsAreKept (const BlockType& type)
{
    std::unique_ptr<InternalPlugin> block;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (auto opened = openEditor (type, block, editor); ! opened || editor == nullptr)
        return opened;

    // An editor may settle its own size into the state as it opens; the window takes the
    // state as it is once the editor is open, so that is no edit.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // The factory captures the type by reference; it is only called during this call, while the
    // type still exists.
    return editorEditsAreKept (*block, *editor, [&type] { return createPrepared (type); });
}

::testing::AssertionResult BlockConformance::editorEditsAreKept (InternalPlugin& block, juce::AudioProcessorEditor& editor,
                                                                 const std::function<std::unique_ptr<InternalPlugin>()>& createFresh)
{
    // What the block's window does: it watches the state while the editor is open.
    BlockStateWatch watch (block);
    ReportCounter counter;
    block.addListener (&counter);
    // Removes the listener on every return path, so the block never calls a counter that has gone
    // away.
    struct Unlisten { juce::AudioProcessor& p; juce::AudioProcessorListener& l; ~Unlisten() { p.removeListener (&l); } } unlisten { block, counter };

    // Safe pointers are used because moving one control can rebuild the editor and delete the ones
    // found after it; those are skipped.
    juce::Array<juce::Component::SafePointer<juce::Component>> controls;
    findControls (editor, controls);

    auto failure = AssertionSuccess();
    bool failed = false;

    for (auto& control : controls)
    {
        // A control marked as not saved is allowed to change nothing in the state, so it is
        // skipped.
        if (control == nullptr || BlockStateWatch::isMarkedNotSaved (*control))
            continue;

        const auto name = describeControl (*control);
        const auto before = stateOf (block);
        // The counter is reset for each control, so a report is needed after every move, not just
        // once per editor.
        counter.reports = 0;

        // A control with no other value to move to is skipped, and is not counted as a failure.
        if (! moveControl (*control))
            continue;

        // Text editors tell their listeners asynchronously.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        // Makes the watch report a change now, the way the block's window would while the editor
        // is open, before the state is read.
        watch.reportIfChanged();

        const auto after = stateOf (block);

        // A move that leaves the saved state unchanged fails: the edit would be lost on reload.
        if (after == before)
        {
            failure = AssertionFailure() << "moving " << name << " changes nothing that is saved (state "
                                         << describe (after) << ")";
            failed = true;
            // The loop stops at the first failure, so only that control is reported.
            break;
        }

        // A state that changed without any report also fails, since nothing listening to the block
        // would learn of the edit.
        if (counter.reports == 0)
        {
            failure = AssertionFailure() << "moving " << name << " changed the saved state without the block reporting it";
            failed = true;
            break;
        }

        // A fresh block from the caller's factory must reload this state and save it back byte for
        // byte.
        auto fresh = createFresh();
        fresh->setStateInformation (after.getData(), (int) after.getSize());

        if (stateOf (*fresh) != after)
        {
            failure = AssertionFailure() << "after moving " << name << " the state does not survive a reload: saved "
                                         << describe (after) << ", reloaded " << describe (stateOf (*fresh));
            failed = true;
            break;
        }
    }

    // Whatever a control opened (a question, a menu) goes with the editor.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // The message loop runs once more so that cancelled modal windows finish closing before the
    // editor goes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return failed ? failure : AssertionSuccess();
}

} // namespace quarniva::test
