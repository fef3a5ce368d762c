// The real program, started as a user starts it: under the test's X display, with a
// document on its command line and its settings in a temporary folder. The test finds
// its window, takes a screenshot of it, quits it with the quit command (Ctrl+Q) and
// expects a clean exit: status 0, no leak report, the settings written.

#include "blocks/framework/InternalPluginFormat.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarniva::test
{
namespace
{

/** The few Xlib calls the test needs, looked up at run time like JUCE does. */
struct X11
{
    void* library = dlopen ("libX11.so.6", RTLD_NOW);

    template <typename Fn>
    Fn get (const char* name) const { return library != nullptr ? reinterpret_cast<Fn> (dlsym (library, name)) : nullptr; }

    decltype (&XOpenDisplay) openDisplay = get<decltype (&XOpenDisplay)> ("XOpenDisplay");
    decltype (&XCloseDisplay) closeDisplay = get<decltype (&XCloseDisplay)> ("XCloseDisplay");
    decltype (&XQueryTree) queryTree = get<decltype (&XQueryTree)> ("XQueryTree");
    decltype (&XGetWMName) getWMName = get<decltype (&XGetWMName)> ("XGetWMName");
    decltype (&XFree) free = get<decltype (&XFree)> ("XFree");
    decltype (&XGetWindowAttributes) getAttributes = get<decltype (&XGetWindowAttributes)> ("XGetWindowAttributes");
    decltype (&XGetImage) getImage = get<decltype (&XGetImage)> ("XGetImage");
    decltype (&XKeysymToKeycode) keysymToKeycode = get<decltype (&XKeysymToKeycode)> ("XKeysymToKeycode");
    decltype (&XSendEvent) sendEvent = get<decltype (&XSendEvent)> ("XSendEvent");
    decltype (&XFlush) flush = get<decltype (&XFlush)> ("XFlush");
    decltype (&XSetErrorHandler) setErrorHandler = get<decltype (&XSetErrorHandler)> ("XSetErrorHandler");
    decltype (&XSetInputFocus) setInputFocus = get<decltype (&XSetInputFocus)> ("XSetInputFocus");

    bool isUsable() const { return library != nullptr && openDisplay != nullptr && sendEvent != nullptr; }
};

/** The first mapped top-level window whose name contains the text. */
Window findWindow (X11& x, Display* display, const juce::String& text, juce::StringArray* namesSeen = nullptr)
{
    Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
    unsigned int numChildren = 0;

    if (x.queryTree (display, root, &root, &parent, &children, &numChildren) == 0)
        return 0;

    Window found = 0;


    for (unsigned int i = 0; i < numChildren && found == 0; ++i)
    {
        XTextProperty property {};

        // The program names its windows in UTF-8, which XFetchName does not return.
        if (x.getWMName (display, children[i], &property) != 0 && property.value != nullptr)
        {
            const juce::String name (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (property.value)));
            XWindowAttributes attributes {};
            x.getAttributes (display, children[i], &attributes);

            if (name.contains (text) && attributes.map_state == IsViewable)
                found = children[i];

            if (namesSeen != nullptr)
                namesSeen->addIfNotAlreadyThere (name + " (" + juce::String (attributes.map_state) + ")");

            x.free (property.value);
        }
    }

    if (children != nullptr)
        x.free (children);

    return found;
}

juce::Image screenshot (X11& x, Display* display, Window window)
{
    XWindowAttributes attributes {};
    x.getAttributes (display, window, &attributes);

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

void sendKeyEvent (X11& x, Display* display, Window window, KeySym key, unsigned int modifiers, bool press)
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
    event.xkey.keycode = x.keysymToKeycode (display, key);
    x.sendEvent (display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    x.flush (display);
}

/** A left click at a point of the window. */
void sendClick (X11& x, Display* display, Window window, int px, int py)
{
    for (const bool press : { true, false })
    {
        XEvent event {};
        event.xbutton.type = press ? ButtonPress : ButtonRelease;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = px;
        event.xbutton.y = py;
        event.xbutton.same_screen = True;
        event.xbutton.button = Button1;
        event.xbutton.state = press ? 0 : Button1Mask;
        x.sendEvent (display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
        x.flush (display);
        juce::Thread::sleep (100);
    }
}

/** Ctrl and a key, as typed: the program follows Ctrl from its own key events. */
void sendControlKey (X11& x, Display* display, Window window, KeySym key)
{
    sendKeyEvent (x, display, window, XK_Control_L, 0, true);
    sendKeyEvent (x, display, window, key, ControlMask, true);
    sendKeyEvent (x, display, window, key, ControlMask, false);
    sendKeyEvent (x, display, window, XK_Control_L, ControlMask, false);
}

/** Runs the program with its output in a file; kills it if the test leaves early. */
class ProgramRun
{
public:
    ProgramRun (const juce::File& executable, const juce::StringArray& arguments, const juce::File& settingsFolder,
                const juce::File& outputFile)
    {
        pid = fork();

        if (pid == 0)
        {
            setenv ("QUARNIVA_SETTINGS_DIR", settingsFolder.getFullPathName().toRawUTF8(), 1);
            freopen (outputFile.getFullPathName().toRawUTF8(), "w", stdout);
            dup2 (fileno (stdout), fileno (stderr));

            std::vector<std::string> storage { executable.getFullPathName().toStdString() };

            for (auto& argument : arguments)
                storage.push_back (argument.toStdString());

            std::vector<char*> argv;

            for (auto& s : storage)
                argv.push_back (s.data());

            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (127);
        }
    }

    ~ProgramRun()
    {
        if (pid > 0 && ! finished)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** The exit status, or -1 when the program is still running after the timeout. */
    int waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                finished = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            juce::Thread::sleep (50);
        }

        return -1;
    }

    pid_t pid = -1;
    bool finished = false;
};

/** Quits the program with Ctrl+Q and returns its exit status (-1: still running after a
    minute). Under load or a sanitizer a key can arrive before the window takes the focus
    back, so the key is sent again every ten seconds until the program has gone. The
    window is looked up again by its name each time: the framework may have replaced the
    one found first with another (a key sent to the old one reaches nobody). */
int quitWithControlQ (X11& x, Display* display, Window window, ProgramRun& program,
                      const juce::String& windowName = "Quarniva Plexadra")
{
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        if (const auto current = findWindow (x, display, windowName); current != 0)
            window = current;

        sendControlKey (x, display, window, XK_q);

        if (const auto status = program.waitForExit (10000); status != -1)
            return status;
    }

    return -1;
}

TEST (ApplicationEndToEndTest, StartsWithDocumentShowsWindowAndQuitsCleanly)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getParentDirectory().getParentDirectory().getChildFile ("src/app/QuarnivaPlexadra");
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    X11 x;

    if (! x.isUsable() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    // Windows come and go while the test looks at them (the splash of the main window):
    // a query about one that just went must not end the test process.
    if (x.setErrorHandler != nullptr)
        x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    ScopedTestSettings settings;
    const auto document = settings.folder.getChildFile ("Stage Set.sml");
    {
        // A document of a dozen blocks in a grid.
        InternalPluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.getAllTypes (types);
        juce::XmlElement graph ("FILTERGRAPH");
        int uid = 1;

        for (auto* type : types)
        {
            if (uid > 12)
                break;

            if (InternalPluginFormat::createInstance (type->name, type->category, 48000.0, 512) == nullptr)
                continue; // a block not built yet

            auto* filter = graph.createNewChildElement ("FILTER");
            filter->setAttribute ("uid", uid);
            filter->setAttribute ("x", 0.12 + 0.25 * ((uid - 1) % 4));
            filter->setAttribute ("y", 0.15 + 0.3 * ((uid - 1) / 4));
            filter->addChildElement (type->createXml().release());
            ++uid;
        }

        ASSERT_TRUE (graph.writeTo (document));
    }
    const auto output = settings.folder.getChildFile ("program-output.txt");

    ProgramRun program (executable, { document.getFullPathName() }, settings.folder, output);
    ASSERT_GT (program.pid, 0);

    Display* display = x.openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const std::unique_ptr<Display, std::function<void (Display*)>> displayCloser (display, [&x] (Display* d) { x.closeDisplay (d); });
    juce::StringArray namesSeen;

    // The title names the document once it is loaded.
    auto waitForWindow = [&]
    {
        Window found = 0;
        const auto end = juce::Time::getMillisecondCounter() + 60000;

        while (found == 0 && juce::Time::getMillisecondCounter() < end)
        {
            found = findWindow (x, display, "Stage Set.sml - Quarniva Plexadra", &namesSeen);

            if (found == 0)
                juce::Thread::sleep (100);
        }

        return found;
    };

    Window window = waitForWindow();
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    // Not a blank window: the menu bar, title bar and canvas differ in colour. The first
    // paint may come late (a sanitizer slows the program a lot), so look again until then.
    auto countColours = [] (const juce::Image& image)
    {
        std::set<juce::uint32> colours;

        for (int py = 0; py < image.getHeight(); py += 7)
            for (int px = 0; px < image.getWidth(); px += 7)
                colours.insert (image.getPixelAt (px, py).getARGB());

        return colours.size();
    };

    auto waitForPaint = [&]
    {
        auto image = screenshot (x, display, window);

        for (const auto end = juce::Time::getMillisecondCounter() + 60000;
             image.isValid() && countColours (image) <= 5 && juce::Time::getMillisecondCounter() < end;)
        {
            juce::Thread::sleep (200);
            image = screenshot (x, display, window);
        }

        return image;
    };

    const auto shot = waitForPaint();

    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getWidth(), 800);
    EXPECT_EQ (shot.getHeight(), 600);
    EXPECT_GT (countColours (shot), 5u);

    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {}); dir.isNotEmpty())
    {
        const auto shotFile = juce::File (dir).getChildFile ("app-end-to-end.png");
        shotFile.deleteFile();
        juce::FileOutputStream stream (shotFile);
        juce::PNGImageFormat().writeImageToStream (shot, stream);
    }

    const auto status = quitWithControlQ (x, display, window, program);

    const auto text = output.loadFileAsString();
    EXPECT_EQ (status, 0) << text;
    EXPECT_FALSE (text.contains ("Leaked objects")) << text;
    EXPECT_FALSE (text.contains ("LeakSanitizer")) << text;
    EXPECT_FALSE (text.contains ("ThreadSanitizer")) << text;

    // Shut-down wrote the settings: the window's place and the recent document.
    const auto settingsText = settings.getSettingsFile().loadFileAsString();
    EXPECT_TRUE (settingsText.contains ("mainWindowPos"));
    EXPECT_TRUE (settingsText.contains ("Stage Set.sml"));

    // Started again without a file, it opens the most recent document, and quits as cleanly.
    ProgramRun again (executable, {}, settings.folder, output);
    ASSERT_GT (again.pid, 0);
    window = waitForWindow();
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    waitForPaint(); // keys sent before the program is up may be lost
    EXPECT_EQ (quitWithControlQ (x, display, window, again), 0) << output.loadFileAsString();
}

/** Starts the program with its settings in a fresh folder, waits for a window whose name
    contains the text, checks the program is still running, dismisses that window with
    Return and quits with Ctrl+Q. */
void expectWarningThenCleanQuit (const juce::StringArray& arguments, ScopedTestSettings& settings,
                                 const juce::String& warningTitle, const juce::String& screenshotName)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getParentDirectory().getParentDirectory().getChildFile ("src/app/QuarnivaPlexadra");
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    X11 x;

    if (! x.isUsable() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    // Windows come and go while the test looks at them (the warning, the splash of the
    // main window): a query about one that just went must not end the test process.
    if (x.setErrorHandler != nullptr)
        x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const auto output = settings.folder.getChildFile ("program-output.txt");
    ProgramRun program (executable, arguments, settings.folder, output);
    ASSERT_GT (program.pid, 0);

    Display* display = x.openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const std::unique_ptr<Display, std::function<void (Display*)>> displayCloser (display, [&x] (Display* d) { x.closeDisplay (d); });
    juce::StringArray namesSeen;

    auto waitForWindow = [&] (const juce::String& name)
    {
        Window found = 0;
        const auto end = juce::Time::getMillisecondCounter() + 60000;

        while (found == 0 && juce::Time::getMillisecondCounter() < end)
        {
            found = findWindow (x, display, name, &namesSeen);

            if (found == 0)
                juce::Thread::sleep (100);
        }

        return found;
    };

    const auto warning = waitForWindow (warningTitle);
    ASSERT_NE (warning, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    juce::Thread::sleep (500);

    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {}); dir.isNotEmpty())
    {
        const auto shot = screenshot (x, display, warning);
        const auto shotFile = juce::File (dir).getChildFile (screenshotName);
        shotFile.deleteFile();
        juce::FileOutputStream stream (shotFile);
        juce::PNGImageFormat().writeImageToStream (shot, stream);
    }

    // Still running, its main window up behind the warning.
    EXPECT_EQ (program.waitForExit (1000), -1) << output.loadFileAsString();
    const auto window = waitForWindow ("Quarniva Plexadra");
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();

    // Under load the warning may not take the key at once: press Return until it has gone,
    // since a quit asked for while it is still open waits for it.
    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         findWindow (x, display, warningTitle) != 0 && juce::Time::getMillisecondCounter() < end;)
    {
        sendKeyEvent (x, display, warning, XK_Return, 0, true);
        sendKeyEvent (x, display, warning, XK_Return, 0, false);
        juce::Thread::sleep (1000);
    }

    EXPECT_EQ (findWindow (x, display, warningTitle), 0u) << "the warning did not close";
    const auto status = quitWithControlQ (x, display, window, program);
    const auto text = output.loadFileAsString();

    if (status == -1)
    {
        // What held the program up: the windows it still shows, and how they look.
        juce::StringArray windowsLeft;
        findWindow (x, display, "\n", &windowsLeft);
        ADD_FAILURE() << "still running; windows: " << windowsLeft.joinIntoString (", ");

        if (const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {}); dir.isNotEmpty())
        {
            const auto shotFile = juce::File (dir).getChildFile ("stuck-" + screenshotName);
            shotFile.deleteFile();
            juce::FileOutputStream stream (shotFile);
            juce::PNGImageFormat().writeImageToStream (screenshot (x, display, window), stream);
        }
    }

    EXPECT_EQ (status, 0) << text;
    EXPECT_FALSE (text.contains ("LeakSanitizer")) << text;
}

/** The "FILTER" identifiers of a document, in file order. */
juce::StringArray filterIds (const juce::XmlElement& graph)
{
    juce::StringArray ids;

    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        ids.add (filter->getStringAttribute ("uid"));

    return ids;
}

TEST (ApplicationEndToEndTest, WorkOfAKilledProgramIsOfferedAndRestoredAtTheNextStart)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getParentDirectory().getParentDirectory().getChildFile ("src/app/QuarnivaPlexadra");
    ASSERT_TRUE (executable.existsAsFile()) << executable.getFullPathName();

    X11 x;

    if (! x.isUsable() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    if (x.setErrorHandler != nullptr)
        x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    ScopedTestSettings settings;
    const auto document = settings.folder.getChildFile ("Stage Set.sml");
    {
        // Two blocks side by side in the middle of the canvas.
        InternalPluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.getAllTypes (types);
        juce::XmlElement graph ("FILTERGRAPH");
        int uid = 1;

        for (auto* type : types)
        {
            if (uid > 2)
                break;

            if (type->category == "MIDI Input" || type->category == "MIDI Output"
                 || InternalPluginFormat::createInstance (type->name, type->category, 48000.0, 512) == nullptr)
                continue;

            auto* filter = graph.createNewChildElement ("FILTER");
            filter->setAttribute ("uid", uid);
            filter->setAttribute ("x", uid == 1 ? 0.25 : 0.75);
            filter->setAttribute ("y", 0.5);
            filter->addChildElement (type->createXml().release());
            ++uid;
        }

        ASSERT_TRUE (graph.writeTo (document));
    }

    Display* display = x.openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const std::unique_ptr<Display, std::function<void (Display*)>> displayCloser (display, [&x] (Display* d) { x.closeDisplay (d); });
    juce::StringArray namesSeen;

    auto waitForWindow = [&] (const juce::String& name)
    {
        Window found = 0;

        for (const auto end = juce::Time::getMillisecondCounter() + 60000; found == 0 && juce::Time::getMillisecondCounter() < end;)
        {
            found = findWindow (x, display, name, &namesSeen);

            if (found == 0)
                juce::Thread::sleep (100);
        }

        return found;
    };

    auto saveShot = [&] (Window window, const juce::String& name)
    {
        if (const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {}); dir.isNotEmpty())
        {
            const auto shotFile = juce::File (dir).getChildFile (name);
            shotFile.deleteFile();
            juce::FileOutputStream stream (shotFile);
            juce::PNGImageFormat().writeImageToStream (screenshot (x, display, window), stream);
        }
    };

    // Finished writes only: a temporary beside one is a write under way.
    auto recoveryFiles = [&]
    {
        auto files = settings.folder.findChildFiles (juce::File::findFiles, false, "Recovery *.sml");
        files.removeIf ([] (const juce::File& f) { return f.getFileName().contains ("_temp"); });
        return files;
    };

    // The edit: the left-hand block is selected with a click a little left of and below
    // its centre (on no pin, button or text) and deleted with the Delete key. Its centre
    // lies at a quarter of the canvas width and half its height; the canvas starts below
    // the menu bar and the document's title bar.
    std::unique_ptr<juce::XmlElement> edited;
    {
        const auto output = settings.folder.getChildFile ("program-output.txt");
        ProgramRun program (executable, { document.getFullPathName() }, settings.folder, output);
        ASSERT_GT (program.pid, 0);

        const auto window = waitForWindow ("Stage Set.sml - Quarniva Plexadra");
        ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
        juce::Thread::sleep (1500); // the first paint, under a sanitizer

        const int canvasTop = 24 + 40;
        const auto end = juce::Time::getMillisecondCounter() + 120000;

        // Under load the click or the key may be lost: tried again every few seconds (once
        // the block is gone, a click there hits the empty canvas and selects nothing).
        for (int attempt = 0; edited == nullptr && juce::Time::getMillisecondCounter() < end; ++attempt)
        {
            if (attempt % 5 == 0)
            {
                // Tests running beside this one open windows on the same display, which
                // may take the keyboard focus the Delete key needs.
                if (x.setInputFocus != nullptr)
                    x.setInputFocus (display, window, RevertToParent, CurrentTime);

                sendClick (x, display, window, 200 + 20, canvasTop + (600 - canvasTop) / 2 - 8);
                sendKeyEvent (x, display, window, XK_Delete, 0, true);
                sendKeyEvent (x, display, window, XK_Delete, 0, false);
            }

            juce::Thread::sleep (1000);

            for (auto& f : recoveryFiles())
                if (auto xml = juce::parseXML (f); xml != nullptr && filterIds (*xml) == juce::StringArray ("2"))
                    edited = std::move (xml);
        }

        saveShot (window, "recovery-edited.png");
        ASSERT_NE (edited, nullptr) << "no recovery file of the edit\n" << output.loadFileAsString();
        EXPECT_EQ (edited->getStringAttribute ("recoveryOf"), document.getFullPathName());

        ::kill (program.pid, SIGKILL);
        EXPECT_EQ (program.waitForExit (30000), 128 + SIGKILL);
    }

    // The user's own file was never written; the work is still on disk.
    EXPECT_EQ (filterIds (*juce::parseXML (document)), juce::StringArray ("1", "2"));
    ASSERT_EQ (recoveryFiles().size(), 1);

    // The next start asks; Return restores.
    const auto output = settings.folder.getChildFile ("program-output-2.txt");
    ProgramRun again (executable, {}, settings.folder, output);
    ASSERT_GT (again.pid, 0);

    const auto question = waitForWindow ("Unsaved changes");
    if (question == 0)
    {
        juce::StringArray files;

        for (auto& f : settings.folder.findChildFiles (juce::File::findFiles, false))
            files.add (f.getFileName());

        FAIL() << "no question; windows: " << namesSeen.joinIntoString (", ") << "\nfiles: " << files.joinIntoString (", ")
               << "\n" << output.loadFileAsString();
    }

    juce::Thread::sleep (500);
    saveShot (question, "recovery-offer.png");

    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         findWindow (x, display, "Unsaved changes") != 0 && juce::Time::getMillisecondCounter() < end;)
    {
        sendKeyEvent (x, display, question, XK_Return, 0, true);
        sendKeyEvent (x, display, question, XK_Return, 0, false);
        juce::Thread::sleep (1000);
    }

    // Restored under the document's own name, changed: saving writes the user's file.
    const auto window = waitForWindow ("Stage Set.sml - Quarniva Plexadra");
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    juce::Thread::sleep (1000);

    std::unique_ptr<juce::XmlElement> saved;

    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         juce::Time::getMillisecondCounter() < end && (saved == nullptr || filterIds (*saved) != juce::StringArray ("2"));)
    {
        sendControlKey (x, display, window, XK_s);
        juce::Thread::sleep (1000);
        saved = juce::parseXML (document);
    }

    ASSERT_NE (saved, nullptr);
    edited->removeAttribute ("recoveryOf");
    edited->removeAttribute ("recoveryTime");
    EXPECT_TRUE (saved->isEquivalentTo (edited.get(), false))
        << saved->toString() << "\n" << edited->toString();

    EXPECT_EQ (quitWithControlQ (x, display, window, again), 0) << output.loadFileAsString();
    EXPECT_TRUE (recoveryFiles().isEmpty());
    EXPECT_TRUE (settings.folder.findChildFiles (juce::File::findFiles, false, "Unsaved changes*").isEmpty());
}

TEST (ApplicationEndToEndTest, ADocumentNestedTooDeepShowsTheErrorAndTheProgramGoesOn)
{
    ScopedTestSettings settings;

    // A stray quote in a tag, then 200,000 levels: the file that once crashed the program.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FILTERGRAPH><PLUGIN a\"/>";

    for (int i = 0; i < 200000; ++i)
        text += "<a>";

    const auto document = settings.folder.getChildFile ("Deep.sml");
    ASSERT_TRUE (document.replaceWithData (text.data(), text.size()));

    expectWarningThenCleanQuit ({ document.getFullPathName() }, settings, "Failed to open file...", "app-deep-document-error.png");
}

TEST (ApplicationEndToEndTest, AnUnreadableSettingsFileIsKeptAsideAndTheProgramStarts)
{
    ScopedTestSettings settings;
    const auto settingsFile = settings.getSettingsFile();

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"pluginList\">";

    for (int i = 0; i < 200000; ++i)
        text += "<a>";

    ASSERT_TRUE (settingsFile.replaceWithData (text.data(), text.size()));

    expectWarningThenCleanQuit ({}, settings, "Settings not read", "app-settings-unreadable.png");

    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;

    const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.getSize(), (juce::int64) text.size());

    // The program wrote a new file at quit, and left the kept one alone.
    EXPECT_TRUE (settingsFile.loadFileAsString().contains ("mainWindowPos"));
}

} // namespace
} // namespace quarniva::test
