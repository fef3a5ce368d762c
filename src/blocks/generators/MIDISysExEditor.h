#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/MIDISysEx.h"

namespace quarniva
{

/**
    The SysEx Operator's editor, 600 by 400: the hexadecimal text field, Load, Save and
    Delete for the saved texts with their name box, and Send.

    The field is kept in the formatted form of SysExText::format on every change; System
    Exclusive messages the block received replace its text every 200 ms, one line each.
    The name box always lists the block's saved texts as they are: entry n (counted from 1)
    is the saved entry at position n - 1.

    Threads: message thread only.
*/
class MIDISysEx::MIDISysExEditor : public InternalPluginEditor,
                                   private juce::Timer,
                                   private juce::TextEditor::Listener,
                                   private juce::Button::Listener
{
public:
    explicit MIDISysExEditor (MIDISysEx& owner);
    ~MIDISysExEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The text field: Backspace right after a separating space steps over it. */
    class SysExEditor : public juce::TextEditor
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override;
    };

    /** Sets the field's text as a user's change would (formatted, stored in the block). */
    void replaceText (const juce::String& text);

    /** Shows what the block received since the last look; the timer does it every 200 ms. */
    void showReceived();

    SysExEditor& getTextField() noexcept          { return textField; }
    juce::ComboBox& getNameBox() noexcept         { return nameBox; }
    juce::TextButton& getLoadButton() noexcept    { return loadButton; }
    juce::TextButton& getSaveButton() noexcept    { return saveButton; }
    juce::TextButton& getDeleteButton() noexcept  { return deleteButton; }
    juce::TextButton& getSendButton() noexcept    { return sendButton; }

private:
    void timerCallback() override { showReceived(); }
    void textEditorTextChanged (juce::TextEditor&) override;
    void buttonClicked (juce::Button* button) override;
    void fillNameBox();

    MIDISysEx& block;
    SysExEditor textField;
    juce::TextButton loadButton { "Load" }, saveButton { "Save" }, deleteButton { "Delete" }, sendButton { "Send" };
    juce::ComboBox nameBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDISysExEditor)
};

} // namespace quarniva
