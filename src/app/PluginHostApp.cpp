#include "app/PluginHostApp.h"

#include "app/AppDialogs.h"
#include "app/GraphDocumentComponent.h"
#include "app/MidiPluginListComponent.h"

#include "blocks/framework/AppSettings.h"
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/KnobLookAndFeel.h"
#include "blocks/framework/VerticalToggleButton.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"

namespace quarniva
{

PluginHostApp* getApp()
{
    return dynamic_cast<PluginHostApp*> (juce::JUCEApplication::getInstance());
}

PluginHostApp::~PluginHostApp()
{
    destroyWindowAndSettings();
}

void PluginHostApp::initialise (const juce::String&)
{
    appProperties = AppSettings::createStore();
    AppSettings::setCurrent (appProperties.get());

    // Plug-ins are examined by this executable started in its helper mode: one that
    // crashes or hangs there cannot take the program down.
    MidiPluginListComponent::setScanHelper (juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    // A window never placed before: this is the user's first start.
    auto* userSettings = appProperties->getUserSettings();
    const bool firstStart = userSettings != nullptr && ! userSettings->containsKey (SettingsKeys::mainWindowPos);

    mainWindow = std::make_unique<MainHostWindow> (commandManager);

    // A new user finds the blocks to place at once, not behind a menu.
    if (firstStart)
        if (auto* holder = mainWindow->getGraphDocumentComponent())
            holder->showSidePanel (false, false);

    commandManager.registerAllCommandsForTarget (this);
    commandManager.registerAllCommandsForTarget (mainWindow.get());

    mainWindow->menuItemsChanged();

    if (const auto aside = AppSettings::getFileSetAside(); aside != juce::File())
        UserMessages::showWarning (TRANS ("Settings not read"),
                                   TRANS ("The settings file could not be read, so the program started with its default settings. "
                                          "The file was kept as FLNM")
                                       .replace ("FLNM", "\n" + aside.getFullPathName()));

    triggerAsyncUpdate();
}

juce::File PluginHostApp::chooseInitialDocument (const juce::StringArray& parameters,
                                                 const juce::PropertiesFile* settings)
{
    for (const auto& parameter : parameters)
    {
        const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (parameter.unquoted());

        if (candidate.existsAsFile())
            return candidate;
    }

    if (settings != nullptr)
    {
        juce::RecentlyOpenedFilesList recent;
        recent.restoreFromString (settings->getValue (FilterGraph::recentFilesKey));

        if (recent.getNumFiles() > 0 && recent.getFile (0).existsAsFile())
            return recent.getFile (0);
    }

    return {};
}

void PluginHostApp::handleAsyncUpdate()
{
    if (mainWindow == nullptr)
        return;

    if (appProperties != nullptr)
    {
        // Started before a restore, so that the restored work is taken over at once.
        const auto folder = appProperties->getUserSettings()->getFile().getParentDirectory();
        const auto leftOver = RecoveryFile::findLeftOver (folder);
        mainWindow->startRecovery (folder);

        // After a run that a plug-in's editor ended, the copy taken as the editor opened
        // is the newest work; a recovery file it left stays for the next start.
        if (mainWindow->restoreSafetyCopy())
            return;

        if (offerLeftOverWork (leftOver))
            return;
    }
    else if (mainWindow->restoreSafetyCopy())
    {
        return;
    }

    const auto document = chooseInitialDocument (getCommandLineParameterArray(),
                                                 appProperties != nullptr ? appProperties->getUserSettings() : nullptr);

    if (document == juce::File())
        return;

    if (auto* holder = mainWindow->getGraphDocumentComponent())
    {
        if (holder->getGraph() != nullptr)
        {
            // Loading refreshes the preset selector, whatever the result.
            mainWindow->replaceDocument (MainHostWindow::Replacement::fromFile, document);
        }
    }
}

bool PluginHostApp::offerLeftOverWork (const std::vector<RecoveryFile::LeftOver>& leftOver)
{
    // The newest only: older work stays for the next start.
    if (leftOver.empty())
        return false;

    const auto& newest = leftOver.front();

    if (AppDialogs::askToRestoreLeftOverWork (RecoveryFile::getQuestion (newest))
         && mainWindow->restoreLeftOverWork (newest))
        return true;

    // Declined (or unreadable after all): kept under another name, never deleted.
    RecoveryFile::setAside (newest);
    return false;
}

void PluginHostApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->tryToQuitApplication();
    else
        juce::JUCEApplicationBase::quit();
}

bool PluginHostApp::backButtonPressed()
{
    if (mainWindow != nullptr)
        if (auto* holder = mainWindow->getGraphDocumentComponent())
            holder->hideLastSidePanel();

    return true;
}

void PluginHostApp::destroyWindowAndSettings()
{
    mainWindow = nullptr;

    if (appProperties != nullptr)
    {
        AppSettings::setCurrent (nullptr);
        appProperties = nullptr;
    }
}

void PluginHostApp::shutdown()
{
    destroyWindowAndSettings();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    KnobLookAndFeel::deleteInstance();
    VerticalToggleButton::deleteInstance();
    CustomLookAndFeel::deleteInstance();
}

} // namespace quarniva
