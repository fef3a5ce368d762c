// The curve editor in a window: its layout and screenshot, its controls, and mouse gestures
// sent through the window that add, move and delete points. Screenshots go to
// $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "BlockRunner.h"

#include "app/EditorFixture.h"
#include "blocks/routing/CurveEditor.h"
#include "blocks/routing/MidiCurve.h"
#include "support/ScopedTestSettings.h"

namespace quarniva::test
{

namespace
{
    void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    class CurveEditorFixture : public ::testing::Test
    {
    protected:
        CurveEditorFixture()
        {
            keepWindowSystemLibrariesLoaded();
            auto block = BlockRegistry::create ("MIDI Curve");
            curve.reset (dynamic_cast<MidiCurve*> (block.release()));

            editor = dynamic_cast<CurveEditor*> (curve->createEditorIfNeeded());
            window.setUsingNativeTitleBar (false);
            window.setContentOwned (editor, true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);
            pump (100);
        }

        ~CurveEditorFixture() override
        {
            window.clearContentComponent();
            curve.reset();
        }

        void screenshot (const juce::String& fileName) const
        {
            const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
            if (dir.isEmpty())
                return;

            auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            juce::File file (juce::File (dir).getChildFile (fileName));
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        /** Where a point of the curve (value x, y) is, in the window's content coordinates. */
        juce::Point<float> at (float x, float y) const
        {
            auto& area = editor->getEnvelope();
            return area.getBounds().getTopLeft().toFloat()
                 + juce::Point<float> (x * (float) area.getWidth(), (1.0f - y) * (float) area.getHeight());
        }

        int activePoints() const
        {
            int n = 0;
            for (int k = 0; k < 32; ++k)
                n += curve->getIndexedValue (MidiCurve::typeIndex (k)) > 0.5f ? 1 : 0;
            return n;
        }

        float valueOf (int index) const { return curve->getIndexedValue (index); }

        ScopedTestSettings settings;
        std::unique_ptr<MidiCurve> curve;
        juce::DocumentWindow window { "MIDI Curve", juce::Colours::black, 0 };
        CurveEditor* editor = nullptr;
    };

    juce::ModifierKeys buttons (int flags) { return juce::ModifierKeys (flags); }
}

TEST_F (CurveEditorFixture, OpensAtTheProgramsSizeWithTheControlsOfThePart)
{
    EXPECT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_EQ (editor->getEnvelope().getBounds(), juce::Rectangle<int> (8, 8, 307, 384));
    EXPECT_EQ (editor->getEnvelope().getName(), "curve");
    EXPECT_FALSE (editor->getHelpLabel().isVisible());

    // A curve with a control point and a last message to show.
    curve->setIndexedValueNotifyingHost (MidiCurve::typeIndex (1), 0.75f);
    curve->setIndexedValueNotifyingHost (MidiCurve::xIndex (1), 0.7f);
    curve->setIndexedValueNotifyingHost (MidiCurve::yIndex (1), 0.2f);
    BlockRunner runner (*curve);
    runner.run ({ ev (0, 0, { 0x90, 60, 96 }) });
    curve->handleAudioThreadUpdates();
    pump (50);

    EXPECT_EQ (editor->getEnvelope().getIndicator().getIn(), 96);
    auto labels = editor->getChildren();
    juce::StringArray texts;
    for (auto* child : labels)
        if (auto* label = dynamic_cast<juce::Label*> (child))
            texts.add (label->getText());
    EXPECT_TRUE (texts.contains ("In: 96"));
    EXPECT_TRUE (texts.contains ("Out: " + juce::String (curve->getTransferBank().get (0)->map7 (96))));

    screenshot ("curve-editor.png");

    // Help shows the gestures the editor has here.
    for (auto* child : editor->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Help")
            button->triggerClick();
    pump (50);
    EXPECT_TRUE (editor->getHelpLabel().isVisible());
    EXPECT_TRUE (editor->getHelpLabel().getText().contains ("Right-click: \nadd or delete a point"));
    EXPECT_TRUE (editor->getHelpLabel().getText().contains ("Ctrl-drag: \nrestrict to horizontal/vertical movement"));
    screenshot ("curve-editor-help.png");
}

TEST_F (CurveEditorFixture, ControlsSetTheirParametersAndFollowThem)
{
    juce::ToggleButton* cc = nullptr;
    ChannelSlider* channel = nullptr;

    for (auto* child : editor->getChildren())
    {
        if (auto* button = dynamic_cast<juce::ToggleButton*> (child); button != nullptr && button->getButtonText() == "CC")
            cc = button;
        if (auto* slider = dynamic_cast<ChannelSlider*> (child))
            channel = slider;
    }

    ASSERT_NE (cc, nullptr);
    ASSERT_NE (channel, nullptr);

    cc->triggerClick();
    pump (50);
    EXPECT_EQ (valueOf (MidiCurve::ccIndex), 1.0f);

    channel->setValue (3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (valueOf (MidiCurve::channelIndex), 3.0f / 16.0f);
    EXPECT_EQ (channel->getTextFromValue (0.0), "Any");
    EXPECT_EQ (channel->getValueFromText ("aNy"), 0.0);

    // A program switch shows the other program's values and size.
    curve->setCurrentProgram (1);
    pump (50);
    EXPECT_FALSE (cc->getToggleState());
    EXPECT_EQ (channel->getValue(), 0.0);

    editor->setSize (640, 500);
    curve->setCurrentProgram (0);
    pump (50);
    EXPECT_TRUE (cc->getToggleState());
    EXPECT_EQ (editor->getWidth(), 400);
    curve->setCurrentProgram (1);
    pump (50);
    EXPECT_EQ (editor->getBounds().getWidth(), 640) << "the size is kept per program";
}

TEST_F (CurveEditorFixture, MouseGesturesThroughTheWindowAddMoveAndDeletePoints)
{
    SyntheticMouse mouse (window);
    const auto content = window.getContentComponent()->getPosition().toFloat();
    const auto inWindow = [&] (float x, float y) { return content + at (x, y); };

    ASSERT_EQ (activePoints(), 3);

    // Right-click on empty space adds a corner point (point 2, the first inactive one).
    mouse.click (inWindow (0.25f, 0.75f), buttons (juce::ModifierKeys::rightButtonModifier));
    pump (30);
    EXPECT_EQ (activePoints(), 4);
    EXPECT_EQ (valueOf (MidiCurve::typeIndex (2)), 1.0f);
    EXPECT_NEAR (valueOf (MidiCurve::xIndex (2)), 0.25f, 1.0f / 127.0f);
    EXPECT_NEAR (valueOf (MidiCurve::yIndex (2)), 0.75f, 1.0f / 127.0f);

    // Dragging it moves it; the curve follows.
    mouse.drag (inWindow (valueOf (MidiCurve::xIndex (2)), valueOf (MidiCurve::yIndex (2))), inWindow (0.3f, 0.1f));
    pump (30);
    EXPECT_NEAR (valueOf (MidiCurve::xIndex (2)), 0.3f, 0.01f);
    EXPECT_NEAR (valueOf (MidiCurve::yIndex (2)), 0.1f, 0.01f);
    EXPECT_NEAR (curve->findValue (0.3f), 0.1f, 0.02f);

    // Ctrl-drag keeps to the axis moved along further: mostly right, so the value stays.
    // (The framework takes the keys from its record of the keyboard, not from mouse events.)
    juce::ModifierKeys::currentModifiers = buttons (juce::ModifierKeys::ctrlModifier);
    mouse.drag (inWindow (0.3f, 0.1f), inWindow (0.4f, 0.15f));
    juce::ModifierKeys::currentModifiers = {};
    pump (30);
    EXPECT_NEAR (valueOf (MidiCurve::xIndex (2)), 0.4f, 0.01f);
    EXPECT_NEAR (valueOf (MidiCurve::yIndex (2)), 0.1f, 0.01f);
    EXPECT_EQ (activePoints(), 4) << "Ctrl does not delete";

    // The first point keeps its x when dragged.
    mouse.drag (inWindow (0.004f, 0.01f), inWindow (0.2f, 0.3f));
    pump (30);
    EXPECT_EQ (valueOf (MidiCurve::xIndex (0)), 0.0f);
    EXPECT_NEAR (valueOf (MidiCurve::yIndex (0)), 0.3f, 0.01f);

    screenshot ("curve-editor-edited.png");

    // Right-click on the point deletes it; a double click adds one and deletes it again.
    mouse.click (inWindow (0.4f, 0.1f), buttons (juce::ModifierKeys::rightButtonModifier));
    pump (30);
    EXPECT_EQ (activePoints(), 3);

    mouse.doubleClick (inWindow (0.8f, 0.4f));
    pump (30);
    EXPECT_EQ (activePoints(), 4);
    mouse.doubleClick (inWindow (valueOf (MidiCurve::xIndex (2)), valueOf (MidiCurve::yIndex (2))));
    pump (30);
    EXPECT_EQ (activePoints(), 3);

    // With every point in use a 33rd is not added.
    for (int k = 1; k < 31; ++k)
        curve->setIndexedValueNotifyingHost (MidiCurve::typeIndex (k), 1.0f);
    juce::MemoryBlock before;
    curve->getStateInformation (before);
    mouse.click (inWindow (0.9f, 0.05f), buttons (juce::ModifierKeys::rightButtonModifier));
    pump (30);
    juce::MemoryBlock after;
    curve->getStateInformation (after);
    EXPECT_EQ (activePoints(), 32);
    EXPECT_EQ (after, before);
}

} // namespace quarniva::test
