#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace quarniva
{

/**
    The questions the application asks the user while it replaces, saves or closes a
    document: "save the changes?", "which file?" and, at start-up after a crash, "restore
    the unsaved work?". By default they are the framework's
    dialogs, shown modally; tests install answers instead, so no dialog ever waits for a
    click and every answer (including Cancel) can be tried.

    Threads: message thread only.
*/
namespace AppDialogs
{
    using SaveResult = juce::FileBasedDocument::SaveResult;

    struct Answers
    {
        /** Asked when a changed document is about to be replaced or closed. */
        std::function<SaveResult (juce::FileBasedDocument&)> saveIfNeeded;

        /** Asked for an existing file to open; an empty file means the user cancelled. */
        std::function<juce::File (const juce::String& title, const juce::File& start, const juce::String& pattern)> chooseFileToOpen;

        /** Asked at start-up when a crash left unsaved work: true restores it. */
        std::function<bool (const juce::String& question)> restoreLeftOverWork;
    };

    /** Saves the document if it has unsaved changes and the user agrees; savedOk when
        there was nothing to save. */
    SaveResult saveIfNeededAndUserAgrees (juce::FileBasedDocument& document);

    /** The file the user picked, or an empty file when cancelled. */
    juce::File chooseFileToOpen (const juce::String& title, const juce::File& start, const juce::String& pattern);

    /** Asks whether to restore the work a crash left behind ("Restore" or "Don't Restore"). */
    bool askToRestoreLeftOverWork (const juce::String& question);

    /** Installs answers in place of the dialogs (empty members keep the dialogs);
        returns what was installed before. */
    Answers setAnswers (Answers answers);

    /** Installs answers for its lifetime. */
    class ScopedAnswers
    {
    public:
        explicit ScopedAnswers (Answers answers) : previous (setAnswers (std::move (answers))) {}
        ~ScopedAnswers() { setAnswers (std::move (previous)); }

    private:
        Answers previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedAnswers)
    };
}

} // namespace quarniva
