#include "blocks/framework/AppSettings.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

using namespace quarniva;

namespace
{
    juce::File makeTempFolder()
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quarniva-settings-test", {}, false);
        folder.createDirectory();
        return folder;
    }
}

TEST (AppSettings, StoreUsesTheProgramsOptions)
{
    const auto options = AppSettings::getOptions (juce::File());
    EXPECT_EQ (options.applicationName, "Quarniva Plexadra");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Preferences");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);

    const juce::File folder ("/tmp/some-folder");
    EXPECT_EQ (AppSettings::getSettingsFile (folder), folder.getChildFile ("Quarniva Plexadra.settings"));
}

TEST (AppSettings, FirstRunGivesDefaultsAndCreatesTheFileAtTheFirstChange)
{
    const auto folder = makeTempFolder().getChildFile ("not yet there");
    const auto file = AppSettings::getSettingsFile (folder);

    {
        auto store = AppSettings::createStore (folder);
        auto& settings = *store->getUserSettings();

        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (settings.getValue (SettingsKeys::mainWindowPos).isEmpty());
        EXPECT_EQ (settings.getXmlValue (SettingsKeys::pluginList), nullptr);
        EXPECT_EQ (settings.getXmlValue (SettingsKeys::audioDeviceState), nullptr);
        EXPECT_FALSE (settings.getBoolValue (SettingsKeys::doublePrecisionProcessing, false));
        EXPECT_FALSE (settings.containsKey (SettingsKeys::expressions));

        settings.setValue (SettingsKeys::doublePrecisionProcessing, true);
        EXPECT_TRUE (settings.saveIfNeeded());
        EXPECT_TRUE (file.existsAsFile());
    }

    auto reopened = AppSettings::createStore (folder);
    EXPECT_TRUE (reopened->getUserSettings()->getBoolValue (SettingsKeys::doublePrecisionProcessing, false));
    folder.getParentDirectory().deleteRecursively();
}

TEST (AppSettings, PendingChangesWaitForTheDelayAndAreWrittenWhenTheStoreGoes)
{
    const auto folder = makeTempFolder();
    const auto file = AppSettings::getSettingsFile (folder);

    {
        auto store = AppSettings::createStore (folder);
        auto& settings = *store->getUserSettings();

        settings.setValue (SettingsKeys::mainWindowPos, "10 10 400 300");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        settings.setValue (SettingsKeys::listWindowPos, "20 20 200 100");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        // Well inside the 3000 ms: nothing on disk yet.
        EXPECT_FALSE (file.exists());
    }

    // Deleting the store wrote both changes.
    auto reopened = AppSettings::createStore (folder);
    EXPECT_EQ (reopened->getUserSettings()->getValue (SettingsKeys::mainWindowPos), "10 10 400 300");
    EXPECT_EQ (reopened->getUserSettings()->getValue (SettingsKeys::listWindowPos), "20 20 200 100");
    folder.deleteRecursively();
}

TEST (AppSettings, TwoQuickChangesReachTheDiskTogetherAfterTheDelay)
{
    test::ScopedTestSettings scoped;
    auto& settings = scoped.getUserSettings();

    settings.setValue (SettingsKeys::sysEx, "F0 7E 7F 06 01 F7");
    settings.setValue (SettingsKeys::expressions, "x = 1;");

    // Pump past the delay with room to spare for the machine's pauses.
    for (int i = 0; i < 60 && ! scoped.getSettingsFile().exists(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    ASSERT_TRUE (scoped.getSettingsFile().existsAsFile());
    const auto written = juce::parseXML (scoped.getSettingsFile());
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getNumChildElements(), 2);
    EXPECT_FALSE (settings.needsToBeSaved());
}

TEST (AppSettings, XmlValuesRoundTripAndUnparsableXmlReadsAsAbsent)
{
    test::ScopedTestSettings scoped;
    auto* settings = AppSettings::getUserSettings();
    ASSERT_EQ (settings, &scoped.getUserSettings());

    juce::XmlElement known ("KNOWNPLUGINS");
    known.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/usr/lib/lv2/bad.lv2");
    settings->setValue (SettingsKeys::pluginList, &known);

    auto readBack = settings->getXmlValue (SettingsKeys::pluginList);
    ASSERT_NE (readBack, nullptr);
    EXPECT_TRUE (readBack->isEquivalentTo (&known, false));

    settings->setValue (SettingsKeys::audioDeviceState, "device set-up lost");
    EXPECT_EQ (settings->getXmlValue (SettingsKeys::audioDeviceState), nullptr);
}

TEST (AppSettings, TheEnvironmentOverrideMovesTheFileOutOfTheUsersFolder)
{
    const auto folder = makeTempFolder();
    const auto previous = juce::SystemStats::getEnvironmentVariable (AppSettings::folderOverrideVariable, {});

    ::setenv (AppSettings::folderOverrideVariable, folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (AppSettings::getSettingsFile(), folder.getChildFile ("Quarniva Plexadra.settings"));

    // An explicit folder still wins over the variable.
    const juce::File other ("/tmp/elsewhere");
    EXPECT_EQ (AppSettings::getSettingsFile (other), other.getChildFile ("Quarniva Plexadra.settings"));

    if (previous.isEmpty())
        ::unsetenv (AppSettings::folderOverrideVariable);
    else
        ::setenv (AppSettings::folderOverrideVariable, previous.toRawUTF8(), 1);

    folder.deleteRecursively();
}

TEST (AppSettings, NoCurrentStoreMeansNoUserSettings)
{
    auto* previous = AppSettings::getCurrent();
    AppSettings::setCurrent (nullptr);
    EXPECT_EQ (AppSettings::getUserSettings(), nullptr);
    AppSettings::setCurrent (previous);
}
