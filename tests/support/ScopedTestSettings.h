#pragma once

#include "blocks/framework/AppSettings.h"

#include <unistd.h>

namespace quarniva::test
{

/** A settings store in a fresh temporary folder, made the current store while alive;
    the folder is deleted afterwards. Tests use it so they never touch the user's own file. */
class ScopedTestSettings
{
public:
    ScopedTestSettings()
        : folder (makeFolder()),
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
    // Named after the process and made at once: test processes run side by side, and a
    // folder two of them picked would mix their settings and crash records.
    static juce::File makeFolder()
    {
        auto made = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("quarniva-settings-" + juce::String ((int) ::getpid()),
                                                  {}, false);
        made.createDirectory();
        return made;
    }

    std::unique_ptr<juce::ApplicationProperties> store;
    juce::ApplicationProperties* previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestSettings)
};

} // namespace quarniva::test
