/*
 * Splits expression code in a juce::CodeEditorComponent into tokens for colouring. readNextToken
 * skips whitespace and then picks the token kind from the first character. Numbers go to
 * parseNumber, which tries float, hex, octal and decimal forms on copies of the iterator and moves
 * the real one only on success. Quotes, comments, '#' lines and operators each have their own
 * scanner, and words are looked up in three fixed word lists. Every call consumes at least one
 * character unless the document has ended. getDefaultColourScheme gives one colour per token type
 * name.
 */
#include "blocks/generators/ExprCodeTokeniser.h"

#include <initializer_list>

namespace quarniva
{

namespace
{
    using Iterator = juce::CodeDocument::Iterator;
    using juce::juce_wchar;

    bool isDigit (juce_wchar c) noexcept      { return c >= '0' && c <= '9'; }
    bool isOctalDigit (juce_wchar c) noexcept { return c >= '0' && c <= '7'; }
    bool isHexDigit (juce_wchar c) noexcept   { return juce::CharacterFunctions::getHexDigitValue (c) >= 0; }

    // '@' counts as a word start, so words such as "@class" are read as one word.
    bool isWordStart (juce_wchar c) noexcept { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == '@'; }
    bool isWordPart (juce_wchar c) noexcept  { return isWordStart (c) || isDigit (c); }

    /** A word list of one length range: the word must have a length in [minLength, maxLength]
        and equal an entry (entries of another length never match). */
    struct WordList
    {
        WordList (int minLen, int maxLen, std::initializer_list<const char*> entries)
            : minLength (minLen), maxLength (maxLen)
        {
            for (auto* e : entries)
                words.add (e);
        }

        bool contains (const juce::String& word) const
        {
            const auto length = word.length();
            // The length test avoids searching the array for words that cannot match. An entry
            // whose own length is outside the range is never found.
            return length >= minLength && length <= maxLength && words.contains (word);
        }

        int minLength, maxLength;
        juce::StringArray words;
    };

    bool inAnyList (const juce::String& word, const std::vector<WordList>& lists)
    {
        for (auto& list : lists)
            if (list.contains (word))
                return true;

        return false;
    }

    const std::vector<WordList>& reservedWords()
    {
        // The lists are built once, on first use, and shared by all later calls.
        static const std::vector<WordList> lists {
            { 2, 2, { "do", "if", "or", "in" } },
            { 3, 3, { "and", "asm", "for", "int", "new", "not", "try", "xor", "var", "nor", "mor", "shl", "shr" } },
            { 4, 4, { "auto", "bool", "case", "char", "else", "enum", "goto", "long", "this", "true", "void", "mand", "nand", "xnor" } },
            { 5, 5, { "bitor", "break", "catch", "class", "compl", "const", "false", "final", "float", "or_eq", "short", "throw",
                      "union", "using", "while" } },
            { 6, 6, { "and_eq", "bitand", "delete", "double", "export", "extern", "friend", "import", "inline", "module", "not_eq",
                      "public", "return", "signed", "sizeof", "static", "struct", "switch", "typeid", "xor_eq" } },
            { 7, 7, { "__cdecl", "_Pragma", "alignas", "alignof", "concept", "default", "mutable", "nullptr", "private", "typedef",
                      "uint8_t", "virtual", "wchar_t" } },
            { 8, 16, { "@class", "@dynamic", "@end", "@implementation", "@interface", "@public", "@private", "@protected",
                       "@property", "@synthesize", "__fastcall", "__stdcall", "atomic_cancel", "atomic_commit", "atomic_noexcept",
                       "char16_t", "char32_t", "co_await", "co_return", "co_yield", "const_cast", "constexpr", "continue",
                       "decltype", "dynamic_cast", "explicit", "namespace", "noexcept", "operator", "override", "protected",
                       "register", "reinterpret_cast", "requires", "static_assert", "static_cast", "synchronized", "template",
                       "thread_local", "typename", "unsigned", "volatile" } }
        };
        return lists;
    }

    const std::vector<WordList>& functionNames()
    {
        static const std::vector<WordList> lists {
            { 2, 2, { "ch" } },
            { 3, 3, { "abs", "avg", "cos", "cot", "csc", "erf", "exp", "log", "max", "min", "mod", "mul", "pow", "sec", "sgn",
                      "sin", "sum", "tan", "hex", "bin", "rnd" } },
            { 4, 4, { "acos", "asin", "atan", "ceil", "cosh", "erfc", "frac", "like", "null", "ncdf", "root", "sinc", "sinh",
                      "sqrt", "swap", "tanh", "log2", "logn", "send", "type" } },
            { 5, 5, { "acosh", "asinh", "atan2", "atanh", "clamp", "equal", "expm1", "floor", "hypot", "log10", "log1p",
                      "round", "trunc", "until", "ilike" } },
            { 6, 6, { "iclamp", "roundn", "repeat" } },
            { 7, 7, { "inrange", "rad2deg", "deg2rad" } },
            { 8, 16, { "deg2grad", "grad2deg", "not_equal" } }
        };
        return lists;
    }

    const std::vector<WordList>& specialVariables()
    {
        static const std::vector<WordList> lists {
            { 1, 1, { "a", "b", "c", "i", "j", "k", "x", "y", "z" } },
            { 3, 3, { "raw" } },
            { 4, 4, { "vec1", "vec2", "vec3", "vec4", "vec5", "vec6", "vec7", "vec8", "vec9", "time" } },
            { 5, 5, { "data1", "data2", "vec10" } },
            { 6, 6, { "status" } },
            { 7, 7, { "rawSize" } }
        };
        return lists;
    }

    void skipOptionalMinus (Iterator& s)
    {
        // At most one '-' is consumed.
        if (s.peekNextChar() == '-')
            s.skip();
    }

    bool parseFloat (Iterator& s)
    {
        skipOptionalMinus (s);

        int digits = 0;
        // The digit count covers both sides of the point, so ".5" and "5." both parse but "."
        // alone does not.
        while (isDigit (s.peekNextChar())) { s.skip(); ++digits; }

        bool hasPoint = false;
        if (s.peekNextChar() == '.')
        {
            s.skip();
            hasPoint = true;
            while (isDigit (s.peekNextChar())) { s.skip(); ++digits; }
        }

        if (digits == 0)
            return false;

        bool hasExponent = false;
        if (const auto c = s.peekNextChar(); c == 'e' || c == 'E')
        {
            s.skip();

            if (const auto sign = s.peekNextChar(); sign == '+' || sign == '-')
                s.skip();

            int exponentDigits = 0;
            while (isDigit (s.peekNextChar())) { s.skip(); ++exponentDigits; }

            // An 'e' with no digits after it fails the whole form, so "1e" is not a float.
            if (exponentDigits == 0)
                return false;

            hasExponent = true;
        }

        bool hasSuffix = false;
        if (const auto c = s.peekNextChar(); c == 'f' || c == 'F')
        {
            s.skip();
            hasSuffix = true;
        }

        // A plain "12" is not a float and falls through to the integer forms. "1f", "1." and "1e5"
        // all pass.
        return hasPoint || hasExponent || hasSuffix;
    }

    bool parseHex (Iterator& s)
    {
        skipOptionalMinus (s);

        if (s.nextChar() != '0')
            return false;

        // Hex needs "0x" and at least one hex digit, so "0x" alone fails.
        if (const auto c = s.nextChar(); c != 'x' && c != 'X')
            return false;

        int digits = 0;
        while (isHexDigit (s.peekNextChar())) { s.skip(); ++digits; }

        return digits > 0 && ExprTokeniserFunctions::skipNumberSuffix (s);
    }

    bool parseOctal (Iterator& s)
    {
        skipOptionalMinus (s);

        if (s.nextChar() != '0')
            return false;

        int digits = 0;
        // Octal needs a leading 0 and at least one more octal digit. "0" alone and "08" fail here
        // and are read by parseDecimal.
        while (isOctalDigit (s.peekNextChar())) { s.skip(); ++digits; }

        return digits > 0 && ExprTokeniserFunctions::skipNumberSuffix (s);
    }

    bool parseDecimal (Iterator& s)
    {
        skipOptionalMinus (s);

        int digits = 0;
        while (isDigit (s.peekNextChar())) { s.skip(); ++digits; }

        return digits > 0 && ExprTokeniserFunctions::skipNumberSuffix (s);
    }

    void skipIf (Iterator& s, juce_wchar c)
    {
        if (s.peekNextChar() == c)
            s.skip();
    }
}

//==============================================================================
int ExprTokeniserFunctions::parseNumber (Iterator& source)
{
    // Order matters. Float comes first so that "1.5" is not read as the decimal "1". Octal comes
    // before decimal so that "017" is typed by the octal form; it fails as a float because it has
    // no point, fails as hex at '1', and octal then takes it.
    const std::pair<bool (*) (Iterator&), int> forms[] = {
        { parseFloat,   ExprCodeTokeniser::tokenType_float },
        { parseHex,     ExprCodeTokeniser::tokenType_integer },
        { parseOctal,   ExprCodeTokeniser::tokenType_integer },
        { parseDecimal, ExprCodeTokeniser::tokenType_integer }
    };

    for (auto& [parse, type] : forms)
    {
        // Each form runs on a copy, so a failed attempt leaves source where it was. Only the
        // matching copy is written back.
        auto attempt = source;

        if (parse (attempt))
        {
            source = attempt;
            return type;
        }
    }

    // 0 means no form matched and nothing was consumed.
    return 0;
}

bool ExprTokeniserFunctions::skipNumberSuffix (Iterator& source)
{
    // At most one suffix letter is allowed, and no letter or digit may follow it. "10u" passes;
    // "10ul" fails because 'l' follows; "10abc" fails too.
    if (const auto c = source.peekNextChar(); c == 'l' || c == 'L' || c == 'u' || c == 'U')
        source.skip();

    const auto next = source.peekNextChar();
    return ! (juce::CharacterFunctions::isLetter (next) || isDigit (next));
}

void ExprTokeniserFunctions::skipQuotedString (Iterator& source)
{
    // The opening quote is kept, so the string ends only at the same kind of quote. A backslash
    // skips the next character, and an unclosed string runs to the end of the document.
    const auto quote = source.nextChar();

    while (! source.isEOF())
    {
        const auto c = source.nextChar();

        if (c == quote)
            return;

        if (c == '\\' && ! source.isEOF())
            source.skip();
    }
}

void ExprTokeniserFunctions::skipPreprocessorLine (Iterator& source)
{
    juce_wchar last = 0;

    while (! source.isEOF())
    {
        const auto c = source.peekNextChar();

        if (c == '"')
        {
            // A quoted string inside a '#' line is skipped whole, so a "//" inside it does not end
            // the line.
            skipQuotedString (source);
            last = c;
            continue;
        }

        if (c == '/')
        {
            auto ahead = source;
            ahead.skip();

            // Scanning stops before a comment start, so the next call reads it as a comment token
            // of its own.
            if (const auto next = ahead.peekNextChar(); next == '/' || next == '*')
                return;
        }

        if (c == '\n' || c == '\r')
        {
            // A line break ends the directive unless the character just before it was a backslash.
            // skipToEndOfLine then moves past the break.
            if (last != '\\')
            {
                source.skipToEndOfLine();
                return;
            }

            // A trailing backslash carries the line on: the next one is part of it.
            source.skip();
            // A CR followed by LF counts as one break.
            if (c == '\r' && source.peekNextChar() == '\n')
                source.skip();

            last = 0;
            continue;
        }

        last = c;
        source.skip();
    }
}

bool ExprTokeniserFunctions::isReservedKeyword (const juce::String& word) { return inAnyList (word, reservedWords()); }
bool ExprTokeniserFunctions::isFunction (const juce::String& word)        { return inAnyList (word, functionNames()); }
bool ExprTokeniserFunctions::isSpecVar (const juce::String& word)         { return inAnyList (word, specialVariables()); }

//==============================================================================
int ExprCodeTokeniser::readNextToken (Iterator& source)
{
    using namespace ExprTokeniserFunctions;

    source.skipWhitespace();

    // At the end of the document an error type is returned and nothing is consumed.
    if (source.isEOF())
        return tokenType_error;

    const auto c = source.peekNextChar();

    // '.' is sent here too, so ".5" is read as a float.
    if (isDigit (c) || c == '.')
    {
        if (const auto type = parseNumber (source); type != 0)
            return type;

        source.skip();
        // A '.' that starts no number is punctuation. A digit that starts no valid number, such as
        // in "1e" or "123abc", gives a one-character error token, and the next call resumes at the
        // following character.
        return c == '.' ? tokenType_punctuation : tokenType_error;
    }

    switch (c)
    {
        case ',': case ';': case ':':
            source.skip();
            return tokenType_punctuation;

        case '(': case ')': case '[': case ']': case '{': case '}':
            source.skip();
            return tokenType_bracket;

        case '"': case '\'':
            skipQuotedString (source);
            return tokenType_string;

        case '+':
            source.skip();
            // "++" and "+=" are single tokens; "+++" gives "++" and then "+".
            if (const auto next = source.peekNextChar(); next == '+' || next == '=')
                source.skip();
            return tokenType_operator;

        case '-':
        {
            source.skip();

            // With the minus already consumed, a number that follows becomes one token that
            // includes it, so "a-5" is read as the identifier "a" followed by the integer "-5".
            if (const auto type = parseNumber (source); type != 0)
                return type;

            if (const auto next = source.peekNextChar(); next == '-' || next == '=')
                source.skip();

            return tokenType_operator;
        }

        case '*': case '%': case '=': case '!':
            source.skip();
            // "==", "!=", "*=" and "%=" are each one token.
            skipIf (source, '=');
            return tokenType_operator;

        case '/':
        {
            source.skip();
            const auto next = source.peekNextChar();

            if (next == '/')
            {
                source.skipToEndOfLine();
                return tokenType_comment;
            }

            if (next == '*')
            {
                source.skip();
                juce_wchar last = 0;

                while (! source.isEOF())
                {
                    const auto ch = source.nextChar();

                    if (ch == '/' && last == '*')
                        break;

                    last = ch;
                }

                return tokenType_comment;
            }

            skipIf (source, '=');
            return tokenType_operator;
        }

        case '?': case '~':
            source.skip();
            return tokenType_operator;

        case '<': case '>': case '|': case '&': case '^':
            source.skip();
            // A doubled character and then an optional '=' make one token: "<<=" and "<=" are
            // single tokens, and "<<<" gives "<<" and then "<".
            skipIf (source, c);
            skipIf (source, '=');
            return tokenType_operator;

        case '#':
            // A '#' line, including backslash continuations, is coloured as a comment.
            skipPreprocessorLine (source);
            return tokenType_comment;

        default:
            break;
    }

    if (isWordStart (c))
    {
        juce::String word;

        while (isWordPart (source.peekNextChar()))
            word += juce::String::charToString (source.nextChar());

        const auto length = word.length();

        // Both the keyword and function lists cover lengths 2 to 16, so other lengths skip these
        // lookups. Reserved words are checked first, so they win over function names.
        if (length >= 2 && length <= 16)
        {
            if (isReservedKeyword (word))
                return tokenType_keyword;

            if (isFunction (word))
                return tokenType_function;
        }

        // Special variables are checked only after the keyword and function tests, and single
        // letters such as "x" reach this check directly.
        if (length >= 1 && length <= 7 && isSpecVar (word))
            return tokenType_specVar;

        return tokenType_identifier;
    }

    // Any other character, such as '$', becomes a one-character error token.
    source.skip();
    return tokenType_error;
}

juce::CodeEditorComponent::ColourScheme ExprCodeTokeniser::getDefaultColourScheme()
{
    // The editor colours each token with the scheme entry at its type's index. The position of
    // each name here is therefore what ties it to the values readNextToken returns.
    static const std::pair<const char*, juce::uint32> types[] = {
        { "Error",             0xffe60000 },
        { "Comment",           0xff72d20c },
        { "Keyword",           0xffee6f6f },
        { "Operator",          0xffc4eb19 },
        { "Identifier",        0xffcfcfcf },
        { "Integer",           0xff42c8c4 },
        { "Float",             0xff885500 },
        { "String",            0xffbc45dd },
        { "Bracket",           0xff058202 },
        { "Punctuation",       0xffcfbeff },
        { "Preprocessor Text", 0xfff8f631 },
        { "Function",          0xff7733cc },
        { "Spec Var",          0xff1155cc }
    };

    juce::CodeEditorComponent::ColourScheme scheme;

    for (auto& [name, colour] : types)
        scheme.set (name, juce::Colour (colour));

    return scheme;
}

} // namespace quarniva
