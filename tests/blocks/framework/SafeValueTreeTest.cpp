// Value trees from outside the program are read only when well-formed: every kind of value
// passes, and cut, oversized or too deeply nested bytes are refused without being read.
#include "blocks/framework/SafeValueTree.h"

#include <gtest/gtest.h>

namespace quarniva::test
{

namespace
{
    // Writes the tree with the framework's own writer, so SafeValueTree is fed exactly the bytes
    // the framework produces; passing false makes the stream write from the start of the block.
    juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream out (bytes, false);
        tree.writeToStream (out);
        return bytes;
    }

    // Builds one tree holding an int, a 64-bit int, a bool, a double, non-ASCII text, binary data
    // and a nested array, plus a child with a property and an empty child, so that one round trip
    // covers each of these value kinds.
    juce::ValueTree everyKindOfValue()
    {
        juce::ValueTree tree ("Root");
        tree.setProperty ("int", 7, nullptr);
        // 1 << 40 does not fit in 32 bits, so this value has to be stored and read back as a
        // 64-bit int.
        tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
        tree.setProperty ("yes", true, nullptr);
        tree.setProperty ("double", 0.25, nullptr);
        // The escaped bytes are a multi-byte UTF-8 sequence, so the text path is checked with more
        // than plain ASCII.
        tree.setProperty ("text", juce::String (juce::CharPointer_UTF8 ("Kl\xc3\xa4nge")), nullptr);
        tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\x01\x02\x03", 3)), nullptr);
        tree.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);

        juce::ValueTree child ("Child");
        child.setProperty ("x", 0.5, nullptr);
        tree.appendChild (child, nullptr);
        // An empty child covers a tree that has neither properties nor children.
        tree.appendChild (juce::ValueTree ("Empty"), nullptr);
        return tree;
    }
}

TEST (SafeValueTree, WellFormedTreesReadAsTheFrameworkReadsThem)
{
    const auto tree = everyKindOfValue();
    const auto bytes = bytesOf (tree);

    EXPECT_TRUE (SafeValueTree::isWellFormed (bytes.getData(), bytes.getSize()));
    // isEquivalentTo compares properties and children recursively, so the tree that is read back
    // must match the original in full, not merely parse.
    EXPECT_TRUE (SafeValueTree::read (bytes.getData(), bytes.getSize()).isEquivalentTo (tree));
}

TEST (SafeValueTree, EveryCutOfAGoodTreeIsRefused)
{
    const auto bytes = bytesOf (everyKindOfValue());

    // Every prefix from 0 bytes up to one byte short of the whole must be refused; the whole
    // length is already covered by the test above.
    for (size_t size = 0; size < bytes.getSize(); ++size)
        EXPECT_FALSE (SafeValueTree::read (bytes.getData(), size).isValid()) << size << " bytes";
}

TEST (SafeValueTree, CountsBeyondTheBytesAndDeepNestingAreRefused)
{
    // Each entry is a hand-built byte sequence labelled with the one thing wrong with it, and the
    // label is printed if that case is accepted.
    const std::vector<std::pair<const char*, std::vector<juce::uint8>>> cases {
        { "two billion properties", { 'T', 0, 4, 0xff, 0xff, 0xff, 0x7f } },
        { "two billion children", { 'T', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f } },
        { "a negative count", { 'T', 0, 0x81, 1 } },
        { "a count of five bytes", { 'T', 0, 5, 1, 0, 0, 0, 0 } },
        { "a string of two billion bytes", { 'T', 0, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 5, 'a', 0, 0 } },
        { "a double of three bytes", { 'T', 0, 1, 'p', 0, 1, 4, 4, 1, 2, 3, 0 } },
        { "an empty property name", { 'T', 0, 1, 0, 1, 2, 2, 0 } },
        { "an empty type", { 0 } },
        { "text that is no UTF-8", { 'T', 0xff, 0, 0, 0 } },
    };

    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE (SafeValueTree::isWellFormed (bytes.data(), bytes.size())) << what;

    // Nested one level deeper than allowed, as children and as arrays.
    juce::ValueTree deep ("Level");
    // Starting from one level, each pass adds a parent, so deep ends with maxNestingDepth + 1
    // levels. For example, a limit of 2 gives 3 levels. Its first child has exactly
    // maxNestingDepth levels and must still pass.
    for (int i = 0; i < SafeValueTree::maxNestingDepth; ++i)
    {
        juce::ValueTree parent ("Level");
        parent.appendChild (deep, nullptr);
        deep = parent;
    }
    const auto deepBytes = bytesOf (deep);
    EXPECT_FALSE (SafeValueTree::isWellFormed (deepBytes.getData(), deepBytes.getSize()));
    const auto allowed = bytesOf (deep.getChild (0));
    EXPECT_TRUE (SafeValueTree::isWellFormed (allowed.getData(), allowed.getSize()));

    juce::var nested (1);
    // The property's value ends up inside maxNestingDepth + 1 arrays, so nesting arrays within a
    // property is limited just as nesting children is.
    for (int i = 0; i < SafeValueTree::maxNestingDepth + 1; ++i)
        nested = juce::Array<juce::var> { nested };
    juce::ValueTree holder ("Holder");
    holder.setProperty ("nested", nested, nullptr);
    const auto nestedBytes = bytesOf (holder);
    EXPECT_FALSE (SafeValueTree::isWellFormed (nestedBytes.getData(), nestedBytes.getSize()));
}

} // namespace quarniva::test
