// The SysEx Operator's editor in a window (run under a virtual display): its layout,
// received messages shown by the timer, formatting while typing, Backspace over a
// separator, and Send. Screenshots go to $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDISysExEditor.h"
#include "support/ScopedTestSettings.h"

namespace quarniva::test
{

namespace
{
    // Members are built in declaration order, so the settings come first, then the block and the
    // runner, and open is built from the block in the constructor after them.
    struct SysExEditorFixture : public ::testing::Test
    {
        SysExEditorFixture() : open (block)
        {
            // dynamic_cast gives null if the editor is of another type; the first test asserts
            // that it is not.
            editor = dynamic_cast<MIDISysEx::MIDISysExEditor*> (open.editor);
        }

        juce::TextEditor& field() { return editor->getTextField(); }

        // Inserts one character at a time and pumps messages after each, so the formatting runs
        // per key as it does when a user types.
        void type (const juce::String& keys)
        {
            for (auto key : keys)
            {
                field().insertTextAtCaret (juce::String::charToString (key));
                pumpMessages (10);
            }
        }

        ScopedTestSettings settings;
        MIDISysEx block { blockType ("MIDI SysEx Operator") };
        BlockRunner runner { block };
        OpenBlockEditor open;
        MIDISysEx::MIDISysExEditor* editor = nullptr;
    };
}

TEST_F (SysExEditorFixture, LaysOutItsControlsAt600By400)
{
    ASSERT_NE (editor, nullptr);
    // The editor is 600 × 400 with 10-pixel margins. The field is 580 × 340. The row at y 360
    // holds Load, Save and Delete, each 80 wide and 10 apart at x 10, 100 and 190, then the name
    // box from 280 to 520 and Send from 530 to 590.
    EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 600, 400));
    EXPECT_EQ (field().getBounds(), juce::Rectangle<int> (10, 10, 580, 340));
    EXPECT_EQ (editor->getLoadButton().getBounds(), juce::Rectangle<int> (10, 360, 80, 30));
    EXPECT_EQ (editor->getSaveButton().getBounds(), juce::Rectangle<int> (100, 360, 80, 30));
    EXPECT_EQ (editor->getDeleteButton().getBounds(), juce::Rectangle<int> (190, 360, 80, 30));
    EXPECT_EQ (editor->getNameBox().getBounds(), juce::Rectangle<int> (280, 360, 240, 30));
    EXPECT_EQ (editor->getSendButton().getBounds(), juce::Rectangle<int> (530, 360, 60, 30));
    EXPECT_EQ (editor->getNameBox().getTextWhenNoChoicesAvailable(), "(no saved SysEx)");
}

TEST_F (SysExEditorFixture, ReceivedMessagesReplaceTheTextOneLineEach)
{
    // The note is skipped, and each SysEx becomes one line of uppercase hex bytes, each byte
    // followed by a space.
    runner.run ({ ev (0, 5, { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 }), ev (0, 9, { 0x90, 0x3c, 0x64 }) });
    runner.run ({ ev (0, 1, { 0xf0, 0x43, 0x10, 0xf7 }) });
    // The field is filled by the timer, so messages are pumped long enough for it to fire.
    pumpMessages (300);

    EXPECT_EQ (field().getText(), "F0 7E 7F 06 01 F7 \nF0 43 10 F7 \n");
    EXPECT_EQ (block.getSysExText(), field().getText());

    // A note alone changes nothing.
    runner.run ({ ev (0, 5, { 0x90, 0x3c, 0x64 }) });
    pumpMessages (300);
    EXPECT_EQ (field().getText(), "F0 7E 7F 06 01 F7 \nF0 43 10 F7 \n");

    open.screenshot ("sysex-editor.png");
}

TEST_F (SysExEditorFixture, TypingFormatsAndBackspaceStepsOverTheSeparator)
{
    type ("f043");
    EXPECT_EQ (field().getText(), "F0 43 ");
    // "f043" becomes two bytes with a trailing space, and the caret is at the end.
    EXPECT_EQ (field().getCaretPosition(), 6);

    const juce::KeyPress backspace (juce::KeyPress::backspaceKey);
    // The first Backspace only moves the caret back over the separator; the second deletes the 3.
    field().keyPressed (backspace);
    pumpMessages (20);
    EXPECT_EQ (field().getText(), "F0 43 ");
    EXPECT_EQ (field().getCaretPosition(), 5);

    field().keyPressed (backspace);
    pumpMessages (20);
    EXPECT_EQ (field().getText(), "F0 4");
    // The edited text reaches the block as well.
    EXPECT_EQ (block.getSysExText(), "F0 4");

    // A space at a digit's place is ignored.
    type (" 3");
    EXPECT_EQ (field().getText(), "F0 43 ");
}

TEST_F (SysExEditorFixture, FormattingSettlesAfterOneRound)
{
    // Mixed case, stray spaces, blank lines and a split byte. After one round the text must stay
    // the same on the next round, so formatting its own output changes nothing.
    field().setText ("f0 4\n\n37f  \nF7", true);
    pumpMessages (100);
    const auto settled = field().getText();

    pumpMessages (100);
    EXPECT_EQ (field().getText(), settled);
    EXPECT_EQ (block.getSysExText(), settled);
}

TEST_F (SysExEditorFixture, SendQueuesTheTextsMessages)
{
    // In "f0431 0f7" the space after the lone 1 is ignored, so 1 and 0 join into 10.
    type ("f0431 0f7");
    EXPECT_EQ (field().getText(), "F0 43 10 F7 ");

    click (editor->getSendButton());
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0xf0, 0x43, 0x10, 0xf7 }) }));

    open.screenshot ("sysex-editor-typed.png");
}

} // namespace quarniva::test
