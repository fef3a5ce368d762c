/*
 * Keeps a code document in step with the block: each text change goes through editorsUpdated to
 * the block's compileScript, and showCompileResult turns the result into a background tint and an
 * error line. A 200 ms timer rebuilds the watch text from the block's variables and run counters.
 * Load, Save and Delete work on the block's saved scripts, where name-box id n + 1 stands for key
 * and value index n. The document is filled before the listener is added, and showScriptText
 * raises showingBlockText, so putting the block's own text in place never compiles it.
 */
#include "blocks/generators/MIDIScriptEditor.h"

#include "blocks/framework/CustomLookAndFeel.h"

#include <sstream>

namespace quarniva
{

namespace
{
    // Uses the stream's default format of six significant digits, so 0.1234567 shows as "0.123457"
    // and 10000000 as "1e+07".
    juce::String streamed (double value)
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    // Only spaces, tabs, newlines and carriage returns are stripped, so any other character makes
    // the text count as not blank.
    bool isBlank (const juce::String& text) { return text.removeCharacters (" \t\n\r").isEmpty(); }
}

MIDIScript::MIDIScriptEditor::MIDIScriptEditor (MIDIScript& owner)
    : InternalPluginEditor (owner), block (owner)
{
    // All three buttons report to the same buttonClicked, which tells them apart by address.
    for (auto* button : { &loadButton, &saveButton, &deleteButton })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    // Editable so that Save can take a name typed in rather than picked.
    nameBox.setEditableText (true);
    nameBox.setJustificationType (juce::Justification::centredLeft);
    nameBox.setTextWhenNothingSelected ({});
    nameBox.setTextWhenNoChoicesAvailable (TRANS ("(no saved scripts)"));
    addAndMakeVisible (nameBox);

    watchLabel.setFont (CustomLookAndFeel::getDroidFont (14.0f));
    watchLabel.setColour (juce::Label::textColourId, juce::Colour (0xff7fffd4));
    watchLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (watchLabel);

    errorLabel.setFont (juce::Font (13.0f));
    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff8080));
    errorLabel.setJustificationType (juce::Justification::topLeft);
    errorLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (errorLabel);

    codeEditor.setScrollbarThickness (8);
    codeEditor.setLineNumbersShown (true);
    codeEditor.setTabSize (4, false);
    codeEditor.setColourScheme (tokeniser.getDefaultColourScheme());
    addAndMakeVisible (codeEditor);

    // Filled before listening: opening the editor compiles nothing.
    document.replaceAllContent (block.getScriptText());
    // Without this, the first undo could take the document back to the empty text it started with.
    document.clearUndoHistory();
    document.addListener (this);

    // Shows the tint only when the block runs nothing and its text is not blank, so a new, empty
    // block opens plain.
    showCompileResult (block.hasError() && ! isBlank (block.getScriptText()) ? CompileResult::failed
                                                                                : CompileResult::compiled);
    fillNameBox();
    // Fills the watch at once instead of leaving it blank for the first 200 ms.
    timerCallback();

    setResizeLimits (640, 400, 640, 400);
    setSize (640, 400);
    startTimer (200);
}

MIDIScript::MIDIScriptEditor::~MIDIScriptEditor()
{
    // Stops the callbacks before the members they touch are destroyed.
    stopTimer();
    document.removeListener (this);
}

//==============================================================================
void MIDIScript::MIDIScriptEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f));
}

void MIDIScript::MIDIScriptEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // At the fixed 640 by 400 size, w = min (440, 620) = 440 and h = 380, so the code editor is
    // 300 high, the error line starts at y 314, the button row at y 360, and the watch gets x 460
    // with a width of 180.
    const auto w = juce::jmin (width * 3 / 4 - 40, juce::jmax (width - 20, 0));
    const auto h = juce::jmax (height - 20, 0);

    codeEditor.setBounds (10, 10, w, juce::jmax (0, h - 80));
    errorLabel.setBounds (10, juce::jmax (10, h - 66), w, 40);

    juce::Rectangle<int> row (10, h - 20, juce::jmax (0, w), 30);
    loadButton.setBounds (row.removeFromLeft (80));
    row.removeFromLeft (10);
    saveButton.setBounds (row.removeFromLeft (80));
    row.removeFromLeft (10);
    deleteButton.setBounds (row.removeFromLeft (80));
    row.removeFromLeft (10);
    nameBox.setBounds (row.removeFromLeft (200));

    watchLabel.setBounds (w + 20, 10, juce::jmax (width - 20, 0) - w, h);
}

//==============================================================================
void MIDIScript::MIDIScriptEditor::editorsUpdated()
{
    // Raised only inside showScriptText, while the block's own text is put back.
    if (showingBlockText)
        return;

    showCompileResult (block.compileScript (document.getAllContent()));
}

void MIDIScript::MIDIScriptEditor::showCompileResult (CompileResult result)
{
    const auto plain = getLookAndFeel().findColour (juce::CodeEditorComponent::backgroundColourId);

    // Only a failed compile is tinted; a blank text keeps the running script and so shows plain.
    codeEditor.setColour (juce::CodeEditorComponent::backgroundColourId,
                          result == CompileResult::failed ? plain.overlaidWith (getErrorTint()) : plain);
    codeEditor.repaint();

    juce::String message;

    if (result == CompileResult::failed)
        message = block.getCompileError() + "\n"
                + (block.isRunningEarlierText() ? "The block keeps running the last text that compiled."
                                                : "The block runs nothing until the text compiles.");

    errorLabel.setText (message, juce::dontSendNotification);
}

void MIDIScript::MIDIScriptEditor::showScriptText()
{
    {
        // The flag returns to false at the end of this scope, before showCompileResult runs.
        const juce::ScopedValueSetter<bool> quiet (showingBlockText, true);
        document.replaceAllContent (block.getScriptText());
    }

    showCompileResult (block.hasError() && ! isBlank (block.getScriptText()) ? CompileResult::failed
                                                                                : CompileResult::compiled);
}

//==============================================================================
void MIDIScript::MIDIScriptEditor::fillNameBox()
{
    // Ids follow position in the key list, and empty names are skipped without shifting them, so
    // id - 1 still indexes the values list in buttonClicked.
    nameBox.clear (juce::dontSendNotification);

    const auto& names = block.getSavedScripts().getAllKeys();

    for (int n = 0; n < names.size(); ++n)
        if (names[n].isNotEmpty())
            nameBox.addItem (names[n], n + 1);
}

void MIDIScript::MIDIScriptEditor::buttonClicked (juce::Button* button)
{
    if (button == &loadButton)
    {
        // Id 0 means no entry is selected, for instance after a name was typed in.
        const auto id = nameBox.getSelectedId();
        const auto& texts = block.getSavedScripts().getAllValues();

        // Replacing the content reaches editorsUpdated through the document listener, so the
        // loaded text is compiled at once.
        if (id > 0 && id <= texts.size())
            document.replaceAllContent (texts[id - 1]);
    }
    else if (button == &saveButton)
    {
        // The typed or selected name; saveScript returns false when it is empty.
        const auto name = nameBox.getText();

        if (block.saveScript (name))
        {
            fillNameBox();

            // Select the entry the script went into (its name keeps the case it was first saved with).
            const auto index = block.getSavedScripts().getAllKeys().indexOf (name, true);
            if (index >= 0)
                nameBox.setSelectedId (index + 1, juce::dontSendNotification);
        }
    }
    else if (button == &deleteButton)
    {
        // A typed name that matches no selected entry deletes nothing.
        if (nameBox.getSelectedId() == 0)
            return;

        block.deleteScript (nameBox.getText());
        fillNameBox();
        nameBox.setText ({}, juce::dontSendNotification);
    }
}

//==============================================================================
juce::String MIDIScript::MIDIScriptEditor::toHex (double value)
{
    // Values outside about ±9e18 give 0, avoiding an out-of-range cast; others truncate toward
    // zero and keep their low 32 bits, so 144.7 gives "0x90", 5 gives "0x05" and -1 gives
    // "0xFFFFFFFF".
    const auto whole = (value > -9.0e18 && value < 9.0e18) ? (juce::int64) value : (juce::int64) 0;
    return "0x" + juce::String::toHexString ((int) (juce::uint32) whole).toUpperCase().paddedLeft ('0', 2);
}

juce::String MIDIScript::MIDIScriptEditor::buildWatchText() const
{
    const auto& v = block.getVariables();
    juce::StringArray lines;

    lines.add ("status: " + toHex (v.status) + " (" + streamed (v.status) + ")");
    lines.add ("data1:  " + toHex (v.data1) + " (" + streamed (v.data1) + ")");
    lines.add ("data2:  " + toHex (v.data2) + " (" + streamed (v.data2) + ")");
    lines.add ("time:   " + streamed (v.time));
    lines.add ({});

    const std::pair<const char*, double> scratch[] = {
        { "a", v.a }, { "b", v.b }, { "c", v.c }, { "i", v.i }, { "j", v.j },
        { "k", v.k }, { "x", v.x }, { "y", v.y }, { "z", v.z }
    };

    // Scratch lines put the decimal value first and the hex second, the reverse of the message
    // lines.
    for (auto& [name, value] : scratch)
        lines.add ((juce::String (name) + ":").paddedRight (' ', 8) + streamed (value) + " (" + toHex (value) + ")");

    // Runs cut short are worth knowing about: a script that loops for ever, or indexes
    // outside a vector, otherwise fails without a trace.
    if (const auto hits = block.getLoopBoundHits(); hits > 0)
    {
        lines.add ({});
        lines.add ("loop bound hit: " + juce::String (hits));
    }

    if (const auto outside = block.getIndexOutOfRangeRuns(); outside > 0)
    {
        // Adds the separating blank line only when the loop-bound block above did not already add
        // one.
        if (block.getLoopBoundHits() == 0)
            lines.add ({});

        lines.add ("index outside: " + juce::String (outside));
    }

    return lines.joinIntoString ("\n");
}

void MIDIScript::MIDIScriptEditor::timerCallback()
{
    watchLabel.setText (buildWatchText(), juce::dontSendNotification);
}

} // namespace quarniva
