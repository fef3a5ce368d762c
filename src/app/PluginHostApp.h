#pragma once

#include "app/MainHostWindow.h"
#include "blocks/framework/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace quarniva
{

/**
    The application object: owns the settings store, the command manager and the main
    window; builds them in a fixed order at start-up, opens the first document once the
    message loop runs (the first command-line parameter naming an existing file, else
    the most recent document), and tears everything down in a fixed order at the end.

    The settings store is made the current one (AppSettings) for its lifetime; the
    environment variable QUARNIVA_SETTINGS_DIR puts it in another folder. The document's
    unsaved work is kept in a recovery file in the same folder; at start-up, work that a
    crash left there is offered before the first document is opened.

    Threads: message thread only.
*/
class PluginHostApp : public juce::JUCEApplication,
                      private juce::AsyncUpdater
{
public:
    PluginHostApp() = default;
    ~PluginHostApp() override;

    const juce::String getApplicationName() override    { return AppSettings::applicationName; }
    const juce::String getApplicationVersion() override { return AppSettings::applicationVersion; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    bool backButtonPressed() override;
    void suspended() override {}
    void resumed() override {}

    /** The document to open at start-up: the first parameter naming an existing file
        (relative ones from the working directory), else the first file of the recent
        list; an empty file when neither exists. */
    static juce::File chooseInitialDocument (const juce::StringArray& parameters,
                                             const juce::PropertiesFile* settings);

    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::ApplicationProperties> appProperties;
    std::unique_ptr<MainHostWindow> mainWindow;

private:
    void handleAsyncUpdate() override;
    /** Asks about the newest work a crash left behind; true when it was restored. */
    bool offerLeftOverWork (const std::vector<RecoveryFile::LeftOver>& leftOver);
    void destroyWindowAndSettings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHostApp)
};

/** The running application object, or null. */
PluginHostApp* getApp();

} // namespace quarniva
