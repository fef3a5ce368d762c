/*
 * Tests the block editor kit: a two-thumb RangeSlider tied to two parameters of a small test
 * block, the vertical toggle look, the shared looks, fonts, colours and tooltip placement, an
 * editor's link to its block, and a showcase window. Slider tests set normalised parameter values,
 * then drive the slider with synthetic mouse events from dragHorizontally and run the message loop
 * with pump so timers and async updates can fire. The looks are shared singletons, so components
 * that use them set their look back to nullptr before they go.
 */
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/KnobLookAndFeel.h"
#include "blocks/framework/RangeSlider.h"
#include "blocks/framework/VerticalToggleButton.h"

#include <gtest/gtest.h>

using namespace quarniva;

namespace
{
    /** A block with a lower and an upper bound parameter, and an editor of the kit's base. */
    class RangeBlock : public InternalPlugin
    {
    public:
        RangeBlock() : InternalPlugin ("Range Test", 1, 1, { "In" }, { "Out" }, {}, {})
        {
            // Continuous ranges: the slider's own steps decide the values.
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> ("low", "Low", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> ("high", "High", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
        }

        // True so that createEditorIfNeeded builds a RangeEditor; the InternalPluginEditor test
        // depends on it.
        bool hasEditor() const override { return true; }
        // Defined after RangeEditor, because it must be a complete type before it can be
        // constructed.
        juce::AudioProcessorEditor* createEditor() override;

        // These indices rely on the constructor adding low before high; adding a parameter ahead
        // of them would shift both.
        juce::AudioProcessorParameter& low() { return *getParameters()[0]; }
        juce::AudioProcessorParameter& high() { return *getParameters()[1]; }
    };

    class RangeEditor : public InternalPluginEditor
    {
    public:
        explicit RangeEditor (RangeBlock& b) : InternalPluginEditor (b), slider (b.low(), b.high())
        {
            addAndMakeVisible (slider);
            // The 300x40 editor insets the slider by 4 pixels on each side, leaving it 292x32.
            setSize (300, 40);
        }

        void resized() override { slider.setBounds (getLocalBounds().reduced (4)); }

        RangeSlider slider;
    };

    // Returns a raw pointer; the caller owns the editor, as the test at 383 does with a
    // unique_ptr.
    juce::AudioProcessorEditor* RangeBlock::createEditor() { return new RangeEditor (*this); }

    // Runs the message loop for ms milliseconds, so the slider's timer and any async callbacks get
    // a chance to run.
    void pump (int ms = 60) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Presses, drags and releases the mouse on a component along a horizontal line. */
    void dragHorizontally (juce::Component& c, float fromX, float toX, float y, int steps = 8)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto start = juce::Time::getCurrentTime();
        const juce::Point<float> down (fromX, y);

        auto event = [&] (juce::Point<float> pos, bool dragged, juce::ModifierKeys mods)
        {
            // Uses c as both the event and the originating component, so positions are in c's own
            // coordinates. The press point is the mouse-down position, every time stamp is start,
            // and the click count is 1.
            return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, start, down, start, 1, dragged);
        };

        // The left button is held for the press and every drag; the release carries no buttons.
        const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        c.mouseDown (event (down, false, leftButton));

        // Spreads steps moves evenly. For example, from 60 to 140 in 8 steps gives 70, 80 and so
        // on up to 140, so the last drag lands exactly on toX.
        for (int i = 1; i <= steps; ++i)
            c.mouseDrag (event ({ fromX + (toX - fromX) * (float) i / (float) steps, y }, true, leftButton));

        c.mouseUp (event ({ toX, y }, true, juce::ModifierKeys()));
        pump();
    }

    // Takes a normalised value in 0..1 and notifies the parameter's listeners.
    void setNormalised (juce::AudioProcessorParameter& p, float v) { p.setValueNotifyingHost (v); }
}

//==============================================================================
TEST (RangeSlider, ShowsItsParametersOnItsRange)
{
    RangeBlock block;
    RangeSlider slider (block.low(), block.high());
    slider.setBounds (0, 0, 300, 30);
    slider.setRange (1.0, 16.0, 1.0);

    // On a range of 1..16, the span is 15. A normalised value of 2/15 gives 1 + 2 = 3, and 14/15
    // gives 1 + 14 = 15, which is what the checks below expect.
    setNormalised (block.low(), 2.0f / 15.0f);
    setNormalised (block.high(), 14.0f / 15.0f);
    slider.updateSlider();
    EXPECT_DOUBLE_EQ (slider.getMinValue(), 3.0);
    EXPECT_DOUBLE_EQ (slider.getMaxValue(), 15.0);

    // The timer follows the parameters by itself, also when the whole span moves past the old one.
    setNormalised (block.low(), 0.0f);
    // The new values map to 1 and 2, so the whole new span lies below the old lower value of 3.
    // 150 ms gives the timer time to catch up.
    setNormalised (block.high(), 1.0f / 15.0f);
    pump (150);
    EXPECT_DOUBLE_EQ (slider.getMinValue(), 1.0);
    EXPECT_DOUBLE_EQ (slider.getMaxValue(), 2.0);
}

TEST (RangeSlider, DraggingTheLowerThumbPastTheUpperOneCarriesItAlong)
{
    RangeBlock block;
    RangeSlider slider (block.low(), block.high());
    slider.setBounds (0, 0, 300, 30);
    slider.setRange (0.0, 100.0, 1.0);
    setNormalised (block.low(), 0.2f);
    setNormalised (block.high(), 0.4f);
    slider.updateSlider();

    // Pixel x of value 20, where the lower thumb sits, so the press grabs that thumb. The drag
    // ends at 70, past the upper thumb at 40.
    const auto from = slider.getPositionOfValue (20.0);
    const auto to = slider.getPositionOfValue (70.0);
    dragHorizontally (slider, from, to, 15.0f);

    EXPECT_NEAR (slider.getMinValue(), 70.0, 1.0);
    EXPECT_NEAR (slider.getMaxValue(), 70.0, 1.0);
    // Tolerance of 0.011 on the 0..100 range allows for one step of 1 plus rounding.
    EXPECT_NEAR (block.low().getValue(), 0.7f, 0.011f);
    EXPECT_NEAR (block.high().getValue(), 0.7f, 0.011f);
}

TEST (RangeSlider, DraggingTheSpanMovesBothThumbsAndStopsAtTheEnd)
{
    RangeBlock block;
    RangeSlider slider (block.low(), block.high());
    slider.setBounds (0, 0, 400, 30);
    slider.setRange (0.0, 127.0, 1.0);
    setNormalised (block.low(), 10.0f / 127.0f);
    setNormalised (block.high(), 20.0f / 127.0f);
    slider.updateSlider();

    // Value 15 is midway between the thumbs at 10 and 20, so the press grabs the span rather than
    // a thumb.
    const auto middle = slider.getPositionOfValue (15.0);
    // Pixel distance for 30 values, so the span should move from 10..20 to 40..50 and keep its
    // width of 10.
    const auto pixelsPer30 = slider.getPositionOfValue (45.0) - middle;
    dragHorizontally (slider, middle, middle + pixelsPer30, 15.0f);

    const auto width = slider.getMaxValue() - slider.getMinValue();
    EXPECT_NEAR (slider.getMinValue(), 40.0, 1.0);
    EXPECT_NEAR (width, 10.0, 1.0);
    // With the range 0..127, multiplying a normalised value by 127 gives back the slider value.
    EXPECT_NEAR (block.low().getValue() * 127.0f, (float) slider.getMinValue(), 0.01f);
    EXPECT_NEAR (block.high().getValue() * 127.0f, (float) slider.getMaxValue(), 0.01f);

    // Far past the right end: the span keeps its width and stays inside the range.
    const auto now = slider.getPositionOfValue (45.0);
    // 2000 one-pixel steps carry the drag far past the right end of the 400-pixel slider.
    dragHorizontally (slider, now, now + 2000.0f, 15.0f, 2000);
    EXPECT_LE (slider.getMaxValue(), 127.0);
    EXPECT_GT (slider.getMaxValue(), 120.0);
    EXPECT_NEAR (slider.getMaxValue() - slider.getMinValue(), width, 1.0);
}

//==============================================================================
TEST (VerticalToggleButton, DrawsATickBoxAtTheBottomLeftWithTheTextAbove)
{
    // Records the rectangle handed to drawTickBox, then draws as the base does.
    struct RecordingLook : public VerticalToggleButton
    {
        void drawTickBox (juce::Graphics& g, juce::Component& c, float x, float y, float w, float h,
                          bool ticked, bool enabled, bool over, bool down) override
        {
            box = { x, y, w, h };
            VerticalToggleButton::drawTickBox (g, c, x, y, w, h, ticked, enabled, over, down);
        }

        juce::Rectangle<float> box;
    };

    RecordingLook look;
    juce::ToggleButton button ("Ch 1");
    button.setLookAndFeel (&look);
    // With a height of 35, the expected box at y 21 with height 14 ends exactly at the bottom
    // edge, 4 pixels in from the left.
    button.setBounds (0, 0, 30, 35);
    button.setColour (juce::ToggleButton::textColourId, juce::Colours::white);

    // The snapshot paints the button, which is what makes the look call drawTickBox.
    auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (look.box, juce::Rectangle<float> (4.0f, 21.0f, 14.0f, 14.0f));

    // Text pixels above the box, none beside it.
    int textPixels = 0;
    // Counts bright pixels (brightness above 0.5) in the rows above the box's top at 21. The white
    // text should supply more than 10 of them.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 30; ++x)
            textPixels += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (textPixels, 10);

    button.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (CustomLookAndFeel, TheMonospacedTypefaceIsCompiledInAndShared)
{
    auto typeface = CustomLookAndFeel::getDroidFont();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Noto Sans Mono");
    // The same typeface object is returned each time, not a new load.
    EXPECT_EQ (CustomLookAndFeel::getDroidFont().get(), typeface.get());

    const auto font = CustomLookAndFeel::getDroidFont (20.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
    // Equal widths for narrow and wide letters show that the face is monospaced.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("iiii"), font.getStringWidthFloat ("WWWW"));
    EXPECT_GT (font.getStringWidthFloat ("W"), 0.0f);
}

TEST (CustomLookAndFeel, SharedInstancesAreCreatedOnceAndCarryTheColours)
{
    auto* look = CustomLookAndFeel::getInstance();
    EXPECT_EQ (CustomLookAndFeel::getInstance(), look);
    EXPECT_EQ (VerticalToggleButton::getInstance(), VerticalToggleButton::getInstance());
    EXPECT_NE (static_cast<CustomLookAndFeel*> (VerticalToggleButton::getInstance()), look);
    EXPECT_EQ (KnobLookAndFeel::getInstance(), KnobLookAndFeel::getInstance());

    EXPECT_EQ (look->findColour (juce::TextButton::buttonColourId), juce::Colours::black);
    EXPECT_EQ (look->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff005757));
    // Colour (0) is fully transparent, so the outline is not drawn.
    EXPECT_EQ (look->findColour (juce::TextEditor::outlineColourId), juce::Colour (0));
    EXPECT_EQ (look->findColour (juce::ProgressBar::foregroundColourId), juce::Colours::cyan);
    EXPECT_EQ (KnobLookAndFeel::getInstance()->findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0));
}

TEST (CustomLookAndFeel, TooltipsSitBesideTheMouseAndStayInsideTheArea)
{
    CustomLookAndFeel look;
    const juce::Rectangle<int> area (0, 0, 1000, 800);

    const auto topLeft = look.getTooltipBounds ("Help text", { 100, 100 }, area);
    // With the mouse at (100, 100), the tip starts 24 pixels to the right and 6 pixels below it.
    EXPECT_EQ (topLeft.getX(), 124);
    EXPECT_EQ (topLeft.getY(), 106);

    const auto bottomRight = look.getTooltipBounds ("Help text", { 900, 700 }, area);
    // Near the bottom-right corner the tip moves to the other side, ending 12 pixels left of the
    // mouse and 6 pixels above it.
    EXPECT_EQ (bottomRight.getRight(), 900 - 12);
    EXPECT_EQ (bottomRight.getBottom(), 700 - 6);

    // A long text wraps at about 390 pixels rather than running off.
    const auto longTip = look.getTooltipBounds (juce::String::repeatedString ("word ", 200), { 10, 10 }, area);
    // Allows 11 pixels beyond the roughly 390-pixel wrap width.
    EXPECT_LE (longTip.getWidth(), 390 + 11);
    EXPECT_TRUE (area.contains (longTip));
}

TEST (InternalPluginEditor, WearsTheSharedLookAndTellsItsBlockWhenItGoes)
{
    RangeBlock block;
    // createEditorIfNeeded calls createEditor and records the result as the block's active editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (block.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (block.getActiveEditor(), editor.get());
    EXPECT_EQ (&editor->getLookAndFeel(), CustomLookAndFeel::getInstance());

    // Deleting the editor is what clears the block's active editor.
    editor.reset();
    EXPECT_EQ (block.getActiveEditor(), nullptr);
}

//==============================================================================
/** Every piece of the kit in one window; writes a screenshot when QUARNIVA_SCREENSHOT_DIR is set. */
TEST (EditorKit, ShowcaseWindow)
{
    // Holds one of each kit control, each with its look set in the constructor and cleared in the
    // destructor; resized lays them out at fixed positions.
    struct Showcase : public InternalPluginEditor
    {
        Showcase (RangeBlock& block) : InternalPluginEditor (block), range (block.low(), block.high())
        {
            for (auto* t : { "Ch 1", "Ch 2", "Ch 3" })
            {
                // The OwnedArray takes ownership of each button, and each one gets the shared
                // vertical toggle look.
                auto* b = toggles.add (new juce::ToggleButton (t));
                b->setLookAndFeel (VerticalToggleButton::getInstance());
                addAndMakeVisible (b);
            }
            toggles[0]->setToggleState (true, juce::dontSendNotification);
            toggles[2]->setToggleState (true, juce::dontSendNotification);

            plainToggle.setToggleState (true, juce::dontSendNotification);
            addAndMakeVisible (plainToggle);

            for (auto* k : { &knob1, &knob2 })
            {
                k->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
                k->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 16);
                k->setLookAndFeel (KnobLookAndFeel::getInstance());
                k->setRange (0.0, 127.0, 1.0);
                addAndMakeVisible (k);
            }
            knob1.setValue (30.0);
            knob2.setValue (100.0);
            knob2.setColour (juce::Slider::trackColourId, juce::Colours::orange);

            linear.setRange (0.0, 127.0, 1.0);
            linear.setValue (64.0);
            linear.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 16);
            addAndMakeVisible (linear);

            range.setRange (0.0, 127.0, 1.0);
            range.updateSlider();
            addAndMakeVisible (range);

            addAndMakeVisible (button);
            addAndMakeVisible (spinner);

            mono.setText ("x = 0x7F; y = rnd(127)", juce::dontSendNotification);
            mono.setFont (CustomLookAndFeel::getDroidFont (15.0f));
            addAndMakeVisible (mono);

            addAndMakeVisible (resizer);
            setSize (420, 260);
        }

        // Clears each child's look before the members are destroyed, so no child still refers to a
        // shared look at that point.
        ~Showcase() override
        {
            for (auto* c : getChildren())
                c->setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff202428)); }

        void resized() override
        {
            for (int i = 0; i < toggles.size(); ++i)
                toggles[i]->setBounds (10 + i * 40, 10, 36, 35);
            plainToggle.setBounds (140, 15, 100, 24);
            knob1.setBounds (250, 5, 70, 80);
            knob2.setBounds (330, 5, 70, 80);
            linear.setBounds (10, 95, 300, 24);
            range.setBounds (10, 125, 300, 24);
            button.setBounds (10, 160, 100, 26);
            spinner.setBounds (320, 150, 40, 40);
            mono.setBounds (10, 200, 300, 24);
            resizer.setBounds (getWidth() - 16, getHeight() - 16, 16, 16);
        }

        juce::OwnedArray<juce::ToggleButton> toggles;
        juce::ToggleButton plainToggle { "Active" };
        juce::Slider knob1, knob2, linear;
        RangeSlider range;
        juce::TextButton button { "Send" };
        // A value outside 0..1 makes the ProgressBar show an indeterminate spinner. It is declared
        // before spinner, which keeps a reference to it, so it must be initialised first.
        double progress = -1.0;
        juce::ProgressBar spinner { progress };
        juce::Label mono;
        // Resizes this component, with no constrainer.
        juce::ResizableCornerComponent resizer { this, nullptr };
    };

    RangeBlock block;
    setNormalised (block.low(), 0.25f);
    setNormalised (block.high(), 0.6f);

    // A window with no title-bar buttons; setContentOwned with true sizes the window to fit the
    // showcase.
    juce::DocumentWindow window ("Editor kit", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setContentOwned (new Showcase (block), true);
    window.setTopLeftPosition (20, 20);
    window.setVisible (true);
    // Lets the window appear and paint before the snapshot is taken.
    pump (300);

    auto* showcase = window.getContentComponent();
    auto image = showcase->createComponentSnapshot (showcase->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), 420);

    // Sliders made after the editor's base still wear the kit's small text box.
    juce::Label* textBox = nullptr;
    // A Slider's text box is a Label child; if there are several, the loop keeps the last one.
    for (auto* child : dynamic_cast<Showcase*> (showcase)->linear.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);
    EXPECT_FLOAT_EQ (textBox->getFont().getHeight(), CustomLookAndFeel::sliderTextBoxFontHeight);

    const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
    if (dir.isNotEmpty())
    {
        juce::File file (juce::File (dir).getChildFile ("editor-kit.png"));
        // Deleted first because FileOutputStream appends to an existing file instead of replacing
        // it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
