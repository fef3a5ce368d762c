// The only source file that includes the expression library: one compile unit serves every
// block that runs expressions. The library is large; the switches below leave out what no
// block uses, which shortens this file's compile time a good deal.
#include "blocks/generators/CompiledExpression.h"
#include "blocks/generators/ExpressionLimits.h"

#define exprtk_disable_enhanced_features        // specialised node forms: speed only
#define exprtk_disable_superscalar_unroll       // vector loop unrolling: speed only
#define exprtk_disable_cardinal_pow_optimisation
#define exprtk_disable_rtl_io                   // print functions: no console here
#define exprtk_disable_rtl_io_file              // file functions: never from the audio thread
#define exprtk_disable_rtl_vecops               // the vector package is never registered
#define exprtk_disable_break_continue           // both work by throwing, on the audio thread

#include <exprtk.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace quarniva
{

namespace
{
    /** What the run in progress on this thread has met; null outside a run. */
    struct RunFlags
    {
        std::uint64_t stepsLeft = 0;
        std::uint64_t stepsPerIteration = 1;
        bool hitLoopBound = false;
        bool indexOutOfRange = false;
    };

    thread_local RunFlags* currentRun = nullptr;

    /** Counts one loop iteration against the budget of the whole run, so nested loops share
        it rather than each having its own (two nested loops would otherwise multiply it).
        False once the budget is spent: every loop of the run stops at its next iteration. */
    inline bool takeLoopIteration() noexcept
    {
        auto* run = currentRun;

        if (run == nullptr)
            return false;

        if (run->stepsLeft < run->stepsPerIteration)
        {
            run->stepsLeft = 0;
            run->hitLoopBound = true;
            return false;
        }

        run->stepsLeft -= run->stepsPerIteration;
        return true;
    }

    /** Where writes through an index outside its vector go. */
    thread_local double discardedElement = 0.0;

    /** The element at index (truncated toward zero, as the library does) when it lies in the
        vector; otherwise a scratch value holding 0, and the run is told. */
    inline double& checkedElement (double* base, std::size_t size, double index) noexcept
    {
        if (index > -1.0 && index < (double) size)
            return base[(std::size_t) index];

        if (currentRun != nullptr)
            currentRun->indexOutOfRange = true;

        discardedElement = 0.0;
        return discardedElement;
    }
}

} // namespace quarniva

// The library checks constant indices when it compiles, but reads an index computed at run
// time unchecked. These replace the accessors of the element nodes (for double, the only type
// compiled here) with range-checked ones.
namespace exprtk::details
{
    template <> inline double vector_elem_node<double>::value() const
    {
        return quarniva::checkedElement (vector_base_, vec_holder_->size(), index_.first->value());
    }

    template <> inline double& vector_elem_node<double>::ref()
    {
        return quarniva::checkedElement (vector_base_, vec_holder_->size(), index_.first->value());
    }

    template <> inline const double& vector_elem_node<double>::ref() const
    {
        return quarniva::checkedElement (vector_base_, vec_holder_->size(), index_.first->value());
    }

    template <> inline double rebasevector_elem_node<double>::value() const
    {
        return quarniva::checkedElement (vds_.data(), vds_.size(), index_.first->value());
    }

    template <> inline double& rebasevector_elem_node<double>::ref()
    {
        return quarniva::checkedElement (vds_.data(), vds_.size(), index_.first->value());
    }

    template <> inline const double& rebasevector_elem_node<double>::ref() const
    {
        return quarniva::checkedElement (vds_.data(), vds_.size(), index_.first->value());
    }
} // namespace exprtk::details

// The library's loop check counts each loop on its own and starts again whenever a loop is
// entered, so the bound of an inner loop restarts on every turn of the outer one. These
// replace the bodies of the checked loop nodes with ones that draw on one budget per run.
namespace exprtk::details
{
    template <> inline double while_loop_rtc_node<double>::value() const
    {
        double result = 0.0;

        while (is_true (parent_t::condition_) && quarniva::takeLoopIteration())
            result = parent_t::loop_body_.first->value();

        return result;
    }

    template <> inline double repeat_until_loop_rtc_node<double>::value() const
    {
        double result = 0.0;

        do
        {
            if (! quarniva::takeLoopIteration())
                break;

            result = parent_t::loop_body_.first->value();
        }
        while (is_false (parent_t::condition_.first));

        return result;
    }

    template <> inline double for_loop_rtc_node<double>::value() const
    {
        double result = 0.0;

        if (parent_t::initialiser_.first != nullptr)
            parent_t::initialiser_.first->value();

        while (is_true (parent_t::condition_) && quarniva::takeLoopIteration())
        {
            result = parent_t::loop_body_.first->value();

            if (parent_t::incrementor_.first != nullptr)
                parent_t::incrementor_.first->value();
        }

        return result;
    }

   #ifndef exprtk_disable_break_continue
    // break and continue reach the loop as the library's own exceptions.
    template <> inline double while_loop_bc_rtc_node<double>::value() const
    {
        double result = 0.0;

        while (is_true (parent_t::condition_) && quarniva::takeLoopIteration())
        {
            try                                      { result = parent_t::loop_body_.first->value(); }
            catch (const break_exception<double>& e) { return e.value; }
            catch (const continue_exception&)        {}
        }

        return result;
    }

    template <> inline double repeat_until_loop_bc_rtc_node<double>::value() const
    {
        double result = 0.0;

        do
        {
            if (! quarniva::takeLoopIteration())
                break;

            try                                      { result = parent_t::loop_body_.first->value(); }
            catch (const break_exception<double>& e) { return e.value; }
            catch (const continue_exception&)        {}
        }
        while (is_false (parent_t::condition_.first));

        return result;
    }

    template <> inline double for_loop_bc_rtc_node<double>::value() const
    {
        double result = 0.0;

        if (parent_t::initialiser_.first != nullptr)
            parent_t::initialiser_.first->value();

        while (is_true (parent_t::condition_) && quarniva::takeLoopIteration())
        {
            try                                      { result = parent_t::loop_body_.first->value(); }
            catch (const break_exception<double>& e) { return e.value; }
            catch (const continue_exception&)        {}

            if (parent_t::incrementor_.first != nullptr)
                parent_t::incrementor_.first->value();
        }

        return result;
    }
   #endif
} // namespace exprtk::details

namespace quarniva
{

namespace
{
    using SymbolTable = exprtk::symbol_table<double>;
    using Expression = exprtk::expression<double>;
    using Parser = exprtk::parser<double>;
    using GenericFunction = exprtk::igeneric_function<double>;
    using GenericList = GenericFunction::parameter_list_t;
    using TypeStore = GenericFunction::generic_type;

    const TypeStore* genericArgument (const void* list, int index) noexcept
    {
        return &(*static_cast<const GenericList*> (list))[(std::size_t) index];
    }

    /** Registered so that the parser builds checked loop nodes for every kind of loop; their
        bodies (above) draw on the run's budget, so this handler is never asked. Were it, the
        library's own would throw, which allocates on the audio thread: this one does not. */
    struct LoopBound final : public exprtk::loop_runtime_check
    {
        LoopBound()
        {
            loop_set = e_all_loops;
            max_loop_iterations = 0;
        }

        void handle_runtime_violation (const violation_context&) override
        {
            if (currentRun != nullptr)
                currentRun->hitLoopBound = true;
        }
    };

    /** A function of up to three numbers. */
    struct NumberFunction final : public exprtk::ifunction<double>
    {
        NumberFunction (int numArgs, ExpressionFunction& f)
            : exprtk::ifunction<double> ((std::size_t) numArgs), function (f)
        {
            exprtk::enable_has_side_effects (*this);
        }

        double operator()() override                  { return callWith ({}, 0); }
        double operator() (const double& a) override  { return callWith ({ a }, 1); }
        double operator() (const double& a, const double& b) override { return callWith ({ a, b }, 2); }
        double operator() (const double& a, const double& b, const double& c) override { return callWith ({ a, b, c }, 3); }

        double callWith (std::array<double, 3> numbers, int count) noexcept
        {
            return function.call (0, ExpressionArguments (numbers.data(), count));
        }

        ExpressionFunction& function;
    };

    struct GenericFunctionAdapter final : public GenericFunction
    {
        GenericFunctionAdapter (const juce::String& sequences, ExpressionFunction& f)
            : GenericFunction (sequences.toStdString()), function (f)
        {
            exprtk::enable_has_side_effects (*this);
        }

        double operator() (GenericList parameters) override
        {
            return function.call (0, ExpressionArguments (&parameters, (int) parameters.size()));
        }

        double operator() (const std::size_t& overload, GenericList parameters) override
        {
            return function.call ((int) overload, ExpressionArguments (&parameters, (int) parameters.size()));
        }

        ExpressionFunction& function;
    };
}

//==============================================================================
ExpressionArguments::ExpressionArguments (const double* n, int c) noexcept : numbers (n), count (c) {}
ExpressionArguments::ExpressionArguments (const void* list, int c) noexcept : genericList (list), count (c) {}

ExpressionArguments::Kind ExpressionArguments::getKind (int index) const noexcept
{
    if (genericList == nullptr)
        return Kind::number;

    const auto type = genericArgument (genericList, index)->type;

    if (type == TypeStore::e_string)
        return Kind::string;

    return type == TypeStore::e_vector ? Kind::vector : Kind::number;
}

double ExpressionArguments::getNumber (int index) const noexcept
{
    if (index < 0 || index >= count)
        return 0.0;

    if (genericList == nullptr)
        return numbers[index];

    auto* arg = genericArgument (genericList, index);
    return arg->type == TypeStore::e_scalar ? TypeStore::scalar_view (*arg)() : 0.0;
}

ExpressionArguments::Text ExpressionArguments::getText (int index) const noexcept
{
    if (genericList == nullptr || index < 0 || index >= count)
        return {};

    auto* arg = genericArgument (genericList, index);

    if (arg->type != TypeStore::e_string)
        return {};

    const TypeStore::string_view view (*arg);
    return { view.begin(), view.size() };
}

ExpressionArguments::Vector ExpressionArguments::getVector (int index) const noexcept
{
    if (genericList == nullptr || index < 0 || index >= count)
        return {};

    auto* arg = genericArgument (genericList, index);

    if (arg->type != TypeStore::e_vector)
        return {};

    const TypeStore::vector_view view (*arg);
    return { view.begin(), view.size() };
}

//==============================================================================
void ExpressionSymbols::addVariable (const juce::String& name, double& value)
{
    entries.push_back ({ Kind::variable, name, &value, 0, 0, {}, nullptr });
}

void ExpressionSymbols::addVector (const juce::String& name, double* data, size_t size)
{
    entries.push_back ({ Kind::vector, name, data, size, 0, {}, nullptr });
}

ExpressionSymbols::VectorSizes ExpressionSymbols::getVectorSizes() const
{
    VectorSizes sizes;

    for (auto& entry : entries)
        if (entry.kind == Kind::vector)
            sizes[entry.name.toLowerCase().toStdString()] = entry.size;

    return sizes;
}

std::vector<std::string> ExpressionSymbols::getFunctionNames() const
{
    std::vector<std::string> names;

    for (auto& entry : entries)
        if (entry.kind == Kind::function || entry.kind == Kind::genericFunction)
            names.push_back (entry.name.toLowerCase().toStdString());

    return names;
}

void ExpressionSymbols::addFunction (const juce::String& name, int numArguments, ExpressionFunction& function)
{
    jassert (numArguments >= 0 && numArguments <= 3);
    entries.push_back ({ Kind::function, name, nullptr, 0, juce::jlimit (0, 3, numArguments), {}, &function });
}

void ExpressionSymbols::addGenericFunction (const juce::String& name, const juce::String& sequences,
                                            ExpressionFunction& function)
{
    entries.push_back ({ Kind::genericFunction, name, nullptr, 0, 0, sequences, &function });
}

void ExpressionSymbols::addStandardConstants()
{
    entries.push_back ({ Kind::constants, {}, nullptr, 0, 0, {}, nullptr });
}

//==============================================================================
struct CompiledExpression::Impl
{
    // Declared in the order they must outlive each other: the expression's nodes refer to
    // the loop bound, the symbol table and the function adapters.
    LoopBound loopBound;
    std::vector<std::unique_ptr<exprtk::ifunction<double>>> numberFunctions;
    std::vector<std::unique_ptr<GenericFunction>> genericFunctions;
    SymbolTable symbols;
    Expression expression;
};

namespace
{
    /** The library's message for the first error, led by where it is ("Line 2, column 7: "),
        counted from 1 as an editor counts them. */
    juce::String describeFirstError (Parser& parser, const std::string& source)
    {
        if (parser.error_count() == 0)
            return juce::String (parser.error());

        auto error = parser.get_error (0);
        const juce::String message (error.diagnostic);

        if (! exprtk::parser_error::update_error (error, source))
            return message;

        return "Line " + juce::String ((int) error.line_no + 1) + ", column " + juce::String ((int) error.column_no + 1)
             + ": " + message;
    }
}

CompiledExpression::CompiledExpression() : impl (std::make_unique<Impl>()) {}
CompiledExpression::~CompiledExpression() = default;

namespace
{
    /** The size of a vector declaration, when it is a plain constant (a number, or
        arithmetic over numbers); nothing when it is anything else. Only digits, signs,
        operators and round brackets are compiled here: anything else could declare a
        vector or loop for ever while the size is worked out. */
    std::optional<double> constantSize (const std::string& sizeText)
    {
        if (sizeText.find_first_not_of ("0123456789.eE+-*/%^() \t\r\n") != std::string::npos)
            return std::nullopt;

        Expression size;
        Parser parser;
        parser.settings().set_max_stack_depth (CompiledExpression::maxNestingDepth);

        if (! parser.compile (sizeText, size))
            return std::nullopt;

        return size.value();
    }

    /** What a text may cost, read from its tokens before the library sees it. */
    struct TextCosts
    {
        juce::String refusal;            // why the text is refused; empty when it is not
        std::size_t declared = 0;        // elements of the vectors it declares
        std::uint64_t onceCost = 0;      // element-wise work outside every loop, per run
        std::uint64_t iterationCost = 0; // element-wise work inside loops, per iteration
    };

    using Token = exprtk::lexer::token;
    using Lexer = exprtk::lexer::generator;

    bool isSymbol (const Token& t, const char* word) { return t.type == Token::e_symbol && exprtk::details::imatch (t.value, word); }

    /** Index of the token closing the bracket opened at index open (n when unclosed). */
    std::size_t closingBracket (Lexer& lexer, std::size_t open)
    {
        const auto opening = lexer[open].type;
        const auto closing = opening == Token::e_lbracket ? Token::e_rbracket
                           : opening == Token::e_lsqrbracket ? Token::e_rsqrbracket : Token::e_rcrlbracket;
        int depth = 0;

        for (auto i = open; i < lexer.size(); ++i)
        {
            if (lexer[i].type == opening)
                ++depth;
            else if (lexer[i].type == closing && --depth == 0)
                return i;
        }

        return lexer.size();
    }

    /** Index of the last token of the statement starting at index start: its closing
        brace when it is a block, else the token before the next ';' outside brackets. */
    std::size_t statementEnd (Lexer& lexer, std::size_t start)
    {
        if (start < lexer.size() && lexer[start].type == Token::e_lcrlbracket)
            return closingBracket (lexer, start);

        int depth = 0;

        for (auto i = start; i < lexer.size(); ++i)
        {
            const auto type = lexer[i].type;

            if (type == Token::e_lbracket || type == Token::e_lsqrbracket || type == Token::e_lcrlbracket)
                ++depth;
            else if (type == Token::e_rbracket || type == Token::e_rsqrbracket || type == Token::e_rcrlbracket)
                --depth;
            else if (type == Token::e_eof && depth <= 0)
                return i;
        }

        return lexer.size();
    }

    /** Marks the tokens of every loop (keyword, condition and body) as run per iteration. */
    std::vector<bool> findLoopTokens (Lexer& lexer)
    {
        const auto n = lexer.size();
        std::vector<bool> inLoop (n, false);

        for (std::size_t i = 0; i < n; ++i)
        {
            std::size_t end = n;

            if ((isSymbol (lexer[i], "for") || isSymbol (lexer[i], "while"))
                && i + 1 < n && lexer[i + 1].type == Token::e_lbracket)
            {
                end = statementEnd (lexer, closingBracket (lexer, i + 1) + 1);
            }
            else if (isSymbol (lexer[i], "repeat"))
            {
                int depth = 0;
                end = n;

                for (auto j = i; j < n; ++j)
                {
                    if (isSymbol (lexer[j], "repeat"))
                        ++depth;
                    else if (isSymbol (lexer[j], "until") && --depth == 0)
                    {
                        end = j + 1 < n && lexer[j + 1].type == Token::e_lbracket ? closingBracket (lexer, j + 1) : j;
                        break;
                    }
                }
            }
            else
            {
                continue;
            }

            for (auto j = i; j <= end && j < n; ++j)
                inLoop[j] = true;
        }

        return inLoop;
    }

    /** Checks every vector the text declares against the limits, before the library
        allocates any of them, and prices the element-wise work: every use of a whole vector
        (not one element of it) and every declaration costs the vector's size. */
    TextCosts analyse (const std::string& text, const ExpressionSymbols& symbols, std::size_t allowance)
    {
        const auto boundVectors = symbols.getVectorSizes();
        const auto functions = symbols.getFunctionNames();
        TextCosts costs;
        Lexer lexer;

        if (! lexer.process (text))
            return costs;

        const auto n = lexer.size();
        const auto inLoop = findLoopTokens (lexer);
        auto sizes = boundVectors;

        auto charge = [&] (std::size_t token, std::size_t elements)
        {
            (inLoop[token] ? costs.iterationCost : costs.onceCost) += (std::uint64_t) elements;
        };

        // The innermost bracket open at each token, and the name it follows: a vector given
        // whole to one of the block's own functions (send(vec1, 3)) is read only as far as
        // the function needs, which its own limits bound.
        std::vector<std::string> openCalls;

        auto isOwnFunctionArgument = [&] (std::size_t token)
        {
            if (openCalls.empty() || token == 0)
                return false;

            const auto before = lexer[token - 1].type;

            return (before == Token::e_lbracket || before == Token::e_comma)
                && std::find (functions.begin(), functions.end(), openCalls.back()) != functions.end();
        };

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto& t = lexer[i];

            if (t.type == Token::e_lbracket)
                openCalls.push_back (i > 0 && lexer[i - 1].type == Token::e_symbol ? juce::String (lexer[i - 1].value).toLowerCase().toStdString()
                                                                                  : std::string());
            else if (t.type == Token::e_rbracket && ! openCalls.empty())
                openCalls.pop_back();

            if (isSymbol (t, "var") && i + 2 < n && lexer[i + 1].type == Token::e_symbol
                && lexer[i + 2].type == Token::e_lsqrbracket)
            {
                const auto close = closingBracket (lexer, i + 2);

                if (close >= n)
                    return costs;

                const auto& open = lexer[i + 2];
                const auto sizeText = text.substr (open.position + 1, lexer[close].position - open.position - 1);
                const auto vectorName = juce::String (lexer[i + 1].value);
                const auto size = constantSize (sizeText);

                if (! size.has_value())
                {
                    costs.refusal = "the size of vector '" + vectorName + "' must be a plain number";
                    return costs;
                }

                if (! (*size <= (double) ExpressionLimits::maxVectorSize))
                {
                    costs.refusal = "vector '" + vectorName + "' is too large: at most "
                                  + juce::String ((int) ExpressionLimits::maxVectorSize) + " elements";
                    return costs;
                }

                const auto elements = (std::size_t) juce::jmax (0.0, *size);
                costs.declared += elements;

                if (costs.declared > allowance)
                {
                    costs.refusal = "the vectors declared here are too large together: at most "
                                  + juce::String ((int) ExpressionLimits::maxVectorElementsPerBlock) + " elements in a block";
                    return costs;
                }

                sizes[vectorName.toLowerCase().toStdString()] = elements;
                charge (i, elements);
                i = close;
                continue;
            }

            if (t.type != Token::e_symbol || (i + 1 < n && lexer[i + 1].type == Token::e_lsqrbracket))
                continue;

            const auto found = sizes.find (juce::String (t.value).toLowerCase().toStdString());

            if (found != sizes.end() && ! isOwnFunctionArgument (i))
                charge (i, found->second);
        }

        if (costs.onceCost + costs.iterationCost > (std::uint64_t) ExpressionLimits::maxWholeVectorElementsPerText)
            costs.refusal = "the text works on too many vector elements: at most "
                          + juce::String ((int) ExpressionLimits::maxWholeVectorElementsPerText) + " in all";

        return costs;
    }
}

std::unique_ptr<CompiledExpression> CompiledExpression::compile (const ExpressionSymbols& description,
                                                                 const juce::String& text,
                                                                 juce::String* error,
                                                                 std::size_t vectorAllowance)
{
    // Whatever the library throws (out of memory among others) ends this text, never the
    // program: it becomes the text's error.
    try
    {
        return compileChecked (description, text, error, vectorAllowance);
    }
    catch (const std::bad_alloc&)
    {
        if (error != nullptr)
            *error = "the text needs more memory than there is";
    }
    catch (const std::exception& e)
    {
        if (error != nullptr)
            *error = "the text could not be compiled: " + juce::String (e.what());
    }
    catch (...)
    {
        if (error != nullptr)
            *error = "the text could not be compiled";
    }

    return nullptr;
}

std::unique_ptr<CompiledExpression> CompiledExpression::compileChecked (const ExpressionSymbols& description,
                                                                        const juce::String& text,
                                                                        juce::String* error,
                                                                        std::size_t vectorAllowance)
{
    const auto source = text.toStdString();
    const auto costs = analyse (source, description, vectorAllowance);

    if (costs.refusal.isNotEmpty())
    {
        if (error != nullptr)
            *error = costs.refusal;

        return nullptr;
    }

    std::unique_ptr<CompiledExpression> compiled (new CompiledExpression());
    compiled->declaredVectorElements = costs.declared;
    compiled->onceCost = costs.onceCost;
    compiled->iterationCost = costs.iterationCost;
    auto& d = *compiled->impl;

    for (auto& entry : description.entries)
    {
        const auto name = entry.name.toStdString();

        switch (entry.kind)
        {
            case ExpressionSymbols::Kind::variable:
                d.symbols.add_variable (name, *entry.data);
                break;

            case ExpressionSymbols::Kind::vector:
                d.symbols.add_vector (name, entry.data, entry.size);
                break;

            case ExpressionSymbols::Kind::function:
                d.numberFunctions.push_back (std::make_unique<NumberFunction> (entry.numArguments, *entry.function));
                d.symbols.add_function (name, *d.numberFunctions.back());
                break;

            case ExpressionSymbols::Kind::genericFunction:
                d.genericFunctions.push_back (std::make_unique<GenericFunctionAdapter> (entry.parameterSequences, *entry.function));
                d.symbols.add_function (name, *d.genericFunctions.back());
                break;

            case ExpressionSymbols::Kind::constants:
                d.symbols.add_constants();
                break;
        }
    }

    d.expression.register_symbol_table (d.symbols);

    Parser parser;
    parser.settings().set_max_stack_depth (maxNestingDepth);
    parser.settings().set_max_node_depth (maxNestingDepth * 10);
    parser.register_loop_runtime_check (d.loopBound);

    if (! parser.compile (source, d.expression))
    {
        if (error != nullptr)
            *error = describeFirstError (parser, source);

        return nullptr;
    }

    return compiled;
}

CompiledExpression::RunResult CompiledExpression::run (std::uint64_t stepBudget) noexcept
{
    RunResult result;

    // Work outside the loops is known before the run: a budget that cannot pay for it
    // does not start the run.
    if (onceCost > stepBudget)
    {
        result.hitLoopBound = true;
        result.notRun = true;
        return result;
    }

    RunFlags flags;
    auto* outer = currentRun;
    currentRun = &flags;

    flags.stepsLeft = stepBudget - onceCost;
    flags.stepsPerIteration = 1 + iterationCost;

    result.value = impl->expression.value();
    result.hitLoopBound = flags.hitLoopBound;
    result.indexOutOfRange = flags.indexOutOfRange;
    result.stepsUsed = stepBudget - flags.stepsLeft;

    currentRun = outer;
    return result;
}

bool CompiledExpression::isCurrentRunStopped() noexcept
{
    return currentRun != nullptr && currentRun->hitLoopBound;
}

} // namespace quarniva
