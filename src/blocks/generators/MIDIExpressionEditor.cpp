/*
 * Builds the expression editor's two text fields and its error line. Each keystroke goes to the
 * block, which compiles both texts. showCompileState then reads back from the block which texts
 * compile and why, and colours the fields and fills the line to match. showBlockTexts is the path
 * for texts set from outside, such as a restore: it refreshes the fields without recompiling.
 */
#include "blocks/generators/MIDIExpressionEditor.h"

namespace quarniva
{

MIDIExpression::MIDIExpressionEditor::MIDIExpressionEditor (MIDIExpression& owner)
    : InternalPluginEditor (owner), block (owner)
{
    for (auto* label : { &data1Label, &data2Label })
        addAndMakeVisible (*label);

    for (auto* field : { &data1Field, &data2Field })
    {
        field->setMultiLine (false);
        field->setScrollbarsShown (true);
        field->setReadOnly (false);
        field->setFont (juce::Font (14.0f, juce::Font::plain));
        field->setColour (juce::TextEditor::textColourId, getValidColour());
        field->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        field->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (*field);
    }

    errorLabel.setFont (juce::Font (13.0f));
    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff8080));
    errorLabel.setJustificationType (juce::Justification::topLeft);
    errorLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (errorLabel);

    // Filled before listening: the block compiled its texts when they were set, so
    // opening the editor changes nothing.
    showBlockTexts();

    data1Field.addListener (this);
    data2Field.addListener (this);

    setResizable (false, false);
    setSize (500, 130);
}

MIDIExpression::MIDIExpressionEditor::~MIDIExpressionEditor()
{
    data1Field.removeListener (this);
    data2Field.removeListener (this);
}

//==============================================================================
void MIDIExpression::MIDIExpressionEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f));
}

void MIDIExpression::MIDIExpressionEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // Every size is clamped at 0, so a tiny editor gives empty rows rather than negative bounds.
    // At 500 by 130, labels are 120 wide and fields 360. Rows are 20 high, with the second row at
    // y 40. The error line starts at y 70 and is 55 high.
    const auto labelWidth = juce::jmax (0, juce::jmin (width - 20, 120));
    const auto rowHeight = juce::jmax (0, juce::jmin (height - 20, 20));
    const auto fieldWidth = juce::jmax (0, width - 20 - labelWidth);
    const auto gap = juce::jmax (0, juce::jmin (height - 20 - rowHeight, 10));
    const auto secondY = rowHeight + gap + 10;
    const auto secondHeight = juce::jmax (0, juce::jmin (height - 20 - rowHeight - gap, 20));

    data1Label.setBounds (10, 10, labelWidth, rowHeight);
    data1Field.setBounds (labelWidth + 10, 10, fieldWidth, rowHeight);
    data2Label.setBounds (10, secondY, labelWidth, secondHeight);
    data2Field.setBounds (labelWidth + 10, secondY, fieldWidth, secondHeight);

    const auto errorY = secondY + secondHeight + 10;
    errorLabel.setBounds (10, errorY, juce::jmax (0, width - 20), juce::jmax (0, height - errorY - 5));
}

//==============================================================================
void MIDIExpression::MIDIExpressionEditor::showBlockTexts()
{
    // dontSendNotification keeps these writes from reaching textEditorTextChanged, so showing
    // texts never recompiles them.
    data1Field.setText (block.getExpressionText (Field::data1), juce::dontSendNotification);
    data2Field.setText (block.getExpressionText (Field::data2), juce::dontSendNotification);
    showCompileState();
}

void MIDIExpression::MIDIExpressionEditor::textEditorTextChanged (juce::TextEditor& field)
{
    // The field is identified by address; any field other than data1Field counts as data2.
    block.setExpressionText (&field == &data1Field ? Field::data1 : Field::data2, field.getText());
    showCompileState();
}

void MIDIExpression::MIDIExpressionEditor::showCompileState()
{
    // Both fields: a change of one text never leaves the other showing a stale state.
    for (auto field : { Field::data1, Field::data2 })
    {
        auto& editor = getField (field);
        const auto colour = block.compiles (field) ? getValidColour() : getInvalidColour();
        // Passing true also sets the colour of text typed from now on, not only of the text
        // already there.
        editor.applyColourToAllText (colour, true);
        editor.repaint();
    }

    // The first field's fault first; an empty field of a new block is no news.
    juce::String message;

    for (auto field : { Field::data1, Field::data2 })
    {
        // A failing empty field is skipped, and only the first failing non-empty field is
        // reported. With data1 empty and data2 wrong, data2's error is shown.
        if (block.compiles (field) || block.getExpressionText (field).isEmpty())
            continue;

        // The second line follows isRunningEarlierTexts: whether an earlier pair still runs or
        // nothing does.
        message = (field == Field::data1 ? "1st data byte: " : "2nd data byte: ") + block.getCompileError (field) + "\n"
                + (block.isRunningEarlierTexts() ? "The block keeps running the last texts that compiled."
                                                 : "The block runs nothing until both texts compile.");
        break;
    }

    // Once both texts compile, the message is empty and the line clears.
    errorLabel.setText (message, juce::dontSendNotification);
}

} // namespace quarniva
