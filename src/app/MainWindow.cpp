/*
 * Shows the main window centred at 800 by 600 with a native title bar, and turns its close button
 * into a request to quit the application.
 */
#include "app/MainWindow.h"

namespace quarniva
{

MainWindow::MainWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::Colours::lightgrey, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    centreWithSize (800, 600);
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

} // namespace quarniva
