#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarniva
{

/**
    The one road by which the document tells the user something: a warning with a title
    and a message. By default it shows the framework's asynchronous warning box (it never
    blocks the caller); tests and tools install a handler that records or drops the
    messages instead, so no box ever waits for a click.

    Threads: message thread only.
*/
namespace UserMessages
{
    using Handler = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Shows (or hands to the installed handler) a warning. */
    void showWarning (const juce::String& title, const juce::String& message);

    /** Installs a handler in place of the message box; an empty handler restores the box.
        Returns the handler that was installed before. */
    Handler setHandler (Handler newHandler);

    /** Installs a handler for its lifetime, then puts the previous one back. */
    class ScopedHandler
    {
    public:
        explicit ScopedHandler (Handler handler) : previous (setHandler (std::move (handler))) {}
        ~ScopedHandler() { setHandler (std::move (previous)); }

    private:
        Handler previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedHandler)
    };
}

} // namespace quarniva
