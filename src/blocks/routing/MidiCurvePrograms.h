#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quarniva
{

/**
    The curve block's 128 programs: a value tree of type "MidiCurvePrograms" whose root
    holds "lastProgram" and whose children, of type "ProgValues", hold each program's
    "progIndex", its 103 values by parameter name, its "Name" and its editor size
    ("lastUIWidth", "lastUIHeight").

    There are always exactly 128 programs: a restored tree with fewer is completed with
    default programs, one with more is cut; values are kept within 0 to 1.

    Threads: message thread only.
*/
class MidiCurvePrograms
{
public:
    static constexpr int numPrograms = 128;

    /** 128 default programs. */
    MidiCurvePrograms();

    juce::var get (int program, const juce::Identifier& name) const;
    void set (int program, const juce::Identifier& name, const juce::var& value);

    /** A value of a program as a number 0 to 1; a missing or bad one reads as 0. */
    float getValue (int program, const juce::Identifier& name) const;

    int getLastProgram() const;
    void setLastProgram (int program);

    /** Takes the programs of a tree read from state: child k becomes program k. */
    void replaceWith (const juce::ValueTree& programs);

    /** A program put in place of one: its "progIndex" becomes that index. */
    void replaceProgram (int program, const juce::ValueTree& values);

    const juce::ValueTree& getTree() const noexcept { return tree; }

    /** A default program. */
    static juce::ValueTree makeDefaultProgram (int program);

    static const juce::Identifier type, programType, lastProgram, progIndex, programName, lastUIWidth, lastUIHeight;

private:
    juce::ValueTree tree;
};

} // namespace quarniva
