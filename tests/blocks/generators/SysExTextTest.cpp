// The SysEx Operator's text form: text to messages, bytes to text, and the formatting
// applied while the user types, which must settle (formatting twice changes nothing).
#include "blocks/generators/SysExText.h"

#include <gtest/gtest.h>

#include <random>

namespace quarniva::test
{

namespace
{
    using Messages = std::vector<SysExText::Bytes>;

    struct TextCase
    {
        const char* text;
        Messages expected;
    };

    void PrintTo (const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

    class SysExTextToMessages : public ::testing::TestWithParam<TextCase> {};
}

TEST_P (SysExTextToMessages, GivesTheMessagesOfTheText)
{
    EXPECT_EQ (SysExText::toMessages (GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Table, SysExTextToMessages, ::testing::Values (
    // The formatted form, with its trailing space: no 00 byte is added after F7.
    TextCase { "F0 43 10 F7 ", { { 0xf0, 0x43, 0x10, 0xf7 } } },
    TextCase { "f0 7e 7f 06 01 f7", { { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 } } },
    TextCase { "F0   43 \n10 F7\r\n", { { 0xf0, 0x43, 0x10, 0xf7 } } },
    TextCase { "90 3C 64 ", { { 0x90, 0x3c, 0x64 } } },
    TextCase { "C9 05", { { 0xc9, 0x05 } } },
    // No F7: closed, never sent unterminated.
    TextCase { "F0 43 10 ", { { 0xf0, 0x43, 0x10, 0xf7 } } },
    TextCase { "F0", { { 0xf0, 0xf7 } } },
    // Several messages, each sent; a status byte inside a System Exclusive closes it.
    TextCase { "F0 01 F7 \nF0 02 F7 \n", { { 0xf0, 0x01, 0xf7 }, { 0xf0, 0x02, 0xf7 } } },
    TextCase { "F0 01 F7 90 3C 64 B0 07 7F", { { 0xf0, 0x01, 0xf7 }, { 0x90, 0x3c, 0x64 }, { 0xb0, 0x07, 0x7f } } },
    TextCase { "F0 01 90 3C 64", { { 0xf0, 0x01, 0xf7 }, { 0x90, 0x3c, 0x64 } } },
    TextCase { "F8 FA", { { 0xf8 }, { 0xfa } } },
    // Incomplete channel messages, stray data bytes and a lone F7 are left out.
    TextCase { "90 3C", {} },
    TextCase { "90 3C B0 07 7F", { { 0xb0, 0x07, 0x7f } } },
    TextCase { "43 10 F7 C0 05", { { 0xc0, 0x05 } } },
    // Non-hex characters: leading hex digits count, none gives 0; long tokens keep their low byte.
    TextCase { "F0 4G ZZ 1F7 F7", { { 0xf0, 0x04, 0x00, 0xf7 } } },
    TextCase { "", {} },
    TextCase { "   \n ", {} }));

TEST (SysExText, BytesBecomeOneLinePerMessage)
{
    const juce::uint8 bytes[] { 0xf0, 0x43, 0x0a, 0xf7 };
    EXPECT_EQ (SysExText::fromBytes (bytes, 4), "F0 43 0A F7 \n");
    EXPECT_EQ (SysExText::fromBytes (bytes, 0), "\n");
}

TEST (SysExText, TypingAndPastingFormat)
{
    // Typing f, 0, 4, 3 one key at a time, the caret after the new character.
    juce::String text;

    for (auto key : { 'f', '0', '4', '3' })
    {
        text += juce::String::charToString ((juce::juce_wchar) key);
        text = SysExText::format (text, text.length()).text;
    }

    EXPECT_EQ (text, "F0 43 ");

    const auto afterF0 = SysExText::format ("f0", 2);
    EXPECT_EQ (afterF0.text, "F0 ");
    EXPECT_TRUE (afterF0.moveCaret);

    EXPECT_EQ (SysExText::format ("f0437f", 6).text, "F0 43 7F ");

    // A digit typed where a separator belongs gets its space before it.
    const auto inserted = SysExText::format ("F04", 3);
    EXPECT_EQ (inserted.text, "F0 4");
    EXPECT_TRUE (inserted.moveCaret);

    // A space at a digit's place is ignored; a line feed stays only after a space.
    EXPECT_EQ (SysExText::format ("F0 4 ", 5).text, "F0 4");
    EXPECT_EQ (SysExText::format ("F0 43 \nF7", 9).text, "F0 43 \nF7 ");
    EXPECT_EQ (SysExText::format ("F0\n43", 5).text, "F0 43 ");
}

TEST (SysExText, FormattingAFormattedTextChangesNothing)
{
    std::mt19937 rng (22);
    const juce::String alphabet ("0123456789abcdefABCDEF \n\n  GzQ");
    std::uniform_int_distribution<int> pick (0, alphabet.length() - 1), length (0, 40);

    for (int round = 0; round < 5000; ++round)
    {
        juce::String text;
        for (int i = length (rng); --i >= 0;)
            text += alphabet[pick (rng)];

        const auto once = SysExText::format (text, text.length()).text;
        const auto twice = SysExText::format (once, once.length());

        ASSERT_EQ (twice.text, once) << "from \"" << text.replace ("\n", "\\n") << "\"";
        EXPECT_FALSE (twice.moveCaret);
    }
}

TEST (SysExText, ReceivedLinesAreAlreadyFormatted)
{
    const juce::uint8 a[] { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 }, b[] { 0xf0, 0x41, 0xf7 };
    const auto text = SysExText::fromBytes (a, 6) + SysExText::fromBytes (b, 3);

    EXPECT_EQ (SysExText::format (text, 0).text, text);
    EXPECT_EQ (SysExText::toMessages (text), (Messages { { a, a + 6 }, { b, b + 3 } }));
}

} // namespace quarniva::test
