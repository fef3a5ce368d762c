#pragma once

#include "document/FilterGraph.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace quarniva
{

/**
    Keeps the open document's unsaved work in a file of the settings folder, so that a
    crash of the program (or anything that takes it down with it) loses at most the last
    couple of seconds of edits.

    Every change of the document restarts a short wait; when it passes (or at the latest
    maxDelayMs after the first change not yet written, for edits that never pause) the
    whole document is written as saving would write it, to "Recovery <process id>.sml" in
    the folder, through a temporary file and one rename. The document's own file is never
    written. The root element carries two more attributes: the document's own file
    ("recoveryOf", empty for an unnamed document) and when it was written ("recoveryTime",
    milliseconds since 1970). Otherwise it is an ordinary document, so a file that was set
    aside can be opened like any other.

    When the document no longer has unsaved changes (saved, replaced, reverted) the file
    is removed; discard() removes it at a clean quit. Destroying the writer leaves the
    file where it is. Each running program writes its own file, so a second instance
    neither offers nor removes the work of the first.

    At start-up, files whose program no longer runs are what a crash left behind:
    findLeftOver lists them, restore loads one into a document, setAside renames one so
    that it is neither offered again nor lost.

    Threads: message thread only. Writing happens on a timer of the message thread,
    never on the audio thread.
*/
class RecoveryFile : private juce::ChangeListener,
                     private juce::Timer
{
public:
    static constexpr int defaultDelayMs = 2000;
    static constexpr int maxDelayMs = 10000;

    static constexpr const char* documentAttribute = "recoveryOf";
    static constexpr const char* timeAttribute = "recoveryTime";

    /** Starts following the document; the folder is made when it is missing. */
    RecoveryFile (FilterGraph& document, const juce::File& folder, int delayMs = defaultDelayMs);
    ~RecoveryFile() override;

    /** This program's file (it exists only while there is unsaved work written). */
    juce::File getFile() const { return file; }

    /** Writes at once when a change is waiting to be written. */
    void flush();

    /** Removes the file and forgets any waiting change (a clean quit). */
    void discard();

    /** Takes a left-over file as this program's own (after restoring it): the restored
        work stays on disk until it is written again. */
    bool adopt (const juce::File& leftOver);

    //==============================================================================
    struct LeftOver
    {
        juce::File file;          // the recovery file
        juce::File documentFile;  // the document's own file; none for an unnamed document
        juce::String documentTitle;
        juce::Time written;
    };

    /** The recovery files in the folder whose program no longer runs, newest first.
        Files that cannot be read as documents are set aside at once. */
    static std::vector<LeftOver> findLeftOver (const juce::File& folder);

    /** "Restore the unsaved changes to NAME from TIME?" */
    static juce::String getQuestion (const LeftOver& leftOver);

    /** Loads the work into the document, which then keeps the file name it had and is
        marked changed. The caller empties the presets first, as for any load. */
    static juce::Result restore (FilterGraph& document, const LeftOver& leftOver);

    /** Renames the file so that it is no longer offered ("Unsaved changes to NAME
        (date time).sml", never replacing a file); returns the new file, or none when it
        could not be renamed. */
    static juce::File setAside (const LeftOver& leftOver);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void scheduleWrite();
    void write();

    FilterGraph& document;
    const juce::File file;
    const int delayMs;
    bool waiting = false;
    juce::uint32 firstWaitingChange = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecoveryFile)
};

} // namespace quarniva
