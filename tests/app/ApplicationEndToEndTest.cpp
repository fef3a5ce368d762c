// The real program, started as a user starts it: on an X display of the test's own, with
// a document on its command line and its settings in a temporary folder. The test finds
// its window, takes a screenshot of it, quits it with the quit command (Ctrl+Q) and
// expects a clean exit: status 0, no leak report, the settings written.

#include "blocks/framework/InternalPluginFormat.h"
#include "support/ScopedTestSettings.h"
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would rename its identifiers.
#include "support/X11TestDriver.h"

#include <set>
#include <signal.h>

namespace quarniva::test
{
namespace
{

/** The program on a display of the test's own, and the windows met on it. */
class ApplicationEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (programExecutable().existsAsFile()) << programExecutable().getFullPathName();

        if (const auto whyNot = programScreen.open (false); whyNot.isNotEmpty())
            GTEST_SKIP() << whyNot;
    }

    std::unique_ptr<TestProcess> start (const juce::StringArray& arguments, const juce::File& output)
    {
        return programScreen.start (arguments, settings.folder, output);
    }

    Window waitFor (const juce::String& name, int timeoutMs = 60000)
    {
        return waitForWindow (x, display, name, timeoutMs, &namesSeen);
    }

    /** A document of the first `count` internal blocks that can be made (device blocks left
        out if asked), each where `place` puts it, as fractions of the canvas. */
    juce::File writeDocument (int count, bool withDeviceBlocks, std::function<juce::Point<double> (int uid)> place)
    {
        const auto document = settings.folder.getChildFile ("Stage Set.sml");
        InternalPluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.getAllTypes (types);
        juce::XmlElement graph ("FILTERGRAPH");
        int uid = 1;

        for (auto* type : types)
        {
            if (uid > count)
                break;

            if ((! withDeviceBlocks && (type->category == "MIDI Input" || type->category == "MIDI Output"))
                 || InternalPluginFormat::createInstance (type->name, type->category, 48000.0, 512) == nullptr)
                continue;

            auto* filter = graph.createNewChildElement ("FILTER");
            filter->setAttribute ("uid", uid);
            filter->setAttribute ("x", place (uid).x);
            filter->setAttribute ("y", place (uid).y);
            filter->addChildElement (type->createXml().release());
            ++uid;
        }

        EXPECT_TRUE (graph.writeTo (document));
        return document;
    }

    void expectWarningThenCleanQuit (const juce::StringArray& arguments, const juce::String& warningTitle,
                                     const juce::String& screenshotName);

    ProgramScreen programScreen;
    X11& x { programScreen.x };
    Display*& display { programScreen.display };
    ScopedTestSettings settings;
    juce::StringArray namesSeen;
};

TEST_F (ApplicationEndToEndTest, StartsWithDocumentShowsWindowAndQuitsCleanly)
{
    // A document of a dozen blocks in a grid.
    const auto document = writeDocument (12, true, [] (int uid)
    {
        return juce::Point<double> (0.12 + 0.25 * ((uid - 1) % 4), 0.15 + 0.3 * ((uid - 1) / 4));
    });
    const auto output = settings.folder.getChildFile ("program-output.txt");

    auto program = start ({ document.getFullPathName() }, output);
    ASSERT_GT (program->pid, 0);

    // The title names the document once it is loaded.
    const juce::String title ("Stage Set.sml - Quarniva Plexadra");
    Window window = waitFor (title);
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
    keepScreenshot (shot, "app-end-to-end.png");

    const auto status = quitWithControlQ (x, display, window, *program);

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
    auto again = start ({}, output);
    ASSERT_GT (again->pid, 0);
    window = waitFor (title);
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    waitForPaint(); // keys sent before the program is up may be lost
    EXPECT_EQ (quitWithControlQ (x, display, window, *again), 0) << output.loadFileAsString();
}

/** Starts the program with its settings in a fresh folder, waits for a window whose name
    contains the text, checks the program is still running, dismisses that window with
    Return and quits with Ctrl+Q. */
void ApplicationEndToEndTest::expectWarningThenCleanQuit (const juce::StringArray& arguments, const juce::String& warningTitle,
                                                          const juce::String& screenshotName)
{
    const auto output = settings.folder.getChildFile ("program-output.txt");
    auto program = start (arguments, output);
    ASSERT_GT (program->pid, 0);

    const auto warning = waitFor (warningTitle);
    ASSERT_NE (warning, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
    juce::Thread::sleep (500);
    keepScreenshot (screenshot (x, display, warning), screenshotName);

    // Still running, its main window up behind the warning.
    EXPECT_EQ (program->waitForExit (1000), -1) << output.loadFileAsString();
    const auto window = waitFor ("Quarniva Plexadra");
    ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();

    // Under load the warning may not take the key at once: press Return until it has gone,
    // since a quit asked for while it is still open waits for it.
    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         findWindow (x, display, warningTitle) != 0 && juce::Time::getMillisecondCounter() < end;)
    {
        sendKey (x, display, warning, XK_Return);
        juce::Thread::sleep (1000);
    }

    EXPECT_EQ (findWindow (x, display, warningTitle), 0u) << "the warning did not close";
    const auto status = quitWithControlQ (x, display, window, *program);
    const auto text = output.loadFileAsString();

    if (status == -1)
    {
        // What held the program up: the windows it still shows, and how they look.
        juce::StringArray windowsLeft;
        findWindow (x, display, "\n", &windowsLeft);
        ADD_FAILURE() << "still running; windows: " << windowsLeft.joinIntoString (", ");
        keepScreenshot (screenshot (x, display, window), "stuck-" + screenshotName);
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

TEST_F (ApplicationEndToEndTest, WorkOfAKilledProgramIsOfferedAndRestoredAtTheNextStart)
{
    // Two blocks side by side in the middle of the canvas.
    const auto document = writeDocument (2, false, [] (int uid) { return juce::Point<double> (uid == 1 ? 0.25 : 0.75, 0.5); });

    // Finished writes only: a temporary beside one is a write under way.
    auto recoveryFiles = [&]
    {
        auto files = settings.folder.findChildFiles (juce::File::findFiles, false, "Recovery *.sml");
        files.removeIf ([] (const juce::File& f) { return f.getFileName().contains ("_temp"); });
        return files;
    };

    const juce::String title ("Stage Set.sml - Quarniva Plexadra");

    // The edit: the left-hand block is selected with a click a little left of and below
    // its centre (on no pin, button or text) and deleted with the Delete key. Its centre
    // lies at a quarter of the canvas width and half its height; the canvas starts below
    // the menu bar and the document's title bar. The window's title marks the change.
    std::unique_ptr<juce::XmlElement> edited;
    {
        const auto output = settings.folder.getChildFile ("program-output.txt");
        auto program = start ({ document.getFullPathName() }, output);
        ASSERT_GT (program->pid, 0);

        const auto window = waitFor (title);
        ASSERT_NE (window, 0u) << namesSeen.joinIntoString (", ") << "\n" << output.loadFileAsString();
        juce::Thread::sleep (1500); // the first paint, under a sanitizer

        const int canvasTop = 24 + 40;
        bool marked = false;

        // Under load the click or the key may come before the program can take them: tried
        // again every few seconds until the title shows the change (once the block is
        // gone, a click there hits the empty canvas and selects nothing).
        for (const auto end = juce::Time::getMillisecondCounter() + 120000;
             ! marked && juce::Time::getMillisecondCounter() < end;)
        {
            if (x.setInputFocus != nullptr)
                x.setInputFocus (display, window, RevertToParent, CurrentTime);

            sendClick (x, display, window, 200 + 20, canvasTop + (600 - canvasTop) / 2 - 8);
            sendKey (x, display, window, XK_Delete);

            for (int wait = 0; wait < 30 && ! marked; ++wait)
            {
                juce::Thread::sleep (100);
                marked = nameOf (x, display, window).startsWith ("*");
            }
        }

        keepScreenshot (screenshot (x, display, window), "recovery-edited.png");
        ASSERT_TRUE (marked) << "the edit did not take: " << nameOf (x, display, window) << "\n" << output.loadFileAsString();

        // Written about two seconds after the change.
        for (const auto end = juce::Time::getMillisecondCounter() + 60000;
             edited == nullptr && juce::Time::getMillisecondCounter() < end;)
        {
            juce::Thread::sleep (500);

            for (auto& f : recoveryFiles())
                if (auto xml = juce::parseXML (f); xml != nullptr && filterIds (*xml) == juce::StringArray ("2"))
                    edited = std::move (xml);
        }

        ASSERT_NE (edited, nullptr) << "no recovery file of the edit\n" << output.loadFileAsString();
        EXPECT_EQ (edited->getStringAttribute ("recoveryOf"), document.getFullPathName());

        ::kill (program->pid, SIGKILL);
        EXPECT_EQ (program->waitForExit (30000), 128 + SIGKILL);
    }

    // The user's own file was never written; the work is still on disk.
    EXPECT_EQ (filterIds (*juce::parseXML (document)), juce::StringArray ("1", "2"));
    ASSERT_EQ (recoveryFiles().size(), 1);

    // The next start asks; Return restores.
    const auto output = settings.folder.getChildFile ("program-output-2.txt");
    auto again = start ({}, output);
    ASSERT_GT (again->pid, 0);

    const auto question = waitFor ("Unsaved changes");
    if (question == 0)
    {
        juce::StringArray files;

        for (auto& f : settings.folder.findChildFiles (juce::File::findFiles, false))
            files.add (f.getFileName());

        FAIL() << "no question; windows: " << namesSeen.joinIntoString (", ") << "\nfiles: " << files.joinIntoString (", ")
               << "\n" << output.loadFileAsString();
    }

    juce::Thread::sleep (500);
    keepScreenshot (screenshot (x, display, question), "recovery-offer.png");

    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         findWindow (x, display, "Unsaved changes") != 0 && juce::Time::getMillisecondCounter() < end;)
    {
        sendKey (x, display, question, XK_Return);
        juce::Thread::sleep (1000);
    }

    // Restored under the document's own name, changed: saving writes the user's file.
    const auto window = waitFor (title);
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

    EXPECT_EQ (quitWithControlQ (x, display, window, *again), 0) << output.loadFileAsString();
    EXPECT_TRUE (recoveryFiles().isEmpty());
    EXPECT_TRUE (settings.folder.findChildFiles (juce::File::findFiles, false, "Unsaved changes*").isEmpty());
}

TEST_F (ApplicationEndToEndTest, ADocumentNestedTooDeepShowsTheErrorAndTheProgramGoesOn)
{
    // A stray quote in a tag, then 200,000 levels: the file that once crashed the program.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FILTERGRAPH><PLUGIN a\"/>";

    for (int i = 0; i < 200000; ++i)
        text += "<a>";

    const auto document = settings.folder.getChildFile ("Deep.sml");
    ASSERT_TRUE (document.replaceWithData (text.data(), text.size()));

    expectWarningThenCleanQuit ({ document.getFullPathName() }, "Failed to open file...", "app-deep-document-error.png");
}

TEST_F (ApplicationEndToEndTest, AnUnreadableSettingsFileIsKeptAsideAndTheProgramStarts)
{
    const auto settingsFile = settings.getSettingsFile();

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"pluginList\">";

    for (int i = 0; i < 200000; ++i)
        text += "<a>";

    ASSERT_TRUE (settingsFile.replaceWithData (text.data(), text.size()));

    expectWarningThenCleanQuit ({}, "Settings not read", "app-settings-unreadable.png");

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
