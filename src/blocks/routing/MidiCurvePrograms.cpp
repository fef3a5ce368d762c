/*
 * Keeps a fixed bank of numPrograms curve programs in one value tree and builds any missing
 * program from MidiCurve's default values. The root carries lastProgram, and each child is one
 * program, addressed by its position in the tree rather than by its progIndex property. Reads
 * tolerate bad indices and bad values by returning a void var or 0, and writes to an index outside
 * the tree are dropped.
 */
#include "blocks/routing/MidiCurvePrograms.h"
#include "blocks/routing/MidiCurve.h"

#include <cmath>

namespace quarniva
{

const juce::Identifier MidiCurvePrograms::type ("MidiCurvePrograms");
const juce::Identifier MidiCurvePrograms::programType ("ProgValues");
const juce::Identifier MidiCurvePrograms::lastProgram ("lastProgram");
const juce::Identifier MidiCurvePrograms::progIndex ("progIndex");
const juce::Identifier MidiCurvePrograms::programName ("Name");
const juce::Identifier MidiCurvePrograms::lastUIWidth ("lastUIWidth");
const juce::Identifier MidiCurvePrograms::lastUIHeight ("lastUIHeight");

MidiCurvePrograms::MidiCurvePrograms()
    : tree (type)
{
    tree.setProperty (lastProgram, 0, nullptr);

    for (int p = 0; p < numPrograms; ++p)
        tree.appendChild (makeDefaultProgram (p), nullptr);
}

juce::ValueTree MidiCurvePrograms::makeDefaultProgram (int program)
{
    juce::ValueTree values (programType);
    values.setProperty (progIndex, program, nullptr);

    const auto defaults = MidiCurve::getDefaultValues();

    for (int i = 0; i < MidiCurve::numParameters; ++i)
        values.setProperty (MidiCurve::nameOfParameter (i), (double) defaults[(size_t) i], nullptr);

    // Names count from 1, so program 0 is called "Program 1".
    values.setProperty (programName, "Program " + juce::String (program + 1), nullptr);
    values.setProperty (lastUIWidth, 400, nullptr);
    values.setProperty (lastUIHeight, 400, nullptr);
    return values;
}

juce::var MidiCurvePrograms::get (int program, const juce::Identifier& name) const
{
    // An index outside the tree gives an invalid child, whose getProperty returns a void var.
    return tree.getChild (program).getProperty (name);
}

void MidiCurvePrograms::set (int program, const juce::Identifier& name, const juce::var& value)
{
    auto child = tree.getChild (program);

    if (child.isValid())
        child.setProperty (name, value, nullptr);
}

float MidiCurvePrograms::getValue (int program, const juce::Identifier& name) const
{
    const auto v = get (program, name);

    // Strings, void and other non-numeric vars read as 0 instead of being converted.
    if (! (v.isDouble() || v.isInt() || v.isInt64() || v.isBool()))
        return 0.0f;

    const auto d = (double) v;
    // NaN and infinities read as 0, and other numbers are clamped: 1.7 reads as 1.0 and -0.2 reads
    // as 0.0.
    return std::isfinite (d) ? (float) juce::jlimit (0.0, 1.0, d) : 0.0f;
}

int MidiCurvePrograms::getLastProgram() const
{
    // The stored value is never checked on write, so it is clamped here: a stored 200 reads as
    // 127.
    return juce::jlimit (0, numPrograms - 1, (int) tree.getProperty (lastProgram, 0));
}

void MidiCurvePrograms::setLastProgram (int program)
{
    tree.setProperty (lastProgram, program, nullptr);
}

void MidiCurvePrograms::replaceWith (const juce::ValueTree& programs)
{
    tree.removeAllChildren (nullptr);

    for (int p = 0; p < numPrograms; ++p)
    {
        const auto child = programs.getChild (p);

        // Children are deep-copied, so later edits to the source tree do not reach the bank.
        if (child.isValid())
            tree.appendChild (child.createCopy(), nullptr);
        else
            tree.appendChild (makeDefaultProgram (p), nullptr);
    }
}

void MidiCurvePrograms::replaceProgram (int program, const juce::ValueTree& values)
{
    if (! juce::isPositiveAndBelow (program, numPrograms))
        return;

    auto copy = values.createCopy();
    copy.setProperty (progIndex, program, nullptr);
    // Removing and then inserting at the same index keeps the replaced program in its place among
    // the others.
    tree.removeChild (program, nullptr);
    tree.addChild (copy, program, nullptr);
}

} // namespace quarniva
