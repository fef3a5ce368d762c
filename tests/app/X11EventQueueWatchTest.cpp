// What the user sees after a pop-up closes on a display without a window manager: the
// part of the window it covered must be drawn again without any further input.

#include "app/X11EventQueueWatch.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <dlfcn.h>
#include <memory>

namespace quarniva::test
{
namespace
{

/** Reads one pixel of the screen, as the X server shows it, through a connection of its own. */
class ScreenReader
{
public:
    ScreenReader()
    {
        if (library == nullptr || openDisplay == nullptr || closeDisplay == nullptr || getImage == nullptr)
            return;

        display = openDisplay (nullptr);
    }

    ~ScreenReader()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    bool isUsable() const { return display != nullptr; }

    juce::uint32 pixelAt (int x, int y) const
    {
        auto* image = getImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return 0;

        // Xutil's macros: they call through the image's own functions.
        const auto pixel = (juce::uint32) (XGetPixel (image, 0, 0) & 0xffffff);
        XDestroyImage (image);
        return pixel;
    }

private:
    template <typename Fn>
    Fn get (const char* name) const { return library != nullptr ? reinterpret_cast<Fn> (dlsym (library, name)) : nullptr; }

    void* library = dlopen ("libX11.so.6", RTLD_NOW);
    decltype (&XOpenDisplay) openDisplay = get<decltype (&XOpenDisplay)> ("XOpenDisplay");
    decltype (&XCloseDisplay) closeDisplay = get<decltype (&XCloseDisplay)> ("XCloseDisplay");
    decltype (&XGetImage) getImage = get<decltype (&XGetImage)> ("XGetImage");
    Display* display = nullptr;
};

struct Plain : public juce::Component
{
    explicit Plain (juce::Colour c) : colour (c) {}
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Shows a window, covers part of it with a pop-up, closes the pop-up and waits: true
    when the screen shows the window again where the pop-up was. */
bool uncoveredPartIsRedrawn (const ScreenReader& screen, int waitMs)
{
    Plain window (juce::Colour (0xff0000ff));
    window.setBounds (40, 40, 400, 300);
    window.addToDesktop (0);
    window.setVisible (true);

    const auto blue = 0x0000ffu, red = 0xff0000u;

    for (int i = 0; i < 200 && screen.pixelAt (240, 190) != blue; ++i)
        pump (20);

    {
        Plain popup (juce::Colours::red);
        popup.setBounds (140, 140, 200, 100);
        popup.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        popup.setVisible (true);

        for (int i = 0; i < 200 && screen.pixelAt (240, 190) != red; ++i)
            pump (20);

        if (screen.pixelAt (240, 190) != red)
            return false; // the pop-up never showed: nothing to learn

        pump (200);
    } // JUCE destroys the pop-up's window here and waits for the server's answer

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        pump (20);

        if (screen.pixelAt (240, 190) == blue)
            return true;
    }

    return false;
}

TEST (X11EventQueueWatch, APartUncoveredByAClosedPopupIsRedrawnWithoutInput)
{
    ScreenReader screen;

    if (! screen.isUsable())
        GTEST_SKIP() << "needs an X display";

    // Without the watch, for the record. Where the server keeps the hidden part itself
    // (backing store), no event is needed and this shows nothing either way.
    const bool redrawnByJuceAlone = uncoveredPartIsRedrawn (screen, 1500);
    RecordProperty ("redrawn_without_watch", redrawnByJuceAlone ? "yes" : "no");
    std::printf ("EVIDENCE redrawn_without_watch %s\n", redrawnByJuceAlone ? "yes" : "no");

    X11EventQueueWatch watch;
    EXPECT_TRUE (uncoveredPartIsRedrawn (screen, 5000));
}

} // namespace
} // namespace quarniva::test
