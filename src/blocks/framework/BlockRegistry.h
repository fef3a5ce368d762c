#pragma once

#include "blocks/framework/InternalPlugin.h"

#include <memory>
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

    HOW TO ADD A BLOCK
    ------------------
    1. The row: in BlockRegistry.cpp, the block's row holds its name, port counts, labels
       and help. They are stated there only: the block gets them through its constructor.
    2. The class, in its own source pair, derives from InternalPlugin and takes the row:
           class MyBlock : public InternalPlugin
           {
           public:
               explicit MyBlock (const BlockType& type) : InternalPlugin (type)
               {
                   gain = addBlockParameter<juce::AudioParameterFloat> ("gain", "Gain", 0.0f, 2.0f, 1.0f);
               }
               // or, when it adds nothing at construction:  using InternalPlugin::InternalPlugin;

               using InternalPlugin::processBlock;
               void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer** midi) override;
           };
       The base answers the port counts, acceptsMidi and producesMidi, the labels, the
       description, bypass and the default state (every parameter as an attribute). Override
       only what differs: processBlock, hasEditor/createEditor, the state operations when
       the block keeps more than its parameters. processBlock keeps the frame every block
       shares: processStatuses over the inputs, takeInputEvents, write the outputs into
       midi[j] from inBuffers, processStatuses over the outputs. An editor derives from
       InternalPluginEditor, binds each control to its parameter (bindings.bind) and only
       lays the controls out.
    3. Include the block's header in the "Registered blocks" list of BlockRegistry.cpp and
       replace the row's factory `nullptr` with `makeBlock<MyBlock>`. The catalogue then
       lists and creates the block, and the conformance test checks it (ports, labels,
       state, bypass, activity, allocation, editor and its layout).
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

/** Builds a Block from its table row. See "How to add a block" above. */
template <typename Block>
std::unique_ptr<InternalPlugin> makeBlock (const BlockType& type)
{
    return std::make_unique<Block> (type);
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
