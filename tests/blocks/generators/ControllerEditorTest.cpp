// The Controller block's editor in a window (run under a virtual display): no MIDI on
// opening, each control's message, adding, moving and resizing through the window's own
// mouse handling, the property fields, deleting a control from its own callback, a
// restore while open and controls following the input. Screenshots go to
// $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIControllerEditor.h"
#include "support/ScopedTestSettings.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Builds one control at y 2 whose size and colour follow its type: knobs are 60 wide and other
    // types 48, buttons are 48 tall and other types 84. The fixture's items at x 2, 62 and 134
    // therefore span 2 to 50, 62 to 122 and 134 to 182, side by side without overlap.
    LayoutItem item (int type, int kind, int channel, int number, int value, int x, const juce::String& label)
    {
        LayoutItem i;
        i.type = type;
        i.kind = kind;
        i.channel = channel;
        i.number = number;
        i.value = value;
        i.x = x;
        i.y = 2;
        i.width = type == LayoutItem::knob ? 60 : 48;
        i.height = type == LayoutItem::button ? 48 : 84;
        i.colour = type == LayoutItem::fader ? 0xff4080c0 : type == LayoutItem::knob ? 0xffc08040 : 0xff40c080;
        i.label = label;
        return i;
    }

    // Each test gets a fresh block, a runner over it and its editor open in a window. The layout
    // holds a fader (kind 11, channel 0, number 7, value 100), a knob (kind 14) and a button (kind
    // 12, channel 9, value 5). The tests read these back as the messages 0xb0, 0xe0 and 0xc9.
    struct ControllerEditorFixture : public ::testing::Test
    {
        ControllerEditorFixture()
        {
            // The layout is filled and sized before the editor opens, so the editor builds its
            // three controls and its 520 width from it.
            block.getLayouts().getCurrent().items = { item (LayoutItem::fader, 11, 0, 7, 100, 2, "Vol"),
                                                      item (LayoutItem::knob, 14, 0, 0, 64, 62, "Bend"),
                                                      item (LayoutItem::button, 12, 9, 0, 5, 134, "PC 5") };
            block.getLayouts().getCurrent().setSize (520, 260);
            open = std::make_unique<OpenBlockEditor> (block);
            // The cast yields null if the window holds some other editor; the first test asserts
            // it is set, and the others use it directly.
            editor = dynamic_cast<MIDIController::MIDIControllerEditor*> (open->editor);
        }

        // Uses at(), so an index past the controls throws instead of reading past the end; the
        // tests rely on the controls keeping the layout's order.
        Controller& control (size_t index) { return *editor->getControls().at (index); }

        // Runs the block with no input and keeps only port 0, the generated output. Each call
        // returns only what the controls sent since the previous run, which is why later checks in
        // a test see just their newest messages.
        std::vector<Bytes> generated()
        {
            std::vector<Bytes> out;
            for (const auto& e : runner.run ({}))
                if (e.port == 0)
                    out.push_back (e.bytes);
            return out;
        }

        /** A mouse event given to the window as the system would give it. */
        void mouse (juce::Component& target, juce::Point<int> local, bool buttonDown)
        {
            auto* peer = open->window.getPeer();
            ASSERT_NE (peer, nullptr);
            // handleMouseEvent takes points in the peer's coordinates, so the target-local point
            // goes to screen coordinates first and then into the peer.
            const auto inPeer = peer->globalToLocal (target.localPointToGlobal (local.toFloat()));
            const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
            // Every event is stamped 20 ms after the last one, so the window sees them in a
            // steadily rising time order.
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    time += 20);
        }

        // Sends a press with the right-button modifier and then a release with no modifiers at the
        // same point. It then pumps messages so whatever the press opens exists before the test
        // looks for it.
        void rightPress (juce::Component& target, juce::Point<int> local)
        {
            auto* peer = open->window.getPeer();
            ASSERT_NE (peer, nullptr);
            const auto inPeer = peer->globalToLocal (target.localPointToGlobal (local.toFloat()));

            for (auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), juce::ModifierKeys() })
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, time += 20);
            pumpMessages (100);
        }

        // Hovers, presses, moves in four equal steps and releases. For by (28, 60) the steps are
        // (7, 15), (14, 30), (21, 45) and (28, 60) from the pressed point.
        void drag (juce::Component& target, juce::Point<int> from, juce::Point<int> by)
        {
            mouse (target, from, false);
            mouse (target, from, true);
            // The target moves while dragged: later points stay where the first one was.
            const auto start = target.localPointToGlobal (from);
            for (int step = 1; step <= 4; ++step)
                mouse (*target.getTopLevelComponent(),
                       target.getTopLevelComponent()->getLocalPoint (nullptr, start + by * step / 4), true);
            mouse (*target.getTopLevelComponent(), target.getTopLevelComponent()->getLocalPoint (nullptr, start + by), false);
            pumpMessages (20);
        }

        // Members are built in this order and destroyed in reverse. The settings outlive the
        // block, the runner is built after the block it refers to, and the editor is closed before
        // either of them goes.
        ScopedTestSettings settings;
        MIDIController block { blockType ("MIDI Controller") };
        BlockRunner runner { block };
        std::unique_ptr<OpenBlockEditor> open;
        MIDIController::MIDIControllerEditor* editor = nullptr;
        juce::int64 time = juce::Time::currentTimeMillis();
    };
}

TEST_F (ControllerEditorFixture, OpeningSendsNothingAndEachControlSendsItsMessage)
{
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getControls().size(), 3u);
    EXPECT_EQ (editor->getWidth(), 520);
    // Opening the editor puts the layout's values into the controls; after 300 ms of messages the
    // block must still have sent nothing.
    pumpMessages (300);
    EXPECT_TRUE (generated().empty());

    control (0).getSlider()->setValue (99, juce::sendNotificationSync);
    control (0).getSlider()->setValue (100, juce::sendNotificationSync);
    // Status 0xb0 is a controller change on channel 1 for number 7. Its data bytes 0x63 and 0x64
    // are the slider values 99 and 100, one message for each move.
    EXPECT_EQ (generated(), (std::vector<Bytes> { { 0xb0, 0x07, 0x63 }, { 0xb0, 0x07, 0x64 } }));

    control (1).getSlider()->setValue (127, juce::sendNotificationSync);
    // A bend value of 127 goes into the upper byte and the lower byte stays 0.
    EXPECT_EQ (generated(), (std::vector<Bytes> { { 0xe0, 0x00, 0x7f } }));

    click (*control (2).getButton());
    click (*control (2).getButton());
    // A button press is not a toggle: each click sends the same program change, 0xc9 with 5,
    // again.
    EXPECT_EQ (generated(), (std::vector<Bytes> { { 0xc9, 0x05 }, { 0xc9, 0x05 } }));

    // The layout follows the controls.
    EXPECT_EQ (block.getLayouts().getCurrent().items.at (0).value, 100);

    open->screenshot ("controller-editor.png");
}

TEST_F (ControllerEditorFixture, AddMoveAndResizeThroughTheWindow)
{
    // Entering edit mode swaps the buttons: Load hides and Add shows.
    editor->getButton ("Edit").triggerClick();
    pumpMessages (20);
    ASSERT_TRUE (editor->isEditMode());
    EXPECT_FALSE (editor->getButton ("Load").isVisible());
    EXPECT_TRUE (editor->getButton ("Add").isVisible());

    // The new fader is selected at once, which shows the kind box. It is also added to the layout,
    // making four items, and adding it sends no MIDI.
    auto* added = editor->addControl (LayoutItem::fader);
    ASSERT_NE (added, nullptr);
    auto item = added->getItem();
    EXPECT_EQ (item.number, 3);
    EXPECT_EQ (item.label, "CC3");
    EXPECT_EQ (item.getBounds(), juce::Rectangle<int> (2, 2, 36, 60));
    EXPECT_EQ (block.getLayouts().getCurrent().items.size(), 4u);
    EXPECT_TRUE (added->isActive());
    EXPECT_TRUE (editor->getKindBox().isVisible());
    pumpMessages (50);
    EXPECT_TRUE (generated().empty());

    // Dragged to x = 30, y = 62: lands on the grid at 26, 62.
    added->toFront (false);
    drag (*added, { 10, 10 }, { 28, 60 });
    EXPECT_EQ (added->getPosition(), juce::Point<int> (26, 62));

    // The handle resizes on the grid, never below 24 by 24.
    drag (added->getHandle(), { 6, 6 }, { 20, 3 });
    // The handle starts at 36 by 60. Adding (20, 3) gives 56 by 63, which the grid brings to 48 by
    // 60.
    EXPECT_EQ (added->getWidth(), 48);
    EXPECT_EQ (added->getHeight(), 60);
    // Moving the handle by (-200, -200) would give a negative size, so both sides stop at the 24
    // minimum.
    drag (added->getHandle(), { 6, 6 }, { -200, -200 });
    EXPECT_EQ (added->getWidth(), 24);
    EXPECT_EQ (added->getHeight(), 24);

    // The layout's last item holds the final position and size, so moves and resizes through the
    // window are written back to the block.
    const auto& kept = block.getLayouts().getCurrent().items.back();
    EXPECT_EQ (kept.getBounds(), juce::Rectangle<int> (26, 62, 24, 24));

    // Pressing the empty canvas deselects.
    const juce::Point<int> empty { editor->getCanvas().getWidth() / 2, editor->getCanvas().getHeight() - 30 };
    mouse (editor->getCanvas(), empty, true);
    mouse (editor->getCanvas(), empty, false);
    pumpMessages (20);
    EXPECT_EQ (editor->getActiveController(), nullptr);
    EXPECT_FALSE (editor->getKindBox().isVisible());

    // Selects the button so the edit-mode screenshot shows a control with its property fields.
    editor->selectControl (&control (2));
    pumpMessages (20);
    open->screenshot ("controller-editor-edit.png");
}

TEST_F (ControllerEditorFixture, PropertyFieldsEditTheActiveControl)
{
    editor->setEditMode (true);
    editor->selectControl (&control (2));
    ASSERT_EQ (editor->getActiveController(), &control (2));
    // The field shows channels counted from 1, so the stored 9 reads "10".
    EXPECT_EQ (editor->getChannelField().getText(), "10");
    EXPECT_TRUE (editor->getValueField().isVisible());

    // Sets the text with a change notification and then pumps messages, so the field's own change
    // handling runs before the checks.
    const auto typeInto = [] (juce::TextEditor& field, const juce::String& text)
    {
        field.setText (text, true);
        pumpMessages (30);
    };

    typeInto (editor->getChannelField(), "20");
    // Out-of-range text is rewritten in the field: 20 becomes "16", stored as 15.
    EXPECT_EQ (editor->getChannelField().getText(), "16");
    EXPECT_EQ (control (2).getItem().channel, 15);

    typeInto (editor->getChannelField(), "");
    // Emptying the field leaves the stored channel as it was.
    EXPECT_EQ (control (2).getItem().channel, 15);

    typeInto (editor->getChannelField(), "0");
    EXPECT_EQ (editor->getChannelField().getText(), "1");
    // The low end is clamped the same way: "0" becomes "1", stored as 0.
    EXPECT_EQ (control (2).getItem().channel, 0);

    typeInto (editor->getValueField(), "300");
    EXPECT_EQ (editor->getValueField().getText(), "127");
    EXPECT_EQ (control (2).getValue(), 127);

    typeInto (editor->getLabelField(), "Go");
    EXPECT_EQ (block.getLayouts().getCurrent().items.at (2).label, "Go");

    // Choosing kind 11 turns the button from a program change into a controller change.
    editor->getKindBox().setSelectedId (11, juce::sendNotificationSync);
    EXPECT_EQ (control (2).getItem().kind, 11);

    // Only digits reach the number field.
    editor->getNumberField().setText ({}, false);
    // The whole insertion is dropped, not just the letter: the field stays empty instead of
    // showing "5".
    editor->getNumberField().insertTextAtCaret ("x5");
    EXPECT_EQ (editor->getNumberField().getText(), "");

    editor->setEditMode (false);
    click (*control (2).getButton());
    // Back out of edit mode, a click shows the earlier edits together: kind 11 on channel 0 with
    // number 0 and value 127 sends 0xb0 0x00 0x7f.
    EXPECT_EQ (generated(), (std::vector<Bytes> { { 0xb0, 0x00, 0x7f } }));
}

TEST_F (ControllerEditorFixture, ALabelLeftAsMadeFollowsTheNumberAndAUsersLabelStays)
{
    editor->setEditMode (true);
    auto* added = editor->addControl (1);
    ASSERT_NE (added, nullptr);
    pumpMessages (30);
    const auto made = added->getItem();
    // A new control's label is "CC" followed by its number.
    ASSERT_EQ (made.label, "CC" + juce::String (made.number));

    const auto typeInto = [] (juce::TextEditor& field, const juce::String& text)
    {
        field.setText (text, true);
        pumpMessages (30);
    };

    // While the label is still the made one, changing the number rewrites it, both in the control
    // and in the label field.
    typeInto (editor->getNumberField(), "21");
    EXPECT_EQ (added->getItem().label, "CC21");
    EXPECT_EQ (editor->getLabelField().getText(), "CC21");

    typeInto (editor->getLabelField(), "Cutoff");
    // Once a label has been typed, later number changes keep it.
    typeInto (editor->getNumberField(), "74");
    EXPECT_EQ (added->getItem().number, 74);
    EXPECT_EQ (added->getItem().label, "Cutoff");
}

TEST_F (ControllerEditorFixture, ARightPressOpensTheColourSelectorOutsideEditMode)
{
    ASSERT_FALSE (editor->isEditMode());
    rightPress (control (2), { 20, 20 });

    juce::ColourSelector* selector = nullptr;
    // The selector lives in a call-out box placed on the desktop, not inside the editor, so the
    // test searches the desktop's top-level components for it.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && selector == nullptr; ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            selector = dynamic_cast<juce::ColourSelector*> (box->getChildComponent (0));

    ASSERT_NE (selector, nullptr);
    EXPECT_EQ (selector->getName(), "Colour");
    EXPECT_EQ (selector->getCurrentColour(), control (2).getColour());

    selector->setCurrentColour (juce::Colours::orange);
    pumpMessages (50);
    EXPECT_EQ (control (2).getColour(), juce::Colours::orange);
    // A colour picked in the selector reaches the control and the layout, which stores it as ARGB.
    // Colour changes send no MIDI.
    EXPECT_EQ (block.getLayouts().getCurrent().items.at (2).colour, juce::Colours::orange.getARGB());
    EXPECT_TRUE (generated().empty());

    // Closing the editor with the selector still open leaves nothing that calls it back.
    juce::Component::SafePointer<juce::ColourSelector> watch (selector);
    open.reset();
    pumpMessages (100);
    EXPECT_EQ (watch.getComponent(), nullptr);
}

TEST_F (ControllerEditorFixture, AControlDeletedFromItsOwnCallbackIsDestroyedLater)
{
    struct DeleteOnMove : public juce::Slider::Listener
    {
        MIDIController::MIDIControllerEditor& editor;
        Controller& target;
        DeleteOnMove (MIDIController::MIDIControllerEditor& e, Controller& c) : editor (e), target (c) {}
        // The listener deletes the control from inside the control's own slider callback.
        void sliderValueChanged (juce::Slider*) override { editor.deleteControl (target); }
    };

    auto& doomed = control (0);
    juce::Component::SafePointer<Controller> watch (&doomed);
    DeleteOnMove listener (*editor, doomed);
    doomed.getSlider()->addListener (&listener);

    doomed.getSlider()->setValue (3, juce::sendNotificationSync);
    // The control leaves the editor's list and the layout at once, while its callback is still
    // running.
    EXPECT_EQ (editor->getControls().size(), 2u);
    EXPECT_EQ (block.getLayouts().getCurrent().items.size(), 2u);

    pumpMessages (50);
    // The component itself is destroyed only once messages are pumped. The slider move that
    // triggered the deletion sent nothing.
    EXPECT_EQ (watch.getComponent(), nullptr);
    EXPECT_TRUE (generated().empty());
}

TEST_F (ControllerEditorFixture, ARestoreWhileOpenLeavesExactlyTheRestoredControls)
{
    MIDIController other (blockType ("MIDI Controller"));
    other.getLayouts().getCurrent().items = { item (LayoutItem::button, 11, 1, 20, 90, 2, "Solo") };
    juce::MemoryBlock state;
    other.getStateInformation (state);

    // Restores a state holding only the "Solo" button while the editor is open.
    block.setStateInformation (state.getData(), (int) state.getSize());
    pumpMessages (50);

    ASSERT_EQ (editor->getControls().size(), 1u);
    EXPECT_EQ (control (0).getItem().label, "Solo");
    ASSERT_EQ (block.getLayouts().getCurrent().items.size(), 1u);
    // Exactly one control is left, and it and the layout item share one identity, so later edits
    // reach the right item.
    EXPECT_EQ (block.getLayouts().getCurrent().items[0].identity, control (0).getIdentity());
    EXPECT_TRUE (generated().empty());
}

TEST_F (ControllerEditorFixture, ControlsFollowTheInputWithoutSending)
{
    // Three input messages: controller 7 with 0x21 on channel 1, a bend whose upper byte is 0x10,
    // and controller 8, which no control uses.
    runner.run ({ ev (0, 0, { 0xb0, 0x07, 0x21 }), ev (0, 1, { 0xe0, 0x00, 0x10 }), ev (0, 2, { 0xb0, 0x08, 0x7f }) });
    pumpMessages (300);

    EXPECT_EQ (control (0).getValue(), 0x21);
    EXPECT_EQ (control (1).getValue(), 0x10);
    // The button keeps its 5 because controller 8 matches none of the controls.
    EXPECT_EQ (control (2).getValue(), 5);
    // Controls moved by input do not send their messages again.
    EXPECT_TRUE (generated().empty());
}

TEST_F (ControllerEditorFixture, SaveAndLoadALayoutThroughTheBox)
{
    editor->getLayoutsBox().setText ("Mine", juce::dontSendNotification);
    // Save takes the name typed into the box, adds it as item 1 and selects it.
    click (editor->getButton ("Save"));
    ASSERT_EQ (editor->getLayoutsBox().getNumItems(), 1);
    EXPECT_EQ (editor->getLayoutsBox().getSelectedId(), 1);

    editor->clearControls();
    pumpMessages (20);
    EXPECT_TRUE (editor->getControls().empty());

    editor->getLayoutsBox().setSelectedId (1, juce::dontSendNotification);
    click (editor->getButton ("Load"));
    EXPECT_EQ (editor->getControls().size(), 3u);
    // Loading brings back all three controls and the saved 520 width, and loading sends nothing.
    EXPECT_EQ (editor->getWidth(), 520);
    pumpMessages (300);
    EXPECT_TRUE (generated().empty());

    click (editor->getButton ("Remove"));
    EXPECT_EQ (editor->getLayoutsBox().getNumItems(), 0);
    // A model loaded fresh from the settings finds nothing saved, so Remove also took the layout
    // out of the stored settings.
    LayoutsModel fresh;
    fresh.loadSaved();
    EXPECT_TRUE (fresh.getSaved().empty());
}

} // namespace quarniva::test
