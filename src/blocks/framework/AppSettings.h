#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quarniva
{

/** Keys of the user settings, and the part of the program that owns each value. */
namespace SettingsKeys
{
    inline constexpr const char* mainWindowPos = "mainWindowPos";              // main window state string
    inline constexpr const char* pluginList = "pluginList";                    // "KNOWNPLUGINS" element
    inline constexpr const char* recentFilterGraphFiles = "recentFilterGraphFiles"; // recent documents
    inline constexpr const char* audioDeviceState = "audioDeviceState";        // "DEVICESETUP" element
    inline constexpr const char* listWindowPos = "listWindowPos";              // plug-ins manager window state
    inline constexpr const char* doublePrecisionProcessing = "doublePrecisionProcessing"; // bool, default false
    inline constexpr const char* savedLayouts = "SavedLayouts";                // controller-surface layouts
    inline constexpr const char* sysEx = "SysEx";                              // saved SysEx messages
    inline constexpr const char* expressions = "Expressions";                  // saved script texts

    /** Prefix of the scanner's last folder per plug-in format; the format's name follows. */
    inline constexpr const char* lastPluginScanPathPrefix = "lastPluginScanPath_";
}

/**
    The per-user settings store: one XML properties file named after the application,
    written 3000 ms after the last change (or at once on saveIfNeeded, or when the store is
    deleted).

    The application object owns the store (createStore) and makes it the current one, so
    that blocks and windows outside the application library reach it through getCurrent().

    Tests and test programs never touch the user's own file: they pass a folder to
    createStore, or set the environment variable QUARNIVA_SETTINGS_DIR to a folder, which
    then holds the file instead.

    On Linux the file is "~/.Quarniva Plexadra/Quarniva Plexadra.settings"; beside it lies
    the scanner's crash record, "RecentlyCrashedPluginsList".

    Threads: message thread only.
*/
namespace AppSettings
{
    inline constexpr const char* applicationName = "Quarniva Plexadra";
    inline constexpr const char* applicationVersion = "1.0.1";
    inline constexpr const char* folderOverrideVariable = "QUARNIVA_SETTINGS_DIR";
    inline constexpr const char* crashRecordFileName = "RecentlyCrashedPluginsList";

    /** The storage options; a non-default folder (or the environment override) holds the file. */
    juce::PropertiesFile::Options getOptions (const juce::File& folder = {});

    /** A new store with those options. */
    std::unique_ptr<juce::ApplicationProperties> createStore (const juce::File& folder = {});

    /** The settings file a store with these options uses. */
    juce::File getSettingsFile (const juce::File& folder = {});

    /** The store the running program uses, or null (before start-up, after shut-down). */
    juce::ApplicationProperties* getCurrent() noexcept;
    void setCurrent (juce::ApplicationProperties* store) noexcept;

    /** The current store's user settings, or null when there is no store. */
    juce::PropertiesFile* getUserSettings();
}

} // namespace quarniva
