#include "blocks/framework/AppSettings.h"

#include "blocks/framework/SafeFile.h"
#include "blocks/framework/SafeXml.h"

#include <cstring>

namespace quarniva
{

namespace
{
    juce::ApplicationProperties* currentStore = nullptr;
    juce::File fileSetAside;

    /** True when some element holds a text followed by an element. Depth is bounded by the
        check that runs first. */
    bool hasElementAfterText (const juce::XmlElement& element)
    {
        bool sawText = false;

        for (auto* child : element.getChildIterator())
        {
            if (child->isTextElement())
            {
                sawText = true;
                continue;
            }

            if (sawText || hasElementAfterText (*child))
                return true;
        }

        return false;
    }

    /** The framework reads the file as UTF-8 after a byte order mark, keeps the "VALUE"
        children of a "PROPERTIES" root, and parses every value again when it saves. */
    bool isReadableSettingsFile (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (SafeFile::readRegularFile (file, AppSettings::maxFileBytes, bytes).failed())
            return false;

        bool rootMatches = false;

        const auto checkElement = [&rootMatches] (int depth, const char* name, const char** attributes)
        {
            if (depth == 1)
                rootMatches = std::strcmp (name, "PROPERTIES") == 0;

            if (depth == 2)
                for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                    if (std::strcmp (attribute[0], "val") == 0
                         && ! SafeXml::isHarmlessForParser (juce::String::fromUTF8 (attribute[1])))
                        return false;

            return true;
        };

        if (! SafeXml::check (static_cast<const char*> (bytes.getData()), bytes.getSize(), checkElement).wasOk()
             || ! rootMatches)
            return false;

        // The framework turns each value's element back into one line of text as it reads
        // the file, and its writer crashes on an element that follows a text inside another
        // (it then writes a null line break). The program never writes such values.
        const auto xml = juce::parseXML (bytes.toString());
        return xml != nullptr && ! hasElementAfterText (*xml);
    }
}

juce::PropertiesFile::Options AppSettings::getOptions (const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    auto location = folder;

    if (location == juce::File())
    {
        const auto overrideFolder = juce::SystemStats::getEnvironmentVariable (folderOverrideVariable, {});
        if (juce::File::isAbsolutePath (overrideFolder))
            location = juce::File (overrideFolder);
    }

    // An absolute folder name replaces the per-user location.
    if (location != juce::File())
        options.folderName = location.getFullPathName();

    return options;
}

std::unique_ptr<juce::ApplicationProperties> AppSettings::createStore (const juce::File& folder)
{
    const auto file = getSettingsFile (folder);
    fileSetAside = setAsideIfUnreadable (file);
    auto options = getOptions (folder);

    if (fileSetAside == juce::File() && file.exists() && ! isReadableSettingsFile (file))
    {
        // It could not be moved: the store must not read it, nor write over it.
        options.folderName = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("quarniva-settings", {}).getFullPathName();
        options.doNotSave = true;
    }

    auto store = std::make_unique<juce::ApplicationProperties>();
    store->setStorageParameters (options);
    return store;
}

juce::File AppSettings::setAsideIfUnreadable (const juce::File& settingsFile)
{
    // Anything at that name that is not a readable regular file goes aside: a folder, a
    // pipe or a link to a device would otherwise be read by the store, or block it.
    if (! settingsFile.exists() || isReadableSettingsFile (settingsFile))
        return {};

    const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable").getNonexistentSibling();

    return settingsFile.moveFileTo (aside) ? aside : juce::File();
}

juce::File AppSettings::getFileSetAside()
{
    return fileSetAside;
}

juce::File AppSettings::getSettingsFile (const juce::File& folder)
{
    return getOptions (folder).getDefaultFile();
}

juce::ApplicationProperties* AppSettings::getCurrent() noexcept
{
    return currentStore;
}

void AppSettings::setCurrent (juce::ApplicationProperties* store) noexcept
{
    currentStore = store;
}

juce::PropertiesFile* AppSettings::getUserSettings()
{
    return currentStore != nullptr ? currentStore->getUserSettings() : nullptr;
}

std::unique_ptr<juce::XmlElement> AppSettings::getXmlValue (const juce::PropertiesFile& settings, juce::StringRef key)
{
    return SafeXml::parse (settings.getValue (key));
}

} // namespace quarniva
