// Checks shared by every routing block: identity, ports, saved state layout and bypass.
#include "BlockRunner.h"
#include "support/AllocationCounter.h"

#include <set>

#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIChModifier.h"
#include "blocks/routing/MIDIChSplitter.h"
#include "blocks/routing/MIDIDelay.h"
#include "blocks/routing/MIDIMergers.h"
#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/routing/MIDISplitters.h"
#include "blocks/routing/MIDITransposers.h"
#include "blocks/routing/MIDITypeFilter.h"
#include "blocks/routing/MIDIVelocityAmp.h"
#include "blocks/routing/MIDIZones.h"


namespace quarniva::test
{

namespace
{
    // One registry block: its name, the XML tag its state saves under, and the attribute names
    // that state must carry, in parameter-list order.
    struct BlockCase
    {
        juce::String name;
        juce::String stateTag;
        juce::StringArray attributes; // in parameter-list order

        // Makes a fresh block from the registry on each call; callers dereference the result
        // without a check.
        std::unique_ptr<InternalPlugin> create() const { return BlockRegistry::create (name); }

        // Port counts are the registry's.
        int ins() const  { return BlockRegistry::find (name)->numIns; }
        int outs() const { return BlockRegistry::find (name)->numOuts; }
    };

    // IDs in channel-major order from Ch1 to Ch16, e.g. Min and Max give Ch1Min, Ch1Max, Ch2Min
    // and so on, 32 in all.
    juce::StringArray perChannel (const juce::StringArray& suffixes)
    {
        juce::StringArray ids;
        for (int n = 1; n <= 16; ++n)
            for (auto& s : suffixes)
                ids.add ("Ch" + juce::String (n) + s);
        return ids;
    }

    // Channel1 to Channel16, in order.
    juce::StringArray channelIds()
    {
        juce::StringArray ids;
        for (int n = 1; n <= 16; ++n)
            ids.add ("Channel" + juce::String (n));
        return ids;
    }

    // Fourteen blocks. Those with no parameters expect an element with no attributes.
    std::vector<BlockCase> allRoutingBlocks()
    {
        return {
            { "MIDI Merger 4",           "PLUGINSETTINGSMIDIMerger4", {} },
            { "MIDI Merger 8",           "PLUGINSETTINGSMIDIMerger8", {} },
            { "MIDI Splitter 4",         "PLUGINSETTINGSMIDISplitter4", {} },
            { "MIDI Splitter 8",         "PLUGINSETTINGSMIDISplitter8", {} },
            { "MIDI Ch Splitter",        "PLUGINSETTINGSMIDIChSplitter", {} },
            { "MIDI Ch Filter",          "PLUGINSETTINGSMIDIChFilter", channelIds() },
            { "MIDI Ch Remap",           "PLUGINSETTINGSMIDIChRemap", channelIds() },
            { "MIDI Filter",             "PLUGINSETTINGSMIDIFilter",
              { "channelRangeMin", "channelRangeMax", "data1RangeMin", "data1RangeMax", "data2RangeMin", "data2RangeMax" } },
            { "MIDI Notes Filter",       "PLUGINSETTINGSMIDINotesFilter", perChannel ({ "Min", "Max" }) },
            { "MIDI Zones",              "PLUGINSETTINGSMIDIZones", perChannel ({ "Min", "Max", "Active" }) },
            { "MIDI Transposer Up",      "PLUGINSETTINGSMIDITransposerUp", {} },
            { "MIDI Transposer Down",    "PLUGINSETTINGSMIDITransposerDown", {} },
            { "MIDI Velocity Amplifier", "PLUGINSETTINGSMIDIVelocityAmplifier",
              { "rangeMin", "rangeMax", "velocityAmp" } },
            { "MIDI Delay",              "PLUGINSETTINGSMIDIDelay", { "delay" } },
        };
    }

    // Attribute names in the order the element holds them, so the comparison checks order as well
    // as names.
    juce::StringArray attributeNames (const juce::XmlElement& xml)
    {
        juce::StringArray names;
        for (int i = 0; i < xml.getNumAttributes(); ++i)
            names.add (xml.getAttributeName (i));
        return names;
    }
}

TEST (RoutingBlocks, ReportTheirNamesPortsAndTransformerDescription)
{
    for (const auto& c : allRoutingBlocks())
    {
        auto block = c.create();
        EXPECT_EQ (block->getName(), c.name);
        EXPECT_EQ (block->getNumMidiIns(), c.ins()) << c.name;
        EXPECT_EQ (block->getNumMidiOuts(), c.outs()) << c.name;
        EXPECT_TRUE (block->acceptsMidi() && block->producesMidi()) << c.name;
        // Routing blocks carry MIDI only, with no audio channels in or out.
        EXPECT_EQ (block->getTotalNumInputChannels() + block->getTotalNumOutputChannels(), 0) << c.name;

        juce::PluginDescription d;
        block->fillInPluginDescription (d);
        EXPECT_EQ (d.category, "MIDI Transformer") << c.name;
        // The identifier is the block's name followed by a colon.
        EXPECT_EQ (d.fileOrIdentifier, c.name + ":");

        // Every input and output port must have a non-empty label.
        for (int k = 0; k < c.ins(); ++k)
            EXPECT_TRUE (block->getLabel (k, true).isNotEmpty()) << c.name << " input " << k;
        for (int k = 0; k < c.outs(); ++k)
            EXPECT_TRUE (block->getLabel (k, false).isNotEmpty()) << c.name << " output " << k;
    }
}

TEST (RoutingBlocks, SaveTheirParametersUnderTheDocumentedTagAndAttributes)
{
    for (const auto& c : allRoutingBlocks())
    {
        auto block = c.create();
        auto xml = getStateXml (*block);
        ASSERT_NE (xml, nullptr) << c.name;
        EXPECT_EQ (xml->getTagName(), c.stateTag);
        EXPECT_EQ (attributeNames (*xml), c.attributes) << c.name;

        for (int i = 0; i < xml->getNumAttributes(); ++i)
        {
            // A missing attribute reads as -1.0 and fails, since every saved value must be
            // normalised to 0..1.
            const auto value = xml->getDoubleAttribute (xml->getAttributeName (i), -1.0);
            EXPECT_TRUE (value >= 0.0 && value <= 1.0) << c.name << " " << xml->getAttributeName (i);
        }
    }
}

TEST (RoutingBlocks, RestoreEveryParameterFromSavedStateAndIgnoreAnotherBlocksState)
{
    for (const auto& c : allRoutingBlocks())
    {
        // Blocks with no parameters have nothing to restore.
        if (c.attributes.isEmpty())
            continue;

        auto source = c.create();
        // Moves each parameter to the end farther from its current value (above 0.5 to 0,
        // otherwise to 1). So every parameter leaves its default, and a restore that kept the
        // defaults would show.
        for (auto* p : source->getParameters())
            p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);

        auto saved = getStateXml (*source);

        auto restored = c.create();
        setStateXml (*restored, *saved);

        for (int i = 0; i < source->getParameters().size(); ++i)
            EXPECT_FLOAT_EQ (restored->getParameters()[i]->getValue(), source->getParameters()[i]->getValue())
                << c.name << " parameter " << i;

        auto untouched = c.create();
        // A state under another block's tag, even with this block's attribute names, must leave
        // every value as it was.
        juce::XmlElement foreign ("PLUGINSETTINGSMIDIClock");
        for (auto& id : c.attributes)
            foreign.setAttribute (id, 0.5);
        const auto before = getStateXml (*untouched)->toString();
        setStateXml (*untouched, foreign);
        EXPECT_EQ (getStateXml (*untouched)->toString(), before) << c.name;
    }
}

TEST (RoutingBlocks, OutputNothingWhenBypassedWhileTheirInputsShowActivity)
{
    for (const auto& c : allRoutingBlocks())
    {
        auto block = c.create();
        // A new zones block outputs nothing, so zone 1 is switched on to let the unbypassed run
        // below produce output.
        if (auto* zones = dynamic_cast<MIDIZones*> (block.get()))
            setParameter (zones->getActiveParameter (0), 1);

        BlockRunner runner (*block, 48000.0, 480);

        for (int i = 0; i < 6; ++i) // lets every activity value run down to 0
            runner.run ({}, 480);

        // One note-on at sample 17 on each input port.
        std::vector<PortEvent> in;
        for (int port = 0; port < c.ins(); ++port)
            in.push_back (ev (port, 17, { 0x90, 60, 100 }));

        // The third argument runs the buffer bypassed, and nothing may come out.
        EXPECT_TRUE (runner.run (in, 480, true).empty()) << c.name;

        // While bypassed, every input shows activity and no output does.
        for (int port = 0; port < c.ins(); ++port)
            EXPECT_TRUE (block->isPortActive (port, true)) << c.name << " input " << port;
        for (int port = 0; port < c.outs(); ++port)
            EXPECT_FALSE (block->isPortActive (port, false)) << c.name << " output " << port;

        // Not bypassed, the same input comes out somewhere (the delay's thru at once).
        EXPECT_FALSE (runner.run (in, 480).empty()) << c.name;
    }
}

TEST (RoutingBlocks, AllocateNothingWhileProcessingOrdinaryTraffic)
{
    for (const auto& c : allRoutingBlocks())
    {
        auto block = c.create();
        // All sixteen zones on, so every channel message leaves sixteen times.
        if (auto* zones = dynamic_cast<MIDIZones*> (block.get()))
            for (int z = 0; z < 16; ++z)
                setParameter (zones->getActiveParameter (z), 1);

        BlockRunner runner (*block);

        // Every kind of message, a long system exclusive one among them, on every input.
        std::vector<PortEvent> in;
        // One of each kind per input: note-on, control change, pitch bend, program change, a
        // 14-byte sysex and a clock, plus a note-off at 511, the last sample of the 512-sample
        // buffer.
        for (int port = 0; port < c.ins(); ++port)
        {
            in.push_back (ev (port, 0, { 0x90, 60, 100 }));
            in.push_back (ev (port, 1, { 0xb5, 1, 2 }));
            in.push_back (ev (port, 2, { 0xee, 0, 64 }));
            in.push_back (ev (port, 3, { 0xc1, 7 }));
            in.push_back (ev (port, 4, { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xf7 }));
            in.push_back (ev (port, 5, { 0xf8 }));
            in.push_back (ev (port, 511, { 0x80, 60, 0 }));
        }

        juce::AudioBuffer<float> audio (1, 512);
        // One buffer for each port on the larger side. The same pointers serve as inputs and
        // outputs, so processBlock works in place.
        std::vector<juce::MidiBuffer> buffers ((size_t) juce::jmax (c.ins(), c.outs()));
        std::vector<juce::MidiBuffer*> pointers;
        for (auto& b : buffers)
        {
            // Reserves 4096 bytes in each buffer up front.
            b.ensureSize (4096);
            pointers.push_back (&b);
        }

        // The operator new count misses JUCE's buffers, which take their storage from
        // malloc. Blocks swap storage between the port buffers and their own, so after a
        // warm-up in which buffers may grow once, no storage that was not seen before may
        // turn up: none grew or shrank.
        std::set<const juce::uint8*> storage;
        constexpr int warmUpRounds = 4;

        // 300 buffers, the first four of them warm-up.
        for (int round = 0; round < 300; ++round)
        {
            // Each round gets the same input: buffers are cleared and refilled with the events of
            // every port.
            for (auto& b : buffers)
                b.clear();
            for (const auto& e : in)
                buffers[(size_t) e.port].addEvent (e.bytes.data(), (int) e.bytes.size(), e.sample);

            ScopedAllocationCount allocations;
            block->processBlock (audio, pointers.data());
            // ASSERT stops this test at the first buffer that allocates.
            ASSERT_EQ (allocations.getCount(), 0u) << c.name << " in buffer " << round;

            for (size_t k = 0; k < buffers.size(); ++k)
            {
                // The storage now behind port k, which may have been swapped in from another port
                // or from the block.
                const auto* data = buffers[k].data.getRawDataPointer();

                if (round < warmUpRounds)
                    storage.insert (data);
                else
                    ASSERT_EQ (storage.count (data), 1u) << c.name << " port " << k << " in buffer " << round;
            }
        }
    }
}

} // namespace quarniva::test
