// Block states come from documents, presets and default files: outside bytes. Every
// registered block is given the damaged states of a hostile-input run, and the kept fuzz
// corpus of block states (tests/data/fuzz-corpus/blockstate, first byte the block type);
// none may crash or hang, and what a block refuses leaves it as it was.
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPlugin.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

namespace quarniva::test
{

namespace
{
    /** The bytes the framework's copyXmlToBinary makes, around any text and with any
        claimed length. */
    juce::MemoryBlock xmlState (const std::string& text, juce::int32 claimedLength)
    {
        juce::MemoryBlock state;
        state.append ("\x56\x43\x32\x21", 4);
        state.append (&claimedLength, 4);
        state.append (text.data(), text.size());
        state.append ("", 1);
        return state;
    }

    juce::MemoryBlock xmlState (const std::string& text)
    {
        return xmlState (text, (juce::int32) text.size() + 1);
    }

    juce::MemoryBlock stateOf (juce::AudioProcessor& block)
    {
        juce::MemoryBlock state;
        block.getStateInformation (state);
        return state;
    }

    std::vector<const BlockType*> availableTypes()
    {
        std::vector<const BlockType*> types;

        for (const auto& type : BlockRegistry::getTypes())
            if (type.isAvailable())
                types.push_back (&type);

        return types;
    }
}

TEST (BlockStateRestore, EveryBlockRefusesHostileStatesAndStaysAsItWas)
{
    ScopedTestSettings settings;

    std::string deep;

    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock (const juce::String& tag)> make;
    };

    const Case cases[] = {
        { "elements nested 200000 deep", [&deep] (const juce::String& tag) { return xmlState ("<" + tag.toStdString() + ">" + deep); } },
        { "text that is not UTF-8", [] (const juce::String& tag) { return xmlState ("<" + tag.toStdString() + " a=\"\xf7\xff\"/>"); } },
        { "a processing instruction", [] (const juce::String& tag) { return xmlState ("<" + tag.toStdString() + "><?x?>t</" + tag.toStdString() + ">"); } },
        { "a document type naming a device", [] (const juce::String& tag)
          { return xmlState ("<!DOCTYPE " + tag.toStdString() + " SYSTEM \"/dev/zero\"><" + tag.toStdString() + ">&e;</" + tag.toStdString() + ">"); } },
        { "a length claiming two gigabytes", [] (const juce::String& tag) { return xmlState ("<" + tag.toStdString() + "/>", 0x7fffffff); } },
        { "a negative length", [] (const juce::String& tag) { return xmlState ("<" + tag.toStdString() + "/>", -8); } },
        { "the magic number alone", [] (const juce::String&) { return juce::MemoryBlock ("\x56\x43\x32\x21", 4); } },
        { "one byte", [] (const juce::String&) { return juce::MemoryBlock ("\x01", 1); } },
    };

    for (const auto* type : availableTypes())
    {
        auto block = type->create();
        ASSERT_NE (block, nullptr) << type->name;
        const auto before = stateOf (*block);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (type->name + ": " + c.what);
            const auto state = c.make (block->getDefaultStateTag());
            block->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_TRUE (stateOf (*block) == before);
        }

        block->setStateInformation (nullptr, 0);
        EXPECT_TRUE (stateOf (*block) == before) << type->name << ": no state at all";
    }
}

TEST (BlockStateRestore, APlayerPointedAtADeviceHoldsNoFileAndReturns)
{
    ScopedTestSettings settings;

    for (const auto* path : { "/dev/zero", "/dev/urandom", "/", "/nonexistent/x.mid" })
    {
        SCOPED_TRACE (path);
        auto player = BlockRegistry::create ("MIDI Player");
        juce::XmlElement xml ("CUSTOMPLUGINSETTINGSMIDIPlayer");
        xml.setAttribute ("MIDIFile", path);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        player->setStateInformation (state.getData(), (int) state.getSize());

        // The path is kept, so that a document naming a missing file still names it.
        const auto saved = stateOf (*player);
        const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (savedXml, nullptr);
        EXPECT_EQ (savedXml->getStringAttribute ("MIDIFile"), path);
    }
}

TEST (BlockStateRestore, EveryKeptFuzzInputRestoresWithoutHarm)
{
    ScopedTestSettings settings;
    const auto corpus = juce::File (QUARNIVA_TEST_DATA_DIR).getChildFile ("fuzz-corpus/blockstate");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();

    const auto types = availableTypes();

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));

        if (bytes.getSize() == 0)
            continue;

        // As the fuzz target does: the first byte picks the block, the rest is its state;
        // what a block keeps must restore into a fresh one to the same state.
        const auto& type = *types[(size_t) static_cast<const juce::uint8*> (bytes.getData())[0] % types.size()];
        auto block = type.create();
        block->setStateInformation (static_cast<const char*> (bytes.getData()) + 1, (int) bytes.getSize() - 1);
        const auto saved = stateOf (*block);

        auto copy = type.create();
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (stateOf (*copy) == saved) << type.name;
    }
}

} // namespace quarniva::test
