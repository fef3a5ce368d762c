// JUCE's X11 declarations come with the X headers only when asked for; they stay in this
// file, whose names they would otherwise clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/X11EventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace quarniva
{

X11EventQueueWatch::X11EventQueueWatch()
{
    startTimer (intervalMs);
}

X11EventQueueWatch::~X11EventQueueWatch()
{
    stopTimer();
}

bool X11EventQueueWatch::deliverQueuedEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;

    auto* display = windowSystem->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    int queued = 0, connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        queued = x11->xEventsQueued (display, QueuedAlready);
        connection = x11->xConnectionNumber (display);
    }

    if (queued <= 0)
        return false;

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
   #else
    return false;
   #endif
}

void X11EventQueueWatch::timerCallback()
{
    deliverQueuedEvents();
}

} // namespace quarniva
