// The script tokeniser read over whole texts: each case lists the tokens it must find,
// as (token text, kind), in order.
#include "blocks/generators/ExprCodeTokeniser.h"

#include <gtest/gtest.h>

namespace quarniva::test
{

namespace
{
    using T = ExprCodeTokeniser;

    // Pairs the exact text a token covered with the kind number the tokeniser returned for it, so
    // one expected list can check both at once.
    struct Token
    {
        std::string text;
        int type;

        // Both fields must match, so EXPECT_EQ on two vectors fails when the text is right but the
        // kind differs, and the other way round.
        bool operator== (const Token& other) const { return text == other.text && type == other.type; }
    };

    // Google Test finds PrintTo by argument-dependent lookup, so a failing comparison prints each
    // token as {"text" kind} instead of raw object bytes.
    void PrintTo (const Token& t, std::ostream* os) { *os << "{\"" << t.text << "\" " << t.type << "}"; }

    /** Every token of text, read until the end (with a guard against a reader that stops moving). */
    std::vector<Token> tokenise (const juce::String& text)
    {
        // The tokeniser reads only through a CodeDocument iterator, so the plain text is first put
        // into a document that holds exactly that text.
        juce::CodeDocument document;
        document.replaceAllContent (text);

        ExprCodeTokeniser tokeniser;
        juce::CodeDocument::Iterator source (document);
        std::vector<Token> tokens;

        for (int guard = 0; guard < 10000; ++guard)
        {
            // Whitespace is skipped here and not by the tokeniser, so each recorded start is the
            // first character of a real token.
            source.skipWhitespace();

            if (source.isEOF())
                break;

            // Positions are character offsets into the document, which holds the text unchanged,
            // so start and end index the same characters in text.
            const auto start = source.getPosition();
            const auto type = tokeniser.readNextToken (source);
            const auto end = source.getPosition();

            // A reader that returns without moving would make the next call start at the same
            // place, which could repeat until the guard runs out; stopping at once names the place
            // instead.
            if (end <= start)
            {
                ADD_FAILURE() << "the reader did not move at " << start;
                break;
            }

            // trimEnd drops whitespace or a newline that a token may have taken with it, so "#
            // comment x := 1\nb" compares as "# comment x := 1" whether or not the reader consumed
            // the newline.
            tokens.push_back ({ text.substring (start, end).trimEnd().toStdString(), type });
        }

        return tokens;
    }
}

TEST (ExprCodeTokeniser, ReadsTheTokensOfTexts)
{
    struct Case { const char* text; std::vector<Token> tokens; };

    // The cases show that the same kind of word splits by list: single letters such as a, b and x
    // are spec vars, while ab and _x are identifiers. A minus opens a number only where no operand
    // comes before it ("-5" against "a-b"). Digits run straight into letters fail one by one
    // ("12abc" gives two errors, then "abc"). A "//" inside a "#" comment opens a comment of its
    // own, and a backslash at the end of a "#" line carries the comment onto the next line.
    const Case cases[] = {
        // words
        { "status x sin send var while vec11 foo",
          { { "status", T::tokenType_specVar }, { "x", T::tokenType_specVar }, { "sin", T::tokenType_function },
            { "send", T::tokenType_function }, { "var", T::tokenType_keyword }, { "while", T::tokenType_keyword },
            { "vec11", T::tokenType_identifier }, { "foo", T::tokenType_identifier } } },
        { "vec10 rawSize data2 time raw if repeat not_equal deg2grad",
          { { "vec10", T::tokenType_specVar }, { "rawSize", T::tokenType_specVar }, { "data2", T::tokenType_specVar },
            { "time", T::tokenType_specVar }, { "raw", T::tokenType_specVar }, { "if", T::tokenType_keyword },
            { "repeat", T::tokenType_function }, { "not_equal", T::tokenType_function }, { "deg2grad", T::tokenType_function } } },
        { "@end @interface reinterpret_cast ab _x averyveryverylongidentifier",
          { { "@end", T::tokenType_identifier }, { "@interface", T::tokenType_keyword },
            { "reinterpret_cast", T::tokenType_keyword }, { "ab", T::tokenType_identifier }, { "_x", T::tokenType_identifier },
            { "averyveryverylongidentifier", T::tokenType_identifier } } },
        // numbers
        { "-5 5. 1e3 0x1F 017 42u .5 2.5e-3f",
          { { "-5", T::tokenType_integer }, { "5.", T::tokenType_float }, { "1e3", T::tokenType_float },
            { "0x1F", T::tokenType_integer }, { "017", T::tokenType_integer }, { "42u", T::tokenType_integer },
            { ".5", T::tokenType_float }, { "2.5e-3f", T::tokenType_float } } },
        { "1e", { { "1", T::tokenType_error }, { "e", T::tokenType_identifier } } },
        { "12abc", { { "1", T::tokenType_error }, { "2", T::tokenType_error }, { "abc", T::tokenType_identifier } } },
        { "a-b", { { "a", T::tokenType_specVar }, { "-", T::tokenType_operator }, { "b", T::tokenType_specVar } } },
        // operators, brackets, punctuation
        { "+= ++ -- -= == != <<= >> && || ^ ? ~ / /= *",
          { { "+=", T::tokenType_operator }, { "++", T::tokenType_operator }, { "--", T::tokenType_operator },
            { "-=", T::tokenType_operator }, { "==", T::tokenType_operator }, { "!=", T::tokenType_operator },
            { "<<=", T::tokenType_operator }, { ">>", T::tokenType_operator }, { "&&", T::tokenType_operator },
            { "||", T::tokenType_operator }, { "^", T::tokenType_operator }, { "?", T::tokenType_operator },
            { "~", T::tokenType_operator }, { "/", T::tokenType_operator }, { "/=", T::tokenType_operator },
            { "*", T::tokenType_operator } } },
        { "send(vec1[0]);{a:=1,.}",
          { { "send", T::tokenType_function }, { "(", T::tokenType_bracket }, { "vec1", T::tokenType_specVar },
            { "[", T::tokenType_bracket }, { "0", T::tokenType_integer }, { "]", T::tokenType_bracket },
            { ")", T::tokenType_bracket }, { ";", T::tokenType_punctuation }, { "{", T::tokenType_bracket },
            { "a", T::tokenType_specVar }, { ":", T::tokenType_punctuation }, { "=", T::tokenType_operator },
            { "1", T::tokenType_integer }, { ",", T::tokenType_punctuation }, { ".", T::tokenType_punctuation },
            { "}", T::tokenType_bracket } } },
        { "$ \\", { { "$", T::tokenType_error }, { "\\", T::tokenType_error } } },
        // strings and comments
        { "'7f' \"a\\\"b\" x", { { "'7f'", T::tokenType_string }, { "\"a\\\"b\"", T::tokenType_string }, { "x", T::tokenType_specVar } } },
        { "a # comment x := 1\nb", { { "a", T::tokenType_specVar }, { "# comment x := 1", T::tokenType_comment }, { "b", T::tokenType_specVar } } },
        { "# one \\\n two\nc", { { "# one \\\n two", T::tokenType_comment }, { "c", T::tokenType_specVar } } },
        { "# x // y\nz", { { "# x", T::tokenType_comment }, { "// y", T::tokenType_comment }, { "z", T::tokenType_specVar } } },
        { "x // to the end\ny", { { "x", T::tokenType_specVar }, { "// to the end", T::tokenType_comment }, { "y", T::tokenType_specVar } } },
        { "x /* a\n b */ y", { { "x", T::tokenType_specVar }, { "/* a\n b */", T::tokenType_comment }, { "y", T::tokenType_specVar } } },
        { "/*/ still */ k", { { "/*/ still */", T::tokenType_comment }, { "k", T::tokenType_specVar } } },
        // texts that end inside something: the reader stops at the end
        { "'never closed", { { "'never closed", T::tokenType_string } } },
        { "\"ends in a backslash\\", { { "\"ends in a backslash\\", T::tokenType_string } } },
        { "/* never closed *", { { "/* never closed *", T::tokenType_comment } } },
        { "# ends continued \\", { { "# ends continued \\", T::tokenType_comment } } },
        { "# \"open string", { { "# \"open string", T::tokenType_comment } } },
        { "0x", { { "0", T::tokenType_error }, { "x", T::tokenType_specVar } } },
        { "-", { { "-", T::tokenType_operator } } },
    };

    // Each case gets a new document and a new tokeniser, so no state passes from one case to the
    // next; the message names the text that failed.
    for (const auto& c : cases)
        EXPECT_EQ (tokenise (c.text), c.tokens) << "text: " << c.text;
}

TEST (ExprCodeTokeniser, AtTheEndItReturnsErrorAndConsumesNothing)
{
    juce::CodeDocument document;
    // The trailing spaces leave something after the only token, with no skipWhitespace between the
    // two reads below.
    document.replaceAllContent ("x   ");

    ExprCodeTokeniser tokeniser;
    juce::CodeDocument::Iterator source (document);
    EXPECT_EQ (tokeniser.readNextToken (source), T::tokenType_specVar);
    // Once "x" is read, only spaces or nothing remain; the second read must report an error and
    // leave the iterator at the end of the document.
    EXPECT_EQ (tokeniser.readNextToken (source), T::tokenType_error);
    EXPECT_TRUE (source.isEOF());
}

TEST (ExprCodeTokeniser, DefaultSchemeNamesEveryTypeInOrder)
{
    ExprCodeTokeniser tokeniser;
    const auto scheme = tokeniser.getDefaultColourScheme();

    // JUCE's code editor takes a token's colour by using its kind number as an index into the
    // scheme's types, so this order is also the order of the kind numbers; names and ARGB values
    // are compared exactly.
    const std::pair<const char*, juce::uint32> expected[] = {
        { "Error", 0xffe60000 }, { "Comment", 0xff72d20c }, { "Keyword", 0xffee6f6f }, { "Operator", 0xffc4eb19 },
        { "Identifier", 0xffcfcfcf }, { "Integer", 0xff42c8c4 }, { "Float", 0xff885500 }, { "String", 0xffbc45dd },
        { "Bracket", 0xff058202 }, { "Punctuation", 0xffcfbeff }, { "Preprocessor Text", 0xfff8f631 },
        { "Function", 0xff7733cc }, { "Spec Var", 0xff1155cc } };

    // ASSERT ends the test on a size mismatch, so the loop below never indexes past the end of
    // expected.
    ASSERT_EQ (scheme.types.size(), (int) std::size (expected));

    for (int i = 0; i < scheme.types.size(); ++i)
    {
        EXPECT_EQ (scheme.types[i].name, expected[i].first);
        EXPECT_EQ (scheme.types[i].colour.getARGB(), expected[i].second);
    }
}

} // namespace quarniva::test
