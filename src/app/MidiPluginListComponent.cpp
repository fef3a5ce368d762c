/*
 * Puts the program's table model and scanner behind the framework's plug-in list component. The
 * table model draws the known types followed by the blacklisted files, and sorts through
 * KnownPluginSorter. The scanner examines each file either in the helper process or in this
 * process with its output sent to the log. It collects the files that yielded nothing under its
 * lock, and when the scan ends it passes copies to explainScan on the message thread. explainScan
 * compares the refused set with the one stored for the format, then closes or rewrites the
 * framework's closing note. The scanner copies the helper setting when the component is
 * constructed, so setScanHelper must come first.
 */
#include "app/MidiPluginListComponent.h"

#include "app/KnownPluginSorter.h"
#include "app/MidiOnlyPluginFormat.h"
#include "app/PluginScanHelper.h"
#include "app/ScopedOutputToLog.h"
#include "blocks/framework/AppSettings.h"

namespace quarniva
{

/** Shows the list as the framework's own table does and sorts it by the program's rule. */
class MidiPluginListComponent::TableModel final : public juce::TableListBoxModel
{
public:
    TableModel (MidiPluginListComponent& ownerToUse, juce::KnownPluginList& listToShow)
        : owner (ownerToUse), list (listToShow)
    {
    }

    int getNumRows() override
    {
        // Types come first and blacklisted files after them: with 10 types and 2 blacklisted files
        // there are 12 rows, and rows 10 and 11 are the blacklisted ones.
        return list.getNumTypes() + list.getBlacklistedFiles().size();
    }

    void paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected) override
    {
        const auto background = owner.findColour (juce::ListBox::backgroundColourId);
        // A selected row is filled halfway between the list's background and text colours.
        g.fillAll (rowIsSelected ? background.interpolatedWith (owner.findColour (juce::ListBox::textColourId), 0.5f)
                                 : background);
    }

    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool) override
    {
        const auto numTypes = list.getNumTypes();
        // Any row past the types shows a blacklisted file at row - numTypes, so with 10 types row
        // 11 shows blacklisted file 1.
        const bool blacklisted = row >= numTypes;
        juce::String text;

        if (blacklisted)
        {
            if (columnId == nameColumn)
                text = list.getBlacklistedFiles()[row - numTypes];
            else if (columnId == descriptionColumn)
                text = TRANS ("Deactivated after failing to initialise correctly");
        }
        else
        {
            const auto type = list.getTypes()[row];

            switch (columnId)
            {
                case nameColumn:          text = type.name; break;
                case formatColumn:        text = type.pluginFormatName; break;
                // An empty category is shown as "-", because empty text draws nothing at all.
                case categoryColumn:      text = type.category.isNotEmpty() ? type.category : "-"; break;
                case manufacturerColumn:  text = type.manufacturerName; break;
                case descriptionColumn:   text = describe (type); break;
                default: break;
            }
        }

        // Cells with no text, such as the format cell of a blacklisted row, are left blank.
        if (text.isEmpty())
            return;

        const auto textColour = owner.findColour (juce::ListBox::textColourId);
        // Blacklisted rows are red, names take the full text colour, and the other columns are
        // faded 30% toward transparent.
        g.setColour (blacklisted ? juce::Colours::red
                                 : columnId == nameColumn ? textColour
                                                          : textColour.interpolatedWith (juce::Colours::transparentBlack, 0.3f));
        g.setFont (juce::Font ((float) height * 0.7f, juce::Font::bold));
        g.drawFittedText (text, 4, 0, width - 6, height, juce::Justification::centredLeft, 1, 0.9f);
    }

    void cellClicked (int row, int, const juce::MouseEvent& e) override
    {
        // Only popup-menu clicks on existing rows open a menu; the deletion check drops the menu
        // if the owner is deleted first.
        if (row >= 0 && row < getNumRows() && e.mods.isPopupMenu())
            owner.createMenuForRow (row).showMenuAsync (juce::PopupMenu::Options().withDeletionCheck (owner));
    }

    void deleteKeyPressed (int) override
    {
        owner.removeSelectedPlugins();
    }

    // The description column falls to the default case and leaves the order as it is.
    void sortOrderChanged (int columnId, bool forwards) override
    {
        switch (columnId)
        {
            case nameColumn:          KnownPluginSorter::sort (list, juce::KnownPluginList::sortAlphabetically, forwards); break;
            case formatColumn:        KnownPluginSorter::sort (list, juce::KnownPluginList::sortByFormat, forwards); break;
            case categoryColumn:      KnownPluginSorter::sort (list, juce::KnownPluginList::sortByCategory, forwards); break;
            case manufacturerColumn:  KnownPluginSorter::sort (list, juce::KnownPluginList::sortByManufacturer, forwards); break;
            default: break;
        }
    }

private:
    // The descriptive name is added only when it differs from the name, then the version; empty
    // parts are removed. A type whose descriptive name equals its name and whose version is "1.2"
    // gives "1.2", and one with neither gives an empty cell.
    static juce::String describe (const juce::PluginDescription& type)
    {
        juce::StringArray parts;

        if (type.descriptiveName != type.name)
            parts.add (type.descriptiveName);

        parts.add (type.version);
        parts.removeEmptyStrings();
        return parts.joinIntoString (" - ");
    }

    MidiPluginListComponent& owner;
    juce::KnownPluginList& list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableModel)
};

//==============================================================================
/** Examines each file with its output going to the log, and sorts the files that yield
    nothing into those left out for having no MIDI and those that failed. The list owns
    it and may call it from the scan's threads after the component has gone: it reaches
    the component only on the message thread, through a safe pointer. */
namespace
{
    // An executable equal to the default File means no helper, so files are examined in this
    // process.
    struct ScanHelperSetting
    {
        juce::File executable;
        int timeoutMs = PluginScanHelper::defaultTimeoutMs;
    };

    // One setting is shared by the whole program; each Scanner keeps its own copy taken at
    // construction.
    ScanHelperSetting& scanHelperSetting()
    {
        static ScanHelperSetting setting;
        return setting;
    }
}

class MidiPluginListComponent::Scanner final : public juce::KnownPluginList::CustomScanner
{
public:
    Scanner (MidiPluginListComponent& ownerToUse, juce::File logFileToUse, ScanHelperSetting helperToUse)
        : owner (&ownerToUse), logFile (std::move (logFileToUse)), helper (std::move (helperToUse))
    {
    }

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        bool withoutMidi = false;
        juce::String failure;

        // The lambda lets the helper's examination ask whether the scan is being stopped.
        if (helper.executable != juce::File())
        {
            const auto outcome = PluginScanHelper::examine (helper.executable, format.getName(), fileOrIdentifier, result,
                                                            logFile, helper.timeoutMs, [this] { return shouldExit(); });
            withoutMidi = outcome.leftOutWithoutMidi;
            failure = outcome.failure;
        }
        else
        {
            // The plug-ins' printed output goes to the scan log only while this examination runs.
            const ScopedOutputToLog quiet (logFile);
            format.findAllTypesForFile (result, fileOrIdentifier);
            auto* midiOnly = dynamic_cast<MidiOnlyPluginFormat*> (&format);
            // Only formats derived from MidiOnlyPluginFormat can report a file as having no MIDI;
            // an empty result from any other format counts as a failure.
            withoutMidi = midiOnly != nullptr && midiOnly->wasLeftOutWithoutMidi (fileOrIdentifier);
        }

        // Files that yielded descriptions are not recorded. An empty result counts as left out
        // only when it had no MIDI and no failure message; otherwise it counts as failed. The
        // format name is overwritten each time, so the last format examined names the scan.
        if (result.isEmpty())
        {
            const juce::ScopedLock sl (lock);
            formatName = format.getName();
            (withoutMidi && failure.isEmpty() ? leftOut : failed).addIfNotAlreadyThere (fileOrIdentifier);

            if (failure.isNotEmpty())
                reasons.set (fileOrIdentifier, failure);
        }

        // Not blacklisted: a plug-in that crashed its own process is only named among the
        // failures, and the next scan tries it again.
        return true;
    }

    void scanFinished() override
    {
        // Swapping under the lock empties the members for the next scan and keeps the lock held
        // only briefly.
        juce::StringArray leftOutNow, failedNow;
        juce::StringPairArray reasonsNow;
        juce::String formatNow;
        {
            const juce::ScopedLock sl (lock);
            leftOutNow.swapWith (leftOut);
            failedNow.swapWith (failed);
            std::swap (reasonsNow, reasons);
            std::swap (formatNow, formatName);
        }

        // Called just before the framework puts up its note, on the message thread: the
        // note exists by the time this arrives, and has not been drawn yet.
        juce::MessageManager::callAsync ([component = owner, formatNow, leftOutNow, failedNow, reasonsNow]
        {
            // The safe pointer is null once the component is gone, and the lambda holds copies of
            // every list, so nothing depends on the scanner still existing.
            if (component != nullptr)
                component->explainScan (formatNow, leftOutNow, failedNow, reasonsNow);
        });
    }

private:
    const juce::Component::SafePointer<MidiPluginListComponent> owner;
    const juce::File logFile;
    const ScanHelperSetting helper;
    juce::CriticalSection lock;
    juce::StringArray leftOut, failed;
    juce::StringPairArray reasons;
    juce::String formatName;
};

//==============================================================================
MidiPluginListComponent::MidiPluginListComponent (juce::AudioPluginFormatManager& formats,
                                                  juce::KnownPluginList& knownPluginList,
                                                  juce::PropertiesFile& userSettings)
    : juce::PluginListComponent (formats, knownPluginList, getCrashRecordFile (userSettings),
                                 &userSettings, true),
      settings (&userSettings)
{
    // Installed before the framework's first, asynchronous, sort request arrives.
    setTableModel (new TableModel (*this, knownPluginList));
    // The scanner takes the log file and a copy of the current helper setting; later calls to
    // setScanHelper do not reach it.
    knownPluginList.setCustomScanner (std::make_unique<Scanner> (*this, getScanLogFile (userSettings), scanHelperSetting()));
}

void MidiPluginListComponent::setScanHelper (const juce::File& executable, int timeoutMs)
{
    // This replaces the shared setting; scanners that already exist keep their copies.
    scanHelperSetting() = { executable, timeoutMs };
}

MidiPluginListComponent::~MidiPluginListComponent() = default;

juce::File MidiPluginListComponent::getCrashRecordFile (const juce::PropertiesFile& userSettings)
{
    return userSettings.getFile().getSiblingFile (AppSettings::crashRecordFileName);
}

juce::File MidiPluginListComponent::getScanLogFile (const juce::PropertiesFile& userSettings)
{
    return userSettings.getFile().getSiblingFile ("PluginScan.log");
}

void MidiPluginListComponent::explainScan (const juce::String& formatName, const juce::StringArray& leftOutWithoutMidi,
                                           const juce::StringArray& failed, const juce::StringPairArray& failureReasons)
{
    // Every plug-in refused, with its reason: a rescan that refuses the same ones again
    // has nothing new to say, and its note is taken away.
    juce::StringArray refused;

    // Failures come first and left-out files second, each with its reason. Sorting makes the
    // stored text independent of the examination order, so the comparison below sees the same set
    // as unchanged.
    for (const auto* identifiers : { &failed, &leftOutWithoutMidi })
        for (auto& identifier : *identifiers)
            refused.add (identifier + describeReason (failureReasons, identifier));

    refused.sort (true);
    // For a format named "VST3" the key is "refusedPlugins_VST3".
    const auto key = juce::String (refusedSettingPrefix) + formatName;
    // The comparison is made before the new value is stored; the value is stored even when no note
    // is found below.
    const bool unchanged = settings->getValue (key) == refused.joinIntoString ("\n");
    settings->setValue (key, refused.joinIntoString ("\n"));

    juce::AlertWindow* note = nullptr;

    // Every modal component is searched for the framework's alert by its translated title; if
    // several match, the one with the smallest index is kept.
    for (int i = juce::ModalComponentManager::getInstance()->getNumModalComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (i)))
            if (alert->getName() == TRANS ("Scan complete"))
                note = alert;

    if (note == nullptr)
        return;

    if (unchanged)
    {
        // Closing the note with 0 takes it away without showing it.
        note->exitModalState (0);
        return;
    }

    const auto log = getScanLogFile (*settings);
    bool counted = false;

    // A few names are shown; a long list would make a note wider than the screen, so it
    // is counted, and the names go to the scan log for whoever wants them.
    auto section = [&failureReasons, &log, &counted] (const juce::String& heading, const juce::StringArray& identifiers)
    {
        // The note shows bare file names; the log and the full list keep the full identifiers.
        juce::StringArray names;

        // The names are listed with commas between them: none inside a reason.
        for (auto& identifier : identifiers)
            names.add (juce::File::createFileWithoutCheckingPath (identifier).getFileName()
                       + describeReason (failureReasons, identifier).replaceCharacter (',', ';'));

        // With maxNamesInNote at 6, six names are listed and a seventh turns the section into a
        // count.
        if (names.size() <= maxNamesInNote)
            return heading + ":\n\n" + names.joinIntoString (", ");

        // The count tells the caller to add the list button; the full identifiers are appended to
        // the scan log.
        counted = true;
        log.appendText ("\n" + heading + ":\n" + identifiers.joinIntoString ("\n") + "\n");
        return heading + ": " + juce::String (names.size()) + ".\n" + TRANS ("Their names are in the scan log, FLNM")
                                                                           .replace ("FLNM", log.getFullPathName());
    };

    juce::StringArray sections;

    if (! failed.isEmpty())
        sections.add (section (TRANS (failedHeading), failed));

    if (! leftOutWithoutMidi.isEmpty())
        sections.add (section (TRANS (noMidiHeading), leftOutWithoutMidi));

    if (counted)
    {
        // The attached callback opens the full refused list, reasons included, only when the note
        // closes with showListResult.
        note->addButton (TRANS (showListButton), showListResult);
        juce::ModalComponentManager::getInstance()->attachCallback (note, juce::ModalCallbackFunction::create (
            [refused] (int result)
            {
                if (result == showListResult)
                    showRefusedList (refused);
            }));
    }

    // The framework's own message is replaced by the sections, separated by blank lines.
    note->setMessage (sections.joinIntoString ("\n\n"));
}

juce::String MidiPluginListComponent::describeReason (const juce::StringPairArray& reasons, const juce::String& identifier)
{
    // A missing or empty reason gives an empty suffix; a reason such as "timed out" gives " (timed
    // out)".
    const auto reason = reasons.getValue (identifier, {});
    return reason.isEmpty() ? juce::String() : " (" + reason + ")";
}

void MidiPluginListComponent::showRefusedList (const juce::StringArray& refused)
{
    // The read-only editor is handed to the dialog through setOwned, and launchAsync returns
    // before the dialog is closed.
    auto text = std::make_unique<juce::TextEditor> (refusedListTitle);
    text->setMultiLine (true);
    text->setReadOnly (true);
    text->setScrollbarsShown (true);
    text->setCaretVisible (false);
    text->setText (refused.joinIntoString ("\n"), false);
    text->setSize (640, 400);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = TRANS (refusedListTitle);
    options.content.setOwned (text.release());
    options.resizable = true;
    options.useNativeTitleBar = true;
    options.escapeKeyTriggersCloseButton = true;
    options.launchAsync();
}

} // namespace quarniva
