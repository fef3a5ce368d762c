#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/MIDIExpression.h"

namespace quarniva
{

/**
    The Expression block's editor: one text field per data byte. Every change of a field
    compiles both texts into the block; each field shows its text white while it compiles
    and red while it does not, and a line below gives the library's message with its line
    and column, and says whether the block goes on running the texts that compiled last.

    Threads: message thread only.
*/
class MIDIExpression::MIDIExpressionEditor : public InternalPluginEditor,
                                             private juce::TextEditor::Listener
{
public:
    explicit MIDIExpressionEditor (MIDIExpression& owner);
    ~MIDIExpressionEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the block's texts and whether they compile, compiling nothing. */
    void showBlockTexts();

    static juce::Colour getValidColour()   { return juce::Colours::white; }
    static juce::Colour getInvalidColour() { return juce::Colours::red; }

    /** The pieces, for tests. */
    juce::TextEditor& getField (Field field) noexcept { return field == Field::data1 ? data1Field : data2Field; }
    juce::Label& getLabel (Field field) noexcept      { return field == Field::data1 ? data1Label : data2Label; }
    juce::Label& getErrorLabel() noexcept             { return errorLabel; }

private:
    void textEditorTextChanged (juce::TextEditor& field) override;
    void showCompileState();

    MIDIExpression& block;

    juce::Label data1Label { {}, "1st data byte = " }, data2Label { {}, "2st data byte = " };
    juce::TextEditor data1Field, data2Field;
    juce::Label errorLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIExpressionEditor)
};

} // namespace quarniva
