#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarniva
{

/**
    Decides whether XML text may be handed to the framework's parser, and parses it only
    then.

    The framework's parser recurses once per element level and is lenient: damaged text can
    send it down a deep recursion or an endless loop. Every XML text that comes from outside
    the running program (documents, block states, settings) is first read by expat, a
    streaming parser that never recurses and follows XML's own rules. The text passes only
    when it is well-formed, nests at most maxNestingDepth levels, and has neither a document
    type nor a processing instruction (the framework expands a document type's entities and
    loops on some instructions; this program writes neither, only the XML declaration).

    Well-formed text, read by the framework's parser, gives the same elements with the same
    nesting, so the framework's recursion is bounded too.

    The one thing the framework writes that XML forbids is a character reference to a
    control character (a plug-in path or name holding one is written as "&#1;"); such
    references are read as harmless ones, so that what this program saved loads again.

    Threads: any; no shared state.
*/
namespace SafeXml
{
    /** Deeper than any document, block state or settings file the program writes (a
        handful of levels), far shallower than what would exhaust a thread's stack. */
    inline constexpr int maxNestingDepth = 1000;

    /** Called at each element's start with its depth (1 for the root), its name and its
        attributes (name, value, name, value, ..., null), all UTF-8. Return false to refuse. */
    using ElementCheck = std::function<bool (int depth, const char* name, const char** attributes)>;

    /** Ok when the UTF-8 text is safe for the framework's parser (see above); otherwise a
        failure saying why (for logs; users see the program's own message). A UTF-8 byte
        order mark at the start is allowed. */
    juce::Result check (const char* utf8, size_t numBytes, const ElementCheck& elementCheck = {});
    juce::Result check (const juce::String& text, const ElementCheck& elementCheck = {});

    /** The framework's parse of the text when it passes the check, else null. */
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** True when the framework's parser may be given the text even though it might not be
        XML at all: either it does not start with an element (after white space), so the
        parser gives up at once, or it passes the check. The framework's settings store
        tries to parse every value it saves. */
    bool isHarmlessForParser (const juce::String& text);
}

} // namespace quarniva
