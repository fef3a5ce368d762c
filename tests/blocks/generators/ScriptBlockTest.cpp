// The Script block run offline: what send() makes of its three forms, the helper
// functions, the message variables, texts that fail or are blank, the bounds on runs,
// the block state and the list of saved scripts in the settings.
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/ExpressionLimits.h"
#include "blocks/generators/MIDIScript.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ScopedTestSettings.h"

#include <set>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    const PortEvent noteOn = ev (0, 10, { 0x90, 0x3c, 0x64 });

    struct ScriptFixture : public ::testing::Test
    {
        ScriptFixture() : block (blockType ("MIDI Script")), runner (block) { buffer.ensureSize (4096); }

        void compile (const juce::String& text)
        {
            ASSERT_EQ (block.compileScript (text), MIDIScript::CompileResult::compiled) << text;
        }

        /** One buffer of 128 samples carrying that many note-ons through the block; `buffer`
            then holds what came out. */
        void processNoteOns (int count)
        {
            buffer.clear();

            for (int m = 0; m < count; ++m)
                buffer.addEvent (noteOn.bytes.data(), 3, m);

            juce::MidiBuffer* midi[] = { &buffer };
            block.processBlock (silence, midi);
        }

        MIDIScript block;
        BlockRunner runner;
        juce::MidiBuffer buffer;
        juce::AudioBuffer<float> silence { 1, 128 };
    };

    std::vector<Bytes> bytesOf (const std::vector<PortEvent>& events)
    {
        std::vector<Bytes> result;
        for (auto& e : events)
            result.push_back (e.bytes);
        return result;
    }
}

//==============================================================================
TEST_F (ScriptFixture, SendMakesMessagesFromItsThreeForms)
{
    struct Case { const char* script; std::vector<Bytes> expected; };

    // Numbers are truncated toward zero and kept to their low eight bits, so 144 + 256 gives 0x90,
    // 60.9 gives 0x3c and -1 gives 0xff. One to three numbers make a plain message; four or more
    // become SysEx, framed with F0 and F7 when not already, so 67, 16, 76, 0 gives F0 43 10 4C 00
    // F7. An F7 inside ends the message and the rest is dropped. A lone 240, or a first byte below
    // 0x80 such as 60, sends nothing.
    const Case cases[] = {
        // numbers
        { "send(status, data1, data2)",                     { { 0x90, 0x3c, 0x64 } } },
        { "send(192, 5)",                                  { { 0xc0, 0x05 } } },
        { "send(248)",                                     { { 0xf8 } } },
        { "send(144 + 256, 60.9, -1)",                     { { 0x90, 0x3c, 0xff } } },
        { "send(240, 126, 127, 6, 1, 247)",       { { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } } },
        { "send(67, 16, 76, 0)",                   { { 0xf0, 0x43, 0x10, 0x4c, 0x00, 0xf7 } } },
        { "send(144, 60, 100, 0)",                         { { 0xf0, 0x90, 0x3c, 0x64, 0x00, 0xf7 } } },
        { "send(240, 1, 2, 247, 3, 4)",                   { { 0xf0, 0x01, 0x02, 0xf7 } } },
        { "send(144, 60, 247, 100)",                      { { 0xf0, 0x90, 0x3c, 0xf7 } } },
        { "send(240)",                                     {} },
        { "send(60, 64)",                               {} },
        { "send(144, 60, 100); send(128, 60, 0)",         { { 0x90, 0x3c, 0x64 }, { 0x80, 0x3c, 0x00 } } },
        // strings: every byte as written, F0 and F7 included
        { "send('F0', '7E', '7F', '06', '01', 'F7')",       { { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } } },
        { "send('43', '10', '4C', '00')",                   {} },
        { "send('0x90', ' 3c', '164')",                     { { 0x90, 0x3c, 0x64 } } },
        { "send('zz', '3C', '40')",                         {} },
        // a vector and a count
        { "vec1[0] := 144; vec1[1] := 60; vec1[2] := 100; send(vec1, 3)", { { 0x90, 0x3c, 0x64 } } },
        { "vec1[0] := 144; vec1[1] := 60; vec1[2] := 100; send(vec1, 2.9)", { { 0x90, 0x3c } } },
        { "vec1[0] := 144; send(vec1, 0)",                 {} },
        { "vec1[0] := 144; send(vec1, -5)",                {} },
        { "vec1[0] := 240; vec1[1] := 126; vec1[2] := 247; send(vec1, 3)", { { 0xf0, 0x7e, 0xf7 } } },
    };

    // String arguments are read as hex with an optional 0x prefix and leading blanks, keep their
    // low eight bits ('164' gives 0x64) and are never framed, so '43'... without F0 sends nothing;
    // one unreadable string drops the whole send. A vector's count is truncated (2.9 sends two
    // bytes), and a count of zero or below sends nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        compile (c.script);
        // Each case recompiles the block and feeds it the single note-on, so status, data1 and
        // data2 are 0x90, 0x3c and 0x64; an empty expectation means no message at all came out.
        EXPECT_EQ (bytesOf (runner.run ({ noteOn })), c.expected);
    }
}

TEST_F (ScriptFixture, SendWithACountBeyondTheVectorReadsOnlyTheVector)
{
    // vec2 has 128 entries, so a count of 1000 stops at index 127, and the F7 placed there closes
    // the SysEx at exactly 128 bytes.
    compile ("vec2[0] := 240; vec2[1] := 17; vec2[127] := 247; send(vec2, 1000)");

    const auto out = runner.run ({ noteOn });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].bytes.size(), 128u);
    EXPECT_EQ (out[0].bytes.front(), 0xf0);
    EXPECT_EQ (out[0].bytes[1], 0x11);
    EXPECT_EQ (out[0].bytes.back(), 0xf7);
}

TEST_F (ScriptFixture, SendReturnsOneOnceItHasAnOutputBuffer)
{
    compile ("a := send(248)");
    runner.run ({ noteOn });
    // The return value of send() is stored in a, which the test reads back after the run.
    EXPECT_DOUBLE_EQ (block.getVariables().a, 1.0);
}

TEST_F (ScriptFixture, PassThroughKeepsEveryMessageAtItsOwnPosition)
{
    compile ("send(status, data1, data2)");

    const std::vector<PortEvent> in { ev (0, 0, { 0x90, 60, 100 }), ev (0, 200, { 0xb3, 7, 1 }), ev (0, 511, { 0x80, 60, 0 }) };
    // The whole events are compared here, not bytesOf, so a message moved off sample 0, 200 or 511
    // fails the check.
    EXPECT_EQ (runner.run (in), in);
}

TEST_F (ScriptFixture, HelperFunctions)
{
    struct Case { const char* expression; double expected; };

    // type() keeps the high four bits and ch() the low four after truncation: 147 is 0x93, so 144
    // and 3, and ch(-1) is 15. hex() skips leading blanks and stops at the first non-hex character
    // ('  ff zz' gives 255); no digits, or more than 64 bits' worth, give 0. bin() stops the same
    // way, so '1102' reads as 110, which is 6. The rnd() cases check its range and that four calls
    // are not all equal.
    const Case cases[] = {
        { "type(147)", 144 }, { "ch(147)", 3 }, { "type(147 + 0.9)", 144 }, { "ch(-1)", 15 },
        { "hex('7f')", 127 }, { "hex('0x1F')", 31 }, { "hex('  ff zz')", 255 }, { "hex('zz')", 0 },
        { "hex('')", 0 }, { "hex('ffffffffffffffff')", 18446744073709551615.0 }, { "hex('1ffffffffffffffff')", 0 },
        { "bin('101')", 5 }, { "bin('2')", 0 }, { "bin('1102')", 6 },
        { "rnd() >= 0 and rnd() <= 2147483647", 1 }, { "rnd() != rnd() or rnd() != rnd()", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expression);
        // Prefixing "a := " makes each expression's value land in the variable a, which
        // getVariables() then exposes.
        compile (juce::String ("a := ") + c.expression);
        runner.run ({ noteOn });
        EXPECT_DOUBLE_EQ (block.getVariables().a, c.expected);
    }
}

TEST_F (ScriptFixture, MessageVariablesForShortAndLongMessages)
{
    // data1 and data2 are bytes 1 and 2 or 0 where the message is shorter, rawSize is the full
    // length and raw holds every byte, so a five-byte SysEx gives data1 0x43, data2 0x10, rawSize
    // 5 and a last byte of 0xf7.
    compile ("x := data1; y := data2; z := rawSize; a := raw[0]; b := raw[rawSize - 1]; send(status)");

    struct Case { Bytes in; double data1, data2, rawSize, first, last; };

    const Case cases[] = {
        { { 0xf8 },                          0,    0,    1, 0xf8, 0xf8 },
        { { 0xc2, 0x05 },                    5,    0,    2, 0xc2, 0x05 },
        { { 0x90, 0x3c, 0x64 },              0x3c, 0x64, 3, 0x90, 0x64 },
        { { 0xf0, 0x43, 0x10, 0x4c, 0xf7 },  0x43, 0x10, 5, 0xf0, 0xf7 },
    };

    for (const auto& c : cases)
    {
        const auto out = runner.run ({ ev (0, 3, c.in) });
        const auto& v = block.getVariables();

        EXPECT_EQ (v.status, c.in[0]);
        EXPECT_EQ (v.x, c.data1);
        EXPECT_EQ (v.y, c.data2);
        EXPECT_EQ (v.z, c.rawSize);
        EXPECT_EQ (v.a, c.first);
        EXPECT_EQ (v.b, c.last);
        // A lone F0 argument is dropped, which leaves nothing to send.
        if (c.in[0] == 0xf0)
            EXPECT_TRUE (out.empty());
        else
            EXPECT_EQ (bytesOf (out), std::vector<Bytes> { Bytes { c.in[0] } });
    }
}

TEST_F (ScriptFixture, ScratchStateCarriesFromMessageToMessage)
{
    // k and vec3 are not reset between messages or between run() calls, so k counts 1, 2 and then
    // 3 across the two runs, and each message fills the next slot of vec3.
    compile ("k := k + 1; vec3[k] := data1; send(176, k, vec3[k])");

    const auto out = runner.run ({ ev (0, 1, { 0x90, 10, 1 }), ev (0, 2, { 0x90, 20, 1 }) });
    const auto more = runner.run ({ ev (0, 1, { 0x90, 30, 1 }) });

    EXPECT_EQ (bytesOf (out), (std::vector<Bytes> { { 0xb0, 1, 10 }, { 0xb0, 2, 20 } }));
    EXPECT_EQ (bytesOf (more), (std::vector<Bytes> { { 0xb0, 3, 30 } }));
}

//==============================================================================
TEST_F (ScriptFixture, ANewBlockPassesNothingAndAFailingTextKeepsTheRunningScript)
{
    // A block that has never compiled anything reports an error and passes no input through.
    EXPECT_TRUE (block.hasError());
    EXPECT_TRUE (runner.run ({ noteOn }).empty());

    // A failing text first: nothing ran before, so nothing runs.
    EXPECT_EQ (block.compileScript ("send(status"), MIDIScript::CompileResult::failed);
    EXPECT_TRUE (block.hasError());
    // Nothing was compiled before the failing text, so there is no earlier script to fall back on.
    EXPECT_FALSE (block.isRunningEarlierText());
    EXPECT_TRUE (runner.run ({ noteOn }).empty());

    compile ("send(status, data1, data2)");
    EXPECT_EQ (runner.run ({ noteOn }).size(), 1u);
    EXPECT_TRUE (block.getCompileError().isEmpty());

    // Half-typed text: the block goes on playing what compiled, and keeps the new text.
    EXPECT_EQ (block.compileScript ("send(status, data1,\n  dta2)"), MIDIScript::CompileResult::failed);
    // Unlike a failure before any success, this one leaves hasError() false because the last
    // compiled script is still playing.
    EXPECT_FALSE (block.hasError());
    EXPECT_TRUE (block.isRunningEarlierText());
    EXPECT_EQ (runner.run ({ noteOn }).size(), 1u);
    // The failing text is kept as the block's text even though the earlier script is the one that
    // runs.
    EXPECT_EQ (block.getScriptText(), "send(status, data1,\n  dta2)");
    // The missing name sits on the text's second line, and the error begins with its line.
    EXPECT_TRUE (block.getCompileError().startsWith ("Line 2, column ")) << block.getCompileError();

    compile ("send(status, data1, data2)");
    EXPECT_FALSE (block.isRunningEarlierText());
    EXPECT_EQ (runner.run ({ noteOn }).size(), 1u);
}

TEST_F (ScriptFixture, ABlankTextKeepsTheRunningScriptAndItsText)
{
    compile ("send(status, data1, data2)");

    // Whitespace of any kind counts as blank and gets its own result, distinct from compiled and
    // failed.
    EXPECT_EQ (block.compileScript (" \n\t\r\n"), MIDIScript::CompileResult::blank);
    EXPECT_FALSE (block.hasError());
    EXPECT_EQ (runner.run ({ noteOn }).size(), 1u);

    // What is saved is what runs: a reloaded block is not silent.
    EXPECT_EQ (block.getScriptText(), "send(status, data1, data2)");

    MIDIScript reloaded (blockType ("MIDI Script"));
    // A blank text never replaces the stored text, so the saved state carries the script that runs
    // and a block restored from it plays at once.
    setStateXml (reloaded, *getStateXml (block));
    BlockRunner reloadedRunner (reloaded);
    EXPECT_EQ (reloadedRunner.run ({ noteOn }).size(), 1u);
}

TEST_F (ScriptFixture, ABlankTextAfterAFailureRunsTheScriptCompiledLast)
{
    compile ("send(248)");
    block.compileScript ("send(");
    EXPECT_EQ (block.compileScript (""), MIDIScript::CompileResult::blank);

    // The blank text brings back the last compiled script and its text, discarding the failing
    // "send(" that was stored in between.
    EXPECT_EQ (bytesOf (runner.run ({ noteOn })), (std::vector<Bytes> { { 0xf8 } }));
    EXPECT_EQ (block.getScriptText(), "send(248)");
}

//==============================================================================
TEST_F (ScriptFixture, ALoopingRunStopsKeepsWhatItSentAndTheNextMessageRuns)
{
    // status stays above zero, so the loop never ends on its own; each run is stopped at the
    // bound, keeping the note-on sent before the loop and never reaching the note-off after it.
    compile ("send(144, data1, 100); while (status > 0) { i += 1; }; send(128, data1, 0)");

    const auto out = runner.run ({ ev (0, 1, { 0x90, 1, 1 }), ev (0, 2, { 0x90, 2, 1 }) });

    EXPECT_EQ (bytesOf (out), (std::vector<Bytes> { { 0x90, 1, 100 }, { 0x90, 2, 100 } }));
    // One bound hit is counted per stopped run: two messages, two hits.
    EXPECT_EQ (block.getLoopBoundHits(), 2u);
    EXPECT_LE (block.getVariables().i, 2.0 * (double) MIDIScript::getLoopBound (3));
}

TEST_F (ScriptFixture, ALoopOverEveryByteOfALongMessageFitsTheBound)
{
    // The loop reads every one of the 60000 bytes, and the expected sum is 0xf0 + 0xf7 + 59998
    // ones, which holds only if no run was cut short.
    compile ("for (var n := 0; n < rawSize; n += 1) { j := j + raw[n]; }; send(248)");

    Bytes sysEx (60000, 0x01);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;

    juce::MidiBuffer big;
    big.addEvent (sysEx.data(), (int) sysEx.size(), 0);
    juce::MidiBuffer* midi[] = { &big };
    juce::AudioBuffer<float> audio (1, 64);
    block.processBlock (audio, midi);

    EXPECT_EQ (block.getLoopBoundHits(), 0u);
    EXPECT_DOUBLE_EQ (block.getVariables().j, 0xf0 + 0xf7 + 59998.0);
}

TEST_F (ScriptFixture, VectorIndexesAreChecked)
{
    // Constant indexes outside a vector are refused at compile time: vec1 and vec10 have 128
    // entries, so 1000 and 128 fail, and raw refuses -1 and 1048576.
    for (auto* text : { "vec1[1000] := 1", "a := raw[-1]", "vec10[128] := 1", "raw[1048576]" })
        EXPECT_EQ (block.compileScript (text), MIDIScript::CompileResult::failed) << text;

    // With data1 = 60, i is 6000, so both computed indexes are out of range only at run time; the
    // run goes on to set vec1[0] and send.
    compile ("i := data1 * 100; vec1[i] := 1; a := raw[-i]; vec1[0] := 7; send(248)");
    const auto out = runner.run ({ noteOn });

    EXPECT_EQ (out.size(), 1u);
    // Two bad accesses within one run count once, since the counter is per run.
    EXPECT_EQ (block.getIndexOutOfRangeRuns(), 1u);
    EXPECT_DOUBLE_EQ (block.getVariables().a, 0.0);
    // An out-of-range read yields 0.
    EXPECT_DOUBLE_EQ (block.getScratchVector (0)[0], 7.0);
}

TEST_F (ScriptFixture, RndUsesTheBlocksOwnGeneratorWithoutALock)
{
    // The C library's rand() takes a lock on every call.
    compile ("a := rnd(); b := max(b, a); c := c + (a < 0 or a > 2147483647); send(248)");

    juce::MidiBuffer port;
    port.ensureSize (4096);
    juce::MidiBuffer* midi[] = { &port };
    juce::AudioBuffer<float> audio (1, 64);
    std::set<double> seen;

    for (int i = 0; i < 20; ++i)
    {
        port.clear();
        port.addEvent (noteOn.bytes.data(), 3, 0);

        // ScopedLockCount counts the locks taken while processBlock runs, and describeFirst names
        // the first one for the failure message.
        const ScopedLockCount locks;
        block.processBlock (audio, midi);
        EXPECT_EQ (locks.getCount(), 0u) << locks.describeFirst();
        seen.insert (block.getVariables().a);
    }

    // c adds 1 for each value outside 0 to 2147483647, so it must stay 0 over all 20 runs.
    EXPECT_DOUBLE_EQ (block.getVariables().c, 0.0) << "every value from 0 to 2147483647";
    // More than 15 distinct values in 20 runs, and a maximum above a million, rule out a constant
    // or a narrow range.
    EXPECT_GT (seen.size(), 15u);
    EXPECT_GT (block.getVariables().b, 1.0e6);
}

TEST_F (ScriptFixture, HostileTextsAreRefusedWithAReasonBeforeAnythingIsAllocated)
{
    struct Case { const char* text; const char* reason; };

    // A declared vector may hold at most 4096 entries, and four of that size fill the shared
    // allowance, so even a fifth of one entry fails with "together". A size must be a plain
    // number, not an expression or a variable. For break and continue the reason is empty, so only
    // the failure and the presence of some error text carry weight.
    const Case cases[] = {
        { "var v[100000000]; v := 1; send(248)",           "too large" },
        { "var v[1e12]",                                    "too large" },
        { "var v[4097]",                                    "too large" },
        { "var a1[4096]; var a2[4096]; var a3[4096]; var a4[4096]; var a5[1]", "together" },
        { "var v[(var w[1000000000]; 3)]",                  "plain number" },
        { "var v[x]",                                       "plain number" },
        // Each whole use of raw may make a temporary of its size: 17 of them are too many.
        { "a := sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw)"
          " + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw) + sum(raw)", "too many" },
        { "while (status > 0) { break; }",                  "" },
        { "for (var n := 0; n < 3; n += 1) { continue; }",  "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (block.compileScript (c.text), MIDIScript::CompileResult::failed);
        EXPECT_TRUE (block.hasError());
        EXPECT_TRUE (block.getCompileError().isNotEmpty());
        EXPECT_TRUE (block.getCompileError().contains (c.reason)) << block.getCompileError();
    }

    // The largest vectors allowed compile.
    compile ("var v[4096]; var w[4096]; v := 1; w := v; send(248)");
    // Two vectors of 4096 entries, including a whole-vector copy between them, stay within the
    // limits.
    EXPECT_TRUE (block.getCompileError().isEmpty());
}

TEST_F (ScriptFixture, AHostileTextFromAStateIsRefusedNotAllocated)
{
    MIDIScript donor (blockType ("MIDI Script"));
    donor.compileScript ("send(248)");
    juce::MemoryBlock state;
    donor.getStateInformation (state);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // expressionText is the attribute the state stores the script under; swapping it in puts the
    // oversized declaration through setStateInformation rather than compileScript.
    xml->setAttribute ("expressionText", "var v[1000000000]; v := 1; send(248)");
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    block.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (block.hasError());
    EXPECT_TRUE (block.getCompileError().contains ("too large"));
    // The refused text leaves the block silent, as with any failing text that arrives before a
    // successful compile.
    EXPECT_TRUE (runner.run ({ noteOn }).empty());
}

TEST_F (ScriptFixture, RawIsAsLongAsTheLongestMessageABufferCarries)
{
    // raw holds rawSizeLimit entries, 65529, so index 65528 is the last that compiles.
    EXPECT_EQ (MIDIScript::rawSizeLimit, (size_t) (65535 - 6));
    compile ("raw[65528] := 1");
    EXPECT_EQ (block.compileScript ("raw[65529] := 1"), MIDIScript::CompileResult::failed);
}

TEST_F (ScriptFixture, AllRunsOfABufferShareOneBudget)
{
    // 64 messages in a buffer of 128 samples, each running a loop that never ends: the
    // block's whole work stays within the buffer's budget, not 64 runs' worth.
    compile ("for (var n := 0; n < 1e9; n += 1) { i += 1; }");
    // The 64 note-ons sit on samples 0 to 63 of a 128-sample buffer, so all 64 runs draw on
    // stepsForBuffer(128).
    processNoteOns (64);
    EXPECT_LE (block.getVariables().i, (double) ExpressionLimits::stepsForBuffer (128));
    // The lower bound leaves a margin of 64, one per run, so nearly the whole budget must go into
    // increments.
    EXPECT_GE (block.getVariables().i, (double) ExpressionLimits::stepsForBuffer (128) - 64.0);
    // Every run is stopped and counted, including those left no steps at all.
    EXPECT_EQ (block.getLoopBoundHits(), 64u);
}

TEST_F (ScriptFixture, WholeVectorWorkCountsAgainstTheBudget)
{
    // sum(raw) walks all of raw on every run: only as many runs as the buffer's budget
    // pays for take place; the others are counted, not run.
    compile ("c += 1; b := sum(raw)");
    processNoteOns (64);
    // Each run costs rawSizeLimit steps for sum(raw), so the integer quotient is how many runs
    // complete; c counts exactly those, and the other runs show up as bound hits.
    const auto runs = (double) (ExpressionLimits::stepsForBuffer (128) / MIDIScript::rawSizeLimit);
    EXPECT_DOUBLE_EQ (block.getVariables().c, runs);
    EXPECT_EQ (block.getLoopBoundHits(), 64u - (juce::uint32) runs);

    // Inside a loop, each turn pays for the vector it fills.
    block.compileScript ("for (var n := 0; n < 1e9; n += 1) { vec1 := n; j += 1; }");
    processNoteOns (64);
    // Assigning n to the whole of vec1 costs one step per entry plus one, which caps the turns of
    // the loop at the budget divided by 1 + scratchVectorSize.
    EXPECT_LE (block.getVariables().j, (double) ExpressionLimits::stepsForBuffer (128) / (1 + MIDIScript::scratchVectorSize));

    // A vector handed to send() costs only what send reads.
    compile ("vec1[0] := 248; send(vec1, 1)");
    processNoteOns (64);
    // Reading one entry for send is cheap enough that all 64 runs send their F8.
    EXPECT_EQ (buffer.getNumEvents(), 64);
}

TEST_F (ScriptFixture, SendNeverGrowsTheOutputBuffer)
{
    // 1000 messages of 3 bytes each need 9000 bytes; the buffer the block's output gets
    // holds 4096 (the room every buffer of the graph has), the port's own 512.
    compile ("for (var n := 0; n < 1000; n += 1) { send(144, n % 128, 100); }");

    juce::MidiBuffer port;
    port.ensureSize (512);
    port.addEvent (noteOn.bytes.data(), 3, 0);
    juce::MidiBuffer* midi[] = { &port };
    juce::AudioBuffer<float> audio (1, 64);

    {
        // ScopedAllocationCount counts heap allocations made while it is alive, so only
        // processBlock is measured.
        const ScopedAllocationCount allocations;
        block.processBlock (audio, midi);
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    EXPECT_GT (port.getNumEvents(), 0);
    EXPECT_GT (block.getDroppedSends(), 0u);
    // Each of the 1000 sends either lands in the port or is counted as dropped, with none lost or
    // counted twice.
    EXPECT_EQ (block.getDroppedSends() + (juce::uint32) port.getNumEvents(), 1000u);
}

TEST_F (ScriptFixture, ProcessingAllocatesNothingWithAnyForm)
{
    compile ("send(status, data1, data2); send('F0', '01', 'F7'); vec1[0] := 192; send(vec1, 2); "
             "send(1, 2, 3, 4, 5); a := hex('7f') + bin('11') + type(status) + ch(status) + rnd(); "
             "while (status > 0) { j += 1; }");
    // This first run goes through the runner before the counter exists, so any allocation made on
    // first use is not counted below.
    runner.run ({ noteOn });

    // Driven directly: the runner's own bookkeeping allocates.
    juce::MidiBuffer port;
    port.ensureSize (512);
    juce::MidiBuffer* midi[] = { &port };
    juce::AudioBuffer<float> audio (1, 512);
    // A short SysEx goes alongside the note-on so that both message kinds run the script in every
    // counted buffer.
    const juce::uint8 sysEx[] = { 0xf0, 0x01, 0xf7 };

    const ScopedAllocationCount allocations;
    for (int i = 0; i < 5; ++i)
    {
        port.clear();
        port.addEvent (noteOn.bytes.data(), 3, 10);
        port.addEvent (sysEx, 3, 100);
        block.processBlock (audio, midi);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
}

//==============================================================================
TEST_F (ScriptFixture, StateCarriesTheTextAndARestoredBlockRunsAtOnce)
{
    compile ("send(176, 7, data2)");

    const auto xml = getStateXml (block);
    ASSERT_NE (xml, nullptr);
    // The state root tag is PLUGINSETTINGS followed by the block name, and the script sits in
    // expressionText.
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGSMIDIScript");
    EXPECT_EQ (xml->getStringAttribute ("expressionText"), "send(176, 7, data2)");

    MIDIScript restored (blockType ("MIDI Script"));
    auto lowerCase = *xml;
    lowerCase.setTagName ("pluginsettingsmidiscript");
    // The tag is matched without regard to case, so the lower-cased copy still restores.
    setStateXml (restored, lowerCase);

    BlockRunner restoredRunner (restored);
    EXPECT_EQ (bytesOf (restoredRunner.run ({ noteOn })), (std::vector<Bytes> { { 0xb0, 7, 0x64 } }));

    // Another block's tag changes nothing; a missing attribute keeps the text.
    setStateXml (restored, juce::XmlElement ("PLUGINSETTINGSMIDIClock"));
    juce::XmlElement noText ("PLUGINSETTINGSMIDIScript");
    setStateXml (restored, noText);
    // Neither the foreign tag nor the element without expressionText changed the restored text or
    // set an error.
    EXPECT_EQ (restored.getScriptText(), "send(176, 7, data2)");
    EXPECT_FALSE (restored.hasError());
}

TEST_F (ScriptFixture, ARestoredFailingTextStopsTheBlock)
{
    compile ("send(248)");

    juce::XmlElement xml ("PLUGINSETTINGSMIDIScript");
    xml.setAttribute ("expressionText", "send(");
    // A restored text that fails does not fall back to the compiled script the way a typed one
    // does: the block goes silent.
    setStateXml (block, xml);

    EXPECT_TRUE (block.hasError());
    EXPECT_TRUE (runner.run ({ noteOn }).empty());
}

//==============================================================================
namespace
{
    // Each test gets its own settings store from ScopedTestSettings; storedList returns a NONE
    // element when nothing is stored, so tests can read attributes without a null check.
    struct SavedScriptsFixture : public ::testing::Test
    {
        juce::XmlElement storedList()
        {
            auto xml = settings.getUserSettings().getXmlValue ("Expressions");
            return xml != nullptr ? *xml : juce::XmlElement ("NONE");
        }

        ScopedTestSettings settings;
    };
}

TEST_F (SavedScriptsFixture, SavesAreWrittenAtOnceInTheSettingsFormat)
{
    MIDIScript block (blockType ("MIDI Script"));
    block.compileScript ("send(1)");
    ASSERT_TRUE (block.saveScript ("One"));
    // An empty name is refused.
    EXPECT_FALSE (block.saveScript (""));

    auto xml = storedList();
    // The list is one XML value, Expressions, with a count and numbered key_N and val_N
    // attributes.
    EXPECT_EQ (xml.getTagName(), "SavedExpressions");
    EXPECT_EQ (xml.getIntAttribute ("ExpressionsCount"), 1);
    EXPECT_EQ (xml.getStringAttribute ("key_0"), "One");
    EXPECT_EQ (xml.getStringAttribute ("val_0"), "send(1)");

    // On disk already: a fresh store reads it back.
    auto reread = AppSettings::createStore (settings.folder);
    // A new store created over the same folder sees the entry, so the save reached the file at
    // once.
    auto again = reread->getUserSettings()->getXmlValue ("Expressions");
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getStringAttribute ("key_0"), "One");
}

TEST_F (SavedScriptsFixture, TwoBlocksSavingKeepEachOthersScripts)
{
    MIDIScript first (blockType ("MIDI Script")), second (blockType ("MIDI Script"));
    first.loadSavedScripts();
    // Both blocks load the list before either saves, yet the stored list ends up with both names.
    second.loadSavedScripts();

    first.compileScript ("send(1)");
    second.compileScript ("send(2)");
    first.saveScript ("first");
    second.saveScript ("second");
    // Deleting a name that is not in the list leaves it unchanged.
    first.deleteScript ("nothing by this name");

    auto xml = storedList();
    EXPECT_EQ (xml.getIntAttribute ("ExpressionsCount"), 2);
    EXPECT_EQ (xml.getStringAttribute ("key_0"), "first");
    EXPECT_EQ (xml.getStringAttribute ("key_1"), "second");

    // Names are matched without regard to case, and the remaining entry is renumbered to key_0.
    second.deleteScript ("FIRST");
    xml = storedList();
    EXPECT_EQ (xml.getIntAttribute ("ExpressionsCount"), 1);
    EXPECT_EQ (xml.getStringAttribute ("key_0"), "second");
}

TEST_F (SavedScriptsFixture, SavingUnderANameOfOtherCaseReplacesThatEntry)
{
    MIDIScript block (blockType ("MIDI Script"));
    block.compileScript ("send(1)");
    block.saveScript ("Arp");
    block.compileScript ("send(2)");
    block.saveScript ("ARP");

    // The second save replaced the text but kept the first spelling of the name.
    EXPECT_EQ (block.getSavedScripts().size(), 1);
    EXPECT_EQ (block.getSavedScripts().getAllKeys()[0], "Arp");
    EXPECT_EQ (block.getSavedScripts().getAllValues()[0], "send(2)");
}

TEST_F (SavedScriptsFixture, AHugeCountInTheSettingsReadsOnlyWhatIsThere)
{
    juce::XmlElement xml ("SavedExpressions");
    xml.setAttribute ("ExpressionsCount", 2147483647);
    xml.setAttribute ("key_0", "a");
    xml.setAttribute ("val_0", "send(1)");
    xml.setAttribute ("key_1", "b");
    xml.setAttribute ("val_1", "send(2)");
    settings.getUserSettings().setValue ("Expressions", &xml);

    MIDIScript block (blockType ("MIDI Script"));
    block.loadSavedScripts();

    // Reading stops at the entries actually present rather than walking a count of 2147483647.
    ASSERT_EQ (block.getSavedScripts().size(), 2);
    EXPECT_EQ (block.getSavedScripts()["b"], "send(2)");
}

TEST_F (SavedScriptsFixture, NoSettingsStoreMeansNoSavedScripts)
{
    AppSettings::setCurrent (nullptr);
    MIDIScript block (blockType ("MIDI Script"));
    block.compileScript ("send(1)");

    block.loadSavedScripts();
    // With no store, saving still succeeds and the script stays in the block's own list.
    EXPECT_TRUE (block.saveScript ("x"));
    EXPECT_EQ (block.getSavedScripts().size(), 1);
    // The fixture's store is put back as current before the test ends.
    AppSettings::setCurrent (&settings.getStore());
}

} // namespace quarniva::test
