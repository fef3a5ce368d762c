// Scanning out of process: the program examines each plug-in in a process of its own,
// so one that crashes or hangs while examined is named with what happened and the scan
// goes on; the program itself is untouched.
#include <gtest/gtest.h>

#include "app/MidiPluginListComponent.h"
#include "app/MidiVST3PluginFormat.h"
#include "app/PluginScanHelper.h"
#include "support/MessageLoop.h"
#include "support/ScopedTestSettings.h"

#include <cstdlib>

namespace quarniva
{
namespace
{
using test::pumpUntil;


juce::File fixture (const juce::String& name)
{
    return juce::File (QUARNIVA_VST3_FIXTURE_DIR).getChildFile (name + ".vst3");
}

juce::File faultyFixture()
{
    return juce::File (QUARNIVA_FAULTY_FIXTURE_DIR).getChildFile ("Faulty.vst3");
}

/** Asks the faulty test plug-in for a fault while alive (inherited by helper processes). */
struct ScopedFault
{
    explicit ScopedFault (const char* fault)
    {
        if (fault != nullptr)
            ::setenv ("QUARNIVA_FIXTURE_FAULT", fault, 1);
    }

    ~ScopedFault() { ::unsetenv ("QUARNIVA_FIXTURE_FAULT"); }
};

juce::StringArray namesOf (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::StringArray names;

    for (auto* d : found)
        names.add (d->name);

    return names;
}

TEST (PluginScanHelper, ExaminesInAProcessOfItsOwnAndSaysWhyOneFailed)
{
    ASSERT_TRUE (faultyFixture().exists()) << faultyFixture().getFullPathName();
    test::ScopedTestSettings settings;
    const auto log = settings.folder.getChildFile ("scan.log");

    struct Case
    {
        const char* what;
        juce::File file;
        const char* fault;
        juce::StringArray expectedNames;
        bool expectedWithoutMidi;
        juce::StringArray failureStartsWithOneOf;   // empty: no failure
    };

    // A crash ends the helper by its signal, or (under a sanitizer, which catches it) with
    // the sanitizer's exit status.
    const juce::StringArray crashed { "crashed with signal 11", "ended with exit status" };

    const Case cases[] {
        { "MIDI plug-ins", fixture ("MidiThenAudio"), nullptr, { "Alpha" }, false, {} },
        { "no MIDI", fixture ("PlainEffect"), nullptr, {}, true, {} },
        { "healthy faulty", faultyFixture(), nullptr, { "Faulty Midi" }, false, {} },
        { "crash", faultyFixture(), "crash-initialise", {}, false, crashed },
        { "hang", faultyFixture(), "hang-initialise", {}, false, { "did not answer within 5 s" } },
        { "missing", fixture ("Missing"), nullptr, {}, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedFault fault (c.fault);
        juce::OwnedArray<juce::PluginDescription> found;

        const auto outcome = PluginScanHelper::examine (juce::File (QUARNIVA_EXECUTABLE), "VST3", c.file.getFullPathName(),
                                                        found, log, 5000);

        EXPECT_EQ (namesOf (found), c.expectedNames);
        EXPECT_EQ (outcome.leftOutWithoutMidi, c.expectedWithoutMidi);

        if (c.failureStartsWithOneOf.isEmpty())
        {
            EXPECT_TRUE (outcome.failure.isEmpty()) << outcome.failure;
        }
        else
        {
            bool matched = false;

            for (auto& start : c.failureStartsWithOneOf)
                matched = matched || outcome.failure.startsWith (start);

            EXPECT_TRUE (matched) << outcome.failure;
        }
    }

    // The descriptions are the ones this process's own format gives.
    juce::OwnedArray<juce::PluginDescription> outside, inside;
    PluginScanHelper::examine (juce::File (QUARNIVA_EXECUTABLE), "VST3", fixture ("MidiPair").getFullPathName(), outside, log);
    MidiVST3PluginFormat().findAllTypesForFile (inside, fixture ("MidiPair").getFullPathName());
    ASSERT_EQ (outside.size(), inside.size());

    for (int i = 0; i < inside.size(); ++i)
        EXPECT_TRUE (outside[i]->isDuplicateOf (*inside[i]) && outside[i]->name == inside[i]->name) << inside[i]->name;

    // A stopped scan kills the helper at once.
    {
        const ScopedFault fault ("hang-initialise");
        juce::OwnedArray<juce::PluginDescription> found;
        const auto outcome = PluginScanHelper::examine (juce::File (QUARNIVA_EXECUTABLE), "VST3", faultyFixture().getFullPathName(),
                                                        found, log, 600000, [] { return true; });
        EXPECT_EQ (outcome.failure, "not examined: the scan was stopped");
    }
}

TEST (PluginScanHelper, APluginThatCrashesTheScanIsNamedWithTheReasonAndTheScanGoesOn)
{
    test::ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiVST3PluginFormat());
    juce::KnownPluginList list;

    MidiPluginListComponent::setScanHelper (juce::File (QUARNIVA_EXECUTABLE), 5000);
    MidiPluginListComponent component (formats, list, settings.getUserSettings());
    MidiPluginListComponent::setScanHelper ({});

    for (const auto* fault : { "crash-initialise", "hang-initialise" })
    {
        SCOPED_TRACE (fault);
        const ScopedFault scopedFault (fault);

        // The framework scans the list from its end: the faulty one comes first.
        component.scanFor (*formats.getFormat (0), { fixture ("MidiThenAudio").getFullPathName(), faultyFixture().getFullPathName() });

        juce::AlertWindow* note = nullptr;
        ASSERT_TRUE (pumpUntil ([&]
        {
            auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
            note = alert != nullptr && alert->getName() == "Scan complete" ? alert : nullptr;
            return ! component.isScanning() && note != nullptr;
        }, 120000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        EXPECT_EQ (list.getNumTypes(), 1);
        EXPECT_EQ (list.getTypes()[0].name, "Alpha");
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());

        const auto text = note->getDescription();
        EXPECT_TRUE (text.contains (MidiPluginListComponent::failedHeading)) << text;
        EXPECT_TRUE (text.contains ("Faulty.vst3 (")) << text;
        EXPECT_TRUE (text.contains (juce::String (fault).startsWith ("hang") ? "did not answer within 5 s" : "with")) << text;

        // The crash record holds nothing: this process never crashed.
        EXPECT_TRUE (MidiPluginListComponent::getCrashRecordFile (settings.getUserSettings()).loadFileAsString().trim().isEmpty());

        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        list.clear();
    }
}

} // namespace
} // namespace quarniva
