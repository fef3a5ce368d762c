/*
 * Starts the real program on a private Xvfb server and drives it through Xlib, bound at run time
 * with dlopen and dlsym. TestProcess forks and execs a child with extra environment variables,
 * optional output redirection and one descriptor kept open across exec. PrivateDisplay takes an
 * exclusive file lock, starts Xvfb with -displayfd to learn the display number it chose, and
 * optionally starts openbox on it. ProgramScreen joins the two with a client connection, so open
 * must succeed before start, which reads screen->name. The free functions walk the window tree by
 * name, copy pixels out, and synthesize key and pointer events with XSendEvent.
 */
#include "support/X11TestDriver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quarniva::test
{

// If libX11.so.6 cannot be loaded, library is null and every function pointer below stays null.
X11::X11()
    : library (dlopen ("libX11.so.6", RTLD_NOW))
{
    // The pointer type is taken from the member passed in, so each dlsym result is cast to the
    // Xlib signature that member declares.
    auto get = [this] (auto& function, const char* name)
    {
        using Function = std::remove_reference_t<decltype (function)>;
        function = library != nullptr ? reinterpret_cast<Function> (dlsym (library, name)) : nullptr;
    };

    get (openDisplay, "XOpenDisplay");
    get (closeDisplay, "XCloseDisplay");
    get (queryTree, "XQueryTree");
    get (getWMName, "XGetWMName");
    get (free, "XFree");
    get (getAttributes, "XGetWindowAttributes");
    get (getImage, "XGetImage");
    get (translate, "XTranslateCoordinates");
    get (keysymToKeycode, "XKeysymToKeycode");
    get (sendEvent, "XSendEvent");
    get (flush, "XFlush");
    get (setErrorHandler, "XSetErrorHandler");
    get (setInputFocus, "XSetInputFocus");
}

// Only these functions are checked here; ProgramScreen checks setErrorHandler separately before
// calling it.
bool X11::isUsable() const
{
    return library != nullptr && openDisplay != nullptr && queryTree != nullptr && getWMName != nullptr
        && getAttributes != nullptr && getImage != nullptr && translate != nullptr && sendEvent != nullptr;
}

//==============================================================================
TestProcess::TestProcess (const juce::StringArray& command, const std::map<std::string, std::string>& environment,
                          const juce::File& outputFile, int inheritedDescriptor)
{
    // Made before the fork: the child only calls what is safe between fork and exec.
    std::vector<std::string> storage;

    for (auto& part : command)
        storage.push_back (part.toStdString());

    // argv points into the strings held by storage, so storage must stay alive until execv, which
    // it does in both parent and child.
    std::vector<char*> argv;

    for (auto& s : storage)
        argv.push_back (s.data());

    argv.push_back (nullptr);
    const auto outputPath = outputFile.getFullPathName().toStdString();

    // In the parent pid is the child's id, or -1 when fork fails; with -1, stop does nothing.
    pid = fork();

    if (pid == 0)
    {
        for (auto& [name, value] : environment)
            setenv (name.c_str(), value.c_str(), 1);

        // A default juce::File gives an empty path, and stdout and stderr stay inherited; O_APPEND
        // adds to the file rather than truncating it.
        if (! outputPath.empty())
        {
            const auto fd = open (outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

            if (fd >= 0)
            {
                dup2 (fd, STDOUT_FILENO);
                dup2 (fd, STDERR_FILENO);
                close (fd);
            }
        }

        // Clearing every descriptor flag removes close-on-exec, so the descriptor stays open in
        // the new program; PrivateDisplay passes its pipe's write end this way.
        if (inheritedDescriptor >= 0)
            fcntl (inheritedDescriptor, F_SETFD, 0);

        execv (argv[0], argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit (127);
    }
}

TestProcess::~TestProcess()
{
    stop();
}

void TestProcess::stop()
{
    // finished is set once waitForExit has reaped the child, so a reaped pid is never signalled
    // again.
    if (pid > 0 && ! finished)
    {
        kill (pid, SIGTERM);

        if (waitForExit (5000) == -1)
        {
            kill (pid, SIGKILL);
            // After SIGKILL a blocking waitpid reaps the child, so no zombie is left.
            waitpid (pid, nullptr, 0);
        }

        finished = true;
    }
}

int TestProcess::waitForExit (int timeoutMs)
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;;)
    {
        int status = 0;

        // WNOHANG polls without blocking; the call returns pid only once the child has ended and
        // been reaped.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            finished = true;
            // For example, exit(3) gives 3, and an end by SIGTERM (15) gives 143.
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }

        if (juce::Time::getMillisecondCounter() >= end)
            return -1;

        // Polling every 50 ms means the status can come up to 50 ms after the exit.
        juce::Thread::sleep (50);
    }
}

//==============================================================================
namespace
{
    const juce::File xvfb ("/usr/bin/Xvfb");
    const juce::File openbox ("/usr/bin/openbox");
}

bool PrivateDisplay::isAvailable (bool withWindowManager)
{
    return xvfb.existsAsFile() && (! withWindowManager || openbox.existsAsFile());
}

// The lock file is shared by every test process on the machine; LOCK_EX blocks until no other
// PrivateDisplay holds it, and O_CLOEXEC keeps children from inheriting and holding the lock.
PrivateDisplay::PrivateDisplay (bool withWindowManager)
    : lockFile (open ((juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()
                       + "/quarniva-test-display.lock").toRawUTF8(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0666))
{
    // If the file cannot be opened, the display starts without the lock.
    if (lockFile >= 0)
        flock (lockFile, LOCK_EX);

    int fds[2];

    // On failure name stays empty, which ProgramScreen::open reports as "no display".
    if (pipe (fds) != 0)
        return;

    // The server picks a free display number and writes it to the pipe once it listens.
    server = std::make_unique<TestProcess> (juce::StringArray { xvfb.getFullPathName(), "-displayfd", juce::String (fds[1]),
                                                                "-screen", "0", "1280x1024x24", "-nolisten", "tcp" },
                                            std::map<std::string, std::string> {}, juce::File(), fds[1]);
    // The parent closes its write end so that read sees end of file if Xvfb exits without writing;
    // the child keeps its own copy.
    close (fds[1]);

    char buffer[16] {};
    // At most 15 bytes are read, leaving a terminating zero; "99\n" would become the name ":99"
    // after trim.
    const auto got = read (fds[0], buffer, sizeof (buffer) - 1);
    close (fds[0]);

    // Nothing read leaves name empty; the server, if started, is still stopped by the destructor.
    if (got <= 0)
        return;

    name = ":" + juce::String (buffer).trim();

    if (withWindowManager)
    {
        windowManager = std::make_unique<TestProcess> (juce::StringArray { openbox.getFullPathName(), "--sm-disable" },
                                                       std::map<std::string, std::string> { { "DISPLAY", name.toStdString() } },
                                                       juce::File());
        // A fixed wait; nothing checks that openbox has actually taken the screen.
        juce::Thread::sleep (1500); // until it manages the screen
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager stops before the server, and the lock is closed last, so the next display
    // cannot start while this server still runs.
    windowManager = nullptr;
    server = nullptr;

    if (lockFile >= 0)
        close (lockFile);
}

//==============================================================================
juce::File programExecutable()
{
    // Two folders up from the test runner's folder, then down to the program binary.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getParentDirectory().getChildFile ("src/app/QuarnivaPlexadra");
}

ProgramScreen::ProgramScreen()
{
    // Windows come and go while a test looks at them (the splash of the main window, a
    // warning): a query about one that just went must not end the test process.
    if (x.isUsable() && x.setErrorHandler != nullptr)
        x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

ProgramScreen::~ProgramScreen()
{
    if (display != nullptr)
        x.closeDisplay (display);
}

juce::String ProgramScreen::open (bool withWindowManager)
{
    if (! x.isUsable() || ! PrivateDisplay::isAvailable (withWindowManager))
        return "needs Xlib, Xvfb and openbox (scripts/packages.txt)";

    screen = std::make_unique<PrivateDisplay> (withWindowManager);

    // display is assigned inside the condition and stays null on failure, so the destructor closes
    // only a real connection.
    if (screen->name.isEmpty() || (display = x.openDisplay (screen->name.toRawUTF8())) == nullptr)
        return "no display";

    return {};
}

std::unique_ptr<TestProcess> ProgramScreen::start (const juce::StringArray& arguments, const juce::File& settingsFolder,
                                                   const juce::File& output) const
{
    // The executable goes first because TestProcess execs argv[0] by path, without a PATH search.
    juce::StringArray command { programExecutable().getFullPathName() };
    command.addArray (arguments);
    // screen is dereferenced, so open must have succeeded before this call.
    return std::make_unique<TestProcess> (command,
                                          std::map<std::string, std::string> {
                                              { "DISPLAY", screen->name.toStdString() },
                                              { "QUARNIVA_SETTINGS_DIR", settingsFolder.getFullPathName().toStdString() } },
                                          output);
}

//==============================================================================
Window findWindow (X11& x, Display* display, const juce::String& text, juce::StringArray* namesSeen, Window parent, int depth)
{
    // 0 stands for the root window, as the declaration's default.
    if (parent == 0)
        parent = DefaultRootWindow (display);

    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int numChildren = 0;

    // A window that has just gone makes queryTree fail; its error is ignored by the handler and
    // the search returns 0.
    if (x.queryTree (display, parent, &root, &parentOfParent, &children, &numChildren) == 0)
        return 0;

    Window found = 0;

    // Depth-first over the children, stopping at the first match.
    for (unsigned int i = 0; i < numChildren && found == 0; ++i)
    {
        XTextProperty property {};

        // The program names its windows in UTF-8, which XFetchName does not return.
        if (x.getWMName (display, children[i], &property) != 0 && property.value != nullptr)
        {
            const juce::String name (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (property.value)));
            XWindowAttributes attributes {};
            // attributes start zeroed, so a window that has just gone reads map_state IsUnmapped
            // and cannot match.
            x.getAttributes (display, children[i], &attributes);

            if (name.contains (text) && attributes.map_state == IsViewable)
                found = children[i];

            if (namesSeen != nullptr)
                namesSeen->addIfNotAlreadyThere (name + " (" + juce::String (attributes.map_state) + ")");

            x.free (property.value);
        }

        // A child is searched only when it did not match itself; depth 3 covers root, window
        // manager frame and program window.
        if (found == 0 && depth > 1)
            found = findWindow (x, display, text, namesSeen, children[i], depth - 1);
    }

    // The child list is allocated by Xlib and must be freed with XFree.
    if (children != nullptr)
        x.free (children);

    return found;
}

Window waitForWindow (X11& x, Display* display, const juce::String& text, int timeoutMs, juce::StringArray* namesSeen)
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;;)
    {
        if (const auto found = findWindow (x, display, text, namesSeen); found != 0)
            return found;

        if (juce::Time::getMillisecondCounter() >= end)
            return 0;

        juce::Thread::sleep (100);
    }
}

juce::String nameOf (X11& x, Display* display, Window window)
{
    XTextProperty property {};
    juce::String name;

    if (x.getWMName (display, window, &property) != 0 && property.value != nullptr)
    {
        name = juce::CharPointer_UTF8 (reinterpret_cast<const char*> (property.value));
        x.free (property.value);
    }

    return name;
}

juce::Image screenshot (X11& x, Display* display, Window window)
{
    XWindowAttributes attributes {};

    if (x.getAttributes (display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return {};

    // Copies the whole window from its own origin in ZPixmap format.
    auto* xImage = x.getImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                               AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, true);

    for (int py = 0; py < attributes.height; ++py)
        for (int px = 0; px < attributes.width; ++px)
            image.setPixelAt (px, py, juce::Colour ((juce::uint32) (xImage->f.get_pixel (xImage, px, py) | 0xff000000)));

    xImage->f.destroy_image (xImage);
    return image;
}

juce::Point<int> positionOnScreen (X11& x, Display* display, Window window)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The return is ignored; on failure the result stays (0, 0).
    x.translate (display, window, DefaultRootWindow (display), 0, 0, &rootX, &rootY, &child);
    return { rootX, rootY };
}

void keepScreenshot (const juce::Image& image, const juce::String& fileName)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

    if (dir.isEmpty() || ! image.isValid())
        return;

    const auto file = juce::File (dir).getChildFile (fileName);
    // Deleting first stops JUCE's FileOutputStream from writing after an older file's contents.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

namespace
{
    XEvent keyEvent (X11& x, Display* display, Window window, KeySym key, unsigned int modifiers, bool press)
    {
        XEvent event {};
        event.xkey.type = press ? KeyPress : KeyRelease;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow (display);
        event.xkey.time = CurrentTime;
        event.xkey.x = event.xkey.y = 10;
        event.xkey.same_screen = True;
        event.xkey.state = modifiers;
        // The keycode comes from the display's current keyboard map.
        event.xkey.keycode = x.keysymToKeycode (display, key);
        return event;
    }

    void queueKeyEvent (X11& x, Display* display, Window window, KeySym key, unsigned int modifiers, bool press)
    {
        auto event = keyEvent (x, display, window, key, modifiers, press);
        // The event mask decides which of the window's clients receive the synthesized event.
        x.sendEvent (display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    }
}

// A whole stroke leaves in one flush, as a keyboard's would: a press and its release
// sent apart reach the program in separate reads, and the quit question answered so
// then did not always let the program go.
void sendKey (X11& x, Display* display, Window window, KeySym key, unsigned int modifiers)
{
    queueKeyEvent (x, display, window, key, modifiers, true);
    queueKeyEvent (x, display, window, key, modifiers, false);
    x.flush (display);
}

void sendControlKey (X11& x, Display* display, Window window, KeySym key)
{
    // The state field holds the modifiers held before each event, so Ctrl's own press has 0 and
    // its release has ControlMask.
    queueKeyEvent (x, display, window, XK_Control_L, 0, true);
    queueKeyEvent (x, display, window, key, ControlMask, true);
    queueKeyEvent (x, display, window, key, ControlMask, false);
    queueKeyEvent (x, display, window, XK_Control_L, ControlMask, false);
    x.flush (display);
}

namespace
{
    void sendButtonEvent (X11& x, Display* display, Window window, int type, juce::Point<int> at, unsigned int state)
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = at.x;
        event.xbutton.y = at.y;
        event.xbutton.same_screen = True;
        event.xbutton.button = Button1;
        event.xbutton.state = state;

        if (type == MotionNotify)
        {
            event.xmotion.type = MotionNotify;
            event.xmotion.x = at.x;
            event.xmotion.y = at.y;
            event.xmotion.state = state;
        }

        const long mask = type == ButtonPress ? ButtonPressMask : type == ButtonRelease ? ButtonReleaseMask : PointerMotionMask;
        x.sendEvent (display, window, True, mask, &event);
        // Unlike key strokes, each pointer event is flushed at once, and callers pause between
        // them.
        x.flush (display);
    }
}

void sendClick (X11& x, Display* display, Window window, int px, int py)
{
    sendButtonEvent (x, display, window, ButtonPress, { px, py }, 0);
    juce::Thread::sleep (100);
    // Button1Mask on the release says the button was down before it, as the state field requires.
    sendButtonEvent (x, display, window, ButtonRelease, { px, py }, Button1Mask);
    juce::Thread::sleep (100);
}

void drag (X11& x, Display* display, Window window, juce::Point<int> from, juce::Point<int> to)
{
    sendButtonEvent (x, display, window, ButtonPress, from, 0);
    juce::Thread::sleep (80);

    for (int step = 1; step <= 4; ++step)
    {
        // Four equal steps; from (0, 0) to (100, 40), step 1 lands on (25, 10).
        sendButtonEvent (x, display, window, MotionNotify, from + (to - from) * step / 4, Button1Mask);
        juce::Thread::sleep (80);
    }

    sendButtonEvent (x, display, window, ButtonRelease, to, Button1Mask);
    juce::Thread::sleep (80);
}

int quitWithControlQ (X11& x, Display* display, Window window, TestProcess& program, const juce::String& windowName)
{
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        // If the lookup finds nothing, the window from the previous attempt is used.
        if (const auto current = findWindow (x, display, windowName); current != 0)
            window = current;

        sendControlKey (x, display, window, XK_q);

        // Six attempts of ten seconds each give the minute the declaration promises.
        if (const auto status = program.waitForExit (10000); status != -1)
            return status;
    }

    return -1;
}

} // namespace quarniva::test
