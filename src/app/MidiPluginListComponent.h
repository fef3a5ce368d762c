#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/** The content of the plug-ins manager: the framework's plug-in list component, with
    the program's sorting rule behind its column headers.

    "Name", "Format", "Category" and "Manufacturer" each sort the list into the one
    order of KnownPluginSorter, ascending or descending as the header shows; the
    "Description" column does not sort. Everything else (the options menu with its
    scans, the row menus, dropped files) is the framework's. The scanner records the
    file it is scanning in "RecentlyCrashedPluginsList" beside the settings file and
    keeps the folders last scanned per format in the settings under
    "lastPluginScanPath_" + format name. Plug-ins that need asynchronous
    instantiation are allowed, so scans run on a background thread.

    The scans go through the program's scanner (installed in the list, where it stays):
    whatever plug-in libraries print while they are examined goes to the log file
    "PluginScan.log" beside the settings file, and the note at the end of a scan names
    the plug-ins left out for having no MIDI input or output apart from those that
    failed to load (counted, with a button for the list, when there are many), only when
    the scan refused other plug-ins than the last scan of the same format did.

    When a helper executable is set (the program sets its own), every file is examined
    in a process of its own (PluginScanHelper): a plug-in that crashes or hangs there is
    named among the failures with what happened, and the scan goes on. Without one (tests
    of the format rules) files are examined in this process.

    Message thread only (setScanHelper before a scan starts). The format manager, list and
    settings must outlive it. */
class MidiPluginListComponent : public juce::PluginListComponent
{
public:
    MidiPluginListComponent (juce::AudioPluginFormatManager& formats,
                             juce::KnownPluginList& knownPluginList,
                             juce::PropertiesFile& userSettings);
    ~MidiPluginListComponent() override;

    /** The executable that examines plug-ins out of process (the program's own), or none
        to examine them in this process; timeoutMs bounds one examination. Applies to
        scanners made afterwards. */
    static void setScanHelper (const juce::File& executable, int timeoutMs = 60000);

    /** The scanner's crash-record file, beside the given settings file. */
    static juce::File getCrashRecordFile (const juce::PropertiesFile& userSettings);

    /** Where the plug-ins' own output goes during scans, beside the given settings file. */
    static juce::File getScanLogFile (const juce::PropertiesFile& userSettings);

    /** The headings of the scan's closing note. */
    static constexpr const char* failedHeading = "The following files appeared to be plugin files, but failed to load correctly";
    static constexpr const char* noMidiHeading = "These plug-ins were left out because they have no MIDI input or output";

    /** Up to this many names are listed in the note; more are counted (and logged), and
        the note offers a button that shows every one of them in a window. */
    static constexpr int maxNamesInNote = 6;
    static constexpr const char* showListButton = "Show the list";
    static constexpr const char* refusedListTitle = "Refused plug-ins";
    static constexpr int showListResult = 2;

    /** The settings key, followed by the format's name, of the plug-ins the last scan of
        the format refused (with their reasons): a scan that refuses the same ones again
        shows no closing note. */
    static constexpr const char* refusedSettingPrefix = "refusedPlugins_";

    /** Column ids of the framework's list. */
    enum ColumnIds
    {
        nameColumn = 1,
        formatColumn,
        categoryColumn,
        manufacturerColumn,
        descriptionColumn
    };

private:
    class TableModel;
    class Scanner;

    /** Rewrites the framework's closing note of the scan that just ended, or takes it away
        when the scan refused what the last one of the format refused. */
    void explainScan (const juce::String& formatName, const juce::StringArray& leftOutWithoutMidi,
                      const juce::StringArray& failed, const juce::StringPairArray& failureReasons);

    static juce::String describeReason (const juce::StringPairArray& reasons, const juce::String& identifier);
    static void showRefusedList (const juce::StringArray& refused);

    juce::PropertiesFile* settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiPluginListComponent)
};

} // namespace quarniva
