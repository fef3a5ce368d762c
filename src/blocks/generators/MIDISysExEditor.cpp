/*
 * Implements the SysEx editor. Its text field accepts only hex digits, spaces and newlines, is
 * kept formatted by SysExText::format and is mirrored into the block on every change. Buttons
 * load, save, delete and send texts, and a 200 ms timer polls the block for received messages. The
 * name box's item ids are positions in the block's saved list plus one, and Load and Save use that
 * id to map a selection back to its entry.
 */
#include "blocks/generators/MIDISysExEditor.h"

#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/generators/SysExText.h"

namespace quarniva
{

bool MIDISysEx::MIDISysExEditor::SysExEditor::keyPressed (const juce::KeyPress& key)
{
    // Only a plain Backspace is handled here; with a modifier, or for any other key, the
    // TextEditor default runs.
    if (key.isKeyCode (juce::KeyPress::backspaceKey) && ! key.getModifiers().isAnyModifierKeyDown())
    {
        const auto position = getCaretPosition();

        // With no selection and a space just before the caret, the caret moves left over the space
        // and the text stays as it is, so the next Backspace removes the digit before that space.
        if (position > 0 && getHighlightedRegion().isEmpty() && getText()[position - 1] == ' ')
        {
            moveCaretLeft (false, false);
            return true;
        }
    }

    return juce::TextEditor::keyPressed (key);
}

//==============================================================================
MIDISysEx::MIDISysExEditor::MIDISysExEditor (MIDISysEx& owner)
    : InternalPluginEditor (owner), block (owner)
{
    textField.setMultiLine (true, true);
    textField.setReturnKeyStartsNewLine (true);
    // The field rejects any character outside hex digits, space and newline; the 0 sets no length
    // limit.
    textField.setInputRestrictions (0, "0123456789abcdefABCDEF \n");
    // The monospaced face carried by the program stands in for Monaco.
    textField.setFont (CustomLookAndFeel::getDroidFont (14.0f));
    textField.setScrollBarThickness (8);
    addAndMakeVisible (textField);

    // One listener serves all four buttons; buttonClicked tells them apart by address.
    for (auto* button : { &loadButton, &saveButton, &deleteButton, &sendButton })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    nameBox.setEditableText (true);
    nameBox.setJustificationType (juce::Justification::centredLeft);
    nameBox.setTextWhenNothingSelected ({});
    nameBox.setTextWhenNoChoicesAvailable (TRANS ("(no saved SysEx)"));
    addAndMakeVisible (nameBox);
    fillNameBox();

    // The initial text goes in before the listener is added; replaceText sets the field without a
    // change message and stores the text in the block itself.
    replaceText (block.getSysExText());
    textField.addListener (this);

    setSize (600, 400);
    // Every 200 ms the timer calls showReceived.
    startTimer (200);
}

MIDISysEx::MIDISysExEditor::~MIDISysExEditor()
{
    // The timer is stopped before anything else so that no callback runs during teardown.
    stopTimer();
    textField.removeListener (this);
}

void MIDISysEx::MIDISysExEditor::paint (juce::Graphics& g)
{
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // Each colour channel is divided by 1.4 and rounded, so 70 becomes 50; alpha is unchanged.
    const auto darken = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (c / 1.4); };
    g.fillAll (juce::Colour (darken (background.getRed()), darken (background.getGreen()),
                             darken (background.getBlue()), background.getAlpha()));
}

void MIDISysEx::MIDISysExEditor::resized()
{
    // The inner size after 10 px margins; at 600 by 400, w is 580 and h is 380.
    const auto w = juce::jmax (0, getWidth() - 20), h = juce::jmax (0, getHeight() - 20);
    // The field leaves 40 px below it for the button row; at the default size it spans y 10 to
    // 350.
    textField.setBounds (10, 10, w, juce::jmax (0, h - 40));

    // The row sits at y = h - 20, which puts it 40 px above the bottom edge: y 360 to 390 at the
    // default size.
    auto row = juce::Rectangle<int> (10, h - 20, w, 30);
    // Each take is clamped to what remains, so in a narrow window the controls on the right shrink
    // to zero width. At 580 px, the widths and gaps add up to exactly 580.
    const auto take = [&row] (int width) { return row.removeFromLeft (juce::jmin (width, row.getWidth())); };

    loadButton.setBounds (take (80));
    take (10);
    saveButton.setBounds (take (80));
    take (10);
    deleteButton.setBounds (take (80));
    take (10);
    nameBox.setBounds (take (240));
    take (10);
    sendButton.setBounds (take (60));
}

//==============================================================================
void MIDISysEx::MIDISysExEditor::replaceText (const juce::String& text)
{
    // The caret position is the end of the text, because no caret needs keeping when the whole
    // text is replaced.
    const auto formatted = SysExText::format (text, text.length());
    textField.setText (formatted.text, false);
    block.setSysExText (formatted.text);
}

void MIDISysEx::MIDISysExEditor::textEditorTextChanged (juce::TextEditor&)
{
    const auto current = textField.getText();
    const auto caret = textField.getCaretPosition();
    const auto formatted = SysExText::format (current, caret);

    // Set without a change message: the formatted text is already final, so this handler
    // does not run again.
    if (formatted.text != current)
    {
        textField.setText (formatted.text, false);
        // The caret keeps its index, or moves one further when the formatter reports moveCaret.
        textField.setCaretPosition (caret + (formatted.moveCaret ? 1 : 0));
    }

    // The block is updated even when formatting changed nothing.
    block.setSysExText (formatted.text);
}

void MIDISysEx::MIDISysExEditor::showReceived()
{
    juce::String text;
    block.takeReceived ([&text] (const juce::uint8* data, int numBytes) { text << SysExText::fromBytes (data, numBytes); });

    // The field is replaced only when something arrived, so the user's edits stay between
    // arrivals.
    if (text.isNotEmpty())
        replaceText (text);
}

void MIDISysEx::MIDISysExEditor::fillNameBox()
{
    nameBox.clear (juce::dontSendNotification);

    const auto& names = block.getSavedSysEx().getAllKeys();

    // Ids are n + 1 because ComboBox id 0 means no selection. Empty names are skipped, but later
    // ids still match their list positions.
    for (int n = 0; n < names.size(); ++n)
        if (names[n].isNotEmpty())
            nameBox.addItem (names[n], n + 1);
}

void MIDISysEx::MIDISysExEditor::buttonClicked (juce::Button* button)
{
    if (button == &loadButton)
    {
        const auto id = nameBox.getSelectedId();
        const auto& texts = block.getSavedSysEx().getAllValues();

        // An id outside the list, including 0 when nothing is selected, loads nothing.
        if (id > 0 && id <= texts.size())
            replaceText (texts[id - 1]);
    }
    else if (button == &saveButton)
    {
        // The name is whatever the editable box shows, whether typed or selected.
        const auto name = nameBox.getText();

        // saveSysEx reads the list from the settings again before storing, so the box is refilled
        // from that updated list.
        if (block.saveSysEx (name))
        {
            fillNameBox();

            // Select the entry the text went into (its name keeps the case it was first saved with).
            const auto index = block.getSavedSysEx().getAllKeys().indexOf (name, true);
            if (index >= 0)
                nameBox.setSelectedId (index + 1, juce::dontSendNotification);
        }
    }
    else if (button == &deleteButton)
    {
        // A selected entry is needed; a name that is only typed into the box deletes nothing.
        if (nameBox.getSelectedId() == 0)
            return;

        block.deleteSysEx (nameBox.getText());
        fillNameBox();
        // The box is cleared because the deleted name no longer matches any item.
        nameBox.setText ({}, juce::dontSendNotification);
    }
    else if (button == &sendButton)
    {
        // The raw field text is passed on; the block splits it into messages.
        block.send (textField.getText());
    }
}

} // namespace quarniva
