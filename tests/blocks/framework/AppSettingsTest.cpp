/*
 * Checks the settings store: the options it is built with, where its file lives (a folder passed
 * in, else a folder named by an environment variable), when pending changes reach the disk, and
 * what start-up does with a settings file it must not parse. Most tests make a temporary folder,
 * write or damage the settings file there, create a store on it, and then create a second store to
 * see what the first one left on disk. AppSettings holds a current store and a record of the last
 * file it set aside. The tests read that record right after each createStore, because the next
 * createStore replaces it.
 */
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/SafeFile.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarniva;

namespace
{
    // Returns a newly created folder in the system temp folder that did not exist before, named
    // after the process id. Callers delete it themselves when they finish.
    juce::File makeTempFolder()
    {
        // Named after the process: CTest runs these tests side by side in separate processes,
        // and two of them picking the same free name would share (and delete) one folder.
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quarniva-settings-test-" + juce::String ((int) ::getpid()), {}, false);
        folder.createDirectory();
        return folder;
    }
}

TEST (AppSettings, StoreUsesTheProgramsOptions)
{
    // An empty folder is passed here. Only the fixed fields of the options are checked, and none
    // of them depends on a folder.
    const auto options = AppSettings::getOptions (juce::File());
    EXPECT_EQ (options.applicationName, "Quarniva Plexadra");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Preferences");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    // Later tests rely on this 3000 ms save delay: changes made well inside it must not be on disk
    // yet.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    // No process lock: two programs opening the same file are not kept from each other.
    EXPECT_EQ (options.processLock, nullptr);

    const juce::File folder ("/tmp/some-folder");
    // The file name is the application name plus "." plus the suffix, placed directly in the
    // folder given.
    EXPECT_EQ (AppSettings::getSettingsFile (folder), folder.getChildFile ("Quarniva Plexadra.settings"));
}

TEST (AppSettings, FirstRunGivesDefaultsAndCreatesTheFileAtTheFirstChange)
{
    // The child folder does not exist yet, so the store must cope with a missing folder. Deleting
    // its parent at the end also removes the temp folder.
    const auto folder = makeTempFolder().getChildFile ("not yet there");
    const auto file = AppSettings::getSettingsFile (folder);

    {
        auto store = AppSettings::createStore (folder);
        auto& settings = *store->getUserSettings();

        // Opening a store on a missing file must not write anything.
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (settings.getValue (SettingsKeys::mainWindowPos).isEmpty());
        EXPECT_EQ (settings.getXmlValue (SettingsKeys::pluginList), nullptr);
        EXPECT_EQ (settings.getXmlValue (SettingsKeys::audioDeviceState), nullptr);
        EXPECT_FALSE (settings.getBoolValue (SettingsKeys::doublePrecisionProcessing, false));
        EXPECT_FALSE (settings.containsKey (SettingsKeys::expressions));

        settings.setValue (SettingsKeys::doublePrecisionProcessing, true);
        // saveIfNeeded writes at once instead of waiting for the delay, and must create the
        // missing folder on the way.
        EXPECT_TRUE (settings.saveIfNeeded());
        EXPECT_TRUE (file.existsAsFile());
    }

    // The first store has been destroyed by now, so this reads only what reached the disk.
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
        // Running the message loop lets any timer the store started fire. Two 200 ms runs add up
        // to about 400 ms, far short of the 3000 ms delay.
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
    // The test at 256 expects this to be the same object that AppSettings::getUserSettings
    // returns.
    auto& settings = scoped.getUserSettings();

    settings.setValue (SettingsKeys::sysEx, "F0 7E 7F 06 01 F7");
    settings.setValue (SettingsKeys::expressions, "x = 1;");

    // Pump past the delay with room to spare for the machine's pauses.
    for (int i = 0; i < 60 && ! scoped.getSettingsFile().exists(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // The loop above pumps for at most 60 × 100 ms = 6 s and stops as soon as the file appears.
    ASSERT_TRUE (scoped.getSettingsFile().existsAsFile());
    const auto written = juce::parseXML (scoped.getSettingsFile());
    ASSERT_NE (written, nullptr);
    // Two child elements mean both values went out in the same write. A save between the two
    // changes would have left only one.
    EXPECT_EQ (written->getNumChildElements(), 2);
    // Nothing is still pending after the timed save.
    EXPECT_FALSE (settings.needsToBeSaved());
}

TEST (AppSettings, XmlValuesRoundTripAndUnparsableXmlReadsAsAbsent)
{
    test::ScopedTestSettings scoped;
    auto* settings = AppSettings::getUserSettings();
    ASSERT_EQ (settings, &scoped.getUserSettings());

    juce::XmlElement known ("KNOWNPLUGINS");
    known.createNewChildElement ("BLACKLISTED")->setAttribute ("id", "/usr/lib/lv2/bad.lv2");
    // Passing an XmlElement stores the element as XML text under the key.
    settings->setValue (SettingsKeys::pluginList, &known);

    auto readBack = settings->getXmlValue (SettingsKeys::pluginList);
    ASSERT_NE (readBack, nullptr);
    // With false, the order of the attributes must match as well.
    EXPECT_TRUE (readBack->isEquivalentTo (&known, false));

    settings->setValue (SettingsKeys::audioDeviceState, "device set-up lost");
    // A value that does not parse as XML reads as nullptr instead of failing.
    EXPECT_EQ (settings->getXmlValue (SettingsKeys::audioDeviceState), nullptr);
}

TEST (AppSettings, TheEnvironmentOverrideMovesTheFileOutOfTheUsersFolder)
{
    const auto folder = makeTempFolder();
    // The old value is saved so that the process environment can be put back afterwards for the
    // other tests.
    const auto previous = juce::SystemStats::getEnvironmentVariable (AppSettings::folderOverrideVariable, {});

    ::setenv (AppSettings::folderOverrideVariable, folder.getFullPathName().toRawUTF8(), 1);
    // Without a folder argument, the file path follows the variable.
    EXPECT_EQ (AppSettings::getSettingsFile(), folder.getChildFile ("Quarniva Plexadra.settings"));

    // An explicit folder still wins over the variable.
    const juce::File other ("/tmp/elsewhere");
    EXPECT_EQ (AppSettings::getSettingsFile (other), other.getChildFile ("Quarniva Plexadra.settings"));

    // An empty old value counts as unset, so the variable is removed instead of being set to an
    // empty string.
    if (previous.isEmpty())
        ::unsetenv (AppSettings::folderOverrideVariable);
    else
        ::setenv (AppSettings::folderOverrideVariable, previous.toRawUTF8(), 1);

    folder.deleteRecursively();
}

TEST (AppSettings, NoCurrentStoreMeansNoUserSettings)
{
    auto* previous = AppSettings::getCurrent();
    // Putting the previous current store back keeps later tests in this process working with it.
    AppSettings::setCurrent (nullptr);
    EXPECT_EQ (AppSettings::getUserSettings(), nullptr);
    AppSettings::setCurrent (previous);
}

namespace
{
    /** Creates a store on a settings file holding the bytes, reads what start-up reads,
        changes a value and lets the store save. Returns the file set aside, if any, after
        checking that it kept the bytes and that nothing of it was read. */
    juce::File openChangeAndSave (const juce::File& folder, const juce::MemoryBlock& bytes)
    {
        const auto file = AppSettings::getSettingsFile (folder);
        // The raw bytes replace any file already there, with no check or conversion.
        file.replaceWithData (bytes.getData(), bytes.getSize());

        auto store = AppSettings::createStore (folder);
        auto& settings = *store->getUserSettings();
        // This is an empty File when createStore found nothing to set aside.
        const auto aside = AppSettings::getFileSetAside();

        if (aside != juce::File())
        {
            juce::MemoryBlock kept;
            EXPECT_TRUE (aside.loadFileAsData (kept));
            // The set-aside copy must match the original bytes exactly, so a user could still
            // recover it.
            EXPECT_TRUE (kept == bytes);
            // None of the rejected file's values may have reached the store.
            EXPECT_EQ (settings.getAllProperties().size(), 0);
        }

        // Reading the XML-valued keys the way start-up does means that a value able to trip the
        // reader is met here, not later.
        AppSettings::getXmlValue (settings, SettingsKeys::pluginList);
        AppSettings::getXmlValue (settings, SettingsKeys::audioDeviceState);
        settings.setValue (SettingsKeys::doublePrecisionProcessing, true);
        // The save writes a new file at the original path, which the next store must accept.
        EXPECT_TRUE (settings.saveIfNeeded());
        return aside;
    }
}

TEST (AppSettings, AFileTheParserMustNotReadIsSetAsideAndTheStoreStartsEmpty)
{
    std::string levels, escapedLevels;

    // With 200000 levels, the plain text is 600000 bytes of "<a>" and the escaped text is 1800000
    // bytes of "&lt;a&gt;".
    for (int i = 0; i < 200000; ++i)
    {
        levels += "<a>";
        escapedLevels += "&lt;a&gt;";
    }

    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

    struct Case
    {
        const char* what;
        std::string text;
        bool setAside;
    };

    // setAside says whether the store must move the file away. The last four cases use an escaped
    // "<", an escaped XML value and a character reference the framework writes itself, and all of
    // these must be read as ordinary files.
    const Case cases[] = {
        { "elements nested 200000 deep", header + "<PROPERTIES><VALUE name=\"pluginList\">" + levels, true },
        { "a stray quote with deep nesting behind", header + "<PROPERTIES><VALUE name=\"a\"\"/>" + levels, true },
        { "deep nesting escaped in a value", header + "<PROPERTIES><VALUE name=\"pluginList\" val=\"" + escapedLevels + "\"/></PROPERTIES>", true },
        { "a value the framework would parse leniently", header + "<PROPERTIES><VALUE name=\"SysEx\" val=\"&lt;PLUGIN a&quot;/&gt;"
                                                          + escapedLevels + "\"/></PROPERTIES>", true },
        { "a document type", header + "<!DOCTYPE PROPERTIES [<!ENTITY e \"x\">]><PROPERTIES/>", true },
        { "a processing instruction in a value", header + "<PROPERTIES><VALUE name=\"x\"><a><?x?>t</a></VALUE></PROPERTIES>", true },
        { "bytes that are not UTF-8", header + "<PROPERTIES><VALUE name=\"mainWindowPos\" val=\"\xff\xfe\"/></PROPERTIES>", true },
        { "another root", header + "<SETTINGS><VALUE name=\"mainWindowPos\" val=\"1 2 3 4\"/></SETTINGS>", true },
        { "the framework's binary form", std::string ("PROP\x01\x00\x00\x00", 8), true },
        { "half a file", header + "<PROPERTIES><VALUE name=\"mainWindowPos\" val=\"1 2", true },
        // The framework's one-line writer, which it runs on every value as it reads the
        // file, writes a null line break for a long element after a text: a crash at start.
        { "an element after a text inside a value", header + "<PROPERTIES><VALUE name=\"pluginList\"><KNOWNPLUGINS>t"
                                                   "<PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" category=\"Filter\" "
                                                   "manufacturer=\"Quarniva\" version=\"2.0\"/></KNOWNPLUGINS></VALUE></PROPERTIES>", true },
        { "an ordinary file", header + "<PROPERTIES><VALUE name=\"mainWindowPos\" val=\"1 2 3 4\"/></PROPERTIES>", false },
        { "text with '<' that is not XML", header + "<PROPERTIES><VALUE name=\"Expressions\" val=\"x &lt; 5\"/></PROPERTIES>", false },
        { "an XML value escaped in the attribute", header + "<PROPERTIES><VALUE name=\"pluginList\" "
                                                    "val=\"&lt;KNOWNPLUGINS&gt;&lt;BLACKLISTED id=&quot;a&quot;/&gt;&lt;/KNOWNPLUGINS&gt;\"/>"
                                                    "</PROPERTIES>", false },
        { "a control character the framework wrote", header + "<PROPERTIES><VALUE name=\"pluginList\"><KNOWNPLUGINS>"
                                                       "<BLACKLISTED id=\"/usr/lib/vst3/a&#1;b.vst3\"/></KNOWNPLUGINS></VALUE></PROPERTIES>", false },
    };

    const auto folder = makeTempFolder();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a folder that holds only its own file.
        folder.deleteRecursively();
        folder.createDirectory();

        const auto aside = openChangeAndSave (folder, juce::MemoryBlock (c.text.data(), c.text.size()));
        EXPECT_EQ (aside != juce::File(), c.setAside);

        // Either way the next start reads the file the store wrote, and keeps it.
        auto again = AppSettings::createStore (folder);
        // The second store finds the file that the first store saved, so it must set nothing
        // aside. This also shows that the record is reset by every createStore.
        EXPECT_EQ (AppSettings::getFileSetAside(), juce::File());
        EXPECT_TRUE (again->getUserSettings()->getBoolValue (SettingsKeys::doublePrecisionProcessing, false));
    }

    folder.deleteRecursively();
}

TEST (AppSettings, AControlCharacterInAPluginPathSurvivesSavingAndReading)
{
    const auto folder = makeTempFolder();
    // The literal is split so that the hex escape stops after 01. As "\x01b" the escape would read
    // as 0x1b.
    const juce::String path ("/usr/lib/vst3/a\x01" "b.vst3");

    {
        auto store = AppSettings::createStore (folder);
        juce::XmlElement known ("KNOWNPLUGINS");
        known.createNewChildElement ("BLACKLISTED")->setAttribute ("id", path);
        // The store goes out of scope at the end of this block, and that writes the pending value.
        store->getUserSettings()->setValue (SettingsKeys::pluginList, &known);
    }

    auto store = AppSettings::createStore (folder);
    // The character reference the framework writes for the 0x01 byte must not get the file set
    // aside.
    EXPECT_EQ (AppSettings::getFileSetAside(), juce::File());
    auto known = AppSettings::getXmlValue (*store->getUserSettings(), SettingsKeys::pluginList);
    ASSERT_NE (known, nullptr);
    ASSERT_NE (known->getFirstChildElement(), nullptr);
    EXPECT_EQ (known->getFirstChildElement()->getStringAttribute ("id"), path);
    folder.deleteRecursively();
}

TEST (AppSettings, EveryKeptFuzzInputIsReadOrSetAside)
{
    // The corpus folder comes from a macro set outside this file.
    const auto corpus = juce::File (QUARNIVA_TEST_DATA_DIR).getChildFile ("fuzz-corpus/settings");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false);
    // An empty corpus fails the test instead of passing without checking anything.
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();
    const auto folder = makeTempFolder();

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        folder.deleteRecursively();
        folder.createDirectory();

        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        juce::StringPairArray valuesRead;

        {
            // After this call, the folder holds either the input read as it was or a fresh file
            // written in its place. In both cases the next store must read it without setting
            // anything aside.
            openChangeAndSave (folder, bytes);
            auto store = AppSettings::createStore (folder);
            EXPECT_EQ (AppSettings::getFileSetAside(), juce::File());
            valuesRead = store->getUserSettings()->getAllProperties();
            // Saving the values just read gives the file that the second store below must read
            // back to the same values.
            EXPECT_TRUE (store->getUserSettings()->save());
        }

        // What the store wrote reads back to the same values, and writes the same again.
        auto store = AppSettings::createStore (folder);
        EXPECT_EQ (AppSettings::getFileSetAside(), juce::File());
        EXPECT_EQ (store->getUserSettings()->getAllProperties(), valuesRead);
    }

    folder.deleteRecursively();
}

TEST (AppSettings, ASettingsFileThatIsNoRegularFileIsSetAsideWithoutBeingRead)
{
    // A pipe would block the start, a device would be read forever; a file beyond the size
    // limit is not read either.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> make;
    };

    const Case cases[] = {
        { "a named pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "a link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, true); } },
        { "a link to /dev/urandom", [] (const juce::File& f) { return juce::File ("/dev/urandom").createSymbolicLink (f, true); } },
        { "a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
        { "a file beyond the size limit", [] (const juce::File& f)
          {
              juce::FileOutputStream out (f);
              // Writing one byte at offset maxFileBytes makes the file maxFileBytes + 1 bytes
              // long: one byte past the limit.
              return out.openedOk() && out.setPosition (AppSettings::maxFileBytes) && out.writeByte (' ');
          } },
    };

    const auto folder = makeTempFolder();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        folder.createDirectory();
        const auto file = AppSettings::getSettingsFile (folder);
        // ASSERT ends the whole test if a case cannot be set up, for example where mkfifo or
        // symbolic links are not available.
        ASSERT_TRUE (c.make (file));

        auto store = AppSettings::createStore (folder);
        auto& settings = *store->getUserSettings();
        // Every case here must be set aside, and none of them may be read.
        EXPECT_NE (AppSettings::getFileSetAside(), juce::File());
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        settings.setValue (SettingsKeys::doublePrecisionProcessing, true);
        EXPECT_TRUE (settings.saveIfNeeded());
        // After saving, the path holds a regular file, so the pipe, link, folder or oversized file
        // no longer stands in the way of the write.
        EXPECT_TRUE (SafeFile::isRegularFile (file));
    }

    folder.deleteRecursively();
}
