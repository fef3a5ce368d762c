#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quarniva
{

/**
    The hexadecimal text form of MIDI messages used by the SysEx Operator: bytes as
    upper-case two-digit numbers, each followed by a space, one message per line.

    Pure functions of their arguments; any thread.
*/
class SysExText
{
public:
    using Bytes = std::vector<juce::uint8>;

    /** One message's line: "F0 43 10 F7 " and a line feed. */
    static juce::String fromBytes (const juce::uint8* data, int numBytes);

    struct Formatted
    {
        juce::String text;
        /** True when the caret should move one character right (past an inserted space). */
        bool moveCaret = false;
    };

    /** Puts a text being typed into the formatted form: upper case, a space after every two
        characters, line feeds kept only right after a space of the result. caretPosition is where the caret was
        when the text changed. Formatting a formatted text gives it back unchanged, so an
        editor that reformats on every change settles at once. */
    static Formatted format (const juce::String& text, int caretPosition);

    /** The messages a text stands for, in order. Tokens are the texts between spaces (line
        feeds, returns and tabs are ignored; empty tokens add nothing); each gives the low
        eight bits of its leading hexadecimal digits, or 0 when it has none. The bytes are
        cut into messages at status bytes:
        - F0 starts a System Exclusive message that runs to its F7; when another status
          byte or the end of the text comes first, it is closed there with an F7, so no
          unterminated System Exclusive goes out;
        - any other status byte starts a message of the length that status calls for; one
          with too few data bytes before the next status byte or the end is left out;
        - data bytes with no status before them and a lone F7 are left out. */
    static std::vector<Bytes> toMessages (const juce::String& text);

    /** The byte a token stands for (see toMessages). */
    static juce::uint8 tokenToByte (const juce::String& token) noexcept;
};

} // namespace quarniva
