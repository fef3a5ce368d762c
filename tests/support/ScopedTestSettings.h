#pragma once

#include "blocks/framework/AppSettings.h"

namespace quarniva::test
{

/** A settings store in a fresh temporary folder, made the current store while alive;
    the folder is deleted afterwards. Tests use it so they never touch the user's own file. */
class ScopedTestSettings
{
public:
    ScopedTestSettings()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quarniva-settings", {}, false)),
          store (AppSettings::createStore (folder)),
          previous (AppSettings::getCurrent())
    {
        AppSettings::setCurrent (store.get());
    }

    ~ScopedTestSettings()
    {
        AppSettings::setCurrent (previous);
        store.reset();
        folder.deleteRecursively();
    }

    juce::ApplicationProperties& getStore() { return *store; }
    juce::PropertiesFile& getUserSettings() { return *store->getUserSettings(); }
    juce::File getSettingsFile() const { return AppSettings::getSettingsFile (folder); }

    const juce::File folder;

private:
    std::unique_ptr<juce::ApplicationProperties> store;
    juce::ApplicationProperties* previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestSettings)
};

} // namespace quarniva::test
