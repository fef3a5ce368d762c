// The main window's menus, commands, document replacement and quit protocol, with the
// dialogs answered by the test.

#include "AppTestFixture.h"

#include "app/AppDialogs.h"
#include "app/FilterComponent.h"
#include "app/PluginHostApp.h"
#include "blocks/generators/MIDIKeyboard.h"

namespace quarniva::test
{
namespace
{

using SaveResult = juce::FileBasedDocument::SaveResult;

/** Answers every save question with the given result and counts the questions. */
struct SaveAnswers
{
    // The default answer is a cancel, and tests change it between steps. The lambdas read the
    // field each time they are called.
    SaveResult answer = juce::FileBasedDocument::userCancelledSave;
    int asked = 0;
    // Left as the default File, this answers every chooser as if it were cancelled.
    juce::File fileToOpen;
    int choosersShown = 0;

    // The answers are installed for the object's lifetime: a save-question handler, a file-chooser
    // handler and an empty third entry. The handlers capture this, so the object must stay in
    // place while it is in use.
    AppDialogs::ScopedAnswers scope { { [this] (juce::FileBasedDocument&) { ++asked; return answer; },
                                        [this] (const juce::String&, const juce::File&, const juce::String&)
                                        { ++choosersShown; return fileToOpen; },
                                        {} } };
};

// Returns the first item whose text matches exactly. The result is nullptr when no item matches,
// and it is also null when the matching item has no submenu.
const juce::PopupMenu* findSubMenu (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().subMenu.get();

    return nullptr;
}

// Items with ID 0, such as separators and submenu entries, are skipped, so only choosable items
// and their IDs remain.
std::vector<std::pair<int, juce::String>> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<std::pair<int, juce::String>> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID != 0)
            items.emplace_back (it.getItem().itemID, it.getItem().text);

    return items;
}

// Returns false for a missing item too, so a false result does not tell disabled apart from
// absent.
bool isEnabledItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().isEnabled;

    return false;
}

using MainWindowTest = AppFixture;

TEST_F (MainWindowTest, CommandsAndMenusAsListed)
{
    startWindow();

    juce::Array<juce::CommandID> ids;
    window->getAllCommands (ids);
    // The command IDs are checked in the exact order getAllCommands reports them, not merely as a
    // set.
    EXPECT_EQ (ids, (juce::Array<juce::CommandID> { 0x30003, 0x30000, 0x30001, 0x30002, 0x30800, 0x30900, 0x30100,
                                                     0x30200, 0x30500, 0x30600, 0x30400, 0x30700, 0x31000, 0x31100,
                                                     0x31200, 0x31300 }));
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "File", "Edit", "Blocks", "Options", "Windows" }));

    // Command keys are Ctrl here; Delete and Backspace delete without modifiers.
    auto* info = commands.getCommandForID (MainHostWindow::newFile);
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->shortName, "New");
    // Looks up which command a key press would trigger through the command manager's key mappings.
    EXPECT_EQ (commands.getKeyMappings()->findCommandForKeyPress (juce::KeyPress ('n', juce::ModifierKeys::ctrlModifier, 0)),
               MainHostWindow::newFile);
    EXPECT_EQ (commands.getKeyMappings()->findCommandForKeyPress (juce::KeyPress (juce::KeyPress::backspaceKey)),
               MainHostWindow::deleteObject);

    // Each entry holds the item texts of menu index 0 to 4, in the order the bar names were listed
    // just above.
    const juce::StringArray expectedMenus[] = {
        { "New", "Open...", "Open recent file", "Save", "Save As..." },
        { "Undo", "Redo", "Delete" },
        { "Create a block", "Toggle block compact view", "Toggle all blocks compact view" },
        { "Plugins and blocks manager", "Processing engine settings", "Run plug-ins in processes of their own", "Panic" },
        { "Show/hide blocks panel", "All Windows Forward", "MIDI mappings" } };

    for (int m = 0; m < 5; ++m)
    {
        juce::StringArray texts;
        // Asks for menu m by index alone; the name passed is empty.
        const auto menu = window->getMenuForIndex (m, {});

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text.isNotEmpty()) // the quit item needs the application's command target
                texts.add (it.getItem().text);

        EXPECT_EQ (texts, expectedMenus[m]) << "menu " << m;
    }

    // Undo, Redo, Delete and the compact view of one block wait for something to act on.
    for (auto id : { MainHostWindow::undo, MainHostWindow::redo, MainHostWindow::deleteObject, MainHostWindow::toggleCompactView })
    {
        // With no block and no history, each of these commands must report the disabled flag.
        juce::ApplicationCommandInfo commandInfo (id);
        window->getCommandInfo (id, commandInfo);
        EXPECT_TRUE ((commandInfo.flags & juce::ApplicationCommandInfo::isDisabled) != 0) << id;
    }
}

TEST_F (MainWindowTest, PanicFromItsKeyReachesEveryOpenOutput)
{
    // Both outputs are saved as open, so start-up opens them and panic has two targets.
    saveOpenMidiDevices ({}, { "Synth", "Drums" });
    startWindow ({}, { "Synth", "Drums" });
    ASSERT_TRUE (devices->isMidiOutputEnabled ("Synth") && devices->isMidiOutputEnabled ("Drums"));

    // Panic is bound to Ctrl+Shift+P.
    const auto key = juce::KeyPress ('p', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    ASSERT_EQ (commands.getKeyMappings()->findCommandForKeyPress (key), MainHostWindow::panic);
    // The false argument runs the command immediately rather than posting it. Sending finishes
    // elsewhere, hence the wait of up to 5000 ms.
    ASSERT_TRUE (commands.invokeDirectly (MainHostWindow::panic, false));
    ASSERT_TRUE (devices->waitUntilMidiOutputsSent (5000));

    // Nothing sounds yet: All Notes Off and Reset All Controllers on each channel.
    for (auto* name : { "Synth", "Drums" })
    {
        const auto received = devices->getLoopback().getReceived (name);
        // Two messages on each of 16 channels make 32. The first is All Notes Off on channel 1,
        // and the last is controller 121 on channel 16.
        ASSERT_EQ (received.size(), 32u) << name;
        EXPECT_TRUE (received.front().message.isAllNotesOff() && received.front().message.getChannel() == 1);
        EXPECT_EQ (received.back().message.getControllerNumber(), 121);
        EXPECT_EQ (received.back().message.getChannel(), 16);
    }

    // The user sees that it did something.
    EXPECT_EQ (window->getLastNotice(), "Panic: all notes off sent to 2 MIDI outputs");
}

TEST_F (MainWindowTest, CreateABlockPlacesEachNewBlockWhereNoOtherIs)
{
    startWindow();
    juce::PopupMenu menu;
    window->addPluginsToMenu (menu);
    // Uses the ID of the first item in the "MIDI Transformers" submenu.
    const auto transformer = itemsOf (*findSubMenu (menu, "MIDI Transformers")).front().first;

    for (int i = 1; i <= 6; ++i)
    {
        // The second argument is the index of the top-level menu the item came from.
        window->menuItemSelected (transformer, 2);
        // Nodes are added asynchronously, so each addition is awaited before the next one.
        ASSERT_TRUE (pumpUntil ([&] { return graph().getGraph().getNumNodes() == i; }));
        // Lets the previous addition settle before the next block chooses its place.
        pump (50);
    }

    // Builds components for all nodes before their bounds are read.
    panel().updateComponents();
    const auto visible = panel().getVisibleArea();

    // Every block's centre must lie in the visible area. The loop starting at j = i + 1 checks
    // each pair once for overlap.
    for (int i = 0; i < panel().getNumBlockComponents(); ++i)
    {
        const auto bounds = panel().getBlockComponent (i)->getBounds();
        EXPECT_TRUE (visible.contains (bounds.getCentre())) << bounds.toString();

        for (int j = i + 1; j < panel().getNumBlockComponents(); ++j)
            EXPECT_FALSE (bounds.intersects (panel().getBlockComponent (j)->getBounds()))
                << i << " " << bounds.toString() << " and " << j << " " << panel().getBlockComponent (j)->getBounds().toString();
    }
}

TEST_F (MainWindowTest, CreateBlockMenuNumbersArePositionsInTheListing)
{
    saveOpenMidiDevices ({ "Keys" }, { "Synth" });
    startWindow ({ "Keys" }, { "Synth" });

    juce::PopupMenu menu;
    window->addPluginsToMenu (menu);

    auto* inputs = findSubMenu (menu, "MIDI Inputs");
    auto* transformers = findSubMenu (menu, "MIDI Transformers");
    ASSERT_NE (inputs, nullptr);
    ASSERT_NE (transformers, nullptr);
    ASSERT_NE (findSubMenu (menu, "MIDI Generators"), nullptr);
    ASSERT_NE (findSubMenu (menu, "MIDI Monitors"), nullptr);

    // Devices sort first, so Keys is place 1 and Synth place 2, and the transformers start at 3.
    EXPECT_EQ (itemsOf (*inputs), (std::vector<std::pair<int, juce::String>> { { 1, "Keys" } }));
    EXPECT_EQ (itemsOf (*findSubMenu (menu, "MIDI Outputs")), (std::vector<std::pair<int, juce::String>> { { 2, "Synth" } }));

    for (auto& [id, text] : itemsOf (*transformers))
    {
        ASSERT_NE (window->getChosenType (id), nullptr);
        EXPECT_EQ (window->getChosenType (id)->name, text);
        EXPECT_EQ (window->getChosenType (id)->category, "MIDI Transformer");
    }

    EXPECT_EQ (itemsOf (*transformers).front().first, 3);
    // 0 is not a place, and size() + 1 is one beyond the last place, so both return nullptr.
    EXPECT_EQ (window->getChosenType (0), nullptr);
    EXPECT_EQ (window->getChosenType (window->getInternalTypes().size() + 1), nullptr);

    // A device already placed is offered no second time.
    ASSERT_NE (addBlock (internalType ("MIDI Input")), nullptr);
    juce::PopupMenu after;
    window->addPluginsToMenu (after);
    // Once the input device block is placed, its menu item is disabled. The output, which has not
    // been placed, stays enabled.
    EXPECT_FALSE (isEnabledItem (*findSubMenu (after, "MIDI Inputs"), "Keys"));
    EXPECT_TRUE (isEnabledItem (*findSubMenu (after, "MIDI Outputs"), "Synth"));

    // Choosing a block from the menu adds it as one undoable step.
    window->menuItemSelected (itemsOf (*transformers).front().first, 2);
    // Two nodes: the input already placed and the new transformer. Undoing once leaves only the
    // input.
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 2; }));
    EXPECT_TRUE (panel().getUndoManager().canUndo());
    panel().getUndoManager().undo();
    EXPECT_EQ (graph().getGraph().getNumNodes(), 1);
}

TEST_F (MainWindowTest, ManyExternalPluginsAreGroupedByMaker)
{
    startWindow();

    // Five more externals than the top-level limit, to force grouping by maker.
    for (int i = 0; i < MainHostWindow::maxExternalsAtTopLevel + 5; ++i)
    {
        juce::PluginDescription external;
        external.name = external.descriptiveName = "Ext " + juce::String (i);
        external.pluginFormatName = "LV2";
        external.category = "Filter";
        // Even indices get a maker. Odd ones have none and are grouped under "Unknown maker".
        external.manufacturerName = i % 2 == 0 ? "Even Works" : "";
        external.fileOrIdentifier = "urn:ext:" + juce::String (i);
        window->getKnownPluginList().addType (external);
    }

    juce::PopupMenu menu;
    window->addPluginsToMenu (menu);

    juce::StringArray topLevel;
    int reachable = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        topLevel.add (it.getItem().text);

        // Walks only the two maker submenus. Every item in them must resolve through getChosenType
        // to a type with the same name.
        if (it.getItem().text == "Even Works" || it.getItem().text == "Unknown maker")
            for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
            {
                ++reachable;
                ASSERT_NE (window->getChosenType (sub.getItem().itemID), nullptr);
                EXPECT_EQ (window->getChosenType (sub.getItem().itemID)->name, sub.getItem().text);
            }
    }

    EXPECT_FALSE (topLevel.contains ("Ext 0")) << topLevel.joinIntoString (", ");
    EXPECT_TRUE (topLevel.contains ("Even Works"));
    EXPECT_TRUE (topLevel.contains ("Unknown maker"));
    // Every external must be reachable through the maker submenus, so grouping loses none.
    EXPECT_EQ (reachable, MainHostWindow::maxExternalsAtTopLevel + 5);
}

TEST_F (MainWindowTest, ExternalPluginsAreNumberedByComplementOfTheirPlace)
{
    startWindow();

    juce::PluginDescription external;
    external.name = external.descriptiveName = "Ext Filter";
    external.pluginFormatName = "LV2";
    external.category = "Filter";
    external.fileOrIdentifier = "urn:ext:filter";
    // The new type goes to place 0, and its ID is the complement of the place: ~0 = -1. Place 3
    // would give -4.
    window->getKnownPluginList().addType (external); // goes first

    juce::PopupMenu menu;
    window->addPluginsToMenu (menu);

    bool found = false;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Ext Filter")
        {
            found = true;
            EXPECT_EQ (it.getItem().itemID, -1);
        }

    EXPECT_TRUE (found);
    ASSERT_NE (window->getChosenType (-1), nullptr);
    EXPECT_EQ (window->getChosenType (-1)->name, "Ext Filter");
    // -1 - getNumTypes() is the complement of one place beyond the end, so it resolves to nothing.
    EXPECT_EQ (window->getChosenType (-1 - window->getKnownPluginList().getNumTypes()), nullptr);
}

TEST_F (MainWindowTest, ReplacingTheDocumentRespectsTheSaveAnswer)
{
    startWindow();
    SaveAnswers answers;

    // One block is saved as preset "verse" and a second block is added, so the document holds two
    // blocks and one preset and is marked as changed.
    ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);
    graph().presets.set ("verse", graph().createXml());
    panel().createNewBlock (internalType ("MIDI Transformer", 1), { 200, 200 });
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 2; }));
    ASSERT_TRUE (graph().hasChangedSinceSaved());

    // Cancel: nothing changes.
    for (auto kind : { MainHostWindow::Replacement::newDocument, MainHostWindow::Replacement::chooseFile })
    {
        // With a cancel answer, either kind of replacement asks once and changes nothing. No
        // chooser is shown, because the cancel comes first.
        window->replaceDocument (kind);
        EXPECT_EQ (graph().getGraph().getNumNodes(), 2);
        EXPECT_EQ (graph().presets.size(), 1);
        EXPECT_TRUE (panel().getUndoManager().canUndo());
    }

    EXPECT_EQ (answers.asked, 2);
    EXPECT_EQ (answers.choosersShown, 0);

    // Saved, then the chooser cancelled: still nothing changes.
    answers.answer = juce::FileBasedDocument::savedOk;
    // The save question succeeds and the chooser is shown. The chooser returns an empty File, so
    // the document stays.
    window->replaceDocument (MainHostWindow::Replacement::chooseFile);
    EXPECT_EQ (answers.choosersShown, 1);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 2);
    EXPECT_EQ (graph().presets.size(), 1);

    // New: empty document, no presets, no history.
    window->replaceDocument (MainHostWindow::Replacement::newDocument);
    // An agreed new document clears the nodes, the presets and the undo history.
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);
    EXPECT_EQ (graph().presets.size(), 0);
    EXPECT_FALSE (panel().getUndoManager().canUndo());
}

TEST_F (MainWindowTest, SavedDocumentOpensFromFileWithTitleAndPresets)
{
    startWindow();
    SaveAnswers answers;
    answers.answer = juce::FileBasedDocument::savedOk;

    ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);
    graph().presets.set ("chorus", graph().createXml());
    const auto file = settings.folder.getChildFile ("set.sml");
    // The document is written to disk first so it can be opened again later.
    ASSERT_TRUE (graph().saveAs (file, false, false, false) == juce::FileBasedDocument::savedOk);

    window->replaceDocument (MainHostWindow::Replacement::newDocument);
    ASSERT_EQ (graph().getGraph().getNumNodes(), 0);

    // Dropping the one document file opens it.
    window->filesDropped ({ file.getFullPathName() }, 100, 100);
    // Opening a dropped file happens asynchronously, so the test waits for the node.
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));
    EXPECT_EQ (graph().presets.getNames(), juce::StringArray ("chorus"));
    // The title bar's preset selector lists the one saved preset.
    EXPECT_EQ (holder().getTitleBar()->presetSelector.getNumItems(), 1);
    EXPECT_FALSE (panel().getUndoManager().canUndo());
    pump (50);
    // The window title becomes the file name followed by the program's name.
    EXPECT_EQ (window->getName(), "set.sml - Quarniva Plexadra");

    // The recent-files menu offers it, and choosing it opens it again.
    window->replaceDocument (MainHostWindow::Replacement::newDocument);
    auto fileMenu = window->getMenuForIndex (0, "File");
    auto* recent = findSubMenu (fileMenu, "Open recent file");
    ASSERT_NE (recent, nullptr);
    ASSERT_EQ (itemsOf (*recent).size(), 1u);
    // The single recent entry has item ID 100.
    EXPECT_EQ (itemsOf (*recent).front().first, 100);
    window->menuItemSelected (100, 0);
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));

    // A file that is no document shows the failure; the program stays up.
    const auto junk = settings.folder.getChildFile ("junk.sml");
    // The file exists but holds no XML at all.
    junk.replaceWithText ("not xml at all");
    window->replaceDocument (MainHostWindow::Replacement::fromFile, junk);
    // After the failed open the presets are gone, and the warnings report the failure.
    EXPECT_EQ (graph().presets.size(), 0);
    EXPECT_TRUE (warnings.joinIntoString ("\n").contains ("Failed to open file")) << warnings.joinIntoString ("\n");
}

//==============================================================================
TEST_F (MainWindowTest, QuitAsksFirstAndCancelLeavesTheBlockWindowsOpen)
{
    startWindow();
    SaveAnswers answers;

    auto* first = addBlock (internalType ("MIDI Transformer"));
    auto* second = addBlock (internalType ("MIDI Transformer", 1));
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Opens a generic editor window for each block, so the test can see whether a quit closes
    // them.
    ASSERT_NE (graph().getOrCreateWindowFor (first, PluginWindow::Type::generic), nullptr);
    ASSERT_NE (graph().getOrCreateWindowFor (second, PluginWindow::Type::generic), nullptr);
    ASSERT_EQ (graph().getNumOpenWindows(), 2);

    window->tryToQuitApplication();
    EXPECT_EQ (answers.asked, 1) << "the question comes at once";

    // Cancelled: the program runs on with its document and its windows.
    EXPECT_EQ (graph().getNumOpenWindows(), 2);
    // quitsApproved counts the quits the window passed on to the fixture; a cancelled quit must
    // leave it at 0.
    EXPECT_EQ (quitsApproved, 0);
    ASSERT_NE (holder().getGraph(), nullptr);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 2);
    EXPECT_TRUE (graph().hasChangedSinceSaved());
    // The player is still running the same graph.
    EXPECT_EQ (holder().getPlayer().getCurrentProcessor(), &graph().getGraph());
    // The test waits 700 ms to show that nothing asks again on its own.
    pump (700);
    EXPECT_EQ (answers.asked, 1) << "a cancelled quit must not retry";

    // Saving fails: still running, windows still open.
    answers.answer = juce::FileBasedDocument::failedToWriteToFile;
    // A failed save is treated like a cancel.
    window->tryToQuitApplication();
    EXPECT_EQ (quitsApproved, 0);
    EXPECT_NE (holder().getGraph(), nullptr);
    EXPECT_EQ (graph().getNumOpenWindows(), 2);

    // Agreed (saved or discarded): the windows close, the graph goes while the loop still
    // runs, then the loop is stopped, with no wait.
    answers.answer = juce::FileBasedDocument::savedOk;
    // An agreed quit is approved once, and before the call returns the graph and canvas are
    // destroyed and the player is detached.
    window->tryToQuitApplication();
    EXPECT_EQ (quitsApproved, 1);
    EXPECT_EQ (holder().getGraph(), nullptr);
    EXPECT_EQ (holder().getGraphPanel(), nullptr);
    EXPECT_EQ (holder().getPlayer().getCurrentProcessor(), nullptr);
}

TEST_F (MainWindowTest, QuitAsksAboutAnEditJustMadeInAnOpenEditor)
{
    startWindow();
    SaveAnswers answers;

    auto* node = addBlock (internalTypeNamed ("MIDI Keyboard"));
    ASSERT_NE (node, nullptr);
    ASSERT_NE (graph().getOrCreateWindowFor (node, PluginWindow::Type::normal), nullptr);
    // The changed flag is cleared, so only the keyboard edit can set it again.
    graph().setChangedFlag (false);

    // As its key width slider does, faster than the editor's own check.
    auto* keyboard = dynamic_cast<MIDIKeyboard*> (node->getProcessor());
    ASSERT_NE (keyboard, nullptr);
    // Changes the value directly on the processor, with no editor involved.
    keyboard->setKeyWidth (40.0f);

    window->tryToQuitApplication();
    // Being asked once shows that the quit check saw the edit.
    EXPECT_EQ (answers.asked, 1);
    EXPECT_EQ (quitsApproved, 0);
    EXPECT_TRUE (graph().hasChangedSinceSaved());
}

TEST_F (MainWindowTest, AnUnsavedDocumentIsCopiedBeforeAPluginEditorAndComesBackAfterItEndedTheProgram)
{
    const auto settingsFolder = settings.getSettingsFile().getParentDirectory();
    // The copy lives in the settings folder under safetyCopyName.
    const auto copy = settingsFolder.getChildFile (MainHostWindow::safetyCopyName);
    const auto original = settingsFolder.getChildFile ("Gig.sml");

    {
        startWindow();
        SaveAnswers answers;
        ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);
        ASSERT_TRUE (graph().saveAs (original, false, false, false) == juce::FileBasedDocument::savedOk);

        // Unchanged: the file is the work, no copy.
        window->keepSafetyCopy();
        EXPECT_FALSE (copy.existsAsFile());

        ASSERT_NE (addBlock (internalType ("MIDI Transformer", 1)), nullptr);
        ASSERT_TRUE (graph().hasChangedSinceSaved());
        // Now the document has changed since saving, so keepSafetyCopy writes the copy.
        window->keepSafetyCopy();
        ASSERT_TRUE (copy.existsAsFile());

        // As if the editor's code had ended the program here: the guard's record says an
        // external editor was open.
        settingsFolder.getChildFile ("PluginEditorsOpen").replaceWithText ("LV2:urn:crashing-editor\n");
        answers.answer = juce::FileBasedDocument::savedOk; // nothing is saved on the way out
        // Destroying the window with the record present leaves the copy on disk.
        window = nullptr;
    }

    startWindow();
    // The copy comes back with two nodes and the original file path, and is still marked as
    // changed. The copy file is deleted, so a second restore returns false.
    ASSERT_TRUE (window->restoreSafetyCopy());
    EXPECT_EQ (graph().getGraph().getNumNodes(), 2);
    EXPECT_EQ (graph().getFile(), original);
    EXPECT_TRUE (graph().hasChangedSinceSaved());
    EXPECT_FALSE (copy.existsAsFile());
    EXPECT_FALSE (window->restoreSafetyCopy()) << "once only";
}

TEST_F (MainWindowTest, ADocumentHoldingAnLV2PluginIsUnchangedWhenOpened)
{
    startWindow();
    SaveAnswers answers;

    juce::OwnedArray<juce::PluginDescription> found;
    // Picks the LV2 format by name and asks it for one plugin by its URI.
    for (auto* format : window->getFormatManager().getFormats())
        if (format->getName() == "LV2")
            format->findAllTypesForFile (found, "http://gareus.org/oss/lv2/midifilter#miditranspose");

    if (found.isEmpty())
        GTEST_SKIP() << "needs x42-plugins";

    bool done = false;
    // Places the plugin at the centre (0.5, 0.5), and the callback marks when the node exists.
    graph().addPlugin (*found[0], { 0.5, 0.5 }, 0, [&] (AudioProcessorGraph::Node*) { done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    ASSERT_EQ (graph().getGraph().getNumNodes(), 1);

    const auto file = settings.folder.getChildFile ("With LV2.sml");
    ASSERT_TRUE (graph().saveAs (file, false, false, false) == juce::FileBasedDocument::savedOk);

    window->replaceDocument (MainHostWindow::Replacement::fromFile, file);
    ASSERT_EQ (graph().getGraph().getNumNodes(), 1);

    // The plug-in runs and tells its controls back; nothing was edited.
    pump (1500);
    // After 1500 ms of running, the document must still be unchanged: no "*" in the title and no
    // save question.
    EXPECT_FALSE (graph().hasChangedSinceSaved());
    EXPECT_FALSE (window->getName().startsWith ("*")) << window->getName();
    EXPECT_EQ (answers.asked, 0);
}

TEST_F (MainWindowTest, QuitDismissesAnOpenDialogFirstThenRetries)
{
    startWindow();
    SaveAnswers answers;
    // Opens a modal dialog, so the quit has to deal with it first.
    window->showAudioSettingsDialog();
    pump (50);
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);

    window->tryToQuitApplication();
    // The quit is not approved while the dialog closes. It is retried afterwards and approved
    // exactly once.
    EXPECT_EQ (quitsApproved, 0) << "the dialog is closing: the quit waits";
    ASSERT_TRUE (pumpUntil ([this] { return quitsApproved == 1; }));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F (MainWindowTest, QuitWithoutChangesAsksNothing)
{
    startWindow();
    SaveAnswers answers;
    // With nothing changed, the quit is approved at once and nothing is asked.
    window->tryToQuitApplication();
    EXPECT_EQ (quitsApproved, 1);
    EXPECT_EQ (answers.asked, 0);
}

TEST_F (MainWindowTest, UnsavedWorkIsKeptRestoredAndRemovedByACleanQuit)
{
    startWindow();
    SaveAnswers answers;
    EXPECT_EQ (window->getRecovery(), nullptr) << "only the program starts a recovery file";
    // The test starts recovery itself, writing into the settings folder.
    window->startRecovery (settings.folder);
    ASSERT_NE (window->getRecovery(), nullptr);
    const auto own = window->getRecovery()->getFile();

    ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);
    // Adding a block writes the recovery file asynchronously.
    ASSERT_TRUE (pumpUntil ([&] { return own.existsAsFile(); }));

    // Work a crashed program left behind; then the document is replaced without saving,
    // which leaves nothing of this program's to recover.
    const auto leftOverFile = settings.folder.getChildFile ("Recovery 999999991.sml");
    ASSERT_TRUE (own.copyFileTo (leftOverFile));
    answers.answer = juce::FileBasedDocument::savedOk;
    // The replacement goes ahead with the saved answer, and the own file is removed.
    window->replaceDocument (MainHostWindow::Replacement::newDocument);
    ASSERT_TRUE (pumpUntil ([&] { return ! own.exists(); }));

    const auto found = RecoveryFile::findLeftOver (settings.folder);
    ASSERT_EQ (found.size(), 1u);
    // The restored work has one node, is marked as changed, has no file and no undo history. The
    // left-over file moves to this program's own name.
    ASSERT_TRUE (window->restoreLeftOverWork (found[0]));
    EXPECT_EQ (graph().getGraph().getNumNodes(), 1);
    EXPECT_TRUE (graph().hasChangedSinceSaved());
    EXPECT_EQ (graph().getFile(), juce::File());
    EXPECT_FALSE (panel().getUndoManager().canUndo());
    EXPECT_FALSE (leftOverFile.exists()) << "taken over as this program's own file";
    EXPECT_TRUE (own.existsAsFile());

    // A cancelled quit keeps it; an agreed one (saved, or changes dropped) removes it.
    answers.answer = juce::FileBasedDocument::userCancelledSave;
    window->tryToQuitApplication();
    EXPECT_EQ (quitsApproved, 0);
    // Even after 200 ms, a cancelled quit leaves the recovery file in place.
    pump (200);
    EXPECT_TRUE (own.existsAsFile());

    answers.answer = juce::FileBasedDocument::savedOk;
    window->tryToQuitApplication();
    EXPECT_EQ (quitsApproved, 1);
    // An agreed quit deletes the recovery file and drops the recovery object.
    EXPECT_FALSE (own.exists());
    EXPECT_EQ (window->getRecovery(), nullptr);
}

TEST_F (MainWindowTest, CommandsActOnTheCanvas)
{
    startWindow();
    ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);
    ASSERT_EQ (panel().getNumBlockComponents(), 1);
    auto* block = panel().getBlockComponent (0);

    // toggleAllCompactView applies to the single block.
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::toggleAllCompactView, false));
    EXPECT_TRUE (block->isCompact());

    // Activating the block gives Delete and the per-block toggle something to act on.
    panel().activateObject (block);
    juce::ApplicationCommandInfo deleteInfo (MainHostWindow::deleteObject);
    window->getCommandInfo (MainHostWindow::deleteObject, deleteInfo);
    EXPECT_EQ (deleteInfo.flags & juce::ApplicationCommandInfo::isDisabled, 0);

    // toggleCompactView acts on the active block, bringing it back from compact.
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::toggleCompactView, false));
    EXPECT_FALSE (block->isCompact());

    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::deleteObject, false));
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::undo, false));
    // Undo re-adds the node asynchronously, while redo removes it at once.
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::redo, false));
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);

    // Showing and hiding the side panel are the same command, toggled twice.
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::showSidePanel, false));
    EXPECT_TRUE (holder().getBlocksPanel().isPanelShowing());
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::showSidePanel, false));
    EXPECT_FALSE (holder().getBlocksPanel().isPanelShowing());

    // The check goes through a static accessor, and the player must follow the toggle.
    EXPECT_FALSE (MainHostWindow::isDoublePrecisionProcessing());
    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::toggleDoublePrecision, false));
    EXPECT_TRUE (MainHostWindow::isDoublePrecisionProcessing());
    EXPECT_TRUE (holder().getPlayer().getDoublePrecisionProcessing());

    EXPECT_TRUE (commands.invokeDirectly (MainHostWindow::showPluginListEditor, false));
    ASSERT_NE (window->getPluginListWindow(), nullptr);
    EXPECT_EQ (window->getPluginListWindow()->getName(), "Available Plugins");
}

TEST_F (MainWindowTest, DeviceSettingsDialogStoresTheSetUpAtOnce)
{
    // Keys exists but is not enabled at start.
    startWindow ({ "Keys" }, {});
    window->showAudioSettingsDialog();
    pump (50);

    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Audio Settings");

    devices->setMidiInputEnabled ("Keys", true);
    // Closing the dialog writes the device state to disk. The file is read back, and the saved
    // set-up must name the newly enabled Keys.
    dialog->exitModalState (0);
    pump (100);

    juce::PropertiesFile reread (settings.getSettingsFile(), AppSettings::getOptions (settings.folder));
    auto xml = reread.getXmlValue (SettingsKeys::audioDeviceState);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("DEVICESETUP"));
    EXPECT_NE (xml->getChildByAttribute ("name", "Keys"), nullptr);
}

//==============================================================================
TEST (InitialDocumentTest, FirstExistingParameterElseMostRecentFile)
{
    // Settings of its own, separate from any window fixture.
    ScopedTestSettings settings;
    const auto folder = settings.folder;
    const auto a = folder.getChildFile ("a.sml"), b = folder.getChildFile ("b.sml"), recent = folder.getChildFile ("recent.sml");
    // All three files exist, so choosing depends only on order and on what is passed.
    a.create();
    b.create();
    recent.create();

    juce::RecentlyOpenedFilesList list;
    list.addFile (recent);
    settings.getUserSettings().setValue (FilterGraph::recentFilesKey, list.toString());

    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    // Sets the working directory so relative names resolve inside the folder. Every check below is
    // an EXPECT, so the restore at the end always runs.
    folder.setAsCurrentWorkingDirectory();

    struct Case { juce::StringArray parameters; juce::File expected; };
    // The first parameter that names an existing file wins. Otherwise the most recent file is
    // used.
    const Case cases[] = {
        { { a.getFullPathName() }, a },
        { { "missing.sml", "b.sml" }, b },          // relative to the working directory
        { { "b.sml", "a.sml" }, b },
        { { "missing.sml" }, recent },
        { {}, recent },
        { { folder.getFullPathName() }, recent },  // a folder is no document
    };

    for (auto& c : cases)
        EXPECT_EQ (PluginHostApp::chooseInitialDocument (c.parameters, &settings.getUserSettings()), c.expected)
            << c.parameters.joinIntoString (" ");

    // Once the recent file is gone, and also when no settings are given, the result is an empty
    // File.
    recent.deleteFile();
    EXPECT_EQ (PluginHostApp::chooseInitialDocument ({}, &settings.getUserSettings()), juce::File());
    EXPECT_EQ (PluginHostApp::chooseInitialDocument ({}, nullptr), juce::File());

    previousDirectory.setAsCurrentWorkingDirectory();
}

} // namespace
} // namespace quarniva::test

namespace quarniva::test
{
namespace
{

juce::File vst3Fixture (const juce::String& name)
{
    // Builds the path from the fixture folder and the bundle name plus ".vst3".
    return juce::File (QUARNIVA_VST3_FIXTURE_DIR).getChildFile (name + ".vst3");
}

TEST_F (MainWindowTest, DroppedPluginFilesAreListedAndPlacedFiveAtMost)
{
    startWindow();
    // A fixed canvas size makes the drop point's fractions predictable.
    holder().setBounds (0, 0, 800, 600);
    // Counts the types before the drops, so new ones can be measured.
    const auto internalCount = window->getKnownPluginList().getNumTypes();

    // A document dropped with another file is not opened: both are scanned as plug-ins.
    const auto document = settings.folder.getChildFile ("other.sml");
    ASSERT_TRUE (document.replaceWithText ("<FILTERGRAPH/>"));
    // Neither of the two files adds a type, and the document is not opened.
    window->filesDropped ({ document.getFullPathName(), vst3Fixture ("PlainEffect").getFullPathName() }, 100, 100);
    pump (200);
    EXPECT_EQ (window->getKnownPluginList().getNumTypes(), internalCount);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);
    EXPECT_EQ (graph().getFile(), juce::File());

    // The same bundle dropped three times yields its types three times: more than five found.
    const auto pair = vst3Fixture ("MidiPair").getFullPathName();
    // The three identical drops each add the bundle's types again, so more than five types are
    // found.
    window->filesDropped ({ pair, pair, pair, vst3Fixture ("MidiThenAudio").getFullPathName() }, 400, 340);

    const auto found = window->getKnownPluginList().getNumTypes() - internalCount;
    ASSERT_GT (found, 0);
    EXPECT_NE (window->getKnownPluginList().getTypes()[0].pluginFormatName, "Internal") << "new types go first";

    // Waits up to 10000 ms for five nodes, then 300 ms more, so a sixth node would show up.
    pumpUntil ([&] { return graph().getGraph().getNumNodes() >= 5; }, 10000);
    pump (300);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 5) << warnings.joinIntoString ("\n");

    // All at the drop point, as fractions of the canvas.
    const auto dropInPanel = panel().getLocalPoint (window.get(), juce::Point<int> (400, 340)).toDouble();

    for (int i = 0; i < graph().getGraph().getNumNodes(); ++i)
    {
        auto* node = graph().getGraph().getNode (i);
        // Positions are fractions of the canvas: a drop at panel point (400, 300) on an 800 by 600
        // canvas gives 0.5 and 0.5.
        EXPECT_NEAR ((double) node->properties["x"], dropInPanel.x / panel().getWidth(), 0.01);
        EXPECT_NEAR ((double) node->properties["y"], dropInPanel.y / panel().getHeight(), 0.01);
    }

    // The list with its new types reached the settings.
    ASSERT_TRUE (pumpUntil ([this]
    {
        auto xml = settings.getUserSettings().getXmlValue (SettingsKeys::pluginList);
        // The saved XML must hold one child per listed type, new ones included.
        return xml != nullptr && xml->getNumChildElements() == window->getKnownPluginList().getNumTypes();
    }));
}

} // namespace
} // namespace quarniva::test
