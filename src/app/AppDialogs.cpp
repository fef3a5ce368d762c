/*
 * Routes each user question to an installed answer function when one is set, and otherwise to the
 * framework's modal dialog. setAnswers swaps the one shared answer set and returns the old one, so
 * a scope can put it back.
 */
#include "app/AppDialogs.h"

namespace quarniva
{

namespace
{
    // A function-local static, so the answer set is built on first use; every entry point reads it
    // afresh on each call.
    AppDialogs::Answers& installedAnswers()
    {
        static AppDialogs::Answers answers;
        return answers;
    }
}

AppDialogs::SaveResult AppDialogs::saveIfNeededAndUserAgrees (juce::FileBasedDocument& document)
{
    // Checked before any installed answer, so an unchanged document never reaches the answer
    // function or the dialog.
    if (! document.hasChangedSinceSaved())
        return juce::FileBasedDocument::savedOk;

    if (auto& ask = installedAnswers().saveIfNeeded)
        return ask (document);

    return document.saveIfNeededAndUserAgrees();
}

juce::File AppDialogs::chooseFileToOpen (const juce::String& title, const juce::File& start, const juce::String& pattern)
{
    if (auto& choose = installedAnswers().chooseFileToOpen)
        return choose (title, start, pattern);

    juce::FileChooser chooser (title, start, pattern);

    if (chooser.browseForFileToOpen())
        return chooser.getResult();

    return {};
}

bool AppDialogs::askToRestoreLeftOverWork (const juce::String& question)
{
    if (auto& ask = installedAnswers().restoreLeftOverWork)
        return ask (question);

    return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                               TRANS ("Unsaved changes"), question,
                                               TRANS ("Restore"), TRANS ("Don't Restore"), nullptr, nullptr);
}

AppDialogs::Answers AppDialogs::setAnswers (Answers answers)
{
    // The old set is moved out before the new one goes in, so the caller gets exactly what was
    // installed, empty members included.
    auto previous = std::move (installedAnswers());
    installedAnswers() = std::move (answers);
    return previous;
}

} // namespace quarniva
