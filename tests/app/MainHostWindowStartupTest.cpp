// Start-up of the main window: the known-types list rebuilt from the saved list, the open
// MIDI devices and the block catalogue; the window's first place and document; the list
// following later device changes and saving itself.

#include "AppTestFixture.h"

#include "app/KnownPluginSorter.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva::test
{
namespace
{

// Identifier strings, in list order, let a test compare order and content together.
juce::StringArray identifiersOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray ids;

    for (auto& type : types)
        ids.add (type.createIdentifierString());

    return ids;
}

/** What the list must hold: every block plus the given open devices, in the one order. */
juce::StringArray expectedIdentifiers (const juce::StringArray& openInputs, const juce::StringArray& openOutputs)
{
    // The format's device description arrays are filled before getAllTypes runs, so the devices
    // appear alongside every block.
    InternalPluginFormat format;

    for (auto& name : openInputs)
    {
        // The node exists only to produce the device's description through
        // fillInPluginDescription. add returns the new description's pointer, which is filled in
        // place and owned by the format.
        AudioGraphIOProcessor node (AudioGraphIOProcessor::midiInputNode, name, 48000.0);
        node.fillInPluginDescription (*format.midiInputDescriptions.add (new juce::PluginDescription()));
    }

    for (auto& name : openOutputs)
    {
        AudioGraphIOProcessor node (AudioGraphIOProcessor::midiOutputNode, name, 48000.0);
        node.fillInPluginDescription (*format.midiOutputDescriptions.add (new juce::PluginDescription()));
    }

    juce::OwnedArray<juce::PluginDescription> all;
    format.getAllTypes (all);

    juce::Array<juce::PluginDescription> types;

    for (auto* type : all)
        types.add (*type);

    // Sorting with KnownPluginSorter::sorted ascending makes the expectation follow the same rule
    // the sorter tests check, rather than a hand-written list.
    return identifiersOf (KnownPluginSorter::sorted (types, true));
}

// Internal types use the bare name as their identifier, and any other format gets a bundle path.
// The uid comes from the name's hash, and no channels are declared.
juce::PluginDescription makeType (const juce::String& name, const juce::String& category, const juce::String& format)
{
    juce::PluginDescription type;
    type.name = type.descriptiveName = name;
    type.category = category;
    type.pluginFormatName = format;
    type.fileOrIdentifier = format == "Internal" ? name : "/usr/lib/lv2/" + name + ".lv2";
    type.uniqueId = name.hashCode();
    type.numInputChannels = type.numOutputChannels = 0;
    return type;
}

using StartupTest = AppFixture;

TEST_F (StartupTest, FirstLaunchShowsCentredWindowEmptyDocumentAndEveryBlock)
{
    // With no settings file, this run counts as a first launch.
    ASSERT_FALSE (settings.getSettingsFile().existsAsFile());
    startWindow ({ "Keys" }, { "Synth" });

    EXPECT_EQ (window->getWidth(), 800);
    EXPECT_EQ (window->getHeight(), 600);
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    // Allows one pixel of difference for rounding when the window is centred in the display's user
    // area.
    EXPECT_LE (std::abs (window->getScreenBounds().getCentreX() - screen.getCentreX()), 1);
    EXPECT_LE (std::abs (window->getScreenBounds().getCentreY() - screen.getCentreY()), 1);

    // The first document has no blocks and no file, and is marked as unchanged.
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);
    EXPECT_EQ (graph().getFile(), juce::File());
    EXPECT_FALSE (graph().hasChangedSinceSaved());
    EXPECT_FALSE (holder().getBlocksPanel().isPanelShowing());

    // No saved set-up opens no MIDI device: the list is the blocks alone, in order.
    EXPECT_EQ (identifiersOf (window->getKnownPluginList().getTypes()), expectedIdentifiers ({}, {}));
    // The blocks side list shows one row per known type.
    EXPECT_EQ (holder().getBlocksList().getModel()->getNumRows(), window->getKnownPluginList().getNumTypes());
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("\n");
}

TEST_F (StartupTest, OpenDevicesJoinTheBlocksSortedDevicesFirst)
{
    // Only Keys, Pads and Synth were saved as open. "Closed In" and "Closed Out" exist but must
    // not be listed.
    saveOpenMidiDevices ({ "Keys", "Pads" }, { "Synth" });
    startWindow ({ "Keys", "Pads", "Closed In" }, { "Synth", "Closed Out" });

    EXPECT_EQ (identifiersOf (window->getKnownPluginList().getTypes()),
               expectedIdentifiers ({ "Keys", "Pads" }, { "Synth" }));

    const auto names = knownNames();
    // Display names have the form "name [category]", and the inputs come before the output.
    EXPECT_EQ (names[0], "Keys [MIDI Input]");
    EXPECT_EQ (names[1], "Pads [MIDI Input]");
    EXPECT_EQ (names[2], "Synth [MIDI Output]");
}

TEST_F (StartupTest, SavedListKeepsExternalsDropsStaleDevicesAndVanishedBlocks)
{
    // The saved list holds one external LV2 type, two Internal devices that are not open this
    // time, an Internal block name that no current block has, and one blacklisted file.
    juce::KnownPluginList saved;
    saved.addType (makeType ("Ext Arpeggiator", "Generator", "LV2"));
    saved.addType (makeType ("Old Keys", "MIDI Input", "Internal"));
    saved.addType (makeType ("Old Synth", "MIDI Output", "Internal"));
    saved.addType (makeType ("Retired Block", "MIDI Transformer", "Internal"));
    saved.addToBlacklist ("/usr/lib/lv2/crashy.lv2");
    settings.getUserSettings().setValue (SettingsKeys::pluginList, saved.createXml().get());

    saveOpenMidiDevices ({ "Keys" }, {});
    startWindow ({ "Keys" }, {});

    const auto names = knownNames();
    EXPECT_TRUE (names.contains ("Ext Arpeggiator [Generator]"));
    EXPECT_TRUE (names.contains ("Keys [MIDI Input]"));
    EXPECT_FALSE (names.contains ("Old Keys [MIDI Input]"));
    EXPECT_FALSE (names.contains ("Old Synth [MIDI Output]"));
    EXPECT_FALSE (names.contains ("Retired Block [MIDI Transformer]"));
    // The blacklist survives the rebuild unchanged.
    EXPECT_EQ (window->getKnownPluginList().getBlacklistedFiles(), juce::StringArray ("/usr/lib/lv2/crashy.lv2"));

    // The count must equal the blocks plus Keys plus the one external, so no stale entry can hide
    // behind the contains checks.
    auto expected = expectedIdentifiers ({ "Keys" }, {});
    expected.add (makeType ("Ext Arpeggiator", "Generator", "LV2").createIdentifierString());
    EXPECT_EQ (window->getKnownPluginList().getNumTypes(), expected.size());

    // The list reaches the settings file as rebuilt, without waiting for the delayed save.
    ASSERT_TRUE (pumpUntil ([this]
    {
        // Reads the file back from disk instead of the in-memory settings, so the check proves the
        // list was actually written.
        juce::PropertiesFile reread (settings.getSettingsFile(), AppSettings::getOptions (settings.folder));
        auto xml = reread.getXmlValue (SettingsKeys::pluginList);
        return xml != nullptr && xml->toString().contains ("Keys") && ! xml->toString().contains ("Old Keys");
    }));
}

TEST_F (StartupTest, SavedListWithAnotherTagIsIgnored)
{
    // The element has a PLUGIN child but a different tag, and the list still comes out as the
    // blocks alone.
    juce::XmlElement wrong ("SOMETHINGELSE");
    wrong.createNewChildElement ("PLUGIN")->setAttribute ("name", "Stray");
    settings.getUserSettings().setValue (SettingsKeys::pluginList, &wrong);
    startWindow();

    EXPECT_EQ (identifiersOf (window->getKnownPluginList().getTypes()), expectedIdentifiers ({}, {}));
}

TEST_F (StartupTest, DeviceOpenedLaterAppearsInListAndMenu)
{
    startWindow ({ "Keys" }, { "Synth" });
    // Keys exists but was not enabled at start, so it is not listed yet.
    ASSERT_FALSE (knownNames().contains ("Keys [MIDI Input]"));

    devices->setMidiInputEnabled ("Keys", true);
    devices->setMidiOutputEnabled ("Synth", true);
    // Device changes reach the list only through the message loop, hence the polling.
    ASSERT_TRUE (pumpUntil ([this] { return knownNames().contains ("Keys [MIDI Input]")
                                            && knownNames().contains ("Synth [MIDI Output]"); }));

    // Re-added types keep the list's one order (not the reverse of the catalogue's).
    EXPECT_EQ (identifiersOf (window->getKnownPluginList().getTypes()),
               expectedIdentifiers ({ "Keys" }, { "Synth" }));

    // The "Create a block" menu numbers follow the rebuilt listing: the input is item 1.
    ASSERT_NE (window->getChosenType (1), nullptr);
    // Item numbers are 1-based places in the sorted listing, so the input comes first and the
    // output second.
    EXPECT_EQ (window->getChosenType (1)->name, "Keys");
    EXPECT_EQ (window->getChosenType (2)->name, "Synth");

    devices->setMidiInputEnabled ("Keys", false);
    // Disabling the device removes it from the list again.
    ASSERT_TRUE (pumpUntil ([this] { return ! knownNames().contains ("Keys [MIDI Input]"); }));
}

TEST_F (StartupTest, WindowPlaceIsSavedAndRestored)
{
    startWindow();
    window->setBounds (100, 120, 640, 480);
    // Destroying the window is what stores its place in the settings.
    window = nullptr;

    const auto saved = settings.getUserSettings().getValue (SettingsKeys::mainWindowPos);
    ASSERT_TRUE (saved.isNotEmpty());

    startWindow();
    // The second window restores the exact state string that was saved.
    EXPECT_EQ (window->getWindowStateAsString(), saved);
}

} // namespace
} // namespace quarniva::test
