#pragma once

#include "blocks/framework/InternalPlugin.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace quarniva
{

struct BlockType;

/** Creates one block of a type. Returns null when the block cannot be made. */
using BlockFactory = std::unique_ptr<InternalPlugin> (*) (const BlockType&);

/**
    The one table of every internal block type: name, listing arguments, port counts,
    port labels, help text and the factory that builds the block.

    It drives the block catalogue (InternalPluginFormat lists and creates from it) and the
    conformance test that every registered block must pass. The table is constant; its
    order is the order in which the catalogue lists the types.

    HOW TO REGISTER A BLOCK (one place: BlockRegistry.cpp)
    ------------------------------------------------------
    1. Give the block class a constructor with InternalPlugin's arguments
           MyBlock (const juce::String& name, int numIns, int numOuts,
                    const juce::StringArray& inLabels, const juce::StringArray& outLabels,
                    const juce::StringArray& inShortLabels, const juce::StringArray& outShortLabels);
       or one taking the table row:   explicit MyBlock (const BlockType& type);
       and pass them on to InternalPlugin, so the block gets the table's name, counts and labels.
    2. In BlockRegistry.cpp, include the block's header in the "Registered blocks" list, and
       in the block's row replace the factory `nullptr` with `makeBlock<MyBlock>`.
       That is all: the catalogue then creates it and the conformance test checks it.
    A block that needs steps after its constructor (loading a default file, ...) gets a
    factory function of its own in place of makeBlock, written next to the block.
    A block that must allocate while processing (its design needs it) gets a reason in its
    row's `allocationReason`; the conformance test then skips only the allocation check.

    Block classes are never self-registered from their own source files: quarniva_core is a
    static library, and the linker would drop an object file nothing refers to.

    Threads: the table is built on first use and read-only afterwards; read it from any
    thread. Factories run on the message thread.
*/
struct BlockType
{
    juce::String name;

    /** Arguments given to InternalPlugin::getPluginDescription when the catalogue lists this type. */
    bool listedAcceptsMidi = true;
    juce::String listedCategory;

    int numIns = 0, numOuts = 0;
    juce::StringArray inLabels, outLabels, inShortLabels, outShortLabels;

    juce::String help;

    /** Null until the block exists. */
    BlockFactory factory = nullptr;

    /** Why the block allocates while processing traffic; empty for blocks that never do. */
    juce::String allocationReason;

    bool isAvailable() const noexcept { return factory != nullptr; }

    /** The catalogue's description of this type. */
    juce::PluginDescription getDescription() const;

    /** A new block of this type, or null when its block is not built yet. Message thread. */
    std::unique_ptr<InternalPlugin> create() const;
};

/** Builds a Block from its table row. See "How to register a block" above. */
template <typename Block>
std::unique_ptr<InternalPlugin> makeBlock (const BlockType& type)
{
    if constexpr (std::is_constructible_v<Block, const BlockType&>)
        return std::make_unique<Block> (type);
    else
        return std::make_unique<Block> (type.name, type.numIns, type.numOuts,
                                        type.inLabels, type.outLabels,
                                        type.inShortLabels, type.outShortLabels);
}

namespace BlockRegistry
{
    /** All 28 block types, in catalogue order. */
    const std::vector<BlockType>& getTypes();

    /** The row of a block name (exact, case-sensitive), or null. */
    const BlockType* find (const juce::String& name);

    /** A new block of the named type, or null when the name is unknown or the block not built yet. */
    std::unique_ptr<InternalPlugin> create (const juce::String& name);
}

} // namespace quarniva
