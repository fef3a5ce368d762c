/*
 * Checks UTF-8 XML text with expat before the framework's parser is allowed to see it. check first
 * rewrites references to control characters that the framework's writer emits but XML forbids. A
 * copy is made only when such a reference exists. A temporary Reader then streams the text through
 * expat in chunks. Its callbacks count element depth, run the caller's ElementCheck, and refuse
 * document types and processing instructions. refuse keeps the first reason and stops expat, so
 * the failing XML_Parse call reports that reason. parse and isHarmlessForParser both go through
 * check.
 */
#include "blocks/framework/SafeXml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

namespace quarniva
{

namespace
{
    /** Characters XML forbids that the framework's writer nevertheless writes as
        references: the control characters other than tab and line ends, and the two
        non-characters at the end of the basic plane. */
    bool isForbiddenButWritten (juce::uint32 c)
    {
        // Zero is not in the range, so a reference to it is left for expat to reject.
        return (c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff;
    }

    /** Where a reference "&#N;" or "&#xN;" to such a character starts at p, its length;
        otherwise 0. */
    size_t forbiddenReferenceLength (const char* p, const char* end)
    {
        // The caller has already seen "&#" at p, so digits or an 'x' start two bytes on.
        const auto* q = p + 2;
        const bool hex = q < end && *q == 'x';

        if (hex)
            ++q;

        juce::uint32 value = 0;
        const auto* digits = q;

        // At most eight digits are read, which keeps value within 32 bits: eight hex digits reach
        // at most 0xffffffff. A longer number then fails the ';' test below.
        for (; q < end && q - digits < 8; ++q)
        {
            const auto c = *q;
            int digit = -1;

            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;

            if (digit < 0)
                break;

            value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
        }

        // For example, "&#x1;" reads one digit and stops on ';' with value 1, giving length 5.
        // "&#65;" parses but is not forbidden, so it gives 0.
        if (q == digits || q >= end || *q != ';' || ! isForbiddenButWritten (value))
            return 0;

        return (size_t) (q + 1 - p);
    }

    /** The text with every reference to a forbidden-but-written character replaced by one
        to a space (the framework still reads the original); empty when there is none. */
    std::string withForbiddenReferencesReplaced (const char* text, size_t size)
    {
        std::string result;
        const auto* end = text + size;
        const auto* copiedUpTo = text;

        for (auto* p = text; p < end;)
        {
            p = static_cast<const char*> (std::memchr (p, '&', (size_t) (end - p)));

            if (p == nullptr)
                break;

            // The "&#" test comes first, so forbiddenReferenceLength never starts on a plain
            // entity or a lone '&'.
            const auto length = (end - p >= 2 && p[1] == '#') ? forbiddenReferenceLength (p, end) : 0;

            if (length == 0)
            {
                ++p;
                continue;
            }

            // result stays empty until the first replacement, and the caller reads empty as "use
            // the original text". Each replacement appends "&#32;", so result is never empty once
            // anything was replaced.
            if (result.empty())
                result.reserve (size);

            // For example, "a&#1;b" becomes "a&#32;b": the four-byte reference becomes five bytes.
            result.append (copiedUpTo, p);
            result.append ("&#32;");
            p += length;
            copiedUpTo = p;
        }

        if (! result.empty())
            result.append (copiedUpTo, end);

        return result;
    }

    struct Reader
    {
        explicit Reader (const SafeXml::ElementCheck& checkToUse) : elementCheck (checkToUse) {}

        ~Reader()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        // Only the first reason is kept, because later callbacks may still fire before expat
        // stops. A non-resumable stop makes the running XML_Parse return an error, which read then
        // reports with this reason.
        void refuse (const char* why)
        {
            if (reason == nullptr)
                reason = why;

            XML_StopParser (parser, XML_FALSE);
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reader = *static_cast<Reader*> (userData);

            // Depth is counted before the comparison, so the root is depth 1 and the element at
            // depth maxNestingDepth + 1 is refused. endElement undoes each increment.
            if (++reader.depth > SafeXml::maxNestingDepth)
                reader.refuse ("elements nest too deep");
            else if (reader.elementCheck && ! reader.elementCheck (reader.depth, name, attributes))
                reader.refuse ("an element has unexpected content");
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            --static_cast<Reader*> (userData)->depth;
        }

        static void XMLCALL startDocumentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<Reader*> (userData)->refuse ("a document type");
        }

        static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            static_cast<Reader*> (userData)->refuse ("a processing instruction");
        }

        juce::Result read (const char* text, size_t size)
        {
            // The encoding is fixed: the framework reads every file as UTF-8 whatever its
            // declaration says, and so must the check.
            parser = XML_ParserCreate ("UTF-8");

            if (parser == nullptr)
                return juce::Result::fail ("out of memory");

            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetStartDoctypeDeclHandler (parser, startDocumentType);
            XML_SetProcessingInstructionHandler (parser, processingInstruction);

            // Feeding 1 MiB at a time keeps each length within the int that XML_Parse takes. Only
            // the final chunk is marked as the last, so expat can report unclosed elements at the
            // end.
            constexpr size_t chunk = 1 << 20;

            do
            {
                const auto length = std::min (size, chunk);
                const bool last = length == size;

                if (XML_Parse (parser, text, (int) length, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
                    return juce::Result::fail (reason != nullptr ? juce::String (reason)
                                                                 : juce::String (XML_ErrorString (XML_GetErrorCode (parser))));
                text += length;
                size -= length;
            }
            while (size > 0);

            return juce::Result::ok();
        }

        // A reference to the caller's function, which outlives this Reader because a Reader exists
        // only inside one check call. The function may be empty, which startElement tests.
        const SafeXml::ElementCheck& elementCheck;
        XML_Parser parser = nullptr;
        int depth = 0;
        const char* reason = nullptr;
    };
}

juce::Result SafeXml::check (const char* utf8, size_t numBytes, const ElementCheck& elementCheck)
{
    // Empty text is refused here, so read always has at least one byte.
    if (numBytes == 0)
        return juce::Result::fail ("no text");

    // utf8 may point into replaced from here on, so replaced must live until read returns, which
    // it does as a local of this function.
    const auto replaced = withForbiddenReferencesReplaced (utf8, numBytes);

    if (! replaced.empty())
    {
        utf8 = replaced.data();
        numBytes = replaced.size();
    }

    return Reader (elementCheck).read (utf8, numBytes);
}

juce::Result SafeXml::check (const juce::String& text, const ElementCheck& elementCheck)
{
    return check (text.toRawUTF8(), text.getNumBytesAsUTF8(), elementCheck);
}

std::unique_ptr<juce::XmlElement> SafeXml::parse (const juce::String& text)
{
    // The framework parses the original text, not the copy with references rewritten, so it still
    // reads the characters that were saved.
    if (check (text).failed())
        return nullptr;

    return juce::XmlDocument (text).getDocumentElement();
}

bool SafeXml::isHarmlessForParser (const juce::String& text)
{
    // Text that does not start with '<' after white space is passed without being checked.
    return ! text.trimStart().startsWithChar ('<') || check (text).wasOk();
}

} // namespace quarniva
