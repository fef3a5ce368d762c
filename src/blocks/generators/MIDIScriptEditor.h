#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/ExprCodeTokeniser.h"
#include "blocks/generators/MIDIScript.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quarniva
{

/**
    The Script block's editor: the script in a code editor with syntax colouring, a name box
    with Load, Save and Delete for the saved scripts, and a watch display of the block's
    variables, refreshed five times a second.

    Every change of the text compiles it at once; the code editor turns reddish while the
    text does not compile, and a line below it gives the library's message with its line
    and column, and says whether the block goes on running the last text that compiled. The watch display also tells when runs were cut short by the
    loop bound or indexed outside a vector.

    The name box always lists the block's saved scripts as they are, entry n (counted from
    0) with the identifier n + 1, so a selection always names the script it shows.

    Threads: message thread only. The watch reads variables the audio thread writes,
    without a lock.
*/
class MIDIScript::MIDIScriptEditor : public InternalPluginEditor,
                                     private juce::Timer,
                                     private juce::TextEditor::Listener,
                                     private juce::Button::Listener,
                                     private juce::CodeDocument::Listener
{
public:
    explicit MIDIScriptEditor (MIDIScript& owner);
    ~MIDIScriptEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the block's script text again (after a restore), compiling nothing. */
    void showScriptText();

    /** Compiles the document's text into the block and tints the editor to match. */
    void editorsUpdated();

    /** The watch display's text for the block's variables as they are now. */
    juce::String buildWatchText() const;

    /** "0x" and at least two upper-case hexadecimal digits of value truncated to an integer;
        negative values as their 32-bit two's complement. */
    static juce::String toHex (double value);

    /** The tint laid over the code editor's background while the text does not compile. */
    static juce::Colour getErrorTint() { return juce::Colour::fromString ("0x22FF0000"); }

    /** The pieces, for tests. */
    juce::CodeDocument& getDocument() noexcept             { return document; }
    juce::CodeEditorComponent& getCodeEditor() noexcept    { return codeEditor; }
    juce::ComboBox& getNameBox() noexcept                  { return nameBox; }
    juce::Label& getWatchLabel() noexcept                  { return watchLabel; }
    juce::Label& getErrorLabel() noexcept                  { return errorLabel; }
    juce::TextButton& getLoadButton() noexcept             { return loadButton; }
    juce::TextButton& getSaveButton() noexcept             { return saveButton; }
    juce::TextButton& getDeleteButton() noexcept           { return deleteButton; }

private:
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void codeDocumentTextInserted (const juce::String&, int) override { editorsUpdated(); }
    void codeDocumentTextDeleted (int, int) override                  { editorsUpdated(); }

    void fillNameBox();
    void showCompileResult (CompileResult result);

    MIDIScript& block;

    juce::TextButton loadButton { "Load" }, saveButton { "Save" }, deleteButton { "Delete" };
    juce::ComboBox nameBox;
    juce::Label watchLabel, errorLabel;
    juce::CodeDocument document;
    ExprCodeTokeniser tokeniser;
    juce::CodeEditorComponent codeEditor { document, &tokeniser };

    bool showingBlockText = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIScriptEditor)
};

} // namespace quarniva
