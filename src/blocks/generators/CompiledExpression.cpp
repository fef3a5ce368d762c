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
        bool hitLoopBound = false;
        bool indexOutOfRange = false;
    };

    thread_local RunFlags* currentRun = nullptr;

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

    /** Ends every loop of the run once one loop has hit the bound. The library's own handler
        throws, which would allocate on the audio thread; this one only stops the loops. */
    struct LoopBound final : public exprtk::loop_runtime_check
    {
        LoopBound()
        {
            loop_set = e_all_loops;
            max_loop_iterations = 0;
        }

        void handle_runtime_violation (const violation_context&) override
        {
            // Every loop node compares against this same value: from here on each stops at its
            // next check, so the rest of the run does straight-line work only.
            max_loop_iterations = 0;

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

    if (! parser.compile (text.toStdString(), d.expression))
    {
        if (error != nullptr)
            *error = juce::String (parser.error());

        return nullptr;
    }

    return compiled;
}

CompiledExpression::RunResult CompiledExpression::run (std::uint64_t loopBound) noexcept
{
    RunFlags flags;
    auto* outer = currentRun;
    currentRun = &flags;

    impl->loopBound.max_loop_iterations = loopBound;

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
