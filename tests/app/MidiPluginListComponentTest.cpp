// The plug-ins manager's list: every column header gives the known-types order; scans
// name refused plug-ins in the completion note without blacklisting them; the crash
// record lies beside the settings file; the last folders scanned are kept per format.
#include <gtest/gtest.h>

#include "support/JuceTestPrinters.h"

#include "app/MidiLV2PluginFormat.h"
#include "app/MidiPluginListComponent.h"
#include "app/MidiVST3PluginFormat.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "support/MessageLoop.h"
#include "support/ScopedTestSettings.h"

namespace quarniva
{
namespace
{
using test::pumpUntil;


juce::File fixture (const juce::String& name)
{
    // QUARNIVA_VST3_FIXTURE_DIR holds the test bundles; the tests also name "Missing", which is
    // expected to show under the failed heading.
    return juce::File (QUARNIVA_VST3_FIXTURE_DIR).getChildFile (name + ".vst3");
}

juce::AlertWindow* currentModalAlert()
{
    // The top modal component when it is an alert window, and null otherwise; scans report their
    // results through such alerts.
    return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
}

void dismissModalWindows()
{
    // Cancels every modal component and then pumps the loop so that they close before the next
    // step.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

// Each type gets its own name-based identifier and its own uid, so the list keeps all six as
// separate types.
juce::PluginDescription makeType (const juce::String& name, const juce::String& category,
                                  const juce::String& manufacturer, const juce::String& format, int uid)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.category = category;
    d.manufacturerName = manufacturer;
    d.pluginFormatName = format;
    d.fileOrIdentifier = "test:" + name;
    d.uniqueId = d.deprecatedUid = uid;
    return d;
}

// Names in the list's current order, which reflects the last sort.
juce::StringArray namesOf (const juce::KnownPluginList& list)
{
    juce::StringArray names;

    for (const auto& type : list.getTypes())
        names.add (type.name);

    return names;
}

// Remembers the message boxes the framework puts up, then shows them as usual.
struct RecordingLookAndFeel final : public juce::LookAndFeel_V4
{
    // Records the title and the message and then builds the usual alert; the tests read the titles
    // to tell that a scan has finished.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType icon,
                                          int numButtons, juce::Component* associated) override
    {
        titles.add (title);
        messages.add (message);
        return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                                  icon, numButtons, associated);
    }

    juce::StringArray titles, messages;
};

struct ScopedDefaultLookAndFeel
{
    // Installs l as the default look-and-feel for this object's lifetime; it must be declared
    // after the look-and-feel so that it is destroyed first and resets the default before l is
    // gone.
    explicit ScopedDefaultLookAndFeel (juce::LookAndFeel& l)   { juce::LookAndFeel::setDefaultLookAndFeel (&l); }
    ~ScopedDefaultLookAndFeel()                               { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};

// Clicks a column header as a user would: press and release over its middle.
void clickHeader (juce::TableHeaderComponent& header, const juce::String& columnName)
{
    // Searches the visible columns only; id 0 means the column was not found, since JUCE column
    // ids start at 1.
    int columnId = 0;

    for (int i = 0; i < header.getNumColumns (true); ++i)
        if (header.getColumnName (header.getColumnIdOfIndex (i, true)) == columnName)
            columnId = header.getColumnIdOfIndex (i, true);

    ASSERT_NE (columnId, 0) << columnName.toStdString();

    const auto centre = header.getColumnPosition (header.getIndexOfColumnId (columnId, true)).getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &header, &header, now, centre, now, 1, false);
    // Move, down and up at the same point count as a click, not a drag, which is what makes the
    // header sort.
    header.mouseMove (event);
    header.mouseDown (event);
    header.mouseUp (event.withNewPosition (centre));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

TEST (MidiPluginListComponent, EverySortableHeaderGivesTheCategoryOrderBothWays)
{
    test::ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList list;

    // By manufacturer, format or name alone, these would come out in other orders.
    for (const auto& type : { makeType ("Arp", "MIDI Generator", "Zeta", "Internal", 1),
                              makeType ("Keys In", "MIDI Input", "Yellow", "Internal", 2),
                              makeType ("Chorus", "Effect", "Acme", "VST3", 3),
                              makeType ("Synth 10", "Instrument", "Moog", "LV2", 4),
                              makeType ("synth 2", "Instrument", "Moog", "LV2", 5),
                              makeType ("Keys Out", "MIDI Output", "Beta", "Internal", 6) })
        list.addType (type);

    // The expected order groups types by category (input, output, effect, instrument, generator)
    // and then by name, ignoring case and comparing numbers as numbers, so "synth 2" comes before
    // "Synth 10".
    const juce::StringArray forwards { "Keys In", "Keys Out", "Chorus", "synth 2", "Synth 10", "Arp" };
    juce::StringArray backwards (forwards);
    std::reverse (backwards.begin(), backwards.end());

    MidiPluginListComponent component (formats, list, settings.getUserSettings());
    component.setBounds (0, 0, 900, 400);
    // The component is put on the desktop so that it shows, and the pumping below lets its opening
    // sort by name happen.
    component.addToDesktop (0);
    component.setVisible (true);

    // Opening the manager sorts by the "Name" header, and so into the category order.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (namesOf (list), forwards);

    auto& header = component.getTableListBox().getHeader();

    // For each sortable header, the first click gives the forward order and the second click the
    // exact reverse.
    for (const auto* column : { "Manufacturer", "Format", "Category", "Name" })
    {
        SCOPED_TRACE (column);

        clickHeader (header, column);   // first click: ascending
        EXPECT_TRUE (header.isSortedForwards());
        EXPECT_EQ (namesOf (list), forwards);

        clickHeader (header, column);   // second click: descending
        EXPECT_FALSE (header.isSortedForwards());
        EXPECT_EQ (namesOf (list), backwards);
    }

    // The "Description" header does not sort.
    clickHeader (header, "Description");
    // Clicking Description leaves the descending order left by the last click on Name.
    EXPECT_EQ (namesOf (list), backwards);

    component.removeFromDesktop();
}

TEST (MidiPluginListComponent, OptionsOfferScansForTheExternalFormatsOnly)
{
    test::ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiVST3PluginFormat());
    formats.addFormat (new MidiLV2PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    juce::KnownPluginList list;
    MidiPluginListComponent component (formats, list, settings.getUserSettings());

    juce::StringArray scans;
    auto menu = component.createOptionsMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.startsWith ("Scan for"))
            scans.add (it.getItem().text);

    // Only the two external formats get a scan item, in the order they were added; the internal
    // format gets none.
    EXPECT_EQ (scans, juce::StringArray ("Scan for new or updated VST3 plug-ins", "Scan for new or updated LV2 plug-ins"));
}

/** The names listed under a heading of the scan's closing note, sorted; empty without it. */
juce::StringArray namesUnder (const juce::String& note, const juce::String& heading)
{
    // A heading, a colon and a blank line introduce comma-separated names that run to the next
    // blank line; for example, "H:\n\nB, A\n\nrest" gives {A, B}. Sorting lets the order in the
    // note differ.
    const auto start = heading + ":\n\n";

    if (! note.contains (start))
        return {};

    auto names = juce::StringArray::fromTokens (note.fromFirstOccurrenceOf (start, false, false)
                                                    .upToFirstOccurrenceOf ("\n\n", false, false), ",", {});
    names.trim();
    names.sort (true);
    return names;
}

TEST (MidiPluginListComponent, TheClosingNoteTellsPluginsWithoutMidiApartFromFailuresAndNothingIsBlacklisted)
{
    struct Case
    {
        // For each format: the files or URIs to scan, then the names expected in the list, under
        // the without-MIDI heading and under the failed heading.
        const char* format;
        juce::StringArray toScan, expectedListed, expectedWithoutMidi, expectedFailed;
    };

    const juce::String x42 ("http://gareus.org/oss/lv2/midifilter#"), mda ("http://drobilla.net/plugins/mda/");

    // VST3: one bundle yields Alpha, two are refused and named by file, and the missing one fails.
    // LV2: two plug-ins are kept under their plug-in names, two are refused by name, and none
    // fail.
    const Case cases[] {
        { "VST3",
          { fixture ("MidiThenAudio").getFullPathName(), fixture ("AudioFirst").getFullPathName(),
            fixture ("PlainEffect").getFullPathName(), fixture ("Missing").getFullPathName() },
          { "Alpha" }, { "AudioFirst.vst3", "PlainEffect.vst3" }, { "Missing.vst3" } },
        { "LV2",
          { x42 + "miditranspose", mda + "Ambience", mda + "Delay", mda + "JX10" },
          { "MDA JX10", "MIDI Chromatic Transpose" }, { "Ambience", "Delay" }, {} },
    };

    // Installed once for all cases, so every alert is recorded.
    RecordingLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);

        // Each case gets fresh settings, formats and list, so nothing carries over between cases.
        test::ScopedTestSettings settings;
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new MidiVST3PluginFormat());
        formats.addFormat (new MidiLV2PluginFormat());
        juce::KnownPluginList list;
        MidiPluginListComponent component (formats, list, settings.getUserSettings());

        // Index 0 is VST3 and index 1 is LV2, by the order in which they are added.
        auto* format = formats.getFormat (juce::String (c.format) == "VST3" ? 0 : 1);
        ASSERT_EQ (format->getName(), c.format);

        // The same scan again refuses the same plug-ins: nothing new to say. One refused
        // plug-in fewer is news.
        auto fewer = c.toScan;
        // Removing entry 1 drops one refused plug-in in both cases, so the third pass refuses one
        // fewer.
        fewer.remove (1);

        // Pass 0 checks the note's content; pass 1 repeats the scan and expects no alert to
        // remain, although one was created; pass 2, with one refusal fewer, expects the alert to
        // stay.
        for (int pass = 0; pass < 3; ++pass)
        {
            SCOPED_TRACE ("pass " + juce::String (pass));
            lookAndFeel.titles.clear();
            lookAndFeel.messages.clear();

            component.scanFor (*format, pass < 2 ? c.toScan : fewer);
            // The titles were cleared before this scan, so the first one recorded belongs to this
            // pass.
            ASSERT_TRUE (pumpUntil ([&] { return ! component.isScanning() && ! lookAndFeel.titles.isEmpty(); }));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            auto listed = namesOf (list);
            listed.sort (true);
            EXPECT_EQ (listed, c.expectedListed);
            // Neither a refused nor a failed plug-in is blacklisted.
            EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());

            ASSERT_EQ (lookAndFeel.titles, juce::StringArray ("Scan complete"));
            auto* alert = currentModalAlert();

            if (pass == 1)
            {
                EXPECT_EQ (alert, nullptr) << "the note of an unchanged refusal is taken away";
                continue;
            }

            ASSERT_NE (alert, nullptr);

            if (pass == 2)
            {
                dismissModalWindows();
                continue;
            }

            // The part of the note after the fixed "Scan complete. " opening.
            const auto note = alert->getDescription().fromFirstOccurrenceOf ("Scan complete. ", false, false);

            EXPECT_EQ (namesUnder (note, MidiPluginListComponent::noMidiHeading), c.expectedWithoutMidi) << note;
            EXPECT_EQ (namesUnder (note, MidiPluginListComponent::failedHeading), c.expectedFailed) << note;

            dismissModalWindows();
        }

        // What the plug-in libraries printed went to the log, not to the terminal.
        EXPECT_TRUE (MidiPluginListComponent::getScanLogFile (settings.getUserSettings()).existsAsFile());
    }
}

TEST (MidiPluginListComponent, ALongListOfRefusedPluginsIsCountedAndLoggedNotSpreadAcrossTheNote)
{
    RecordingLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);

    test::ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiLV2PluginFormat());
    juce::KnownPluginList list;
    MidiPluginListComponent component (formats, list, settings.getUserSettings());
    auto& format = *formats.getFormat (0);

    juce::StringArray audioOnly;
    // Collects the mda URIs except the four endings excluded here, which leaves ones the test
    // expects to be refused.
    for (const auto& uri : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false))
        if (uri.startsWith ("http://drobilla.net/plugins/mda/") && ! uri.endsWith ("JX10") && ! uri.endsWith ("EPiano")
            && ! uri.endsWith ("Piano") && ! uri.endsWith ("DX10"))
            audioOnly.add (uri);

    // The test needs more than maxNamesInNote such plug-ins to go past the limit, and is skipped
    // otherwise.
    if (audioOnly.size() <= MidiPluginListComponent::maxNamesInNote)
        GTEST_SKIP() << "needs mda-lv2";

    // Keeps maxNamesInNote + 2 URIs, two over the limit; if the limit were 10, 12 would be
    // scanned, and the note should give the count 12 instead of the names.
    audioOnly.removeRange (MidiPluginListComponent::maxNamesInNote + 2, audioOnly.size());

    component.scanFor (format, audioOnly);
    ASSERT_TRUE (pumpUntil ([&] { return ! component.isScanning() && ! lookAndFeel.titles.isEmpty(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    auto* alert = currentModalAlert();
    ASSERT_NE (alert, nullptr);
    const auto note = alert->getDescription();
    // The note gives the heading, ": ", the count and a full stop, and it names the log file's
    // path.
    EXPECT_TRUE (note.contains (juce::String (MidiPluginListComponent::noMidiHeading) + ": "
                                + juce::String (audioOnly.size()) + ".")) << note;
    EXPECT_TRUE (note.contains (MidiPluginListComponent::getScanLogFile (settings.getUserSettings()).getFullPathName())) << note;

    const auto log = MidiPluginListComponent::getScanLogFile (settings.getUserSettings()).loadFileAsString();
    // Every refused URI appears in the log.
    for (auto& uri : audioOnly)
        EXPECT_TRUE (log.contains (uri)) << uri;

    // The note's button shows every refused plug-in in a window of its own.
    juce::Button* showList = nullptr;
    // The show-list button is found among the alert's children by its text.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == MidiPluginListComponent::showListButton)
            showList = button;

    ASSERT_NE (showList, nullptr);
    showList->triggerClick();

    juce::TextEditor* listed = nullptr;
    // The list window opens asynchronously, so the desktop's top-level windows are polled for a
    // dialog with the expected title whose content is a text editor.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* window = juce::Desktop::getInstance().getComponent (i); window->getName() == MidiPluginListComponent::refusedListTitle)
                if (auto* dialog = dynamic_cast<juce::DialogWindow*> (window))
                    listed = dynamic_cast<juce::TextEditor*> (dialog->getContentComponent());

        return listed != nullptr;
    }));

    for (auto& uri : audioOnly)
        EXPECT_TRUE (listed->getText().contains (uri)) << uri;

    // Cancelling all modal components also closes the list's window.
    dismissModalWindows(); // the list's window too
}

// Scans one file and notes what the crash record held while the file was examined.
struct CrashRecordSpy final : public MidiVST3PluginFormat
{
    explicit CrashRecordSpy (juce::File recordToWatch) : record (std::move (recordToWatch)) {}

    // The record is read when each file is examined, under the lock, because the test reads
    // seenWhileScanning from the message thread while the scan may run elsewhere.
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file) override
    {
        {
            const juce::ScopedLock sl (lock);
            seenWhileScanning.add (record.loadFileAsString().trim());
        }

        MidiVST3PluginFormat::findAllTypesForFile (results, file);
    }

    const juce::File record;
    juce::CriticalSection lock;
    juce::StringArray seenWhileScanning;
};

TEST (MidiPluginListComponent, TheCrashRecordLiesBesideTheSettingsFile)
{
    test::ScopedTestSettings settings;
    // The crash record is the file named RecentlyCrashedPluginsList beside the settings file.
    const auto record = settings.getSettingsFile().getSiblingFile ("RecentlyCrashedPluginsList");
    EXPECT_EQ (MidiPluginListComponent::getCrashRecordFile (settings.getUserSettings()), record);

    // The format manager takes ownership of the spy, and the raw pointer stays usable while
    // formats lives.
    auto* spy = new CrashRecordSpy (record);
    juce::AudioPluginFormatManager formats;
    formats.addFormat (spy);
    juce::KnownPluginList list;

    // A plug-in that brought the program down during the last scan is blacklisted when
    // the manager opens, and the record is cleared.
    const auto crashed = fixture ("AudioFirst").getFullPathName();
    // The record must name the crashed bundle before the component is constructed, since opening
    // the manager is when it is read.
    ASSERT_TRUE (record.getParentDirectory().createDirectory());
    ASSERT_TRUE (record.replaceWithText (crashed));

    RecordingLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);
    MidiPluginListComponent component (formats, list, settings.getUserSettings());
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (crashed));
    EXPECT_FALSE (record.existsAsFile());

    // While a file is examined, the record names it; afterwards it names nothing.
    const auto scanned = fixture ("MidiThenAudio").getFullPathName();
    component.scanFor (*spy, { scanned });
    ASSERT_TRUE (pumpUntil ([&] { return ! component.isScanning(); }));

    {
        const juce::ScopedLock sl (spy->lock);
        // The single entry shows that the record named the scanned file during its one
        // examination.
        EXPECT_EQ (spy->seenWhileScanning, juce::StringArray (scanned));
    }

    // After the scan the record is emptied.
    EXPECT_TRUE (record.loadFileAsString().trim().isEmpty());
    EXPECT_EQ (namesOf (list), juce::StringArray ("Alpha"));
    dismissModalWindows();
}

// LV2 scans list every plug-in the format knows, whatever folders they are given;
// this one keeps a scan to a few plug-ins from Debian's packages.
struct FewLV2Plugins final : public MidiLV2PluginFormat
{
    // Whatever folders it is given, this returns the same four URIs, and the base class's result
    // is discarded.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive, bool allowAsync) override
    {
        MidiLV2PluginFormat::searchPathsForPlugins (folders, recursive, allowAsync);
        return { "http://gareus.org/oss/lv2/midifilter#miditranspose", "http://drobilla.net/plugins/mda/JX10",
                 "http://drobilla.net/plugins/mda/Ambience", "http://drobilla.net/plugins/mda/Delay" };
    }
};

TEST (MidiPluginListComponent, TheFoldersLastScannedAreKeptPerFormat)
{
    test::ScopedTestSettings settings;
    auto& userSettings = settings.getUserSettings();

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiVST3PluginFormat());
    formats.addFormat (new FewLV2Plugins());
    juce::KnownPluginList list;

    RecordingLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel (lookAndFeel);
    MidiPluginListComponent component (formats, list, userSettings);

    const auto lv2Folder = settings.folder.getChildFile ("lv2");
    ASSERT_TRUE (lv2Folder.createDirectory());

    struct Case { int formatIndex; juce::File folder; bool cancel; };

    // The LV2 scan is cancelled at once, which must not hang on a plug-in being created
    // on the message thread for the scanning thread.
    for (const auto& c : { Case { 0, juce::File (QUARNIVA_VST3_FIXTURE_DIR), false },
                           Case { 1, lv2Folder, true } })
    {
        auto& format = *formats.getFormat (c.formatIndex);
        SCOPED_TRACE (format.getName());

        // Without a file list, scanFor first asks for folders: an alert whose single custom
        // component is the search-path list.
        component.scanFor (format);
        ASSERT_TRUE (pumpUntil ([] { return currentModalAlert() != nullptr; }, 5000));
        auto* chooser = currentModalAlert();
        ASSERT_EQ (chooser->getNumCustomComponents(), 1);
        auto* paths = dynamic_cast<juce::FileSearchPathListComponent*> (chooser->getCustomComponent (0));
        ASSERT_NE (paths, nullptr);
        paths->setPath (juce::FileSearchPath (c.folder.getFullPathName()));
        chooser->triggerButtonClick ("Scan");

        if (c.cancel)
        {
            // In the cancelled case, the next alert other than the chooser is the scan's own, and
            // it gets Cancel.
            ASSERT_TRUE (pumpUntil ([&] { return currentModalAlert() != nullptr && currentModalAlert() != chooser; }, 5000));
            currentModalAlert()->triggerButtonClick ("Cancel");
        }

        ASSERT_TRUE (pumpUntil ([&] { return ! component.isScanning(); }));
        // The folder is stored under "lastPluginScanPath_" plus the format name, even when the
        // scan was cancelled.
        EXPECT_EQ (userSettings.getValue ("lastPluginScanPath_" + format.getName()), c.folder.getFullPathName());
        dismissModalWindows();
    }

    // Each format keeps its own folder, and the file on disk has them.
    EXPECT_EQ (userSettings.getValue ("lastPluginScanPath_VST3"), juce::File (QUARNIVA_VST3_FIXTURE_DIR).getFullPathName());
    EXPECT_EQ (userSettings.getValue ("lastPluginScanPath_LV2"), lv2Folder.getFullPathName());

    // Reading the settings file again with the app's options shows that the value was written to
    // disk.
    juce::PropertiesFile reread (settings.getSettingsFile(), AppSettings::getOptions (settings.folder));
    EXPECT_EQ (reread.getValue ("lastPluginScanPath_LV2"), lv2Folder.getFullPathName());
    // Alpha comes from the VST3 scan, which was not cancelled.
    EXPECT_TRUE (juce::StringArray (namesOf (list)).contains ("Alpha"));
}

} // namespace
} // namespace quarniva
