/*
 * Checks a binary ValueTree blob before JUCE parses it. Walker steps a cursor through the bytes,
 * checking every length, count, string and nesting level against the bytes left and the depth
 * limit. read passes the data to ValueTree::readFromData only when the walk succeeds. Walker never
 * reads past size, so a truncated or forged blob fails the walk instead of being parsed.
 */
#include "blocks/framework/SafeValueTree.h"

namespace quarniva
{

namespace
{
    /** Walks the stream format of ValueTree::writeToStream and var::writeToStream. */
    class Walker
    {
    public:
        Walker (const void* data, size_t numBytes)
            : bytes (static_cast<const juce::uint8*> (data)), size (data != nullptr ? numBytes : 0) {}

        bool tree (int depth)
        {
            // The type name must be non-empty. Depth starts at 1 and fails past maxNestingDepth,
            // which bounds the recursion.
            if (depth > SafeValueTree::maxNestingDepth || ! nonEmptyString())
                return false;

            int numProperties = 0;
            if (! count (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
                if (! nonEmptyString() || ! value (depth))
                    return false;

            int numChildren = 0;
            if (! count (numChildren))
                return false;

            for (int i = 0; i < numChildren; ++i)
                if (! tree (depth + 1))
                    return false;

            return true;
        }

    private:
        size_t left() const noexcept { return size - position; }

        bool skip (size_t n) noexcept
        {
            if (n > left())
                return false;
            position += n;
            return true;
        }

        bool compressedInt (int& result) noexcept
        {
            if (left() < 1)
                return false;

            // The first byte holds the byte count in its low seven bits and the sign in its top
            // bit. The bytes that follow are little-endian: 0x02 0x2C 0x01 reads as 300.
            const auto sizeByte = bytes[position++];
            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > left())
                return false;

            juce::uint32 magnitude = 0;
            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= (juce::uint32) bytes[position + i] << (8 * i);

            position += numBytes;

            // Magnitudes over INT_MAX are refused, so the cast and negation below stay in range.
            if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
                return false;

            result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
            return true;
        }

        /** A count of items that take at least one byte each. */
        bool count (int& result) noexcept
        {
            // A count larger than the bytes left cannot be met, so a forged huge count fails here
            // rather than driving a long loop.
            return compressedInt (result) && result >= 0 && (size_t) result <= left();
        }

        bool nonEmptyString() noexcept
        {
            const auto* start = bytes + position;
            // The search is bounded by left(), so a string without a terminator fails rather than
            // running off the end.
            const auto* end = static_cast<const juce::uint8*> (std::memchr (start, 0, left()));

            if (end == nullptr || end == start
                || ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (start), (int) (end - start)))
                return false;

            position += (size_t) (end - start) + 1;
            return true;
        }

        bool value (int depth)
        {
            int numBytes = 0;

            // The length counts the marker byte; a length of zero is an empty value with no
            // marker.
            if (! compressedInt (numBytes) || numBytes < 0)
                return false;

            if (numBytes == 0)
                return true;

            if (left() < 1)
                return false;

            const auto marker = bytes[position++];
            // Example: a length of 5 with marker 1 leaves 4 payload bytes, which is what the int
            // case requires.
            const auto payload = (size_t) numBytes - 1;

            switch (marker)
            {
                case 1:  return payload == 4 && skip (4);   // int
                case 6:  return payload == 8 && skip (8);   // int64
                case 4:  return payload == 8 && skip (8);   // double
                case 2:
                case 3:  return payload == 0;               // bools
                case 5:                                     // string
                    return payload <= left()
                        && juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes + position), (int) payload)
                        && skip (payload);
                case 7:                                     // array
                {
                    // Arrays nest like trees, so they share the same depth limit.
                    if (depth + 1 > SafeValueTree::maxNestingDepth)
                        return false;

                    int numElements = 0;
                    if (! count (numElements))
                        return false;

                    for (int i = 0; i < numElements; ++i)
                        if (! value (depth + 1))
                            return false;

                    return true;
                }
                default: return skip (payload);             // binary, undefined, unknown: skipped
            }
        }

        const juce::uint8* bytes;
        size_t size, position = 0;
    };
}

bool SafeValueTree::isWellFormed (const void* data, size_t numBytes)
{
    // Sizes above INT_MAX are refused up front, since Walker casts lengths to int.
    if (data == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return false;

    return Walker (data, numBytes).tree (1);
}

juce::ValueTree SafeValueTree::read (const void* data, size_t numBytes)
{
    if (! isWellFormed (data, numBytes))
        return {};

    // Reached only after the walk succeeds; any failure returns an invalid ValueTree.
    return juce::ValueTree::readFromData (data, numBytes);
}

} // namespace quarniva
