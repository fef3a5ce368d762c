#pragma once

#include "document/PluginWindow.h"

#include <functional>

namespace quarniva
{

/**
    Keeps external plug-ins' own editors from taking the program down where that can be
    foreseen. A crash inside a plug-in's editor cannot be caught, so the guard looks ahead:

    - An LV2 plug-in whose editor library needs OpenGL is not given its editor when the
      display cannot make an OpenGL context.
    - Every external editor that opens is written down in "PluginEditorsOpen" beside the
      settings file, and struck off when its window goes. Entries still there when the
      program starts again are the editors that were open when it died: they move to
      "PluginEditorsThatFailed", and those plug-ins get the generic editor from then on.

    Internal blocks are never stopped. In both cases the window shows the plug-in's
    generic editor and the user is told why (PluginWindow).

    Threads: message thread only.
*/
class ExternalEditorGuard : public PluginWindow::EditorGuard
{
public:
    /** The records live in this folder. */
    explicit ExternalEditorGuard (const juce::File& settingsFolder);

    juce::String getReasonToAvoidOwnEditor (juce::AudioProcessor&) override;
    void ownEditorOpening (juce::AudioProcessor&) override;
    void ownEditorOpened (juce::AudioProcessor&) override;

    /** Called before an external plug-in's own editor is made: the application keeps a
        copy of an unsaved document then, so that the first failure of an editor that
        takes the program down loses nothing. */
    std::function<void()> beforeOwnEditorOpens;

    /** True when the last run of the program ended while an external editor was open. */
    bool didProgramStopWithAnEditorOpen() const noexcept { return stoppedWithEditorOpen; }
    void ownEditorClosed (juce::AudioProcessor&) override;

    /** Whether the display can make an OpenGL context; tests put their own answer here. */
    std::function<bool()> isOpenGLAvailable;

    /** True when the LV2 plug-in of this identifier has an editor library that needs
        OpenGL (its bundle is looked up in the usual LV2 folders and LV2_PATH). */
    static bool lv2EditorNeedsOpenGL (const juce::String& pluginUri);

    /** Whether the default X display can make an OpenGL context (asked once). */
    static bool displayCanMakeOpenGLContext();

    /** Plug-ins whose editors were open when the program died, by description identifier. */
    juce::StringArray getFailedEditors() const { return failed; }

    static constexpr const char* openRecordName = "PluginEditorsOpen";
    static constexpr const char* failedRecordName = "PluginEditorsThatFailed";
    static constexpr const char* failedReason =
        "The program stopped while this plug-in's own editor was open. To keep your work safe, "
        "its generic editor is shown instead.";
    static constexpr const char* openGLReason =
        "This plug-in's own editor needs OpenGL, which this display cannot provide. "
        "Its generic editor is shown instead.";

private:
    static juce::String identify (juce::AudioProcessor&);
    void writeOpenRecord() const;

    const juce::File openRecord, failedRecord;
    juce::StringArray open, failed;
    bool stoppedWithEditorOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalEditorGuard)
};

} // namespace quarniva
