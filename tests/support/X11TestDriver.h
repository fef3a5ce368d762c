#pragma once

// Drives the real program from a test, as a user at the screen would: starts it on a
// virtual display of the test's own (so windows of tests running beside it can neither
// cover it nor take its keyboard focus), finds its windows by name, sends keys, clicks
// and drags, and takes screenshots. Xlib is looked up at run time, as JUCE does.
// Everything here runs on the test's own thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace quarniva::test
{

/** The Xlib calls the tests need. */
struct X11
{
    X11();

    void* library = nullptr;

    decltype (&XOpenDisplay) openDisplay = nullptr;
    decltype (&XCloseDisplay) closeDisplay = nullptr;
    decltype (&XQueryTree) queryTree = nullptr;
    decltype (&XGetWMName) getWMName = nullptr;
    decltype (&XFree) free = nullptr;
    decltype (&XGetWindowAttributes) getAttributes = nullptr;
    decltype (&XGetImage) getImage = nullptr;
    decltype (&XTranslateCoordinates) translate = nullptr;
    decltype (&XKeysymToKeycode) keysymToKeycode = nullptr;
    decltype (&XSendEvent) sendEvent = nullptr;
    decltype (&XFlush) flush = nullptr;
    decltype (&XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&XSetInputFocus) setInputFocus = nullptr;

    bool isUsable() const;
};

/** A program run with extra environment variables, its output appended to a file. If the
    test leaves early it is stopped: SIGTERM, then SIGKILL after five seconds. */
class TestProcess
{
public:
    TestProcess (const juce::StringArray& command, const std::map<std::string, std::string>& environment,
                 const juce::File& outputFile, int inheritedDescriptor = -1);
    ~TestProcess();

    /** The exit status (128 + the signal that ended it), or -1 when still running after the timeout. */
    int waitForExit (int timeoutMs);

    void stop();

    pid_t pid = -1;
    bool finished = false;
};

/** An Xvfb display of the test's own, optionally with a window manager (openbox) on it.
    Test processes run side by side: one private display at a time is up on the machine
    (a lock file held while it lives), so that two servers starting at once never race
    for one display number and a program under test has the processor time it needs. */
struct PrivateDisplay
{
    explicit PrivateDisplay (bool withWindowManager);
    ~PrivateDisplay();

    static bool isAvailable (bool withWindowManager);

    juce::String name;
    std::unique_ptr<TestProcess> server, windowManager;

private:
    int lockFile = -1; // released once the server has gone
};

/** The program under test, built beside the test runner. */
juce::File programExecutable();

/** A private display, the test's connection to it, and the program started on it with its
    settings in a folder of the test's. */
struct ProgramScreen
{
    ProgramScreen();
    ~ProgramScreen();

    /** Empty when the display is up and connected; else why the test cannot run. */
    juce::String open (bool withWindowManager);

    std::unique_ptr<TestProcess> start (const juce::StringArray& arguments, const juce::File& settingsFolder,
                                        const juce::File& output) const;

    X11 x;
    std::unique_ptr<PrivateDisplay> screen;
    Display* display = nullptr;
};

/** The first mapped window, at any depth up to `depth` below `parent` (a window manager puts
    frames between the root and the program's windows; 0 means the root), whose name
    contains the text. Every name met is added to namesSeen, with its map state. */
Window findWindow (X11& x, Display* display, const juce::String& text, juce::StringArray* namesSeen = nullptr,
                   Window parent = 0, int depth = 3);

/** findWindow, tried every 100 ms until the timeout; 0 if none came. */
Window waitForWindow (X11& x, Display* display, const juce::String& text, int timeoutMs = 60000,
                      juce::StringArray* namesSeen = nullptr);

juce::String nameOf (X11& x, Display* display, Window window);
juce::Image screenshot (X11& x, Display* display, Window window);
juce::Point<int> positionOnScreen (X11& x, Display* display, Window window);

/** Writes the image as a PNG into the folder QUARNIVA_SCREENSHOT_DIR names, if it names one. */
void keepScreenshot (const juce::Image& image, const juce::String& fileName);

/** A key pressed and released. */
void sendKey (X11& x, Display* display, Window window, KeySym key, unsigned int modifiers = 0);

/** Ctrl and a key, as typed: the program follows Ctrl from its own key events. */
void sendControlKey (X11& x, Display* display, Window window, KeySym key);

/** A left click at a point of the window. */
void sendClick (X11& x, Display* display, Window window, int px, int py);

/** A drag with the left button, in the window's coordinates, and nothing after it. */
void drag (X11& x, Display* display, Window window, juce::Point<int> from, juce::Point<int> to);

/** Quits the program with Ctrl+Q and returns its exit status (-1: still running after a
    minute). A key can arrive before the window takes the focus, so it is sent again every
    ten seconds until the program has gone; the window is looked up again by name each
    time, since the framework may have replaced the one found first. */
int quitWithControlQ (X11& x, Display* display, Window window, TestProcess& program,
                      const juce::String& windowName = "Quarniva Plexadra");

} // namespace quarniva::test
