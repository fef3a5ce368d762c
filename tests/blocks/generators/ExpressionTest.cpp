// The Expression block run offline: the eight typed ports, how expression values become
// data bytes, variables kept between triggers, texts that fail (in either field, from the
// editor's path or a restore), the state, and a reloaded document that runs at once.
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/MIDIExpression.h"
#include "document/DocumentFixture.h"
#include "support/AllocationCounter.h"

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;
    using Field = MIDIExpression::Field;

    // Each test gets a new block and a runner bound to it; block is declared before runner, so it
    // is built first and is ready when the runner takes it.
    struct ExpressionFixture : public ::testing::Test
    {
        ExpressionFixture() : block (blockType ("MIDI Expression")), runner (block) {}

        void setTexts (const juce::String& data1, const juce::String& data2)
        {
            block.setExpressionTexts (data1, data2);
            // Google Test's ASSERT inside a void helper leaves only the helper, so a text that
            // fails to compile records a failure but the calling test goes on.
            ASSERT_FALSE (block.hasError()) << data1 << " / " << data2;
        }

        /** What one trigger at sample 10 gives, port by port. */
        std::vector<PortEvent> answer (Bytes trigger)
        {
            return runner.run ({ ev (0, 10, std::move (trigger)) });
        }

        /** The first data byte of the control change port (port 3) for one note-on. */
        int data1For (const juce::String& data1Text)
        {
            // data2 is fixed at "0" so only the data1 text affects the byte read below.
            block.setExpressionTexts (data1Text, "0");
            const auto out = answer ({ 0x90, 60, 100 });

            // Port index 2 is the control change port; it returns that message's first data byte,
            // or -1 when no three-byte message came out there.
            for (auto& e : out)
                if (e.port == 2 && e.bytes.size() == 3)
                    return e.bytes[1];

            return -1;
        }

        MIDIExpression block;
        BlockRunner runner;
    };
}

//==============================================================================
TEST_F (ExpressionFixture, OneTriggerGivesOneMessageOfEachTypeAtTheBufferStart)
{
    struct Case
    {
        const char* data1;
        const char* data2;
        Bytes trigger;
        std::vector<PortEvent> expected;
    };

    // Port i always gets one message type: note-on, note-off, control change, program change,
    // channel pressure, poly aftertouch and pitch bend, then port 8 repeats the trigger's own
    // type. x and y are the trigger's two bytes after its status byte. For the program change 0xc5
    // 0x07, x = 7 gives 7 + 12 = 19 (0x13), y = 0 gives 127, and channel 6 comes from the status
    // byte. All outputs land at sample 0, not at the trigger's sample 10.
    const Case cases[] {
        { "x", "y", { 0x90, 0x3c, 0x64 },
          { ev (0, 0, { 0x90, 0x3c, 0x64 }), ev (1, 0, { 0x80, 0x3c, 0x64 }), ev (2, 0, { 0xb0, 0x3c, 0x64 }),
            ev (3, 0, { 0xc0, 0x3c }), ev (4, 0, { 0xd0, 0x3c }), ev (5, 0, { 0xa0, 0x3c, 0x64 }),
            ev (6, 0, { 0xe0, 0x3c, 0x64 }), ev (7, 0, { 0x90, 0x3c, 0x64 }) } },
        // A program change: y is 0, port 8 copies its two-byte type.
        { "x+12", "127 + y", { 0xc5, 0x07 },
          { ev (0, 0, { 0x95, 0x13, 0x7f }), ev (1, 0, { 0x85, 0x13, 0x7f }), ev (2, 0, { 0xb5, 0x13, 0x7f }),
            ev (3, 0, { 0xc5, 0x13 }), ev (4, 0, { 0xd5, 0x13 }), ev (5, 0, { 0xa5, 0x13, 0x7f }),
            ev (6, 0, { 0xe5, 0x13, 0x7f }), ev (7, 0, { 0xc5, 0x13 }) } },
        // A pitch bend on channel 16 keeps its type on port 8.
        { "y", "x", { 0xef, 0x01, 0x40 },
          { ev (0, 0, { 0x9f, 0x40, 0x01 }), ev (1, 0, { 0x8f, 0x40, 0x01 }), ev (2, 0, { 0xbf, 0x40, 0x01 }),
            ev (3, 0, { 0xcf, 0x40 }), ev (4, 0, { 0xdf, 0x40 }), ev (5, 0, { 0xaf, 0x40, 0x01 }),
            ev (6, 0, { 0xef, 0x40, 0x01 }), ev (7, 0, { 0xef, 0x40, 0x01 }) } },
        // A system message has no channel and no type to copy: channel 1, port 8 silent.
        { "x", "y + 5", { 0xf8 },
          { ev (0, 0, { 0x90, 0x00, 0x05 }), ev (1, 0, { 0x80, 0x00, 0x05 }), ev (2, 0, { 0xb0, 0x00, 0x05 }),
            ev (3, 0, { 0xc0, 0x00 }), ev (4, 0, { 0xd0, 0x00 }), ev (5, 0, { 0xa0, 0x00, 0x05 }),
            ev (6, 0, { 0xe0, 0x00, 0x05 }) } },
        { "x", "y", { 0xf0, 0x7e, 0x01, 0xf7 },
          { ev (0, 0, { 0x90, 0x7e, 0x01 }), ev (1, 0, { 0x80, 0x7e, 0x01 }), ev (2, 0, { 0xb0, 0x7e, 0x01 }),
            ev (3, 0, { 0xc0, 0x7e }), ev (4, 0, { 0xd0, 0x7e }), ev (5, 0, { 0xa0, 0x7e, 0x01 }),
            ev (6, 0, { 0xe0, 0x7e, 0x01 }) } },
    };

    // The same block is reused, so each case's setTexts replaces the previous case's texts.
    for (const auto& c : cases)
    {
        setTexts (c.data1, c.data2);
        EXPECT_EQ (answer (c.trigger), c.expected) << c.data1 << " / " << c.data2;
    }
}

TEST_F (ExpressionFixture, ValuesBecomeDataBytesWithin0To127)
{
    struct Case { const char* text; int expected; };

    // Fractions are cut toward zero (64.9 gives 64, 0.99 gives 0), values outside 0 to 127 are
    // clamped, infinities clamp to the nearest end, and NaN from 0/0 or sqrt(-1) gives 0. 2^32 +
    // 64 gives 127 and not 64, so the clamp works on the full value rather than after a 32-bit
    // wrap.
    const Case cases[] {
        { "64.9", 64 }, { "-0.5", 0 }, { "0.99", 0 }, { "127", 127 }, { "127.9", 127 },
        { "128", 127 }, { "300", 127 }, { "-1", 0 }, { "-300", 0 },
        { "1e300", 127 }, { "-1e300", 0 }, { "inf", 127 }, { "-inf", 0 },
        { "0/0", 0 }, { "sqrt(-1)", 0 }, { "4294967296 + 64", 127 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (data1For (c.text), c.expected) << c.text;
}

TEST_F (ExpressionFixture, TwoTriggersGiveTwoMessagesPerPortAtTheStartInTriggerOrder)
{
    setTexts ("x", "y");
    // Two note-ons on channel 2, at samples 10 and 200, in one buffer.
    const auto out = runner.run ({ ev (0, 10, { 0x91, 40, 1 }), ev (0, 200, { 0x91, 50, 2 }) });

    ASSERT_EQ (out.size(), 16u);

    // Output is grouped by port, with the two triggers in order within each port, so port p's
    // messages are at indices 2p and 2p + 1.
    for (int port = 0; port < 8; ++port)
    {
        const auto& first = out[(size_t) port * 2];
        const auto& second = out[(size_t) port * 2 + 1];
        EXPECT_EQ (first.port, port);
        EXPECT_EQ (second.port, port);
        EXPECT_EQ (first.sample, 0);
        EXPECT_EQ (second.sample, 0);
        EXPECT_EQ (first.bytes[1], 40) << "port " << port;
        EXPECT_EQ (second.bytes[1], 50) << "port " << port;
    }
}

TEST_F (ExpressionFixture, VariablesKeepTheirValuesFromTriggerToTriggerAndAcrossBuffers)
{
    // data1 is evaluated first and sees what data2 left there.
    setTexts ("a", "a := a + 1");

    std::vector<std::pair<int, int>> seen;

    for (int buffer = 0; buffer < 3; ++buffer)
        for (auto& e : runner.run ({ ev (0, 5, { 0x90, 60, 100 }), ev (0, 7, { 0x90, 61, 100 }) }))
            if (e.port == 0)
                seen.emplace_back (e.bytes[1], e.bytes[2]);

    // On each trigger data1 reads a and then data2 raises it by one, so the pairs climb (0, 1),
    // (1, 2) and so on; the count goes on across the three buffers, six triggers in all.
    EXPECT_EQ (seen, (std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 } }));

    // A new text for one field keeps the variables.
    block.setExpressionText (Field::data1, "a * 2");
    const auto out = answer ({ 0x90, 60, 100 });
    ASSERT_FALSE (out.empty());
    // After six triggers a is 6, so a * 2 gives 12, and data2 then makes a 7.
    EXPECT_EQ (out[0].bytes, (Bytes { 0x90, 12, 7 }));

    // b and c too, and rnd and t give numbers.
    setTexts ("b := b + 2; c := b * 3; c", "rnd() >= 0 and t > 0");
    // The first trigger makes b = 2 and c = 6, and its output is ignored; the second makes b = 4
    // and c = 12. data2's comparison is true and gives 1.
    answer ({ 0x90, 1, 1 });
    EXPECT_EQ (answer ({ 0x90, 1, 1 })[0].bytes, (Bytes { 0x90, 12, 1 }));
}

TEST_F (ExpressionFixture, ANewBlockEmitsNothing)
{
    // Both texts start empty and an empty text does not compile, so a new block has an error and
    // stays silent.
    EXPECT_TRUE (block.hasError());
    EXPECT_FALSE (block.compiles (Field::data1)) << "an empty text does not compile";
    EXPECT_TRUE (answer ({ 0x90, 60, 100 }).empty());

    block.setExpressionText (Field::data1, "x");
    EXPECT_TRUE (block.hasError()) << "the other text is still empty";
    EXPECT_TRUE (answer ({ 0x90, 60, 100 }).empty());

    block.setExpressionText (Field::data2, "y");
    EXPECT_FALSE (block.hasError());
    EXPECT_EQ (answer ({ 0x90, 60, 100 }).size(), 8u);
}

TEST_F (ExpressionFixture, ABrokenTextInEitherFieldKeepsTheLastPairThatCompiledWhicheverChangedLast)
{
    setTexts ("x", "y");

    // Break the first field, then change the second to a valid text: the first is still
    // broken, so the pair that compiled together (x, y) runs on, never the new data2 with
    // a stale data1.
    EXPECT_FALSE (block.setExpressionText (Field::data1, "x + nosuch"));
    EXPECT_TRUE (block.setExpressionText (Field::data2, "y + 1"));
    EXPECT_FALSE (block.hasError());
    EXPECT_TRUE (block.isRunningEarlierTexts());
    // The pair in force is still x and y, so note 60 and velocity 100 pass through unchanged.
    EXPECT_EQ (answer ({ 0x90, 60, 100 })[0].bytes, (Bytes { 0x90, 60, 100 }));
    EXPECT_TRUE (block.getCompileError (Field::data1).startsWith ("Line 1, column ")) << block.getCompileError (Field::data1);
    EXPECT_TRUE (block.getCompileError (Field::data2).isEmpty());

    // Mending it brings both current texts into force.
    EXPECT_TRUE (block.setExpressionText (Field::data1, "x + 2"));
    EXPECT_FALSE (block.hasError());
    EXPECT_FALSE (block.isRunningEarlierTexts());
    // x + 2 and y + 1 give 62 and 101.
    EXPECT_EQ (answer ({ 0x90, 60, 100 })[0].bytes, (Bytes { 0x90, 62, 101 }));

    // The same the other way round.
    EXPECT_FALSE (block.setExpressionText (Field::data2, "("));
    EXPECT_TRUE (block.setExpressionText (Field::data1, "x"));
    // data2 "(" does not compile, so the earlier valid pair x + 2 and y + 1 keeps running, even
    // though data1 has just become "x".
    EXPECT_EQ (answer ({ 0x90, 60, 100 })[0].bytes, (Bytes { 0x90, 62, 101 }));
}

TEST_F (ExpressionFixture, ProcessingAllocatesNothing)
{
    // The texts use a loop, rnd, t and a variable kept between triggers, so the path through the
    // interpreter is not trivial.
    setTexts ("var n := 0; for (var i := 0; i < 10; i += 1) { n += x / 10 }; n", "a := a + rnd() % 2 + t * 0");
    // One run happens before the counter is set up, so only the buffers after it are counted.
    runner.run ({ ev (0, 0, { 0x90, 60, 100 }) });

    // Each buffer reserves 4096 bytes, so adding output events during the counted loop does not
    // need to grow it.
    juce::MidiBuffer port[8];
    for (auto& b : port)
        b.ensureSize (4096);

    juce::MidiBuffer* midi[8];
    for (int i = 0; i < 8; ++i)
        midi[i] = &port[i];

    juce::AudioBuffer<float> audio (1, 512);
    const ScopedAllocationCount allocations;

    for (int buffer = 0; buffer < 20; ++buffer)
    {
        for (auto& b : port)
            b.clear();

        // The clock message is a system message and also triggers, as the earlier cases show for
        // 0xf8; port 0 is the input as well as the first output.
        port[0].addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 10);
        port[0].addEvent (juce::MidiMessage::midiClock(), 20);
        block.processBlock (audio, midi);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    // Port 8 carries a copy of the trigger's type, so a non-empty port 8 shows the block really
    // ran during the counted buffers.
    EXPECT_FALSE (port[7].isEmpty());
}

TEST_F (ExpressionFixture, AnEndlessLoopEndsItsRun)
{
    // With x = 60 the loop condition never turns false, so only the block's loop bound ends it;
    // the text after the loop still runs and gives 5.
    setTexts ("while (x > 0) { a += 1; }; 5", "y");
    const auto out = answer ({ 0x90, 60, 100 });
    ASSERT_EQ (out.size(), 8u);
    EXPECT_EQ (out[0].bytes, (Bytes { 0x90, 5, 100 }));
    // Each pass adds 1 to a, so a can exceed the bound by at most one.
    EXPECT_LE (block.getVariables().a, (double) MIDIExpression::loopBound + 1.0);
}

//==============================================================================
TEST_F (ExpressionFixture, StateCarriesBothTextsAndARestoredBlockRunsAtOnce)
{
    block.setExpressionTexts ("x+12", "y (");

    const auto xml = getStateXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGSMIDIExpression");
    EXPECT_EQ (xml->getStringAttribute ("data1Expression"), "x+12");
    EXPECT_EQ (xml->getStringAttribute ("data2Expression"), "y (") << "texts that fail are saved as they are";

    // Restored with one broken text: silent, however the texts arrive.
    MIDIExpression restored (blockType ("MIDI Expression"));
    BlockRunner restoredRunner (restored);
    // data2 "y (" does not compile, so even with a valid data1 the restored block has no pair to
    // run and stays silent.
    setStateXml (restored, *xml);
    EXPECT_TRUE (restored.hasError());
    EXPECT_TRUE (restored.compiles (Field::data1));
    EXPECT_FALSE (restored.compiles (Field::data2));
    EXPECT_TRUE (restoredRunner.run ({ ev (0, 0, { 0x90, 1, 2 }) }).empty());

    // A valid pair, tag in other case: runs at once.
    juce::XmlElement valid ("pluginsettingsmidiexpression");
    valid.setAttribute ("data1Expression", "x+12");
    valid.setAttribute ("data2Expression", "y");
    setStateXml (restored, valid);
    EXPECT_FALSE (restored.hasError());
    // x = 1 gives 1 + 12 = 13; y passes 2 through.
    EXPECT_EQ (restoredRunner.run ({ ev (0, 0, { 0x90, 1, 2 }) })[0].bytes, (Bytes { 0x90, 13, 2 }));

    // Another block's tag changes nothing; a missing attribute keeps that text.
    juce::XmlElement foreign ("PLUGINSETTINGSMIDIScript");
    foreign.setAttribute ("data1Expression", "(");
    // A tag for another block is ignored, so the broken "(" never reaches data1.
    setStateXml (restored, foreign);
    juce::XmlElement onlyData2 ("PLUGINSETTINGSMIDIExpression");
    onlyData2.setAttribute ("data2Expression", "y + 1");
    setStateXml (restored, onlyData2);
    EXPECT_EQ (restored.getExpressionText (Field::data1), "x+12");
    EXPECT_EQ (restored.getExpressionText (Field::data2), "y + 1");
    // data1 is kept, so 13 again, and the new data2 y + 1 gives 3.
    EXPECT_EQ (restoredRunner.run ({ ev (0, 0, { 0x90, 1, 2 }) })[0].bytes, (Bytes { 0x90, 13, 3 }));
}

//==============================================================================
using ExpressionDocumentTest = DocumentFixture;

TEST_F (ExpressionDocumentTest, AReloadedDocumentRunsWithoutItsEditorOpen)
{
    auto* node = addBlock (*document, "MIDI Expression", { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);
    auto* original = dynamic_cast<MIDIExpression*> (node->getProcessor());
    ASSERT_NE (original, nullptr);
    original->setExpressionTexts ("x + 1", "64");

    const auto saved = file ("expression.sml");
    ASSERT_TRUE (document->saveDocument (saved).wasOk());

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (saved).wasOk());
    ASSERT_EQ (reloaded->getGraph().getNumNodes(), 1);

    // The node id from the first document finds the same block in the reloaded graph.
    auto* block = dynamic_cast<MIDIExpression*> (reloaded->getGraph().getNodeForId (node->nodeID)->getProcessor());
    ASSERT_NE (block, nullptr);
    // No editor and no window are open, so the reloaded texts must be compiled without them.
    EXPECT_EQ (block->getActiveEditor(), nullptr);
    EXPECT_EQ (reloaded->getNumOpenWindows(), 0);

    BlockRunner runner (*block);
    const auto out = runner.run ({ ev (0, 30, { 0x92, 60, 1 }) });
    ASSERT_EQ (out.size(), 8u);
    // Channel 3 comes from status 0x92, x + 1 makes 60 into 61, and the constant 64 is the second
    // byte.
    EXPECT_EQ (out[0].bytes, (Bytes { 0x92, 61, 64 }));
}

} // namespace quarniva::test
