// The Script block's editor in a window (run under a virtual display): layout, the tint
// while the text does not compile, the watch display, the saved-scripts controls, and a
// restore while it is open. Screenshots go to $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/MIDIScriptEditor.h"
#include "support/ScopedTestSettings.h"

namespace quarniva::test
{

namespace
{
    // Runs the message loop for the given milliseconds so that pending asynchronous updates and
    // repaints take place.
    void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // settings is declared first, so the store exists before the block is built, and editor is a
    // raw pointer that the fixture deletes itself.
    struct ScriptEditorFixture : public ::testing::Test
    {
        ScriptEditorFixture()
            : block (blockType ("MIDI Script")),
              window ("MIDI Script", juce::Colours::black, 0)
        {
            // dynamic_cast gives nullptr if the editor is of another type; the layout test asserts
            // against that.
            editor = dynamic_cast<MIDIScript::MIDIScriptEditor*> (block.createEditorIfNeeded());
            window.setUsingNativeTitleBar (false);
            // The window does not own the editor and resizes itself to fit it.
            window.setContentNonOwned (editor, true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);
            pump (100);
        }

        ~ScriptEditorFixture() override
        {
            // The content is cleared before the editor is deleted so the window never holds a
            // pointer to a destroyed component.
            window.clearContentComponent();
            delete editor;
        }

        void type (const juce::String& text)
        {
            // Inserting at the caret edits the document the way typing does, and each insertion
            // leads the block to recompile.
            editor->getCodeEditor().insertTextAtCaret (text);
        }

        void replaceText (const juce::String& text) { editor->getDocument().replaceAllContent (text); }

        juce::Colour background() { return editor->getCodeEditor().findColour (juce::CodeEditorComponent::backgroundColourId); }

        // The look-and-feel colour is the untinted one, so comparing it with the code editor's own
        // colour shows whether the tint is on.
        juce::Colour plainBackground()
        {
            return editor->getLookAndFeel().findColour (juce::CodeEditorComponent::backgroundColourId);
        }

        void screenshot (const juce::String& fileName)
        {
            const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
            if (dir.isEmpty())
                return;

            pump (50);
            auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            juce::File file (juce::File (dir).getChildFile (fileName));
            // FileOutputStream appends to an existing file, so the old image is deleted first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        ScopedTestSettings settings;
        MIDIScript block;
        juce::DocumentWindow window;
        MIDIScript::MIDIScriptEditor* editor = nullptr;
    };
}

TEST_F (ScriptEditorFixture, LaysOutItsControlsAt640By400)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds().getWidth(), 640);
    EXPECT_EQ (editor->getBounds().getHeight(), 400);

    // The line for compile errors sits between the text and the buttons.
    EXPECT_EQ (editor->getCodeEditor().getBounds(), juce::Rectangle<int> (10, 10, 440, 300));
    EXPECT_EQ (editor->getErrorLabel().getBounds(), juce::Rectangle<int> (10, 314, 440, 40));
    EXPECT_EQ (editor->getLoadButton().getBounds(), juce::Rectangle<int> (10, 360, 80, 30));
    EXPECT_EQ (editor->getSaveButton().getBounds(), juce::Rectangle<int> (100, 360, 80, 30));
    EXPECT_EQ (editor->getDeleteButton().getBounds(), juce::Rectangle<int> (190, 360, 80, 30));
    EXPECT_EQ (editor->getNameBox().getBounds(), juce::Rectangle<int> (280, 360, 170, 30));
    // The watch display takes the right-hand column, 180 wide, over the full height beside the
    // text and buttons.
    EXPECT_EQ (editor->getWatchLabel().getBounds(), juce::Rectangle<int> (460, 10, 180, 380));
    EXPECT_EQ (editor->getNameBox().getTextWhenNoChoicesAvailable(), "(no saved scripts)");
}

TEST_F (ScriptEditorFixture, TheBackgroundIsTintedWhileTheTextDoesNotCompile)
{
    const auto plain = plainBackground();
    // The tint is red at a low alpha laid over the plain colour.
    const auto tinted = plain.overlaidWith (juce::Colour (0x22ff0000));
    ASSERT_NE (plain, tinted);

    EXPECT_EQ (background(), plain) << "a new editor on an empty text";

    type ("  \n ");
    // A blank text is neither an error nor a tint.
    EXPECT_EQ (background(), plain) << "blank";

    type ("send(status, ");
    EXPECT_EQ (background(), tinted);
    // Nothing had compiled before, so the failing text leaves the block in error.
    EXPECT_TRUE (block.hasError());

    type ("data1, data2)");
    EXPECT_EQ (background(), plain);
    EXPECT_FALSE (block.hasError());
    // The leading blank lines stay part of the text once it compiles.
    EXPECT_EQ (block.getScriptText(), "  \n send(status, data1, data2)");

    BlockRunner runner (block);
    EXPECT_EQ (runner.run ({ ev (0, 0, { 0x90, 60, 100 }) }).size(), 1u);
}

TEST_F (ScriptEditorFixture, ColouringAndTintScreenshot)
{
    replaceText ("# Transpose notes up an octave\n"
                 "var t := type(status);\n"
                 "if (t == 144 or t == 128) {\n"
                 "  send(status, data1 + 12, data2); // shifted\n"
                 "} else {\n"
                 "  send(vec1, 0); send('F0', '7E', 'F7'); x := 3.5; var foo := \n");
    // The text stops after "var foo :=", so this image shows the tint.
    screenshot ("script-editor-error.png");
    EXPECT_NE (background(), plainBackground());

    type ("1; /* done */ }");
    screenshot ("script-editor.png");
    EXPECT_EQ (background(), plainBackground());
}

TEST_F (ScriptEditorFixture, TheWatchShowsTheVariables)
{
    replaceText ("x := 3.5; a := -1; k := 300; send(status, data1, data2)");

    BlockRunner runner (block);
    runner.run ({ ev (0, 0, { 0x90, 0x3c, 0x64 }) });
    // The watch display updates asynchronously, so the message loop must run before its text is
    // read.
    pump (300);

    const auto lines = juce::StringArray::fromLines (editor->getWatchLabel().getText());
    ASSERT_GE (lines.size(), 14);
    EXPECT_EQ (lines[0], "status: 0x90 (144)");
    EXPECT_EQ (lines[1], "data1:  0x3C (60)");
    EXPECT_EQ (lines[2], "data2:  0x64 (100)");
    EXPECT_TRUE (lines[3].startsWith ("time:   "));
    EXPECT_EQ (lines[4], "");
    // Each line pads the name to a column and gives the value, then its hex from toHex: -1 as
    // 0xFFFFFFFF, 3.5 truncated to 0x03.
    EXPECT_EQ (lines[5], "a:      -1 (0xFFFFFFFF)");
    EXPECT_EQ (lines[8], "i:      0 (0x00)");
    EXPECT_EQ (lines[10], "k:      300 (0x12C)");
    EXPECT_EQ (lines[11], "x:      3.5 (0x03)");
    // The display grows beyond these 14 lines only once a run has been cut short, as with the
    // "loop bound hit" line below.
    EXPECT_EQ (lines.size(), 14) << "nothing more while no run was cut short";

    replaceText ("while (status > 0) { j += 1; }");
    runner.run ({ ev (0, 0, { 0xf8 }) });
    pump (300);
    screenshot ("script-editor-watch.png");

    EXPECT_TRUE (editor->getWatchLabel().getText().contains ("loop bound hit: 1"));
}

TEST_F (ScriptEditorFixture, HexOfValues)
{
    // Values are truncated toward zero and shown in upper case with at least two digits; negatives
    // appear as 32-bit two's complement and NaN as 0x00.
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (144), "0x90");
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (5), "0x05");
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (300), "0x12C");
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (3.9), "0x03");
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (-1), "0xFFFFFFFF");
    EXPECT_EQ (MIDIScript::MIDIScriptEditor::toHex (std::numeric_limits<double>::quiet_NaN()), "0x00");
}

TEST_F (ScriptEditorFixture, ARestoreShowsTheRestoredTextAndTheNextKeyEditsIt)
{
    type ("send(248)");

    juce::XmlElement state ("PLUGINSETTINGSMIDIScript");
    state.setAttribute ("expressionText", "send(250)");
    setStateXml (block, state);

    // The restore replaces the open editor's document, discarding the typed send(248).
    EXPECT_EQ (editor->getDocument().getAllContent(), "send(250)");

    // The caret is put at the end so the typed semicolon is appended after the restored text.
    editor->getCodeEditor().moveCaretToEnd (false);
    type (";");
    EXPECT_EQ (block.getScriptText(), "send(250);");

    BlockRunner runner (block);
    // 0xfa is the restored 250, sent in answer to the note-on.
    EXPECT_EQ (runner.run ({ ev (0, 0, { 0x90, 1, 1 }) })[0].bytes, std::vector<juce::uint8> { 0xfa });
}

TEST_F (ScriptEditorFixture, SaveLoadAndDeleteThroughTheNameBox)
{
    auto& box = editor->getNameBox();

    replaceText ("send(1)");
    // The name is taken from the box's text when Save is clicked.
    box.setText ("First", juce::dontSendNotification);
    editor->getSaveButton().triggerClick();
    pump (50);

    replaceText ("send(2)");
    box.setText ("Second", juce::dontSendNotification);
    editor->getSaveButton().triggerClick();
    pump (50);

    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "First");
    EXPECT_EQ (box.getItemText (1), "Second");

    // Item ids start at 1 and follow list order, so id 1 is First.
    box.setSelectedId (1, juce::dontSendNotification);
    editor->getLoadButton().triggerClick();
    pump (50);
    EXPECT_EQ (editor->getDocument().getAllContent(), "send(1)");
    EXPECT_EQ (block.getScriptText(), "send(1)");

    // A case-only rename replaces the entry's text; the box still matches the list.
    replaceText ("send(3)");
    box.setText ("FIRST", juce::dontSendNotification);
    editor->getSaveButton().triggerClick();
    pump (50);
    // A case-only rename replaces the existing entry, so no item is added.
    ASSERT_EQ (box.getNumItems(), 2);

    box.setSelectedId (2, juce::dontSendNotification);
    editor->getLoadButton().triggerClick();
    pump (50);
    EXPECT_EQ (block.getScriptText(), "send(2)");

    box.setSelectedId (1, juce::dontSendNotification);
    editor->getLoadButton().triggerClick();
    pump (50);
    EXPECT_EQ (block.getScriptText(), "send(3)");

    box.setSelectedId (1, juce::dontSendNotification);
    editor->getDeleteButton().triggerClick();
    pump (50);
    ASSERT_EQ (box.getNumItems(), 1);
    EXPECT_EQ (box.getItemText (0), "Second");
    // Deleting clears the box's text.
    EXPECT_EQ (box.getText(), "");

    auto stored = settings.getUserSettings().getXmlValue ("Expressions");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getIntAttribute ("ExpressionsCount"), 1);
    EXPECT_EQ (stored->getStringAttribute ("key_0"), "Second");
}

TEST (ScriptEditor, EntriesWithoutANameKeepTheIdsOfTheOthers)
{
    ScopedTestSettings settings;

    juce::XmlElement xml ("SavedExpressions");
    xml.setAttribute ("ExpressionsCount", 3);
    xml.setAttribute ("key_0", "");
    xml.setAttribute ("val_0", "send(0)");
    xml.setAttribute ("key_1", "Bar");
    xml.setAttribute ("val_1", "send(250)");
    xml.setAttribute ("key_2", "Baz");
    xml.setAttribute ("val_2", "send(252)");
    settings.getUserSettings().setValue ("Expressions", &xml);

    MIDIScript block (blockType ("MIDI Script"));
    std::unique_ptr<MIDIScript::MIDIScriptEditor> editor (dynamic_cast<MIDIScript::MIDIScriptEditor*> (block.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);

    auto& box = editor->getNameBox();
    // The entry with an empty name is left out of the box, but ids still follow the list
    // positions, so Bar, at index 1, has id 2.
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "Bar");
    EXPECT_EQ (box.getItemId (0), 2);

    // Saving a new name adds it where the list put it.
    box.setText ("Qux", juce::dontSendNotification);
    editor->getSaveButton().triggerClick();
    pump (50);
    ASSERT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemText (2), "Qux");
    // Qux is appended at list index 3, which gives id 4.
    EXPECT_EQ (box.getItemId (2), 4);

    // Id 3 is still Baz, whose text is send(252).
    box.setSelectedId (3, juce::dontSendNotification);
    editor->getLoadButton().triggerClick();
    pump (50);
    EXPECT_EQ (block.getScriptText(), "send(252)");
}

} // namespace quarniva::test
