#include "blocks/framework/AppSettings.h"

namespace quarniva
{

namespace
{
    juce::ApplicationProperties* currentStore = nullptr;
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
    auto store = std::make_unique<juce::ApplicationProperties>();
    store->setStorageParameters (getOptions (folder));
    return store;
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

} // namespace quarniva
