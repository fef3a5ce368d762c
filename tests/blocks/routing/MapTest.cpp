// The Map block run offline: the mapping cases, edits reaching the audio thread as whole
// lists, the preset table, and restores (order, missing and out-of-range attributes, a
// second restore into a live block).
#include "blocks/routing/BlockRunner.h"

#include "blocks/routing/MIDIMap.h"
#include "support/AllocationCounter.h"

#include <thread>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;
    using Mappings = MIDIMap::MappingsModel;

    struct MapFixture : public ::testing::Test
    {
        MapFixture() : block (blockType ("MIDI Map")), runner (block) {}

        // Sends each message on port 0 at sample 7. It checks that every output keeps sample 7 and
        // returns the bytes only, in the order the runner gives them.
        std::vector<Bytes> pass (const std::vector<Bytes>& inputs)
        {
            std::vector<PortEvent> events;
            for (auto& bytes : inputs)
                events.push_back (ev (0, 7, bytes));

            std::vector<Bytes> result;
            for (auto& e : runner.run (events))
            {
                EXPECT_EQ (e.sample, 7);
                result.push_back (e.bytes);
            }
            return result;
        }

        // Builds a state in the block's own XML shape: the root tag, a CurrentPreset child, and
        // one Mapping element per entry. Attributes are plain strings, so a test can leave one out
        // or give it a negative, huge or non-numeric value.
        static juce::XmlElement stateWith (std::vector<std::vector<std::pair<const char*, const char*>>> entries)
        {
            juce::XmlElement xml ("CUSTOMPLUGINSETTINGSMIDIMap");
            auto* current = xml.createNewChildElement ("CurrentPreset");

            for (auto& attributes : entries)
            {
                auto* mapping = current->createNewChildElement ("Mapping");
                for (auto& [name, value] : attributes)
                    mapping->setAttribute (name, value);
            }

            return xml;
        }

        MIDIMap block;
        BlockRunner runner;
    };

    // All three messages are on channel 3 (status low nibble 2). The note-on uses data byte 7, the
    // same as cc7, to show that only controller messages are matched.
    const Bytes cc7 { 0xb2, 7, 100 }, cc8 { 0xb2, 8, 100 }, noteOn { 0x92, 7, 100 };
}

//==============================================================================
TEST_F (MapFixture, MappingCases)
{
    struct Case
    {
        const char* what;
        Mappings mappings;
        std::vector<Bytes> inputs, expected;
    };

    // The destination minus one goes into the controller byte, and status and value are unchanged.
    // So {7, 11} sends controller 10, {7, 1} sends 0 and {7, 128} sends 127. Destination 0, which
    // is also a new mapping's destination, drops the message.
    const Case cases[] {
        { "an empty list passes nothing", {}, { cc7, cc8, noteOn, { 0xf8 }, { 0xe0, 0, 64 } }, {} },
        { "one mapping keeps channel and value", { { 7, 11 } }, { cc7 }, { { 0xb2, 10, 100 } } },
        { "everything else is dropped", { { 7, 11 } }, { noteOn, cc8, { 0xf8 }, { 0xc2, 7 } }, {} },
        { "two mappings of one source, in list order", { { 7, 11 }, { 7, 12 } }, { cc7 }, { { 0xb2, 10, 100 }, { 0xb2, 11, 100 } } },
        { "filtered produces nothing", { { 7, 0 } }, { cc7 }, {} },
        { "a new mapping produces nothing", { {} }, { cc7 }, {} },
        { "a filtered entry beside a mapped one", { { 7, 0 }, { 7, 1 } }, { cc7 }, { { 0xb2, 0, 100 } } },
        { "two sources into one destination", { { 7, 128 }, { 8, 128 } }, { cc8, cc7 }, { { 0xb2, 127, 100 }, { 0xb2, 127, 100 } } },
    };

    for (const auto& c : cases)
    {
        // setMappings replaces the whole list, so each case starts from its own list even though
        // the block and runner are shared.
        block.setMappings (c.mappings);
        EXPECT_EQ (pass (c.inputs), c.expected) << c.what;
    }
}

TEST_F (MapFixture, EditsReachProcessingRowByRow)
{
    block.addMapping();
    block.addMapping();
    EXPECT_EQ (block.getMappings(), (Mappings { {}, {} }));
    EXPECT_TRUE (pass ({ cc7 }).empty());

    // setMapping replaces a row inside the list, and an index equal to the size appends. Any other
    // index, including -1, is ignored. Row 1 {7, 21} then gives controller 20 and the appended {7,
    // 31} gives 30, in list order, while row 0 passes nothing.
    block.setMapping (1, { 7, 21 });
    block.setMapping (2, { 7, 31 });     // the row after the last appends
    block.setMapping (9, { 7, 41 });     // beyond: ignored
    block.setMapping (-1, { 7, 41 });
    EXPECT_EQ (pass ({ cc7 }), (std::vector<Bytes> { { 0xb2, 20, 100 }, { 0xb2, 30, 100 } }));

    // Removing row 1 drops {7, 21}; index 5 is past the end and is ignored.
    block.removeMapping (1);
    block.removeMapping (5);
    EXPECT_EQ (block.getMappings(), (Mappings { {}, { 7, 31 } }));
    EXPECT_EQ (pass ({ cc7 }), (std::vector<Bytes> { { 0xb2, 30, 100 } }));

    // Numbers out of range from any path are made harmless.
    block.setMapping (0, { 300, 500 });
    // Source 300 becomes -1, which matches no controller, and destination 500 becomes 0, which
    // drops the message.
    EXPECT_EQ (block.getMappings()[0], (MIDIMap::MappingTuple { -1, 0 }));
}

TEST_F (MapFixture, PresetsKeepCopiesForTheLifeOfTheBlock)
{
    block.setMappings ({ { 7, 11 } });
    // An empty name is refused and stores nothing.
    EXPECT_FALSE (block.savePreset (""));
    EXPECT_TRUE (block.savePreset ("Verse"));

    block.setMappings ({ { 7, 12 }, { 8, 13 } });
    EXPECT_TRUE (block.savePreset ("Chorus"));
    // The names come back Chorus before Verse, although Verse was saved first.
    EXPECT_EQ (block.getPresetNames(), juce::StringArray ({ "Chorus", "Verse" }));

    EXPECT_TRUE (block.loadPreset ("Verse"));
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } }));
    // A load reaches processing as well: destination 11 sends controller 10.
    EXPECT_EQ (pass ({ cc7 }), (std::vector<Bytes> { { 0xb2, 10, 100 } }));

    // A saved copy does not follow later edits; saving again replaces it.
    block.setMapping (0, { 7, 100 });
    EXPECT_TRUE (block.loadPreset ("Verse"));
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } }));

    EXPECT_FALSE (block.loadPreset ("Bridge"));
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } })) << "a missing name changes nothing";

    // A name deletes once; a second delete and a later load of it both fail.
    EXPECT_TRUE (block.deletePreset ("Verse"));
    EXPECT_FALSE (block.deletePreset ("Verse"));
    EXPECT_FALSE (block.loadPreset ("Verse"));
    EXPECT_EQ (block.getPresetNames(), juce::StringArray ({ "Chorus" }));

    // The table is not part of the state.
    const auto xml = getStateXml (block);
    ASSERT_NE (xml, nullptr);
    // The single child is CurrentPreset, so the saved state holds the current list and no preset
    // names.
    EXPECT_EQ (xml->getNumChildElements(), 1);
}

//==============================================================================
TEST_F (MapFixture, StateHoldsTheListInOrder)
{
    block.setMappings ({ { 7, 11 }, { -1, 0 }, { 127, 128 } });
    const auto xml = getStateXml (block);
    ASSERT_NE (xml, nullptr);
    // Each mapping is one Mapping element with numeric sourceC and destC attributes, in list
    // order. -1 and 128 are written as they are, not as display text.
    EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<CUSTOMPLUGINSETTINGSMIDIMap><CurrentPreset>"
               "<Mapping sourceC=\"7\" destC=\"11\"/><Mapping sourceC=\"-1\" destC=\"0\"/>"
               "<Mapping sourceC=\"127\" destC=\"128\"/>"
               "</CurrentPreset></CUSTOMPLUGINSETTINGSMIDIMap>");

    // A fresh block restoring this XML gets back an equal list, the -1 and 128 entries included.
    MIDIMap restored (blockType ("MIDI Map"));
    setStateXml (restored, *xml);
    EXPECT_EQ (restored.getMappings(), block.getMappings());
}

TEST_F (MapFixture, RestoreCases)
{
    struct Case
    {
        const char* what;
        juce::XmlElement state;
        Mappings expected;
    };

    auto lowerCaseTag = stateWith ({ { { "sourceC", "7" }, { "destC", "11" } } });
    // The tag is lower-cased after it is built, to check that the block still accepts its own tag.
    lowerCaseTag.setTagName ("custompluginsettingsmidimap");

    // In the out-of-range case, destinations 129 and -4 become 0 and sources 128 and -7 become -1.
    // Over-long numbers give -1 for the source and 0 for the destination, and a non-numeric source
    // reads as 0, like a missing one.
    const Case cases[] {
        { "three entries in order",
          stateWith ({ { { "sourceC", "1" }, { "destC", "2" } }, { { "sourceC", "3" }, { "destC", "4" } }, { { "sourceC", "5" }, { "destC", "6" } } }),
          { { 1, 2 }, { 3, 4 }, { 5, 6 } } },
        { "a missing destC is filtered, a missing sourceC is 0",
          stateWith ({ { { "sourceC", "7" } }, { { "destC", "9" } } }),
          { { 7, 0 }, { 0, 9 } } },
        { "out of range: a destination beyond 128 is filtered, a source beyond 127 matches nothing",
          stateWith ({ { { "sourceC", "7" }, { "destC", "129" } }, { { "sourceC", "7" }, { "destC", "-4" } },
                       { { "sourceC", "128" }, { "destC", "5" } }, { { "sourceC", "-7" }, { "destC", "5" } },
                       { { "sourceC", "99999999999999999999999" }, { "destC", "99999999999999999999999" } },
                       { { "sourceC", "nonsense" }, { "destC", "-99999999999999999999999" } } }),
          { { 7, 0 }, { 7, 0 }, { -1, 5 }, { -1, 5 }, { -1, 0 }, { 0, 0 } } },
        { "tag compared without regard to case", lowerCaseTag, { { 7, 11 } } },
        { "an empty list empties the block", stateWith ({}), {} },
    };

    for (const auto& c : cases)
    {
        // Every case starts from {50, 51}, so a restore that left the list untouched would show.
        block.setMappings ({ { 50, 51 } });
        setStateXml (block, c.state);
        EXPECT_EQ (block.getMappings(), c.expected) << c.what;
    }

    // Nothing no output byte could carry, whatever the state held.
    setStateXml (block, cases[2].state);
    // Every controller 0 to 127 on channel 1 goes through the out-of-range state, and no written
    // data byte may reach 128.
    for (int cc = 0; cc < 128; ++cc)
        for (auto& bytes : pass ({ { 0xb0, (juce::uint8) cc, 1 } }))
            EXPECT_LT (bytes[1], 128);
}

TEST_F (MapFixture, StatesThatAreNotTheBlocksChangeNothing)
{
    block.setMappings ({ { 50, 51 } });

    // Three states are each refused: a root without CurrentPreset, another block's tag, and seven
    // bytes that are not XML. The list stays {50, 51}.
    juce::XmlElement noCurrent ("CUSTOMPLUGINSETTINGSMIDIMap");
    auto foreign = stateWith ({ { { "sourceC", "1" }, { "destC", "2" } } });
    foreign.setTagName ("CUSTOMPLUGINSETTINGSMIDIChFilter");

    setStateXml (block, noCurrent);
    setStateXml (block, foreign);
    block.setStateInformation ("garbage", 7);
    EXPECT_EQ (block.getMappings(), (Mappings { { 50, 51 } }));
}

TEST_F (MapFixture, ASecondRestoreIntoALiveBlockReplacesTheList)
{
    const auto state = stateWith ({ { { "sourceC", "7" }, { "destC", "11" } }, { { "sourceC", "7" }, { "destC", "12" } } });
    setStateXml (block, state);
    setStateXml (block, state);

    // Two entries, not four, and two output messages: a restore replaces the live list rather than
    // appending to it.
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 }, { 7, 12 } }));
    EXPECT_EQ (pass ({ cc7 }).size(), 2u);
}

//==============================================================================
TEST_F (MapFixture, ProcessingAllocatesNothing)
{
    block.setMappings ({ { 7, 11 }, { 7, 12 }, { 8, 1 } });
    // One run happens before the counter starts, so the count covers only the twenty buffers
    // below.
    runner.run ({ ev (0, 0, cc7) });

    juce::MidiBuffer port;
    // 4096 reserved bytes hold the three events added each buffer without growing the buffer.
    port.ensureSize (4096);
    juce::MidiBuffer* midi[] { &port };
    juce::AudioBuffer<float> audio (1, 512);
    const ScopedAllocationCount allocations;

    for (int buffer = 0; buffer < 20; ++buffer)
    {
        port.clear();
        port.addEvent (cc7.data(), 3, 10);
        port.addEvent (cc8.data(), 3, 20);
        port.addEvent (noteOn.data(), 3, 30);
        block.processBlock (audio, midi);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    // The port holds the block's output. Controller 7 becomes two messages, controller 8 becomes
    // one, and the note-on is dropped, 3 in all.
    EXPECT_EQ (port.getNumEvents(), 3);
}

TEST_F (MapFixture, AListLongerThanTheBlockHoldsIsRefusedOnLoadNamingTheBlock)
{
    block.setMappings ({ { 7, 11 } });

    // One entry more than maxMappings, each mapping 7 to 12.
    std::vector<std::vector<std::pair<const char*, const char*>>> entries (MIDIMap::maxMappings + 1,
                                                                           { { "sourceC", "7" }, { "destC", "12" } });
    setStateXml (block, stateWith (entries));

    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } })) << "the list it had stays";
    // The refused load keeps the earlier list. It records a problem text that begins with the
    // block's name and contains the limit.
    EXPECT_TRUE (block.getStateProblem().startsWith ("MIDI Map")) << block.getStateProblem();
    EXPECT_TRUE (block.getStateProblem().contains (juce::String (MIDIMap::maxMappings)));

    // The longest list the block holds loads, and clears the problem.
    entries.pop_back();
    setStateXml (block, stateWith (entries));
    EXPECT_EQ ((int) block.getMappings().size(), MIDIMap::maxMappings);
    EXPECT_TRUE (block.getStateProblem().isEmpty());

    // Edits stop at the limit too.
    block.addMapping();
    // At the limit, both addMapping and an append through setMapping at index maxMappings are
    // refused.
    block.setMapping (MIDIMap::maxMappings, { 1, 2 });
    EXPECT_EQ ((int) block.getMappings().size(), MIDIMap::maxMappings);
}

TEST_F (MapFixture, ABurstThroughTheLongestListStaysWithinTheOutputBuffer)
{
    // 512 mappings of one controller: a burst of 100 such controller changes would make
    // 51,200 messages. The block writes what fits its output buffer and counts the rest.
    block.setMappings (Mappings ((size_t) MIDIMap::maxMappings, { 7, 12 }));

    juce::MidiBuffer port;
    port.ensureSize (4096);
    juce::MidiBuffer* midi[] { &port };
    juce::AudioBuffer<float> audio (1, 512);

    for (int i = 0; i < 100; ++i)
        port.addEvent (cc7.data(), 3, i);

    // Counting starts after the input events are added, so only processBlock is measured.
    const ScopedAllocationCount allocations;
    block.processBlock (audio, midi);

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_GT (port.getNumEvents(), 0);
    // Each message the mappings would make is either in the port or counted as dropped. The sum
    // must be 100 times maxMappings, with at least one written.
    EXPECT_EQ ((juce::uint32) port.getNumEvents() + block.getDroppedMessages(), 100u * (juce::uint32) MIDIMap::maxMappings);
}

TEST_F (MapFixture, EditsWhileTheAudioThreadProcessesNeverShowAHalfMadeList)
{
    // Every list installed maps controller 7 to n copies of one destination, n from 1 to
    // 4, so a buffer's output is always n identical messages: a torn list would show
    // mixed destinations or a freed one garbage (and the address sanitizer a fault).
    block.setMappings ({ { 7, 1 } });
    std::atomic<bool> editing { true };
    std::atomic<int> faults { 0 }, buffers { 0 };

    std::thread audio ([&]
    {
        juce::MidiBuffer port;
        port.ensureSize (4096);
        juce::MidiBuffer* midi[] { &port };
        juce::AudioBuffer<float> samples (1, 64);

        // The audio loop runs until editing stops and at least 100 buffers are done, so buffers
        // are still checked if the edits finish first.
        while (editing.load() || buffers.load() < 100)
        {
            port.clear();
            port.addEvent (cc7.data(), 3, 0);
            block.processBlock (samples, midi);

            const auto count = port.getNumEvents();
            int firstDestination = -1;
            bool same = true;

            for (const auto meta : port)
            {
                if (firstDestination < 0)
                    firstDestination = meta.data[1];
                same = same && meta.data[1] == firstDestination;
            }

            // A buffer is a fault if it holds no message, more than 4, or differing data bytes.
            if (count < 1 || count > 4 || ! same)
                faults.fetch_add (1);

            buffers.fetch_add (1);
        }
    });

    for (int edit = 0; edit < 2000; ++edit)
    {
        // The edit number cycles the copy count through 1 to 4 and the destination through 1 to
        // 100. Each call replaces the whole list while the audio thread is processing.
        const auto copies = 1 + edit % 4;
        block.setMappings (Mappings ((size_t) copies, { 7, 1 + edit % 100 }));
    }

    // Clearing the flag lets the audio loop end, and join waits for it before faults is read.
    editing.store (false);
    audio.join();

    EXPECT_EQ (faults.load(), 0);
}

} // namespace quarniva::test
