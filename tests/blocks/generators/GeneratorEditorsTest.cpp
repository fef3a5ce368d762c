// The generator blocks' editors, opened in a window: layout, controls that follow their
// parameters at the next poll, and controls that set them. Screenshots go to
// $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIClock.h"
#include "blocks/generators/MIDIKeyboard.h"
#include "blocks/generators/MIDIProgram.h"
#include "blocks/generators/MIDISendMessage.h"
#include "blocks/generators/MIDITransport.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace quarniva::test
{

TEST (GeneratorEditors, ClockControlsSetAndFollowTheParameters)
{
    MIDIClock block (blockType ("MIDI Clock"));
    // Subdivision index 2 is set before the editor opens, to check that opening shows it without
    // changing it.
    block.getSubdivisionParameter() = 2;
    OpenBlockEditor open (block);

    EXPECT_EQ (open.editor->getWidth(), 400);
    EXPECT_EQ (open.editor->getHeight(), 120);
    // The first combo box and the first slider are the subdivision and tempo controls.
    auto* box = open.find<juce::ComboBox>().at (0);
    auto* slider = open.find<juce::Slider>().at (0);
    auto* clock24 = open.findNamed<juce::ToggleButton> ("24 per quarter note");
    ASSERT_NE (clock24, nullptr);
    ASSERT_NE (open.findNamed<juce::TextButton> ("Tap tempo"), nullptr);

    EXPECT_EQ (box->getText(), "1/16") << "opening shows the current subdivision";
    EXPECT_EQ (block.getSubdivisionParameter().getIndex(), 2) << "and changes nothing";
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (95, 50, 110, 26));
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (50, 20, 340, 20));

    // Synchronous notification writes the value to the parameter before the next line checks it.
    slider->setValue (133, juce::sendNotificationSync);
    EXPECT_EQ (block.getTempoParameter().get(), 133);
    box->setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (block.getSubdivisionParameter().getIndex(), 0);

    // While 24-per-quarter-note clocking is on, the subdivision box is disabled.
    click (*clock24);
    EXPECT_TRUE (block.getClock24Parameter().get());
    EXPECT_FALSE (box->isEnabled()) << "the subdivision is not used meanwhile";

    // These changes go straight to the parameters, so the controls show them only after the
    // editor's 200 ms poll, which refresh() runs here.
    setParameter (block.getTempoParameter(), 77);
    block.getSubdivisionParameter() = 5;
    block.getClock24Parameter() = false;
    EXPECT_EQ (open.pollInterval(), 200);
    open.refresh();
    EXPECT_EQ (slider->getValue(), 77.0);
    EXPECT_EQ (box->getText(), "1/2");
    EXPECT_FALSE (clock24->getToggleState());
    EXPECT_TRUE (box->isEnabled());

    block.getClock24Parameter() = true;
    open.refresh();
    open.screenshot ("MIDIClockEditor.png");
}

TEST (GeneratorEditors, TransportButtonsSitInARow)
{
    MIDITransport block (blockType ("MIDI Transport"));
    OpenBlockEditor open (block);

    EXPECT_EQ (open.editor->getWidth(), 340);
    EXPECT_EQ (open.editor->getHeight(), 50);

    const char* names[] { "Play", "Pause", "Continue", "Reset" };
    // The buttons are 70 wide and start 76 apart, so each gap is 6 pixels.
    const int xs[] { 20, 96, 172, 248 };

    for (int i = 0; i < 4; ++i)
    {
        auto* button = open.findNamed<juce::TextButton> (names[i]);
        ASSERT_NE (button, nullptr) << names[i];
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (xs[i], 13, 70, 24)) << names[i];
    }

    open.screenshot ("MIDITransportEditor.png");
}

TEST (GeneratorEditors, SendMessageEditorLayout)
{
    MIDISendMessage block (blockType ("MIDI Send Message"));
    OpenBlockEditor open (block);

    EXPECT_EQ (open.editor->getWidth(), 400);
    EXPECT_EQ (open.editor->getHeight(), 220);
    auto* type = open.find<juce::ComboBox>().at (0);
    // A new block starts on the CC type; item index 6 is the last of the seven types.
    EXPECT_EQ (type->getText(), "CC");
    EXPECT_EQ (type->getNumItems(), 7);
    EXPECT_EQ (type->getItemText (6), "Pitch Bend");
    EXPECT_EQ (open.find<juce::Slider>().at (2)->getBounds(), juce::Rectangle<int> (100, 140, 290, 24));
    EXPECT_EQ (open.findNamed<juce::TextButton> ("Send")->getBounds(), juce::Rectangle<int> (105, 180, 240, 30));

    // The Data 1 value is changed only to show a non-default value in the screenshot once the
    // editor refreshes.
    setParameter (block.getData1Parameter(), 64);
    open.refresh();
    open.screenshot ("MIDISendMessageEditor.png");
}

TEST (GeneratorEditors, ProgramEditorLayout)
{
    MIDIProgram block (blockType ("MIDI Program"));
    // Sending bank MSB is on and LSB is off, so the MSB slider, the second slider, is enabled and
    // the LSB slider, the third, is disabled.
    block.getSendBankMSBParameter() = true;
    setParameter (block.getBankMSBParameter(), 5);
    setParameter (block.getProgramParameter(), 42);
    OpenBlockEditor open (block);

    EXPECT_EQ (open.editor->getWidth(), 400);
    EXPECT_EQ (open.editor->getHeight(), 200);
    auto sliders = open.find<juce::Slider>();
    ASSERT_EQ (sliders.size(), 4u);
    EXPECT_TRUE (sliders[1]->isEnabled());
    EXPECT_FALSE (sliders[2]->isEnabled());
    EXPECT_EQ (sliders[1]->getBounds(), juce::Rectangle<int> (100, 40, 240, 24));
    EXPECT_EQ (open.findNamed<juce::ToggleButton> ("Send Bank MSB")->getBounds(), juce::Rectangle<int> (350, 40, 50, 24));
    EXPECT_EQ (open.findNamed<juce::ToggleButton> ("Send Bank LSB")->getBounds(), juce::Rectangle<int> (350, 70, 50, 24));

    open.screenshot ("MIDIProgramEditor.png");
}

TEST (GeneratorEditors, KeyboardLayoutSlidersAndLitInputNotes)
{
    MIDIKeyboard block (blockType ("MIDI Keyboard"));
    BlockRunner runner (block);
    OpenBlockEditor open (block);

    EXPECT_EQ (open.editor->getWidth(), 600);
    EXPECT_EQ (open.editor->getHeight(), 160);
    auto* keyboard = open.find<juce::MidiKeyboardComponent>().at (0);
    auto sliders = open.find<juce::Slider>(); // key width, scroll
    ASSERT_EQ (sliders.size(), 2u);

    EXPECT_EQ (sliders[0]->getBounds(), juce::Rectangle<int> (65, 5, 240, 40));
    EXPECT_EQ (sliders[1]->getBounds(), juce::Rectangle<int> (365, 5, 230, 40));
    EXPECT_EQ (keyboard->getBounds(), juce::Rectangle<int> (5, 45, 590, 110));
    // The sliders show 10 and 3 while the keyboard keeps key width 16 and lowest key 48, so the
    // sliders' starting values are not pushed to the keyboard.
    EXPECT_EQ (sliders[0]->getValue(), 10.0);
    EXPECT_EQ (sliders[1]->getValue(), 3.0);
    EXPECT_EQ (keyboard->getKeyWidth(), 16.0f) << "the sliders start without moving the keyboard";
    EXPECT_EQ (keyboard->getLowestVisibleKey(), 48);

    // The scroll slider value 36.6 sets the lowest visible key to 36.
    sliders[1]->setValue (36.6, juce::sendNotificationSync);
    EXPECT_EQ (keyboard->getLowestVisibleKey(), 36);
    sliders[0]->setValue (20.0, juce::sendNotificationSync);
    EXPECT_EQ (keyboard->getKeyWidth(), 20.0f);

    // A chord at the input lights its keys; one key held on screen as well.
    runner.run ({ ev (0, 0, { 0x90, 48, 100 }), ev (0, 0, { 0x90, 52, 100 }), ev (0, 0, { 0x91, 55, 100 }), ev (0, 0, { 0x90, 61, 100 }) });
    block.getOnScreenState().noteOn (1, 64, 1.0f);
    pumpMessages (200);
    open.screenshot ("MIDIKeyboardEditor.png");

    // The key held on screen is released so the on-screen state does not keep a held note once the
    // test ends.
    block.getOnScreenState().noteOff (1, 64, 0.0f);
}

} // namespace quarniva::test
