// The Expression block's editor and the Random Generator's editor,
// opened in a window. Screenshots go to $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIExpressionEditor.h"
#include "blocks/generators/MIDIRandomGenerator.h"
#include "support/LayoutCheck.h"

namespace quarniva::test
{

namespace
{
    using Field = MIDIExpression::Field;

    /** Types a whole new text into a field, as a user's edit reaches it. */
    void type (juce::TextEditor& field, const juce::String& text)
    {
        // Passing true sends the change message, so the editor's text listeners run as they would
        // for an edit typed by a user; pumping then lets queued callbacks run before the checks.
        field.setText (text, true);
        pumpMessages (50);
    }

    // The editor marks each field by its text colour; these tests expect white for a text that
    // compiles and red for one that does not.
    juce::Colour textColour (juce::TextEditor& field) { return field.findColour (juce::TextEditor::textColourId); }
}

TEST (ExpressionEditor, LayoutAndOpeningWithTheBlocksTexts)
{
    MIDIExpression block (blockType ("MIDI Expression"));
    // The texts are set before the editor opens, so the fields must be filled from the block when
    // it is created.
    block.setExpressionTexts ("x", "y");
    OpenBlockEditor open (block);
    // A reference dynamic_cast throws std::bad_cast if the editor has some other type, which fails
    // the test instead of giving a null pointer.
    auto& editor = dynamic_cast<MIDIExpression::MIDIExpressionEditor&> (*open.editor);

    EXPECT_EQ (editor.getWidth(), 500);
    EXPECT_EQ (editor.getHeight(), 130);
    EXPECT_FALSE (editor.isResizable());
    EXPECT_EQ (editor.getLabel (Field::data1).getText(), "1st data byte = ");
    EXPECT_EQ (editor.getLabel (Field::data2).getText(), "2st data byte = ");
    // Labels sit at x = 10 and are 120 wide, fields start right after at x = 130 and are 360 wide,
    // ending at 490, which leaves a 10 pixel margin in the 500 wide editor; the second row is 30
    // pixels lower.
    EXPECT_EQ (editor.getLabel (Field::data1).getBounds(), juce::Rectangle<int> (10, 10, 120, 20));
    EXPECT_EQ (editor.getField (Field::data1).getBounds(), juce::Rectangle<int> (130, 10, 360, 20));
    EXPECT_EQ (editor.getLabel (Field::data2).getBounds(), juce::Rectangle<int> (10, 40, 120, 20));
    EXPECT_EQ (editor.getField (Field::data2).getBounds(), juce::Rectangle<int> (130, 40, 360, 20));
    EXPECT_TRUE (layoutHolds (editor));

    EXPECT_EQ (editor.getField (Field::data1).getText(), "x");
    EXPECT_EQ (editor.getField (Field::data2).getText(), "y");
    EXPECT_EQ (textColour (editor.getField (Field::data1)), juce::Colours::white);
    EXPECT_EQ (textColour (editor.getField (Field::data2)), juce::Colours::white);
    // Both opening texts compile, so the block has no error before any edit.
    EXPECT_FALSE (block.hasError());
}

TEST (ExpressionEditor, EachFieldShowsWhetherItsTextCompilesAndTheBlockRunsTheLastPairThatDid)
{
    MIDIExpression block (blockType ("MIDI Expression"));
    BlockRunner runner (block);
    OpenBlockEditor open (block);
    auto& editor = dynamic_cast<MIDIExpression::MIDIExpressionEditor&> (*open.editor);
    auto& data1 = editor.getField (Field::data1);
    auto& data2 = editor.getField (Field::data2);
    // A note-on for note 60, velocity 100, on channel 1, placed on port 0 at sample 0; it is
    // reused for every run below.
    const auto trigger = ev (0, 0, { 0x90, 60, 100 });

    // A new block: both empty, both red.
    EXPECT_EQ (textColour (data1), juce::Colours::red);
    EXPECT_EQ (textColour (data2), juce::Colours::red);

    // Only data1 compiles while data2 is still empty, so the block has no valid pair and a run
    // gives no output.
    type (data1, "x + 1");
    EXPECT_EQ (textColour (data1), juce::Colours::white);
    EXPECT_EQ (textColour (data2), juce::Colours::red);
    EXPECT_TRUE (runner.run ({ trigger }).empty());

    type (data2, "y");
    // With both fields compiled, one trigger gives eight messages, one on each output port.
    EXPECT_EQ (runner.run ({ trigger }).size(), 8u);

    EXPECT_TRUE (editor.getErrorLabel().getText().isEmpty());

    // An incomplete text leaves the last pair that compiled running (x + 1, y), even once
    // the other field changes last; the editor says why and that it does so.
    type (data1, "x +");
    EXPECT_EQ (textColour (data1), juce::Colours::red);
    // The pair that last compiled together is x + 1 and y, so note 60 becomes 61 and velocity 100
    // stays 100.
    EXPECT_EQ (runner.run ({ trigger }).at (0).bytes, (std::vector<juce::uint8> { 0x90, 61, 100 }));
    type (data2, "y - 1");
    EXPECT_EQ (textColour (data1), juce::Colours::red) << "still broken";
    EXPECT_EQ (textColour (data2), juce::Colours::white);
    // data2 now compiles on its own, but it is not used while data1 is broken, so the output is
    // still 61 and 100.
    EXPECT_EQ (runner.run ({ trigger }).at (0).bytes, (std::vector<juce::uint8> { 0x90, 61, 100 }));
    EXPECT_TRUE (editor.getErrorLabel().getText().startsWith ("1st data byte: ")) << editor.getErrorLabel().getText();
    EXPECT_TRUE (editor.getErrorLabel().getText().contains ("keeps running the last texts that compiled"));
    open.screenshot ("MIDIExpressionEditorError.png");

    type (data1, "x + 2");
    EXPECT_EQ (textColour (data1), juce::Colours::white);
    // With both fields valid again, x + 2 gives 62 and y - 1 gives 99.
    EXPECT_EQ (runner.run ({ trigger }).at (0).bytes, (std::vector<juce::uint8> { 0x90, 62, 99 }));
    EXPECT_EQ (block.getExpressionText (Field::data1), "x + 2");

    // A restore while the editor is open shows the restored texts and their state.
    juce::XmlElement state ("PLUGINSETTINGSMIDIExpression");
    state.setAttribute ("data1Expression", "127 - x");
    state.setAttribute ("data2Expression", "y +");
    // A state restore with the editor open must push the restored texts into the fields and
    // recolour them; "y +" is incomplete, so data2 turns red.
    setStateXml (block, state);
    EXPECT_EQ (data1.getText(), "127 - x");
    EXPECT_EQ (data2.getText(), "y +");
    EXPECT_EQ (textColour (data1), juce::Colours::white);
    EXPECT_EQ (textColour (data2), juce::Colours::red);

    type (data2, "y");
    // Once data2 compiles, the restored data1 takes effect: 127 - 60 gives 67, and y stays 100.
    EXPECT_EQ (runner.run ({ trigger }).at (0).bytes, (std::vector<juce::uint8> { 0x90, 67, 100 }));
    // Extra message pumping lets the editor repaint before the screenshot.
    pumpMessages (100);
    open.screenshot ("MIDIExpressionEditor.png");
}

//==============================================================================
TEST (RandomGeneratorEditor, EveryParameterUnderItsWholeNameWithShortValues)
{
    MIDIRandomGenerator block (blockType ("MIDI Random Generator"));
    ASSERT_TRUE (block.hasEditor());
    OpenBlockEditor open (block);
    auto& editor = *open.editor;
    EXPECT_TRUE (layoutHolds (editor)) << "no name cut short";

    juce::StringArray texts;
    // The lambda is held in a std::function captured by reference so it can call itself for each
    // child, reading the texts of labels and buttons at any depth.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                texts.add (label->getText());
            if (auto* button = dynamic_cast<juce::Button*> (child))
                texts.add (button->getButtonText());
            collect (*child);
        }
    };
    collect (editor);

    // Each full name must appear exactly as the text of some label or button; the message lists
    // every text found, to help when one is missing.
    for (auto* name : { "Send a set for every message at the input", "Sets per second, on average", "Random MIDI channel",
                        "Channel otherwise", "Random first data byte", "First byte otherwise", "Random second data byte",
                        "Second byte otherwise" })
        EXPECT_TRUE (texts.contains (name)) << name << " in " << texts.joinIntoString (", ");

    // Values read as a user reads them, not "0.1000000".
    EXPECT_EQ (block.getProbabilityParameter().getCurrentValueAsText(), "0.10");
    // The parameter itself must print "0.10", while the editor may show either "0.10" or "0.1".
    EXPECT_TRUE (texts.contains ("0.10") || texts.contains ("0.1")) << texts.joinIntoString (", ");

    open.screenshot ("MIDIRandomGeneratorEditor.png");
}

} // namespace quarniva::test
