#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quarniva
{

/**
    Reads value trees from the framework's binary stream format only when the bytes are
    well-formed.

    The framework's reader trusts its input: damaged bytes can make it reserve room for
    billions of children or bytes, loop for billions of counts past the end of the data, or
    recurse once per nesting level until the stack runs out. The bytes are first walked
    here, without recursing deeper than maxNestingDepth and without allocating: every count
    must fit in the bytes left, every string must end inside them and be UTF-8, every value
    must have its type's size.

    Threads: any; no shared state.
*/
namespace SafeValueTree
{
    /** Trees and nested arrays deeper than this are refused; the program's own are a
        few levels deep. */
    inline constexpr int maxNestingDepth = 32;

    /** True when the bytes start with a well-formed value tree. */
    bool isWellFormed (const void* data, size_t numBytes);

    /** The framework's read of the bytes when they are well-formed, else an invalid tree. */
    juce::ValueTree read (const void* data, size_t numBytes);
}

} // namespace quarniva
