#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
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
    - loops are bounded: all loops of a run, nested or not, share one budget of loopBound
      iterations; once it is spent every loop stops at once, so a run ends in bounded time;
    - vector elements are range checked: an index outside a vector reads 0 and writes
      nowhere, and never touches memory outside the vector;
    - compiling limits how deeply a text may nest, so no text overflows the stack.
*/
class CompiledExpression
{
public:
    ~CompiledExpression();

    /** Compiles text; null when it does not compile, with the reason in error. Message thread. */
    static std::unique_ptr<CompiledExpression> compile (const ExpressionSymbols& symbols,
                                                        const juce::String& text,
                                                        juce::String* error = nullptr);

    struct RunResult
    {
        double value = 0.0;
        bool hitLoopBound = false;
        bool indexOutOfRange = false;
    };

    /** Evaluates the expression once. Allocates nothing (unless the text itself builds
        strings). The thread that runs it. */
    RunResult run (std::uint64_t loopBound) noexcept;

    /** True while the run in progress on the calling thread has hit its loop bound: a
        function with effects does nothing from then on, so the stopped run keeps only
        what it did before. */
    static bool isCurrentRunStopped() noexcept;

    /** How deeply a text may nest (brackets, blocks, calls) before it is refused. */
    static constexpr size_t maxNestingDepth = 100;

private:
    CompiledExpression();

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (CompiledExpression)
};

} // namespace quarniva
