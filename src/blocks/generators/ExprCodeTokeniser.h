#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace quarniva
{

/**
    Syntax colouring for scripts in the expression language: C-like tokens, with the
    language's reserved words, its function names and the Script block's own variables
    in colours of their own. "#" lines are coloured as comments.

    Every reading function stops at the end of the text, whatever it is in the middle of
    (an unterminated string or comment, a "#" line ending in a backslash).

    Threads: message thread (the code editor calls it while painting).
*/
class ExprCodeTokeniser : public juce::CodeTokeniser
{
public:
    enum TokenType
    {
        tokenType_error = 0,
        tokenType_comment,
        tokenType_keyword,
        tokenType_operator,
        tokenType_identifier,
        tokenType_integer,
        tokenType_float,
        tokenType_string,
        tokenType_bracket,
        tokenType_punctuation,
        tokenType_preprocessor,
        tokenType_function,
        tokenType_specVar
    };

    int readNextToken (juce::CodeDocument::Iterator& source) override;
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;

private:
    JUCE_LEAK_DETECTOR (ExprCodeTokeniser)
};

/** The reading steps of ExprCodeTokeniser. Each takes the iterator at the start of what it
    reads and leaves it after it. */
namespace ExprTokeniserFunctions
{
    /** A number (float, hexadecimal, octal or decimal, each with an optional leading '-'):
        its token type, or 0 with the iterator unmoved when there is none. */
    int parseNumber (juce::CodeDocument::Iterator& source);

    /** One optional l, L, u or U; true when no letter or digit follows. */
    bool skipNumberSuffix (juce::CodeDocument::Iterator& source);

    /** From the opening quote to the matching one (a backslash escapes), or the end. */
    void skipQuotedString (juce::CodeDocument::Iterator& source);

    /** A "#" line, with the lines it continues with a trailing backslash; stops before a
        comment that starts on it. */
    void skipPreprocessorLine (juce::CodeDocument::Iterator& source);

    bool isReservedKeyword (const juce::String& word);
    bool isFunction (const juce::String& word);
    bool isSpecVar (const juce::String& word);
}

} // namespace quarniva
