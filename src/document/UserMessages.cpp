/*
 * Warnings go to a handler held in one function-local static, or, while that handler is empty, to
 * an asynchronous warning box; setHandler swaps the static and hands back the old one.
 */
#include "document/UserMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

namespace
{
    UserMessages::Handler& installedHandler()
    {
        static UserMessages::Handler handler;
        return handler;
    }
}

void UserMessages::showWarning (const juce::String& title, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto& handler = installedHandler())
    {
        handler (title, message);
        return;
    }

    // Asynchronous, so the caller never waits for a click.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

UserMessages::Handler UserMessages::setHandler (Handler newHandler)
{
    auto previous = std::move (installedHandler());
    // Assigned after the move, so the moved-from state never lingers.
    installedHandler() = std::move (newHandler);
    return previous;
}

} // namespace quarniva
