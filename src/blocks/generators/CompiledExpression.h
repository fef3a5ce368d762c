#pragma once

#include "blocks/generators/ExpressionLimits.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    The arguments of one call of an ExpressionFunction, read where the expression keeps
    them: nothing is copied and nothing allocated. Valid only during the call.
*/
class ExpressionArguments
{
public:
    enum class Kind { number, string, vector };

    struct Text
    {
        const char* data = nullptr;
        size_t length = 0;
    };

    struct Vector
    {
        const double* data = nullptr;
        size_t size = 0;
    };

    int size() const noexcept { return count; }
    Kind getKind (int index) const noexcept;

    /** The number at index; 0 when that argument is no number. */
    double getNumber (int index) const noexcept;
    /** The string at index; empty when that argument is no string. */
    Text getText (int index) const noexcept;
    /** The vector at index; empty when that argument is no vector. */
    Vector getVector (int index) const noexcept;

    /** Arguments of a function of plain numbers. */
    ExpressionArguments (const double* numbers, int count) noexcept;
    /** Arguments of a generic function; the list is the expression library's own. */
    ExpressionArguments (const void* genericList, int count) noexcept;

private:
    const double* numbers = nullptr;
    const void* genericList = nullptr;
    int count = 0;
};

/**
    A function that expressions can call. Calls are never folded at compile time: every
    function is taken to have effects.

    call() runs wherever the expression runs (the audio thread for the blocks): it must
    not allocate, lock or log.
*/
struct ExpressionFunction
{
    virtual ~ExpressionFunction() = default;

    /** overload is the index of the parameter sequence that matched (0 for functions of
        plain numbers and for generic functions with one sequence). */
    virtual double call (int overload, const ExpressionArguments& args) noexcept = 0;
};

/**
    The names an expression can use and what they are bound to: variables, vectors,
    functions and the standard constants, in the order they were added.

    Only references are kept: the variables, vectors and functions must outlive every
    CompiledExpression made from these symbols. Message thread.
*/
class ExpressionSymbols
{
public:
    void addVariable (const juce::String& name, double& value);
    void addVector (const juce::String& name, double* data, size_t size);

    /** A function of 0 to 3 numbers. */
    void addFunction (const juce::String& name, int numArguments, ExpressionFunction& function);

    /** A function whose parameter sequences are written in the library's notation, one
        letter per argument (T number, S string, V vector, * repeats the last), sequences
        separated by '|', e.g. "T*|S*|VT". */
    void addGenericFunction (const juce::String& name, const juce::String& parameterSequences,
                             ExpressionFunction& function);

    /** pi, epsilon and inf. */
    void addStandardConstants();

    /** The vectors by name (in lower case, as names match without regard to case). */
    using VectorSizes = std::map<std::string, std::size_t>;
    VectorSizes getVectorSizes() const;

    /** The names of the functions added here, in lower case. */
    std::vector<std::string> getFunctionNames() const;

private:
    friend class CompiledExpression;

    enum class Kind { variable, vector, function, genericFunction, constants };

    struct Entry
    {
        Kind kind;
        juce::String name;
        double* data = nullptr;
        size_t size = 0;
        int numArguments = 0;
        juce::String parameterSequences;
        ExpressionFunction* function = nullptr;
    };

    std::vector<Entry> entries;
};

/**
    One text compiled against a set of symbols: the one place where the expression library
    (ExprTk) is compiled into the program, serving every expression-language block.

    Build it on the message thread (compile), hand it to the audio thread whole, run it
    there (run), and destroy it on the message thread again.

    Safety of a run, whatever the text:
    - its work is bounded: a run has a budget of steps, shared by all its loops, nested or
      not. A loop iteration costs one step plus the element-wise work its loop does per
      turn (every use of a whole vector, such as sum(v) or v := 0, costs the vector's size;
      so does declaring a vector); the element-wise work outside loops is paid before the
      run starts, and a budget too small for it does not start the run. Once the budget is
      spent every loop stops at once, so a run ends in bounded time;
    - vector elements are range checked: an index outside a vector reads 0 and writes
      nowhere, and never touches memory outside the vector;
    - compiling limits how deeply a text may nest, so no text overflows the stack, and
      how large the vectors it declares may be (ExpressionLimits);
    - nothing throws while it runs: break and continue, which the library carries out by
      throwing, are not part of the language here.
*/
class CompiledExpression
{
public:
    ~CompiledExpression();

    /** Compiles text; null when it does not compile, with the reason in error. Nothing
        the expression library throws leaves here: it becomes the error. The vectors the
        text declares may have vectorAllowance elements together, and each at most
        ExpressionLimits::maxVectorSize; a text declaring more is refused before anything
        is allocated. Message thread. */
    static std::unique_ptr<CompiledExpression> compile (const ExpressionSymbols& symbols,
                                                        const juce::String& text,
                                                        juce::String* error = nullptr,
                                                        std::size_t vectorAllowance = defaultVectorAllowance);

    /** All the vector elements the text declares. */
    std::size_t getDeclaredVectorElements() const noexcept { return declaredVectorElements; }

    static constexpr std::size_t defaultVectorAllowance = ExpressionLimits::maxVectorElementsPerBlock;

    struct RunResult
    {
        double value = 0.0;
        bool hitLoopBound = false;
        bool indexOutOfRange = false;
        /** The budget could not pay for the work outside loops: nothing ran. */
        bool notRun = false;
        std::uint64_t stepsUsed = 0;
    };

    /** Evaluates the expression once within stepBudget steps (see above). Allocates
        nothing (unless the text itself builds strings). The thread that runs it. */
    RunResult run (std::uint64_t stepBudget) noexcept;

    /** Steps of work outside loops, paid by every run; and steps per loop iteration. */
    std::uint64_t getStepsPerRun() const noexcept { return onceCost; }
    std::uint64_t getStepsPerIteration() const noexcept { return 1 + iterationCost; }

    /** True while the run in progress on the calling thread has hit its loop bound: a
        function with effects does nothing from then on, so the stopped run keeps only
        what it did before. */
    static bool isCurrentRunStopped() noexcept;

    /** How deeply a text may nest (brackets, blocks, calls) before it is refused. */
    static constexpr size_t maxNestingDepth = 100;

private:
    CompiledExpression();

    static std::unique_ptr<CompiledExpression> compileChecked (const ExpressionSymbols&, const juce::String&,
                                                               juce::String*, std::size_t);

    std::size_t declaredVectorElements = 0;
    std::uint64_t onceCost = 0, iterationCost = 0;

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (CompiledExpression)
};

} // namespace quarniva
