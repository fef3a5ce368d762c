// The only source file that includes the expression library: one compile unit serves every
// block that runs expressions. The library is large; the switches below leave out what no
// block uses, which shortens this file's compile time a good deal.
#include "blocks/generators/CompiledExpression.h"

#define exprtk_disable_enhanced_features        // specialised node forms: speed only
#define exprtk_disable_superscalar_unroll       // vector loop unrolling: speed only
#define exprtk_disable_cardinal_pow_optimisation
#define exprtk_disable_rtl_io                   // print functions: no console here
#define exprtk_disable_rtl_io_file              // file functions: never from the audio thread
#define exprtk_disable_rtl_vecops               // the vector package is never registered

#include <exprtk.hpp>

#include <array>

namespace quarniva
{

namespace
{
    /** What the run in progress on this thread has met; null outside a run. */
    struct RunFlags
    {
        std::uint64_t loopIterationsLeft = 0;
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

        if (run->loopIterationsLeft == 0)
        {
            run->hitLoopBound = true;
            return false;
        }

        --run->loopIterationsLeft;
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

std::unique_ptr<CompiledExpression> CompiledExpression::compile (const ExpressionSymbols& description,
                                                                 const juce::String& text,
                                                                 juce::String* error)
{
    std::unique_ptr<CompiledExpression> compiled (new CompiledExpression());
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

    const auto source = text.toStdString();

    if (! parser.compile (source, d.expression))
    {
        if (error != nullptr)
            *error = describeFirstError (parser, source);

        return nullptr;
    }

    return compiled;
}

CompiledExpression::RunResult CompiledExpression::run (std::uint64_t loopBound) noexcept
{
    RunFlags flags;
    auto* outer = currentRun;
    currentRun = &flags;

    flags.loopIterationsLeft = loopBound;

    RunResult result;
    result.value = impl->expression.value();
    result.hitLoopBound = flags.hitLoopBound;
    result.indexOutOfRange = flags.indexOutOfRange;

    currentRun = outer;
    return result;
}

bool CompiledExpression::isCurrentRunStopped() noexcept
{
    return currentRun != nullptr && currentRun->hitLoopBound;
}

} // namespace quarniva
