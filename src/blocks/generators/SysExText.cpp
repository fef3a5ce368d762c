/*
 * Converts between raw MIDI bytes and their editable hexadecimal text. fromBytes writes one
 * message's line; format normalises text as it is typed and reports whether the caret must step
 * past an inserted space; toMessages parses text back into bytes through tokenToByte and cuts them
 * into messages at status bytes. The functions share no state and may be called in any order.
 */
#include "blocks/generators/SysExText.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

juce::String SysExText::fromBytes (const juce::uint8* data, int numBytes)
{
    juce::String line;
    // Three characters per byte plus the line feed, so the appends below need no reallocation.
    line.preallocateBytes ((size_t) numBytes * 3 + 2);

    for (int i = 0; i < numBytes; ++i)
    {
        static const char digits[] = "0123456789ABCDEF";
        line << digits[data[i] >> 4] << digits[data[i] & 15] << ' ';
    }

    return line << '\n';
}

SysExText::Formatted SysExText::format (const juce::String& text, int caretPosition)
{
    const auto upper = text.toUpperCase();
    Formatted result;
    // Separators fall where (placed + 1) is a multiple of 3, that is, at result positions 2, 5, 8
    // and so on, with line feeds not counted.
    int placed = 0;          // characters put in the result other than line feeds
    int index = 0;

    auto& out = result.text;
    out.preallocateBytes (upper.getNumBytesAsUTF8() + 16);

    for (auto p = upper.getCharPointer(); ! p.isEmpty(); ++index)
    {
        const auto ch = p.getAndAdvance();

        if (ch == '\n')
        {
            // Kept only after a space that stays in the result, or a second round would
            // drop it and the text would never settle.
            if (out.isNotEmpty() && out.getLastCharacter() == ' ')
                out << '\n';
        }
        else if ((placed + 1) % 3 == 0)
        {
            // A separator's place: a space goes here, before any other character.
            out << ' ';
            ++placed;

            // A typed space at a separator's place is absorbed by the inserted one; any other
            // character follows it. When the caret sat just after that character, it must step
            // past the new space. Typing "F04" gives "F0 4".
            if (ch != ' ')
            {
                out += ch;
                ++placed;

                // index counts source characters, so index + 1 is the caret position right after
                // the character just placed.
                if (caretPosition == index + 1)
                    result.moveCaret = true;
            }
        }
        else if (ch != ' ')
        {
            out += ch;
            ++placed;
        }
    }

    const auto length = out.length();

    // Two non-gap characters at the end mean a byte was just completed, so a space is appended and
    // the caret moves past it: "F0" becomes "F0 ".
    if (length >= 2)
    {
        const auto isGap = [] (juce::juce_wchar c) { return c == ' ' || c == '\n'; };

        if (! isGap (out[length - 1]) && ! isGap (out[length - 2]))
        {
            out << ' ';
            result.moveCaret = true;
        }
    }

    return result;
}

juce::uint8 SysExText::tokenToByte (const juce::String& token) noexcept
{
    unsigned int value = 0;

    for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (*p);

        if (digit < 0)
            break;

        // The mask keeps only the last two digits read: "1F3" gives F3. A non-hex character ends
        // the token, so "4G" gives 4 and an empty token gives 0.
        value = ((value << 4) | (unsigned int) digit) & 0xffu;
    }

    return (juce::uint8) value;
}

std::vector<SysExText::Bytes> SysExText::toMessages (const juce::String& text)
{
    Bytes bytes;

    for (const auto& token : juce::StringArray::fromTokens (text.removeCharacters ("\n\r\t"), " ", {}))
        if (token.isNotEmpty())
            bytes.push_back (tokenToByte (token));

    std::vector<Bytes> messages;
    const auto count = bytes.size();
    size_t i = 0;

    while (i < count)
    {
        const auto status = bytes[i];

        // Stray data bytes and a lone F7 start no message and are skipped.
        if (status < 0x80 || status == 0xf7)
        {
            ++i;
            continue;
        }

        if (status == 0xf0)
        {
            Bytes message { status };

            for (++i; i < count; ++i)
            {
                // Another status byte ends the message without being consumed, so the outer loop
                // starts a new message with it.
                if (bytes[i] >= 0x80 && bytes[i] != 0xf7)
                    break;

                message.push_back (bytes[i]);

                if (bytes[i] == 0xf7)
                {
                    ++i;
                    break;
                }
            }

            // Closes a message that was cut short: "F0 43 90" gives F0 43 F7, and then 90 starts
            // its own message.
            if (message.back() != 0xf7)
                message.push_back (0xf7);

            messages.push_back (std::move (message));
            continue;
        }

        const auto length = (size_t) juce::MidiMessage::getMessageLengthFromFirstByte (status);
        size_t end = i + 1;

        // A status byte before the full length stops early. "90 3C 80 3C 40" drops the short 90 3C
        // and keeps 80 3C 40, because i moves to the 80.
        while (end < count && end < i + length && bytes[end] < 0x80)
            ++end;

        if (end - i == length)
            messages.emplace_back (bytes.begin() + (std::ptrdiff_t) i, bytes.begin() + (std::ptrdiff_t) end);

        i = end;
    }

    return messages;
}

} // namespace quarniva
