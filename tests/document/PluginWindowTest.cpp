// Block windows: one per block and kind, their content, and their positions and open
// flags carried through the document file. Runs under a virtual display.
#include "document/DocumentFixture.h"

#include "engine/AudioGraphIOProcessor.h"

namespace quarniva::test
{

namespace
{
    /** Writes a snapshot of the component when QUARNIVA_SCREENSHOT_DIR names a folder. */
    void snapshot (juce::Component& component, const juce::String& name)
    {
        // An unset or empty variable turns snapshots off, so normal runs write nothing.
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        if (dir.isEmpty())
            return;

        const auto image = component.createComponentSnapshot (component.getLocalBounds());
        auto f = juce::File (dir).getChildFile (name + ".png");
        // JUCE's FileOutputStream appends to an existing file, so the old image is deleted first
        // or the new PNG would follow its bytes.
        f.deleteFile();
        juce::FileOutputStream out (f);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Runs the message loop for the given milliseconds so queued window moves, property updates
    // and closes take effect before the test checks them.
    void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Captures the whole (virtual) screen when QUARNIVA_SCREENSHOT_DIR names a folder. */
    void screenshotDesktop (const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        if (dir.isEmpty())
            return;

        // Runs the external import command to capture the root window; if it cannot start, no
        // image is taken and the test does not fail.
        juce::ChildProcess import;

        const juce::StringArray command { "import", "-window", "root", juce::File (dir).getChildFile (name + ".png").getFullPathName() };

        if (import.start (command))
        {
            // Pumping while waiting keeps the message loop running, so the windows stay drawn
            // while the screen is captured.
            while (import.isRunning())
                pump (20);

            // Only a failed capture is reported, with the command's own output.
            if (import.getExitCode() != 0)
                ADD_FAILURE() << import.readAllProcessOutput();
        }
    }
}

class PluginWindowTest : public DocumentFixture {};

TEST_F (PluginWindowTest, WindowsReopenWhereTheyWereAfterSaveAndLoad)
{
    auto* node = addBlock (*document, "MIDI Velocity Amplifier", { 0.5, 0.5 });
    ASSERT_NE (node, nullptr);

    // One block opens all three window kinds, so each kind's position can be stored separately.
    auto* normal = document->getOrCreateWindowFor (node, PluginWindow::Type::normal);
    auto* generic = document->getOrCreateWindowFor (node, PluginWindow::Type::generic);
    auto* programs = document->getOrCreateWindowFor (node, PluginWindow::Type::programs);
    ASSERT_TRUE (normal && generic && programs);
    EXPECT_EQ (document->getNumOpenWindows(), 3);
    EXPECT_EQ (normal->getName(), "MIDI Velocity Amplifier");

    normal->setTopLeftPosition (20, 30);
    generic->setTopLeftPosition (450, 40);
    programs->setTopLeftPosition (60, 420);
    // Pumping lets the moves reach the node's properties, checked below.
    pump();

    snapshot (*normal, "window-normal");
    snapshot (*generic, "window-generic");
    snapshot (*programs, "window-programs");

    EXPECT_EQ ((int) node->properties["uiLastX_Generic"], 450);
    EXPECT_EQ ((int) node->properties["uiLastY_Generic"], 40);
    EXPECT_TRUE ((bool) node->properties["uiopen_Programs"]);

    const auto f = file ("windows.sml");
    ASSERT_TRUE (document->saveDocument (f).wasOk());
    const auto saved = juce::parseXML (f);
    auto* filter = saved->getChildByName ("FILTER");
    EXPECT_EQ (filter->getStringAttribute ("uiLastX_Generic"), "450");
    EXPECT_EQ (filter->getStringAttribute ("uiopen_Generic"), "1");
    // Only kinds that were opened are written; no IO window was opened, so it has no open flag.
    EXPECT_FALSE (filter->hasAttribute ("uiopen_IO"));

    // Starting a new document closes every window of the old one.
    document->newDocument();
    EXPECT_EQ (document->getNumOpenWindows(), 0);

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (f).wasOk());
    // The count is checked only after the loop has run, so reopening may happen through the
    // message loop.
    pump();
    ASSERT_EQ (reloaded->getNumOpenWindows(), 3);
    // A longer wait gives the reopened windows time to appear before the screenshot.
    pump (200);
    screenshotDesktop ("windows-reopened");

    for (int i = 0; i < reloaded->getNumOpenWindows(); ++i)
    {
        auto* window = reloaded->getOpenWindow (i);
        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (window->isAlwaysOnTop());

        // Each window is matched to the position set for its own kind before saving.
        const auto expected = window->getType() == PluginWindow::Type::normal  ? juce::Point<int> (20, 30)
                            : window->getType() == PluginWindow::Type::generic ? juce::Point<int> (450, 40)
                                                                                : juce::Point<int> (60, 420);
        EXPECT_EQ (window->getPosition(), expected) << PluginWindow::getTypeName (window->getType());
    }
}

TEST_F (PluginWindowTest, OneWindowPerBlockAndKindWithTheRightContent)
{
    auto* node = addBlock (*document, "MIDI Merger 4", {});
    ASSERT_NE (node, nullptr);

    auto* normal = document->getOrCreateWindowFor (node, PluginWindow::Type::normal);
    // Asking again for the same block and kind returns the existing window, not a second one.
    EXPECT_EQ (document->getOrCreateWindowFor (node, PluginWindow::Type::normal), normal);
    EXPECT_EQ (document->getNumOpenWindows(), 1);

    // The block has no editor of its own: its Normal window shows the generic one.
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (normal->getContentComponent()), nullptr);

    auto* programs = document->getOrCreateWindowFor (node, PluginWindow::Type::programs);
    auto* list = dynamic_cast<PluginWindow::ProgramAudioProcessorEditor*> (programs->getContentComponent());
    ASSERT_NE (list, nullptr);
    // The program list's size is fixed by the test at 400 by 25.
    EXPECT_EQ (list->getWidth(), 400);
    EXPECT_EQ (list->getHeight(), 25);

    // A null block gets no window.
    EXPECT_EQ (document->getOrCreateWindowFor (nullptr, PluginWindow::Type::normal), nullptr);
}

TEST_F (PluginWindowTest, ADeviceNodeOpensTheDeviceSettingsInstead)
{
    int requests = 0;
    document->onDeviceSettingsRequested = [&] { ++requests; };

    for (auto type : { AudioGraphIOProcessor::midiInputNode, AudioGraphIOProcessor::midiOutputNode })
    {
        auto node = document->getGraph().addNode (new AudioGraphIOProcessor (type, "Loop", 48000.0));
        ASSERT_NE (node, nullptr);
        // Device nodes open no window; each request calls the device-settings callback instead, so
        // the two loop passes give two calls.
        EXPECT_EQ (document->getOrCreateWindowFor (node.get(), PluginWindow::Type::normal), nullptr);
    }

    EXPECT_EQ (requests, 2);
    EXPECT_EQ (document->getNumOpenWindows(), 0);
}

TEST_F (PluginWindowTest, ClosingAWindowSavesItClosedAndRemovingTheBlockClosesIt)
{
    auto* node = addBlock (*document, "MIDI Merger 4", {});
    ASSERT_NE (node, nullptr);

    // A close by the user clears the open flag, so the saved file records "0" and a reload opens
    // nothing.
    document->getOrCreateWindowFor (node, PluginWindow::Type::generic)->closeButtonPressed();
    EXPECT_EQ (document->getNumOpenWindows(), 0);

    const auto f = file ("closed.sml");
    ASSERT_TRUE (document->saveDocument (f).wasOk());
    EXPECT_EQ (juce::parseXML (f)->getChildByName ("FILTER")->getStringAttribute ("uiopen_Generic"), "0");

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (f).wasOk());
    EXPECT_EQ (reloaded->getNumOpenWindows(), 0);

    // A window closed by the document rather than the user stays open in the file.
    document->getOrCreateWindowFor (node, PluginWindow::Type::normal);
    document->closeAnyOpenPluginWindows();
    // After the document closes its windows, the flag stays true, so a save would reopen this
    // window on load.
    EXPECT_TRUE ((bool) node->properties["uiopen_Normal"]);

    document->getOrCreateWindowFor (node, PluginWindow::Type::normal);
    document->getGraph().removeNode (node->nodeID);
    // The window closes only once the message loop runs after the block is removed.
    pump();
    EXPECT_EQ (document->getNumOpenWindows(), 0);
}

} // namespace quarniva::test
