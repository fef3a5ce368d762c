#pragma once

#include <juce_events/juce_events.h>

namespace quarniva
{

/**
    Hands X events to JUCE that would otherwise wait for the next one to arrive.

    JUCE's Linux message loop reads the X connection only when its socket has data. But
    Xlib also reads the socket while it waits for a reply (JUCE syncs after destroying a
    window, for instance) and keeps whatever events came with the reply in its own queue.
    Those events then sit there, the socket being empty, until the server sends something
    else: on a display without a window manager, which sends nothing, that is the user's
    next mouse move. So a window that a closed menu or dialog uncovered is not redrawn, and
    a click on a dialog button taken in during a repaint is not acted on.

    The watch looks at Xlib's queue on a short timer (without any I/O) and, when events
    are waiting, runs JUCE's own X event handler, as the socket would have.

    Threads: message thread only.
*/
class X11EventQueueWatch : private juce::Timer
{
public:
    X11EventQueueWatch();
    ~X11EventQueueWatch() override;

    /** Runs JUCE's X event handler if Xlib holds events; true when it did. */
    static bool deliverQueuedEvents();

    static constexpr int intervalMs = 25;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (X11EventQueueWatch)
};

} // namespace quarniva
