/*
 * Checks InternalPluginFormat as the catalogue of built-in blocks. getAllTypes appends device
 * descriptions (inputs, then outputs) and then the 28 block types in table order, with fixed
 * format, manufacturer, version and identifier fields. createInstance and
 * createInstanceFromDescription build a block from its exact name, or a device node from a device
 * category whatever the name. Any other name gives null and an error text. The file also checks
 * the format's scanning answers, the help-text fallbacks, and that BlockRegistry's label tables
 * match the port counts.
 */
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "engine/AudioGraphIOProcessor.h"

#include <gtest/gtest.h>

using namespace quarniva;

namespace
{
    // Only name, category and format name are set; every other field keeps its default.
    juce::PluginDescription deviceDescription (const juce::String& name, const juce::String& category)
    {
        juce::PluginDescription d;
        d.name = name;
        d.category = category;
        d.pluginFormatName = "Internal";
        return d;
    }

    juce::StringArray names (const juce::OwnedArray<juce::PluginDescription>& list)
    {
        juce::StringArray result;
        for (auto* d : list)
            result.add (d->name);
        return result;
    }
}

TEST (InternalPluginFormat, ListsTheTwentyEightBlockTypesInTableOrder)
{
    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> list;
    format.getAllTypes (list);

    // 28 = 18 transformers + 9 generators + 1 monitor, as the loop below checks by index.
    ASSERT_EQ (list.size(), 28);
    EXPECT_EQ (list.getFirst()->name, "MIDI Ch Filter");
    EXPECT_EQ (list.getLast()->name, "MIDI Monitor");

    // Grouped by category: 18 transformers, 9 generators, then the monitor.
    for (int i = 0; i < list.size(); ++i)
    {
        // Indices 0 to 17 are transformers, 18 to 26 generators, and 27 the monitor.
        const auto* expected = i < 18 ? "MIDI Transformer" : i < 27 ? "MIDI Generator" : "MIDI Monitor";
        EXPECT_EQ (list[i]->category, expected) << list[i]->name;
        EXPECT_EQ (list[i]->pluginFormatName, "Internal");
        EXPECT_EQ (list[i]->manufacturerName, "Quarniva");
        EXPECT_EQ (list[i]->version, "1.0.1");
        EXPECT_EQ (list[i]->descriptiveName, list[i]->name);
        // The identifier is the name plus a colon with nothing after it, the form InternalPlugin
        // gives a name that has no identifier part.
        EXPECT_EQ (list[i]->fileOrIdentifier, list[i]->name + ":");
        EXPECT_EQ (list[i]->numInputChannels, 0);
        EXPECT_EQ (list[i]->numOutputChannels, 0);
    }

    // Every name appears once.
    auto listed = names (list);
    // removeDuplicates (false) compares case-sensitively, so a size still at 28 means no name is
    // repeated exactly.
    listed.removeDuplicates (false);
    EXPECT_EQ (listed.size(), 28);
}

TEST (InternalPluginFormat, CategoriesInstrumentFlagsAndUidsFollowTheListingArguments)
{
    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> list;
    format.getAllTypes (list);

    // Finds a listed description by exact name; a missing name throws, and gtest reports that as a
    // failure of this test.
    auto get = [&] (const juce::String& name) -> const juce::PluginDescription&
    {
        for (auto* d : list)
            if (d->name == name)
                return *d;
        throw std::runtime_error (name.toStdString());
    };

    for (auto* name : { "MIDI Clock", "MIDI Transport" })
    {
        EXPECT_EQ (get (name).category, "MIDI Generator");
        EXPECT_FALSE (get (name).isInstrument);
        // uniqueId hashes the name plus the category that was passed when listing; no category was
        // passed for these two, so the hash is of the name alone even though the description says
        // "MIDI Generator".
        EXPECT_EQ (get (name).uniqueId, juce::String (name).hashCode());
    }

    EXPECT_EQ (get ("MIDI Random Generator").category, "MIDI Generator");
    EXPECT_TRUE (get ("MIDI Random Generator").isInstrument);
    // Here the category was passed, giving the hash of "MIDI Random GeneratorMIDI Generator"; the
    // same rule gives the monitor its uniqueId.
    EXPECT_EQ (get ("MIDI Random Generator").uniqueId, juce::String ("MIDI Random GeneratorMIDI Generator").hashCode());
    EXPECT_EQ (get ("MIDI Expression").category, "MIDI Transformer");
    EXPECT_EQ (get ("MIDI Expression").uniqueId, juce::String ("MIDI Expression").hashCode());
    EXPECT_EQ (get ("MIDI Monitor").uniqueId, juce::String ("MIDI MonitorMIDI Monitor").hashCode());
    // isInstrument also follows the listing arguments: it is true for the random generator and the
    // monitor, and false for the clock and the transport.
    EXPECT_TRUE (get ("MIDI Monitor").isInstrument);
}

TEST (InternalPluginFormat, DeviceDescriptionsComeFirstInputsBeforeOutputs)
{
    InternalPluginFormat format;
    format.midiOutputDescriptions.add (new juce::PluginDescription (deviceDescription ("Synth", "MIDI Output")));
    format.midiInputDescriptions.add (new juce::PluginDescription (deviceDescription ("Keys A", "MIDI Input")));
    format.midiInputDescriptions.add (new juce::PluginDescription (deviceDescription ("Keys B", "MIDI Input")));

    juce::OwnedArray<juce::PluginDescription> list;
    // This entry stays at index 0, so getAllTypes appends to the list rather than replacing it.
    list.add (new juce::PluginDescription (deviceDescription ("already there", "x")));
    format.getAllTypes (list);

    // 1 existing entry + 2 inputs + 1 output + 28 block types = 32.
    ASSERT_EQ (list.size(), 1 + 31);
    EXPECT_EQ (list[1]->name, "Keys A");
    EXPECT_EQ (list[2]->name, "Keys B");
    // The output was added before the inputs yet comes after them, so the order is by kind, not by
    // when an entry was added.
    EXPECT_EQ (list[3]->name, "Synth");
    EXPECT_EQ (list[4]->name, "MIDI Ch Filter");

    // The listing hands out copies: the catalogue keeps its own.
    EXPECT_NE (list[1], format.midiInputDescriptions[0]);
}

TEST (InternalPluginFormat, FormatAnswersAsABlockCatalogue)
{
    InternalPluginFormat format;
    EXPECT_EQ (format.getName(), "Internal");
    // There is nothing on disk to find: no scanning, no search paths, and an empty search result.
    // Any file name is accepted as possibly holding a block.
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.fileMightContainThisPluginType ("anything"));
    // The identifier comes back as given, colon included.
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("MIDI Map:"), "MIDI Map:");
    EXPECT_TRUE (format.searchPathsForPlugins ({}, true, false).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "MIDI Map:");
    // Even a valid block identifier yields nothing here, so block descriptions come only from
    // getAllTypes.
    EXPECT_TRUE (found.isEmpty());
}

TEST (InternalPluginFormat, NamesThatAreNoBlockTypeCreateNothingAndReportTheError)
{
    InternalPluginFormat format;

    // Lookup uses the exact name: an empty name, lower case, an added colon, a shortened name and
    // an unknown name all fail. The description's "MIDI Transformer" category does not help.
    for (auto* name : { "", "midi merger 4", "MIDI Merger 4:", "MIDI Merger", "Some Plug-in" })
    {
        // The static form only returns null; the member form also fills error with the exact text
        // below.
        EXPECT_EQ (InternalPluginFormat::createInstance (name, {}, 48000.0, 512), nullptr) << name;

        juce::String error;
        auto instance = format.createInstanceFromDescription (deviceDescription (name, "MIDI Transformer"),
                                                              48000.0, 512, error);
        EXPECT_EQ (instance, nullptr);
        EXPECT_EQ (error, "Invalid internal filter name");
    }
}

TEST (InternalPluginFormat, EveryTypeIsEitherCreatedAsItselfOrFailsWithTheErrorText)
{
    InternalPluginFormat format;

    for (auto& type : BlockRegistry::getTypes())
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (type.getDescription(), 44100.0, 256, error);

        // A table entry may report itself unavailable; it is then refused with the same text as an
        // unknown name, even though the catalogue lists it.
        if (! type.isAvailable())
        {
            EXPECT_EQ (instance, nullptr) << type.name;
            EXPECT_EQ (error, "Invalid internal filter name") << type.name;
            continue;
        }

        ASSERT_NE (instance, nullptr) << type.name;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_EQ (instance->getName(), type.name);
        // The sample rate and block size passed in are applied to the new instance.
        EXPECT_EQ (instance->getSampleRate(), 44100.0) << type.name;
        EXPECT_EQ (instance->getBlockSize(), 256) << type.name;

        // Every created block is an InternalPlugin whose MIDI port counts come from its table
        // entry.
        auto* block = dynamic_cast<InternalPlugin*> (instance.get());
        ASSERT_NE (block, nullptr);
        EXPECT_EQ (block->getNumMidiIns(), type.numIns);
        EXPECT_EQ (block->getNumMidiOuts(), type.numOuts);
    }
}

TEST (InternalPluginFormat, DeviceCategoriesCreateDeviceNodesWhateverTheName)
{
    for (auto* category : { "MIDI Input", "MIDI Output" })
    {
        // For device categories the name is never looked up: a block's name, or an empty name,
        // still gives a device node that carries that name.
        for (auto* name : { "USB Keys", "MIDI Merger 4", "" })
        {
            auto instance = InternalPluginFormat::createInstance (name, category, 44100.0, 128);
            auto* node = dynamic_cast<AudioGraphIOProcessor*> (instance.get());
            ASSERT_NE (node, nullptr) << category << " " << name;
            EXPECT_EQ (node->getDeviceName(), name);
            // The category alone picks the node type.
            EXPECT_EQ (node->getType(), juce::String (category) == "MIDI Input" ? AudioGraphIOProcessor::midiInputNode
                                                                               : AudioGraphIOProcessor::midiOutputNode);
            EXPECT_EQ (node->getSampleRate(), 44100.0);
        }
    }
}

TEST (InternalPluginFormat, ADeviceNodesDescriptionCreatesTheSameDevice)
{
    InternalPluginFormat format;

    for (auto type : { AudioGraphIOProcessor::midiInputNode, AudioGraphIOProcessor::midiOutputNode })
    {
        AudioGraphIOProcessor listed (type, "Keys", 48000.0);
        juce::PluginDescription description;
        // A round trip: the description a device node fills in rebuilds a node of the same type
        // and name.
        listed.fillInPluginDescription (description);

        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        auto* node = dynamic_cast<AudioGraphIOProcessor*> (instance.get());
        ASSERT_NE (node, nullptr) << error;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_EQ (node->getType(), type);
        EXPECT_EQ (node->getName(), listed.getName());
    }
}

TEST (InternalPluginFormat, HelpFallsBackToTheCategoryForDevicesAndTheNameForOthers)
{
    // Two block names can share one help text; "MIDI Zones" gets the channel filter's text.
    EXPECT_EQ (InternalPluginFormat::getHelp ("MIDI Zones", {}), InternalPluginFormat::getHelp ("MIDI Ch Filter", {}));
    EXPECT_EQ (InternalPluginFormat::getHelp ("MIDI Ch Filter", {}), "Passes through MIDI messages from active channels only");
    // For a block name the category is ignored and the block's own help is returned.
    EXPECT_EQ (InternalPluginFormat::getHelp ("MIDI Merger 8", "MIDI Transformer"), "A 8-to-1 MIDI merging box");
    EXPECT_EQ (InternalPluginFormat::getHelp ("Any device", "MIDI Output"), "MIDI Output");
    // For a device category, the category itself is the help, even when the name belongs to a
    // block.
    EXPECT_EQ (InternalPluginFormat::getHelp ("MIDI Clock", "MIDI Input"), "MIDI Input");
    // For any other category the name itself is returned.
    EXPECT_EQ (InternalPluginFormat::getHelp ("Surge XT", "Synth"), "Surge XT");
}

TEST (BlockRegistry, LabelTablesMatchThePortCounts)
{
    for (auto& type : BlockRegistry::getTypes())
    {
        SCOPED_TRACE (type.name);
        EXPECT_EQ (type.outLabels.size(), type.numOuts);
        EXPECT_EQ (type.outShortLabels.size(), type.numOuts);
        EXPECT_FALSE (type.help.isEmpty());

        // "MIDI Transport" has a single empty input label instead of one per input, and its short
        // input labels are not checked.
        if (type.name == "MIDI Transport")
        {
            EXPECT_EQ (type.inLabels, juce::StringArray (""));
            continue;
        }

        EXPECT_EQ (type.inLabels.size(), type.numIns);
        EXPECT_EQ (type.inShortLabels.size(), type.numIns);
    }

    auto* splitter = BlockRegistry::find ("MIDI Ch Splitter");
    ASSERT_NE (splitter, nullptr);
    // Label text counts from 1: index 15 reads "Channel 16" and index 0 reads "Ch1".
    EXPECT_EQ (splitter->outLabels[15], "Channel 16");
    EXPECT_EQ (splitter->outShortLabels[0], "Ch1");

    auto* merger = BlockRegistry::find ("MIDI Merger 8");
    ASSERT_NE (merger, nullptr);
    EXPECT_EQ (merger->inLabels[7], "In Port 8");
    EXPECT_EQ (merger->inShortLabels[7], "In8");

    auto* down = BlockRegistry::find ("MIDI Transposer Down");
    auto* up = BlockRegistry::find ("MIDI Transposer Up");
    ASSERT_TRUE (down != nullptr && up != nullptr);
    // The down and up transposers share one set of output labels.
    EXPECT_EQ (down->outLabels, up->outLabels);
    EXPECT_EQ (up->outShortLabels[11], "Octave");

    EXPECT_EQ (BlockRegistry::find ("MIDI Delay")->inShortLabels, juce::StringArray ("Input"));
    // find matches case-sensitively, so a different case returns null.
    EXPECT_EQ (BlockRegistry::find ("midi delay"), nullptr);
}
