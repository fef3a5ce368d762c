// The compiled-expression unit on its own: symbols bound by reference, functions called
// with their arguments in place, and the limits that keep any text safe to run.
#include "blocks/generators/CompiledExpression.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>

namespace quarniva::test
{

namespace
{
    /** Records what it was called with. */
    struct RecordingFunction final : public ExpressionFunction
    {
        // Reads argument 0 as a number, as text and as a vector whatever its kind; the expected
        // values show that reads of the wrong kind give 0, empty text and size 0.
        double call (int overload, const ExpressionArguments& args) noexcept override
        {
            ++calls;
            lastOverload = overload;
            lastCount = args.size();
            lastKind = args.size() > 0 ? args.getKind (0) : ExpressionArguments::Kind::number;
            lastNumber = args.getNumber (0);
            const auto text = args.getText (0);
            // Text with null data is recorded as empty, because std::string cannot be built from a
            // null pointer.
            lastText = std::string (text.data == nullptr ? "" : text.data, text.length);
            lastVectorSize = args.getVector (0).size;
            // The fixed result of 7 lets the tests see that the call's value reached the
            // expression's result.
            return 7.0;
        }

        int calls = 0, lastOverload = -1, lastCount = -1;
        ExpressionArguments::Kind lastKind {};
        double lastNumber = 0;
        std::string lastText;
        size_t lastVectorSize = 0;
    };

    struct Fixture : public ::testing::Test
    {
        Fixture()
        {
            // Symbols are bound to the fixture's own fields, so what a run writes shows up in a, i
            // and v, and tests steer a run by setting i before it.
            symbols.addVariable ("a", a);
            symbols.addVariable ("i", i);
            symbols.addVector ("v", v.data(), v.size());
            symbols.addFunction ("one", 1, function);
            // gen receives overload 0, 1 or 2 according to which sequence matched: numbers, a
            // string, or a vector followed by a number, as the argument test shows.
            symbols.addGenericFunction ("gen", "T*|S|VT", function);
            symbols.addStandardConstants();
        }

        // If compiling fails, this records a failure with the compiler's reason and still returns
        // null, so callers can stop with ASSERT_NE.
        std::unique_ptr<CompiledExpression> compile (const juce::String& text)
        {
            juce::String error;
            auto compiled = CompiledExpression::compile (symbols, text, &error);
            EXPECT_NE (compiled, nullptr) << text << ": " << error;
            return compiled;
        }

        // i is the index used by the vector tests.
        double a = 0, i = 0;
        // The vector sits between guards: a write outside it would change them.
        struct { std::array<double, 4> before {}; std::array<double, 8> v {}; std::array<double, 4> after {}; } guarded;
        // v refers into guarded, so the vector bound to the expression is the middle array, and
        // its neighbours reveal any write outside it.
        std::array<double, 8>& v = guarded.v;
        RecordingFunction function;
        ExpressionSymbols symbols;
    };
}

TEST_F (Fixture, VariablesAndVectorsAreBoundByReference)
{
    // Adding and subtracting pi shows that the standard constants resolve; the value of the
    // expression is a after its increment.
    auto program = compile ("a := a + 1; v[2] := a * 10; a + pi - pi");

    // Each run adds one to a and the value persists between runs, so the results are 1 and then 2.
    EXPECT_DOUBLE_EQ (program->run (100).value, 1.0);
    EXPECT_DOUBLE_EQ (program->run (100).value, 2.0);
    EXPECT_DOUBLE_EQ (a, 2.0);
    EXPECT_DOUBLE_EQ (v[2], 20.0);
}

TEST_F (Fixture, FunctionsGetTheirArgumentsAndTheMatchedSequence)
{
    struct Case { const char* text; int overload; int count; ExpressionArguments::Kind kind; double number; std::string str; size_t vectorSize; };

    // overload is the index of the matched sequence in the signature, counting from 0.
    const Case cases[] = {
        { "one(4.5)",         0, 1, ExpressionArguments::Kind::number, 4.5, "",     0 },
        { "gen(1, 2, 3)",     0, 3, ExpressionArguments::Kind::number, 1.0, "",     0 },
        { "gen('abc')",       1, 1, ExpressionArguments::Kind::string, 0.0, "abc",  0 },
        { "gen(v, 3)",        2, 2, ExpressionArguments::Kind::vector, 0.0, "",     8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto program = compile (c.text);
        ASSERT_NE (program, nullptr);

        EXPECT_DOUBLE_EQ (program->run (100).value, 7.0);
        EXPECT_EQ (function.lastOverload, c.overload);
        EXPECT_EQ (function.lastCount, c.count);
        EXPECT_EQ (function.lastKind, c.kind);
        EXPECT_DOUBLE_EQ (function.lastNumber, c.number);
        EXPECT_EQ (function.lastText, c.str);
        EXPECT_EQ (function.lastVectorSize, c.vectorSize);
    }
}

TEST_F (Fixture, CallsAreNeverFoldedAtCompileTime)
{
    // Both arguments are constants, yet no call happens while compiling; two calls per run over
    // two runs make 4.
    auto program = compile ("one(3) + one(4)");
    EXPECT_EQ (function.calls, 0);

    program->run (100);
    program->run (100);
    EXPECT_EQ (function.calls, 4);
}

TEST_F (Fixture, TextsThatDoNotCompileGiveNullAndAReason)
{
    // These fail for different reasons: empty or blank text, an unfinished assignment, an unknown
    // function, constant indexes outside v's 8 elements, and an unfinished string sum.
    for (auto* text : { "", "   \n", "a := ", "nosuch(1)", "v[8] := 1", "v[-1]", "a := 'x' +" })
    {
        juce::String error;
        EXPECT_EQ (CompiledExpression::compile (symbols, text, &error), nullptr) << text;
        EXPECT_TRUE (error.isNotEmpty()) << text;
    }
}

TEST_F (Fixture, DeepNestingIsRefusedInsteadOfOverflowingTheStack)
{
    const auto nested = [] (int depth, const juce::String& open, const juce::String& inner, const juce::String& close)
    {
        return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString (close, depth);
    };

    // Moderate nesting still compiles, so the limit lies somewhere between depth 20 and the deep
    // cases below.
    EXPECT_NE (compile (nested (20, "(", "a", ")")), nullptr);

    // Each deep text nests through a different construct: parentheses, braces, unary minus,
    // function calls and brackets.
    for (auto& text : { nested (20000, "(", "1", ")"),
                        nested (20000, "{", "1", "}"),
                        nested (20000, "-(", "1", ")"),
                        nested (10000, "one(", "1", ")"),
                        juce::String ("a := ") + nested (20000, "[", "1", "]") })
        EXPECT_EQ (CompiledExpression::compile (symbols, text), nullptr);

    // Long flat chains may compile or not; either way neither compiling nor running them
    // may exhaust the stack.
    for (auto& text : { juce::String::repeatedString ("-", 20000) + "a",
                        "a" + juce::String::repeatedString (" + a", 20000),
                        juce::String::repeatedString ("a := a + 1; ", 20000) })
        if (auto program = CompiledExpression::compile (symbols, text))
            program->run (10);
}

TEST_F (Fixture, ALoopOnAConstantTrueConditionDoesNotCompile)
{
    // The library refuses these itself; the bound is for the loops it cannot see through.
    EXPECT_EQ (CompiledExpression::compile (symbols, "while (true) {}"), nullptr);
}

TEST_F (Fixture, EveryLoopStopsAtTheBoundAndTheRunEnds)
{
    const char* loops[] = {
        "while (a >= 0) { a += 1; }",
        "repeat a += 1; until (a < 0);",
        "for (var n := 0; n >= 0; n += 1) { a += 1; }",
        "while (a > -1) { a += 1; if (a > 1e12) a := -2; }",
        // Inner loops would multiply: once one hits the bound, every loop of the run stops.
        "for (var n := 0; n < 1e9; n += 1) { for (var m := 0; m < 1e9; m += 1) { a += 1; } }",
    };

    // With a budget of 1000, each loop must stop with a at no more than 1001, and the stop must be
    // cleared once run returns.
    for (auto* text : loops)
    {
        SCOPED_TRACE (text);
        a = 0;
        auto program = compile (text);
        ASSERT_NE (program, nullptr);

        const auto result = program->run (1000);
        EXPECT_TRUE (result.hitLoopBound);
        EXPECT_LE (a, 1001.0);
        EXPECT_FALSE (CompiledExpression::isCurrentRunStopped()) << "a run's stop outlives it";
    }
}

TEST_F (Fixture, TheBoundIsPerRunAndLoopsUnderItFinish)
{
    // 500 iterations fit a budget of 500 on each run, and a keeps counting across runs up to 1500;
    // a budget of 499 falls one short.
    auto program = compile ("for (var n := 0; n < 500; n += 1) { a += 1; }");

    for (int run = 0; run < 3; ++run)
        EXPECT_FALSE (program->run (500).hitLoopBound);

    EXPECT_DOUBLE_EQ (a, 1500.0);
    EXPECT_TRUE (program->run (499).hitLoopBound);
}

TEST_F (Fixture, NestedLoopsShareOneBudgetPerRun)
{
    // Each inner loop stays under the bound on its own; together they would run 250,000
    // times. Every iteration, inner or outer, counts against the one budget.
    auto program = compile ("for (var n := 0; n < 500; n += 1) { var m := 0; while (m < 500) { m += 1; a += 1; } }");

    // The run stops after at most 1000 increments instead of 250,000, because inner and outer
    // iterations draw on the same count.
    const auto result = program->run (1000);
    EXPECT_TRUE (result.hitLoopBound);
    EXPECT_LE (a, 1000.0);

    a = 0;
    auto small = compile ("for (var n := 0; n < 10; n += 1) { repeat a += 1; until (a % 10 == 0); }");
    // Each repeat runs until a reaches the next multiple of 10, so 10 outer plus 100 inner
    // iterations make 110, exactly the budget.
    EXPECT_FALSE (small->run (110).hitLoopBound) << "10 outer and 100 inner iterations fit";
    EXPECT_DOUBLE_EQ (a, 100.0);
}

TEST_F (Fixture, AFunctionSeesTheRunStopAfterTheBound)
{
    struct StopWatcher final : public ExpressionFunction
    {
        // Counts each call according to whether the current run has been stopped at the moment of
        // that call.
        double call (int, const ExpressionArguments&) noexcept override
        {
            (CompiledExpression::isCurrentRunStopped() ? stopped : running)++;
            return 0;
        }

        int running = 0, stopped = 0;
    } watcher;

    symbols.addFunction ("watch", 0, watcher);
    // The first watch runs before the endless loop and the second after the budget of 10 stopped
    // it; the second call still happens and sees the stop.
    auto program = compile ("watch(); while (a >= 0) { a += 1; }; watch()");
    program->run (10);

    EXPECT_EQ (watcher.running, 1);
    EXPECT_EQ (watcher.stopped, 1);
}

TEST_F (Fixture, IndexesOutsideAVectorReadZeroAndWriteNowhere)
{
    v.fill (5.0);
    guarded.before.fill (1.0);
    guarded.after.fill (2.0);

    // Indexes past either end, non-finite ones included, must all count as out of range.
    const std::pair<double, const char*> indexes[] = {
        { 8, "just past the end" }, { -1, "before the start" }, { 1.0e6, "far past the end" },
        { -1.0e12, "far before" }, { std::numeric_limits<double>::quiet_NaN(), "NaN" },
        { std::numeric_limits<double>::infinity(), "infinity" } };

    // Each statement touches v[i] in a different way: plain assignment, compound assignment, a
    // read, and a swap with v[0].
    auto program = compile ("v[i] := 9; v[i] += 3; a := v[i]; swap(v[i], v[0]); a");

    for (auto& [index, what] : indexes)
    {
        SCOPED_TRACE (what);
        i = index;
        const auto result = program->run (100);

        EXPECT_TRUE (result.indexOutOfRange);
        EXPECT_DOUBLE_EQ (result.value, 0.0);
        // The swap puts the 0 read from outside into v[0], so v[0] is reset to 5 before the next
        // case.
        EXPECT_DOUBLE_EQ (v[0], 0.0) << "swapped with the nothing outside";
        v[0] = 5.0;

        for (auto d : guarded.before) EXPECT_EQ (d, 1.0);
        for (auto d : guarded.after)  EXPECT_EQ (d, 2.0);
        for (auto d : v)              EXPECT_EQ (d, 5.0);
    }

    // At 7.9 the index is 7: v[7] becomes 9 and then 12, a reads 12, and the swap moves that 12
    // into v[0] and v[0]'s 5 into v[7].
    i = 7.9; // truncated toward zero, like the library's own indexing
    EXPECT_FALSE (program->run (100).indexOutOfRange);
    EXPECT_DOUBLE_EQ (v[7], 5.0); // swapped back into v[0]
    EXPECT_DOUBLE_EQ (v[0], 12.0);
}

TEST_F (Fixture, LocalVectorsAreCheckedToo)
{
    auto program = compile ("var w[3] := { 1, 2, 3 }; w[i] := 7; a := w[i] + w[1]");

    i = 1;
    // With i at 1, w[1] becomes 7, so a is 7 + 7 = 14.
    EXPECT_DOUBLE_EQ (program->run (100).value, 14.0);

    i = 3;
    const auto result = program->run (100);
    EXPECT_TRUE (result.indexOutOfRange);
    // With i at 3, the write is dropped and w[3] reads 0, so a is 0 + w[1], which still holds its
    // initial 2.
    EXPECT_DOUBLE_EQ (result.value, 2.0);
}

TEST_F (Fixture, RunningAllocatesNothing)
{
    // One text covers loop indexing, both kinds of function, a string argument, and an
    // out-of-range read inside a loop that only the budget ends; the first run comes before
    // counting starts, so one-time setup is excluded.
    auto program = compile ("for (var n := 0; n < 8; n += 1) { v[n] := one(n) + gen(v, 2) + gen('7f'); }; "
                            "while (i >= 0) { a += v[i + 100]; }");
    program->run (50);

    const ScopedAllocationCount allocations;
    for (int run = 0; run < 10; ++run)
        program->run (50);

    EXPECT_EQ (allocations.getCount(), 0u);
}

TEST_F (Fixture, WholeVectorWorkIsPricedOutsideAndInsideLoops)
{
    // Outside loops, each whole-vector operation costs its length: 8 for sum(v), 8 + 8 for avg and
    // max, 200 for the 100-element w. An iteration costs 1 plus any whole-vector work inside it,
    // so v := n gives 1 + 8. Function calls add nothing.
    struct Case { const char* text; std::uint64_t perRun, perIteration; };

    const Case cases[] = {
        { "a := sum(v)",                                         8, 1 },
        { "v := 1; a := v[2]",                                   8, 1 },
        { "for (var n := 0; n < 3; n += 1) { v := n; }",         0, 9 },
        { "while (a < 3) { a += 1; }; a := avg(v) + max(v)",     16, 1 },
        { "gen(v, 2)",                                           0, 1 },  // the block's own function reads what it needs
        { "var w[100]; w := 2",                                  200, 1 },
    };

    for (const auto& c : cases)
    {
        auto program = compile (c.text);
        ASSERT_NE (program, nullptr) << c.text;
        EXPECT_EQ (program->getStepsPerRun(), c.perRun) << c.text;
        EXPECT_EQ (program->getStepsPerIteration(), c.perIteration) << c.text;
    }

    // A budget that cannot pay for the work outside loops does not start the run.
    a = 0;
    // sum(v) costs 8 outside loops, so a budget of 7 refuses the run before its first statement
    // and a stays 0, while a budget of 8 is enough.
    auto program = compile ("a := a + 1; i := sum(v)");
    EXPECT_TRUE (program->run (7).notRun);
    EXPECT_DOUBLE_EQ (a, 0.0);
    EXPECT_FALSE (program->run (8).notRun);
    EXPECT_DOUBLE_EQ (a, 1.0);
}

} // namespace quarniva::test
