// Feeds arbitrary bytes to a block's state restore: the first byte picks the block type
// among every registered one, the rest is the state. Whatever a block keeps must save,
// restore into a fresh block of its type and save to the same bytes. It must never crash,
// hang, read out of bounds or ask for unbounded memory.
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPlugin.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
    struct Harness
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quarniva-blockstate-fuzz-" + juce::String ((int) getpid())) };
        std::unique_ptr<juce::ApplicationProperties> store;
        std::vector<const quarniva::BlockType*> types;

        Harness()
        {
            // Default files and saved scripts come from this empty folder, not the user's.
            folder.deleteRecursively();
            folder.createDirectory();
            store = quarniva::AppSettings::createStore (folder);
            quarniva::AppSettings::setCurrent (store.get());

            for (const auto& type : quarniva::BlockRegistry::getTypes())
                if (type.isAvailable())
                    types.push_back (&type);
        }

        static juce::MemoryBlock stateOf (juce::AudioProcessor& block)
        {
            juce::MemoryBlock state;
            block.getStateInformation (state);
            return state;
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: shutting JUCE down from a static destructor at exit would run after
    // JUCE's own statics are gone.
    static Harness& harness = *new Harness();

    if (size == 0 || harness.types.empty())
        return 0;

    const auto& type = *harness.types[data[0] % harness.types.size()];
    auto block = type.create();

    if (block == nullptr)
        __builtin_trap();

    block->setStateInformation (data + 1, (int) (size - 1));
    const auto saved = Harness::stateOf (*block);

    auto copy = type.create();
    copy->setStateInformation (saved.getData(), (int) saved.getSize());

    if (Harness::stateOf (*copy) != saved)
        __builtin_trap();

    return 0;
}
