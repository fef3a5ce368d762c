// VST3 modules are admitted class by class in factory order, up to the first audio
// module class without an event bus that is active by default; loading walks the same way.
#include <gtest/gtest.h>

#include "support/JuceTestPrinters.h"

#include "app/MidiVST3PluginFormat.h"
#include "app/VST3ModuleExaminer.h"

namespace quarniva
{
namespace
{

// Test modules built beside the runner; see tests/fixtures/vst3.
juce::File fixture (const juce::String& name)
{
    return juce::File (QUARNIVA_VST3_FIXTURE_DIR).getChildFile (name + ".vst3");
}

juce::StringArray namesOf (const juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::StringArray names;

    for (auto* type : types)
        names.add (type->name);

    return names;
}

juce::StringArray scan (juce::AudioPluginFormat& format, const juce::String& module)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fixture (module).getFullPathName());
    return namesOf (found);
}

TEST (MidiVST3PluginFormat, ReportsClassesUpToTheFirstWithoutActiveEventBuses)
{
    struct Case { const char* module; juce::StringArray admitted; juce::StringArray all; };

    const Case cases[] {
        // A controller class first (not an audio module), then with, without, with.
        { "MidiThenAudio", { "Alpha" },          { "Alpha", "Beta", "Gamma" } },
        // The first class's event bus is not active by default.
        { "AudioFirst",    {},                   { "Delta", "Epsilon" } },
        { "PlainEffect",   {},                   { "Plain Effect" } },
        // A class that cannot be created is skipped; an event output alone counts.
        { "MidiPair",      { "Eta", "Theta" },   { "Eta", "Theta", "Iota", "Kappa" } },
    };

    MidiVST3PluginFormat midiFormat;
    juce::VST3PluginFormat frameworkFormat;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module);
        ASSERT_TRUE (fixture (c.module).isDirectory());

        // The framework alone lists every class: the fixture is sound, the rule decides.
        EXPECT_EQ (scan (frameworkFormat, c.module), c.all);
        EXPECT_EQ (scan (midiFormat, c.module), c.admitted);
    }
}

TEST (MidiVST3PluginFormat, AdmittedDescriptionsAreTheFrameworks)
{
    MidiVST3PluginFormat midiFormat;
    juce::VST3PluginFormat frameworkFormat;
    const auto path = fixture ("MidiThenAudio").getFullPathName();

    juce::OwnedArray<juce::PluginDescription> admitted, all;
    midiFormat.findAllTypesForFile (admitted, path);
    frameworkFormat.findAllTypesForFile (all, path);

    ASSERT_EQ (admitted.size(), 1);
    ASSERT_FALSE (all.isEmpty());
    EXPECT_TRUE (admitted[0]->isDuplicateOf (*all[0]));
    EXPECT_EQ (admitted[0]->pluginFormatName, "VST3");
    EXPECT_EQ (admitted[0]->category, "Fx|Tools");
    EXPECT_EQ (admitted[0]->numInputChannels, 2);
    EXPECT_EQ (admitted[0]->numOutputChannels, 2);
}

TEST (VST3ModuleExaminer, AClassWithoutEventBusesEndsTheWalkAsNotAMidiPlugin)
{
    const auto stopped = VST3ModuleExaminer::examine (fixture ("MidiThenAudio").getFullPathName());
    EXPECT_TRUE (stopped.result.failed());
    EXPECT_EQ (stopped.result.getErrorMessage(), "Not a MIDI plugin");
    EXPECT_EQ (stopped.midiClassNames, juce::StringArray ("Alpha"));

    // Loading needs the walk only as far as the class it looks for.
    const auto upToAlpha = VST3ModuleExaminer::examine (fixture ("MidiThenAudio").getFullPathName(), "Alpha");
    EXPECT_TRUE (upToAlpha.result.wasOk());
    EXPECT_EQ (upToAlpha.midiClassNames, juce::StringArray ("Alpha"));

    const auto missing = VST3ModuleExaminer::examine (fixture ("NoSuchModule").getFullPathName());
    EXPECT_TRUE (missing.result.failed());
    EXPECT_TRUE (missing.midiClassNames.isEmpty());
}

TEST (MidiVST3PluginFormat, OnlyClassesThatScanningCouldReportCanBeLoaded)
{
    juce::AudioPluginFormatManager frameworkFormats;
    frameworkFormats.addFormat (new juce::VST3PluginFormat());

    juce::AudioPluginFormatManager midiFormats;
    midiFormats.addFormat (new MidiVST3PluginFormat());

    // Descriptions of every class, as the framework alone would list them.
    juce::OwnedArray<juce::PluginDescription> all;
    frameworkFormats.getFormat (0)->findAllTypesForFile (all, fixture ("MidiThenAudio").getFullPathName());
    ASSERT_EQ (namesOf (all), juce::StringArray ({ "Alpha", "Beta", "Gamma" }));

    // The framework's own failure message, for a class the module does not have.
    juce::PluginDescription bogus (*all[0]);
    bogus.name = "No Such Class";
    juce::String frameworkFailure;
    EXPECT_EQ (frameworkFormats.createPluginInstance (bogus, 48000.0, 512, frameworkFailure), nullptr);
    ASSERT_TRUE (frameworkFailure.isNotEmpty());

    juce::String error;
    auto alpha = midiFormats.createPluginInstance (*all[0], 48000.0, 512, error);
    ASSERT_NE (alpha, nullptr) << error;
    EXPECT_EQ (alpha->getName(), "Alpha");
    EXPECT_TRUE (alpha->acceptsMidi());
    alpha.reset();

    for (auto* refused : { all[1], all[2] })
    {
        SCOPED_TRACE (refused->name);

        error = {};
        EXPECT_EQ (midiFormats.createPluginInstance (*refused, 48000.0, 512, error), nullptr);
        EXPECT_EQ (error, frameworkFailure);

        // Not the module's fault: the framework alone loads the class.
        juce::String frameworkError;
        EXPECT_NE (frameworkFormats.createPluginInstance (*refused, 48000.0, 512, frameworkError), nullptr)
            << frameworkError;
    }
}

TEST (MidiVST3PluginFormat, DroppedModulesAddOnlyWhatTheRuleAdmits)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiVST3PluginFormat());
    juce::KnownPluginList list;

    juce::OwnedArray<juce::PluginDescription> found;
    list.scanAndAddDragAndDroppedFiles (formats,
                                        { fixture ("PlainEffect").getFullPathName(),
                                          fixture ("MidiThenAudio").getFullPathName(),
                                          fixture ("AudioFirst").getFullPathName() },
                                        found);

    EXPECT_EQ (namesOf (found), juce::StringArray ("Alpha"));
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].name, "Alpha");
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
}

TEST (MidiVST3PluginFormat, RefusedModulesAreFailedFilesNotBlacklistedAndScannedAgain)
{
    MidiVST3PluginFormat format;
    juce::KnownPluginList list;
    const auto crashRecord = juce::File::createTempFile ("crash-record");
    const juce::FileSearchPath folder (juce::File (QUARNIVA_VST3_FIXTURE_DIR).getFullPathName());

    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE ("pass " + juce::String (pass));

        juce::PluginDirectoryScanner scanner (list, format, folder, true, crashRecord, false);
        juce::String name;

        while (scanner.scanNextFile (true, name))
        {
        }

        auto failed = scanner.getFailedFiles();
        failed.sort (false);
        EXPECT_EQ (failed, juce::StringArray (fixture ("AudioFirst").getFullPathName(),
                                              fixture ("PlainEffect").getFullPathName()));
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    }

    juce::StringArray listed;

    for (const auto& type : list.getTypes())
        listed.add (type.name);

    listed.sort (false);
    EXPECT_EQ (listed, juce::StringArray ({ "Alpha", "Eta", "Theta" }));
    crashRecord.deleteFile();
}

} // namespace
} // namespace quarniva
