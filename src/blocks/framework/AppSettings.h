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
    inline constexpr const char* pluginsInOwnProcesses = "pluginsInOwnProcesses"; // bool: external plug-ins in host processes
    inline constexpr const char* pluginsRunInside = "pluginsRunInside";        // identifiers of plug-ins run inside, one a line

    /** Prefix of the scanner's last folder per plug-in format; the format's name follows. */
    inline constexpr const char* lastPluginScanPathPrefix = "lastPluginScanPath_";
}

/**
    The per-user settings store: one XML properties file named after the application,
    written 3000 ms after the last change (or at once on saveIfNeeded, or when the store is
    deleted).

    The application object owns the store (createStore) and makes it the current one, so
    that blocks and windows outside the application library reach it through getCurrent().

    The file is read by the framework's parser, which must not be given damaged text: before
    the store is created the file is checked: a regular file (not a link to a device or a
    pipe, see SafeFile) of at most maxFileBytes, passing SafeXml's check. A file that fails
    the check is
    renamed aside (kept for the user, never overwritten) and the program starts with default
    settings.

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
    /** Settings hold lists of plug-ins, scripts and layouts: a few megabytes at most. */
    inline constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;

    /** The storage options; a non-default folder (or the environment override) holds the file. */
    juce::PropertiesFile::Options getOptions (const juce::File& folder = {});

    /** A new store with those options. A settings file that is not safe to read is set aside
        first (see setAsideIfUnreadable); one that cannot be moved is left alone and the store
        then starts empty and never saves. */
    std::unique_ptr<juce::ApplicationProperties> createStore (const juce::File& folder = {});

    /** When the settings file exists but is not a well-formed settings document the
        framework's parser may read (including every value it will parse again when it
        saves), renames it to a new sibling named like it with ".unreadable" added (never
        replacing an earlier one) and returns that file; otherwise returns no file. */
    juce::File setAsideIfUnreadable (const juce::File& settingsFile);

    /** The file the last createStore set aside, or no file. */
    juce::File getFileSetAside();

    /** The settings file a store with these options uses. */
    juce::File getSettingsFile (const juce::File& folder = {});

    /** The store the running program uses, or null (before start-up, after shut-down). */
    juce::ApplicationProperties* getCurrent() noexcept;
    void setCurrent (juce::ApplicationProperties* store) noexcept;

    /** The current store's user settings, or null when there is no store. */
    juce::PropertiesFile* getUserSettings();

    /** An XML value of the settings, parsed only when safe (see SafeXml); null when absent
        or unreadable. Every XML value is read through this, never with the framework's
        getXmlValue. */
    std::unique_ptr<juce::XmlElement> getXmlValue (const juce::PropertiesFile& settings, juce::StringRef key);
}

} // namespace quarniva
