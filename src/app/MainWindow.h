#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/** The application's main window. For now a bare window: the document component,
    menus and commands are added to it as they are built.
    Message thread only. */
class MainWindow final : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& title);

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

} // namespace quarniva
