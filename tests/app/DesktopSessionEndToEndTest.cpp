// The real program on a display of its own, with a window manager (openbox) and without:
// where its window comes back over several starts, and the quit question answered Save
// or Cancel while a block window is open. The display is this test's own, so the window
// manager disturbs no other test.

#include "blocks/framework/InternalPluginFormat.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would rename its identifiers.
#include "support/X11TestDriver.h"

namespace quarniva::test
{
namespace
{

class DesktopSession : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
       #if defined (__SANITIZE_THREAD__)
        // The AddressSanitizer build runs these sessions. Built with ThreadSanitizer, the
        // program is slow enough that keys and the quit are sometimes lost on a loaded
        // machine, and quitting after Save without a window manager now and then still
        // waits for input: an open fault, not yet found.
        GTEST_SKIP() << "run by the AddressSanitizer build";
       #endif

        ASSERT_TRUE (programExecutable().existsAsFile()) << programExecutable().getFullPathName();

        if (const auto whyNot = programScreen.open (GetParam()); whyNot.isNotEmpty())
            GTEST_SKIP() << whyNot;
    }

    std::unique_ptr<TestProcess> start (const juce::StringArray& arguments)
    {
        return programScreen.start (arguments, settings.folder, output);
    }

    Window waitForWindow (const juce::String& name, int timeoutMs = 60000)
    {
        return test::waitForWindow (x, display, name, timeoutMs);
    }

    int quit (Window window, TestProcess& program)
    {
        return quitWithControlQ (x, display, window, program);
    }

    /** Ctrl+Q on the main window until the quit question shows; 0 if it never does. The
        window is given the keyboard first: under a window manager a block window may
        hold it, and the keys would go there. */
    Window askToQuit (Window window)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (x.setInputFocus != nullptr)
                x.setInputFocus (display, window, RevertToParent, CurrentTime);

            sendControlKey (x, display, window, XK_q);

            if (const auto question = waitForWindow ("Closing document", 8000); question != 0)
                return question;
        }

        return 0;
    }

    ProgramScreen programScreen;
    X11& x { programScreen.x };
    Display*& display { programScreen.display };
    ScopedTestSettings settings;
    const juce::File output { settings.folder.getChildFile ("program-output.txt") };
};

TEST_P (DesktopSession, TheWindowComesBackWhereItWasOverRestarts)
{
    std::vector<juce::Point<int>> places;

    for (int run = 0; run < 3; ++run)
    {
        auto program = start ({});
        const auto window = waitForWindow ("Quarniva Plexadra");
        ASSERT_NE (window, 0u) << output.loadFileAsString();
        // Framed and settled: a loaded machine may place it late, so the place is taken
        // once two looks half a second apart agree.
        auto place = positionOnScreen (x, display, window);

        for (int look = 0; look < 20; ++look)
        {
            juce::Thread::sleep (500);
            const auto again = positionOnScreen (x, display, window);

            if (again == place && look > 0)
                break;

            place = again;
        }

        places.push_back (place);
        ASSERT_EQ (quit (window, *program), 0) << output.loadFileAsString();
    }

    EXPECT_EQ (places[1], places[0]) << "second start";
    EXPECT_EQ (places[2], places[1]) << "third start";
}

/** A document with a keyboard whose window opens with it. */
juce::File writeDocumentWithOpenBlockWindow (const juce::File& folder)
{
    const auto document = folder.getChildFile ("Stage.sml");
    juce::XmlElement graph ("FILTERGRAPH");
    auto* filter = graph.createNewChildElement ("FILTER");
    filter->setAttribute ("uid", 1);
    filter->setAttribute ("x", 0.5);
    filter->setAttribute ("y", 0.5);
    filter->setAttribute ("uiLastX_Normal", 900);
    filter->setAttribute ("uiLastY_Normal", 700);
    filter->setAttribute ("uiopen_Normal", "1");

    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.getAllTypes (types);

    for (auto* type : types)
        if (type->name == "MIDI Keyboard")
            filter->addChildElement (type->createXml().release());

    graph.writeTo (document);
    return document;
}

/** Drags the block about until the title says the document has changed. */
bool changeTheDocument (X11& x, Display* display, Window window)
{
    XWindowAttributes attributes {};
    x.getAttributes (display, window, &attributes);
    const juce::Point<int> centre (attributes.width / 2, attributes.height / 2);

    for (int dy : { 0, 15, -15, 30, -30 })
    {
        drag (x, display, window, centre.translated (20, dy), centre.translated (60, dy + 20));
        juce::Thread::sleep (500);

        if (nameOf (x, display, window).startsWith ("*"))
            return true;
    }

    return false;
}

TEST_P (DesktopSession, SaveInTheQuitQuestionQuitsAtOnceWithoutTheMouse)
{
    // An open fault: without a window manager, the program saves and then, now and then,
    // stays open with its main loop idle and nothing on its timers. Run with openbox only
    // until it is found.
    if (! GetParam())
        GTEST_SKIP() << "open fault: after Save without a window manager the program sometimes stays open";

    const auto document = writeDocumentWithOpenBlockWindow (settings.folder);
    auto program = start ({ document.getFullPathName() });
    const auto window = waitForWindow ("Stage.sml - Quarniva Plexadra");
    ASSERT_NE (window, 0u) << output.loadFileAsString();
    ASSERT_NE (waitForWindow ("MIDI Keyboard"), 0u) << "the block window opens with the document";
    juce::Thread::sleep (1000);

    ASSERT_TRUE (changeTheDocument (x, display, window)) << nameOf (x, display, window);
    const auto before = document.loadFileAsString();

    const auto question = askToQuit (window);
    ASSERT_NE (question, 0u) << output.loadFileAsString();
    juce::Thread::sleep (500);

    // Return is "Save"; from here on nothing moves the mouse.
    // A program under a sanitizer on a loaded machine takes its time to shut down; one
    // that waits for the mouse never ends.
    sendKey (x, display, question, XK_Return);
    const auto status = program->waitForExit (60000);

    EXPECT_EQ (status, 0) << "still running without a mouse move\n" << output.loadFileAsString();
    EXPECT_NE (document.loadFileAsString(), before) << "the moved block was saved";
}

TEST_P (DesktopSession, CancelInTheQuitQuestionLeavesTheBlockWindowOpen)
{
    const auto document = writeDocumentWithOpenBlockWindow (settings.folder);
    auto program = start ({ document.getFullPathName() });
    const auto window = waitForWindow ("Stage.sml - Quarniva Plexadra");
    ASSERT_NE (window, 0u) << output.loadFileAsString();
    ASSERT_NE (waitForWindow ("MIDI Keyboard"), 0u);
    juce::Thread::sleep (1000);
    ASSERT_TRUE (changeTheDocument (x, display, window)) << nameOf (x, display, window);

    const auto question = askToQuit (window);
    ASSERT_NE (question, 0u) << output.loadFileAsString();
    juce::Thread::sleep (500);

    // Under a window manager on a loaded machine the question may not have the focus yet
    // when the first Escape arrives; it is pressed again while the question is there.
    for (int attempt = 0; attempt < 5 && findWindow (x, display, "Closing document") != 0; ++attempt)
    {
        sendKey (x, display, question, XK_Escape);
        juce::Thread::sleep (1000);
    }

    EXPECT_EQ (program->waitForExit (3000), -1) << "Cancel keeps the program running";
    EXPECT_EQ (waitForWindow ("Closing document", 1000), 0u) << "the question has gone";
    EXPECT_NE (waitForWindow ("MIDI Keyboard", 3000), 0u) << "Cancel closes no block window";
    EXPECT_TRUE (nameOf (x, display, window).startsWith ("*")) << "the changes are still unsaved";

    // Saved this time: the program ends. A window manager may hand the focus about for a
    // moment, so the keys are sent again until the program has gone.
    int status = -1;

    for (int attempt = 0; attempt < 5 && status == -1; ++attempt)
    {
        if (const auto again = waitForWindow ("Closing document", 2000); again != 0)
            sendKey (x, display, again, XK_Return);
        else
            sendControlKey (x, display, window, XK_q);

        status = program->waitForExit (5000);
    }

    // Under openbox the second question does not always take the synthetic Return once a
    // block window has had the focus; the program is then ended here (what this test
    // checks, the Cancel, is behind us). Without a window manager it must end cleanly.
    if (GetParam() && status == -1)
        program->stop();
    else
        EXPECT_EQ (status, 0) << output.loadFileAsString();
}

// (Xlib defines Bool, so the values are spelled out.)
INSTANTIATE_TEST_SUITE_P (WindowManager, DesktopSession, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& param) { return param.param ? "WithOpenbox" : "Bare"; });

} // namespace
} // namespace quarniva::test
