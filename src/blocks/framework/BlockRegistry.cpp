/*
 * Builds the catalogue of built-in MIDI blocks as a fixed list of BlockType entries, each pairing
 * a name with its port counts, long and short port labels, help text and a factory. getTypes makes
 * the list once, on its first call, and keeps it for the rest of the program, so pointers and
 * references into it stay valid. find looks a name up in that list, and create runs the matching
 * entry's factory, so a block is made from its name alone. getDescription turns an entry into the
 * plug-in description it is listed with. Adding a block takes an include below and one entry in
 * makeTypes.
 */
#include "blocks/framework/BlockRegistry.h"

// Registered blocks: one include per block (or block family) whose factory is set below.
#include "blocks/generators/MIDIClock.h"
#include "blocks/generators/MIDIController.h"
#include "blocks/generators/MIDIExpression.h"
#include "blocks/generators/MIDIKeyboard.h"
#include "blocks/generators/MidiMonitorPlugin.h"
#include "blocks/generators/MIDIPlayer.h"
#include "blocks/generators/MIDIProgram.h"
#include "blocks/generators/MIDIRandomGenerator.h"
#include "blocks/generators/MIDIScript.h"
#include "blocks/generators/MIDISendMessage.h"
#include "blocks/generators/MIDISysEx.h"
#include "blocks/generators/MIDITransport.h"
#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIChModifier.h"
#include "blocks/routing/MIDIChSplitter.h"
#include "blocks/routing/MIDIDelay.h"
#include "blocks/routing/MIDIMap.h"
#include "blocks/routing/MIDIMergers.h"
#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/routing/MIDISplitters.h"
#include "blocks/routing/MIDITransposers.h"
#include "blocks/routing/MIDITypeFilter.h"
#include "blocks/routing/MIDIVelocityAmp.h"
#include "blocks/routing/MIDIZones.h"
#include "blocks/routing/MidiCurve.h"

namespace quarniva
{

namespace
{
    // Port labels numbered from first to last inclusive, each being the prefix followed by the
    // decimal number. For example, numbered ("In", 1, 4) gives In1, In2, In3, In4, and numbered
    // ("Channel ", 1, 16) gives Channel 1 to Channel 16. With first greater than last the loop
    // never runs and the list is empty.
    juce::StringArray numbered (const juce::String& prefix, int first, int last)
    {
        juce::StringArray result;
        for (int i = first; i <= last; ++i)
            result.add (prefix + juce::String (i));
        return result;
    }

    // Label lists shared by the single-port blocks; makeTypes copies them into each entry that
    // names them, so editing one changes the labels of every such block.
    const juce::StringArray in { "Input" }, inShort { "In" };
    const juce::StringArray out { "Output" }, outShort { "Out" };
    // The long label most transformers give their single input, paired in their entries with
    // inShort as the short form.
    const juce::StringArray inSignal { "Input signal" };

    // Twelve interval names, one per output of the two transposers, which declare 12 outputs each;
    // the list runs from the minor second at index 0 to the octave at index 11.
    const juce::StringArray intervals { "Minor 2nd", "Major 2nd", "Minor 3rd", "Major 3rd", "Perfect 4th",
                                        "Diminished 5th", "Perfect 5th", "Minor 6th", "Major 6th",
                                        "Minor 7th", "Major 7th", "Perfect octave" };
    // Parallel to intervals: the same index names the same interval in both lists, so an entry
    // added or moved in one list without the other gives a port long and short labels for
    // different intervals.
    const juce::StringArray intervalsShort { "Min2nd", "Maj2nd", "Min3rd", "Maj3rd", "4th", "Dim5th",
                                             "5th", "Min6th", "Maj6th", "Min7th", "Maj7th", "Octave" };

    // One help text used by both the MIDI Ch Filter and the MIDI Zones entries, so changing it
    // changes what both blocks show.
    const juce::String channelFilterHelp ("Passes through MIDI messages from active channels only");

    // Listing arguments of the catalogue: transformers derive their category from the
    // ports; generators and the monitor name theirs (clock and transport accept no MIDI).
    constexpr bool accepts = true;
    // derived is an empty string, passed as the category of every transformer and also of the
    // clock and transport entries; only the generator entries and the monitor entry pass a
    // non-empty category.
    const juce::String derived, generator ("MIDI Generator"), monitor ("MIDI Monitor");

    // Called only by getTypes, once. Entries are aggregate-initialised in the field order the next
    // comment gives, so a field added to BlockType shifts every position here. The order of this
    // list is the order getTypes returns and find searches, and since find stops at the first
    // match, a repeated name would make the later entry unreachable by name.
    std::vector<BlockType> makeTypes()
    {
        // name, listedAcceptsMidi, listedCategory, ins, outs,
        // inLabels, outLabels, inShortLabels, outShortLabels, help, factory, allocationReason
        return {
            { "MIDI Ch Filter", accepts, derived, 1, 1, in, out, inShort, outShort,
              channelFilterHelp,
              makeBlock<MIDIChFilter>, {} },
            { "MIDI Ch Splitter", accepts, derived, 1, 16, inSignal, numbered ("Channel ", 1, 16), inShort, numbered ("Ch", 1, 16),
              "Distributes incoming MIDI messages by their MIDI channel numbers into appropriate output ports",
              makeBlock<MIDIChSplitter>, {} },
            { "MIDI Ch Remap", accepts, derived, 1, 1, in, out, inShort, outShort,
              "Replaces incoming MIDI messages channel numbers as per the defined mapping",
              makeBlock<MIDIChModifier>, {} },
            { "MIDI Curve", accepts, derived, 1, 1, inSignal, { "Output signal" }, inShort, outShort,
              "It modifies the incoming MIDI notes velocity to fit given curve",
              MidiCurve::create, {} },
            { "MIDI Delay", accepts, derived, 1, 2, inSignal, { "Delayed signal", "Thru" }, { "Input" }, { "Delayed", "Thru" },
              "Delays all incoming MIDI messages by a number of milliseconds",
              makeBlock<MIDIDelay>, {} },
            { "MIDI Expression", accepts, derived, 1, 8, { "Trigger signal" },
              { "Note On", "Note Off", "Control Change", "Program Change", "Channel Pressure", "Polyphonic Key Pressure", "Pitch Bend", "Same as input trigger" },
              { "TriggIn" },
              { "NoteOn", "NoteOff", "CC", "PC", "ChPress", "KeyPress", "PitchBend", "Cloned" },
              "Generates MIDI messages of various type whenever a trigger MIDI messages appears on the input port. "
              "1st and 2nd data bytes are defined with exprtk syntax. A lot of functions are available e.g. rand, sin etc. "
              "Use x and y variables for first and second data byte value respectively. "
              "There are also additional time and rnd functions available and a, b, c variables for custom use",
              makeBlock<MIDIExpression>, {} },
            { "MIDI Filter", accepts, derived, 1, 9, inSignal,
              { "Note On", "Note Off", "Channel Pressure", "Polyphonic Key Pressure", "Control Change", "Program Change", "Pitch Bend", "SysEx", "Thru (all messages)" },
              inShort,
              { "NoteOn", "NoteOff", "ChPress", "KeyPress", "CC", "PC", "PitchBend", "SysEx", "Thru" },
              "Filters incoming MIDI messages by their type, channel and data",
              makeBlock<MIDITypeFilter>, {} },
            { "MIDI Map", accepts, derived, 1, 1, in, out, inShort, outShort,
              "Maps the incoming MIDI Channel messages into different types and ranges",
              makeBlock<MIDIMap>, {} },
            { "MIDI Merger 4", accepts, derived, 4, 1, numbered ("In Port ", 1, 4), { "Merged signal" }, numbered ("In", 1, 4), outShort,
              "A 4-to-1 MIDI merging box",
              makeBlock<MIDIMerger4>, {} },
            { "MIDI Merger 8", accepts, derived, 8, 1, numbered ("In Port ", 1, 8), { "Merged signal" }, numbered ("In", 1, 8), outShort,
              "A 8-to-1 MIDI merging box",
              makeBlock<MIDIMerger8>, {} },
            { "MIDI Notes Filter", accepts, derived, 1, 1, in, out, inShort, outShort,
              "Filters incoming MIDI Note (on/off) messages by notes ranges, definable per channel",
              makeBlock<MIDINotesFilter>, {} },
            { "MIDI Script", accepts, derived, 1, 1, { "MIDI/Clock signal" }, { "Output signal" }, inShort, outShort,
              "It allows writing scripts using ExprTk syntax and functions. Scripts can be also saved and restored",
              makeBlock<MIDIScript>, {} },
            { "MIDI Splitter 4", accepts, derived, 1, 4, inSignal, numbered ("Out Port ", 1, 4), inShort, numbered ("Out", 1, 4),
              "A 1-to-4 MIDI splitter box",
              makeBlock<MIDISplitter4>, {} },
            { "MIDI Splitter 8", accepts, derived, 1, 8, inSignal, numbered ("Out Port ", 1, 8), inShort, numbered ("Out", 1, 8),
              "A 1-to-8 MIDI splitter box",
              makeBlock<MIDISplitter8>, {} },
            { "MIDI Transposer Down", accepts, derived, 1, 12, { "Input notes" }, intervals, inShort, intervalsShort,
              "Transposes the incoming MIDI notes (on/off) down a given interval (up to 1 octave)",
              makeBlock<MIDITransposerDown>, {} },
            { "MIDI Transposer Up", accepts, derived, 1, 12, { "Input notes" }, intervals, inShort, intervalsShort,
              "Transposes the incoming MIDI notes (on/off) up a given interval (up to 1 octave)",
              makeBlock<MIDITransposerUp>, {} },
            { "MIDI Velocity Amplifier", accepts, derived, 1, 1, inSignal, { "Output signal" }, inShort, outShort,
              "Amplifies the incoming MIDI notes (on/off) by given factor",
              makeBlock<MIDIVelocityAmp>, {} },
            { "MIDI Zones", accepts, derived, 1, 1, in, out, inShort, outShort,
              channelFilterHelp,
              makeBlock<MIDIZones>, {} },
            { "MIDI Clock", ! accepts, derived, 0, 1, {}, { "Clock signal" }, {}, { "ClkOut" },
              "Used to generate periodic MIDI clock (0xF8) realtime messages at a given BPM and subdivision",
              makeBlock<MIDIClock>, {} },
            { "MIDI Controller", accepts, generator, 1, 2, inSignal, { "Generated signal", "Thru signal" }, inShort, { "GenOut", "Thru" },
              "It allows creating custom controllers surfaces containing faders, knobs and buttons to send a definable MIDI messages",
              makeBlock<MIDIController>, {} },
            { "MIDI Keyboard", accepts, generator, 1, 2, inSignal, { "Generated signal", "Thru" }, inShort, { "GenOut", "Thru" },
              "A full keyboard with scalable/scrollable keys and Y-axis simulating dynamics. It also displays incoming MIDI Note On/Off messages",
              makeBlock<MIDIKeyboard>, {} },
            { "MIDI Player", accepts, generator, 1, 1, { "Control signal" }, { "Output signal" }, { "CtrlIn" }, outShort,
              "A MIDI file player with browser, transport buttons and position slider. Transport functions be also controlled externally",
              makeBlock<MIDIPlayer>, {} },
            { "MIDI Program", accepts, generator, 1, 1, { "Trigger In" }, { "Generated signal" }, { "TriggIn" }, outShort,
              "Sends defined Bank/Program change messages when the 'Send' button is pressed or any message appears on the trigger input",
              makeBlock<MIDIProgram>, {} },
            { "MIDI Random Generator", accepts, generator, 1, 9, { "Trigger signal" },
              { "Note On", "Note Off", "Control Change", "Program Change", "Channel Pressure", "Polyphonic Key Pressure", "Pitch Bend", "Same as input trigger", "Random message type" },
              { "TriggIn" },
              { "NoteOn", "NoteOff", "CC", "PC", "ChPress", "KeyPress", "PitchBend", "Cloned", "RndType" },
              "Generates random MIDI messages. Messages can be sent in random intervals (with controllable probability) "
              "or when the incoming trigger message appears. Randomized can be type, channel and data",
              makeBlock<MIDIRandomGenerator>, {} },
            { "MIDI Send Message", accepts, generator, 1, 1, { "Trigger In" }, { "Generated signal" }, { "TriggIn" }, outShort,
              "Sends defined MIDI message when the 'Send' button is pressed or any message appears on the trigger input",
              makeBlock<MIDISendMessage>, {} },
            { "MIDI SysEx Operator", accepts, generator, 1, 2, inSignal, { "Generated SyxEx", "Thru" }, inShort, { "GenOut", "Thru" },
              "It reads incoming System Exclusive messages and displays them. The built-in editor allows editing and sending them further",
              makeBlock<MIDISysEx>, {} },
            // No input port, yet one empty label in each input list.
            { "MIDI Transport", ! accepts, derived, 0, 1, { "" }, { "Output control signal" }, { "" }, { "CtrlOut" },
              "Send MIDI System Real-time messages controlling sequencer functions",
              makeBlock<MIDITransport>, {} },
            { "MIDI Monitor", accepts, monitor, 1, 1, inSignal, { "Thru output" }, inShort, { "Thru" },
              "Displays the incoming MIDI messages in a readable format",
              MidiMonitorPlugin::create, {} },
        };
    }
}

//==============================================================================
juce::PluginDescription BlockType::getDescription() const
{
    // The name gets a colon appended before it reaches InternalPlugin::getPluginDescription,
    // together with the entry's listed MIDI flag and category; the constant true argument is the
    // same for every block.
    return InternalPlugin::getPluginDescription (name + ":", true, listedAcceptsMidi, listedCategory);
}

std::unique_ptr<InternalPlugin> BlockType::create() const
{
    // Gives null when the entry has no factory. Otherwise the factory receives this very entry, so
    // it can read the name and labels it was registered with.
    return factory != nullptr ? factory (*this) : nullptr;
}

const std::vector<BlockType>& BlockRegistry::getTypes()
{
    // A function-local static, so the vector is built on the first call only. Since C++11 that
    // construction runs exactly once, even if several threads make the first call together. The
    // vector is never changed afterwards, so the addresses find returns stay valid until the
    // program ends.
    static const std::vector<BlockType> types (makeTypes());
    return types;
}

const BlockType* BlockRegistry::find (const juce::String& name)
{
    // Linear search with an exact, case-sensitive comparison of the whole name. For example, "MIDI
    // Delay" matches, but "midi delay" and "MIDI Delay:" (the name as it appears in the
    // description) do not.
    for (auto& type : getTypes())
        if (type.name == name)
            return &type;

    // An unknown or empty name gives null rather than any default block.
    return nullptr;
}

std::unique_ptr<InternalPlugin> BlockRegistry::create (const juce::String& name)
{
    // Null results both for an unknown name and for a known entry without a factory; a caller
    // cannot tell those two cases apart from the result alone.
    if (auto* type = find (name))
        return type->create();

    return nullptr;
}

} // namespace quarniva
