/*
 * Edits a curve block: the envelope area draws the curve, and a right-hand column shows the last
 * transformed message and sets the block's indexed parameters. User changes go straight to the
 * block through setIndexedValueNotifyingHost. The block's change messages come back through
 * changeListenerCallback, which rereads either the block's values and stored size or its last
 * message. Refreshes write the controls without notification, so they never echo back to the host.
 * The editor's size is written into the block on every resize and read back, clamped, on every
 * refresh.
 */
#include "blocks/routing/CurveEditor.h"
#include "blocks/routing/MidiCurve.h"

namespace quarniva
{

// Shown over the curve area when Help is toggled.
const char* const CurveEditor::helpText =
    "X is input, Y is output.\nMax 32 points.\n\n"
    "Default settings load from \"midiCurve.fxb\"\nin the settings folder, else the program's folder\n_______________\n\n"
    "Double-click or Right-click: \nadd or delete a point\n\n"
    "Middle-click or Alt-click: \nmake a curve control point\n\n"
    "Shift-click/drag: \nset point to center line\n\n"
    "Ctrl-drag: \nrestrict to horizontal/vertical movement\n\n"
    "Ctrl-drag on empty space: \nmove all points";

CurveEditor::CurveEditor (MidiCurve& curveToEdit)
    : InternalPluginEditor (curveToEdit),
      curve (curveToEdit),
      envelope (curveToEdit)
{
    addAndMakeVisible (envelope);

    setupLabel (lastMessageTitle, 14.0f, true);
    setupLabel (inLabel, 13.0f, false);
    setupLabel (outLabel, 13.0f, false);
    setupLabel (inputsLabel, 13.0f, false);
    setupLabel (channelLabel, 13.0f, false);

    // The cast gives the list one pointer type, since channelSlider is a ChannelSlider and
    // ccNumberSlider a plain Slider.
    for (auto* slider : { static_cast<juce::Slider*> (&channelSlider), &ccNumberSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
        slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::grey);
        slider->setColour (juce::Slider::trackColourId, juce::Colours::darkcyan.withMultipliedBrightness (0.625f));
        slider->addListener (this);
        addAndMakeVisible (slider);
    }

    // Whole steps 0 to 127; channelSlider sets its own 0 to 16 range.
    ccNumberSlider.setRange (0.0, 127.0, 1.0);

    for (auto* button : { &velocityButton, &ccButton, &channelPressureButton, &afterTouchButton })
    {
        // The destructor takes toggleLook off these buttons again.
        button->setLookAndFeel (&toggleLook);
        button->addListener (this);
        addAndMakeVisible (button);
    }

    for (auto* button : { &resetButton, &helpButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    help.setText (helpText, juce::dontSendNotification);
    help.setFont (juce::Font (18.0f));
    help.setJustificationType (juce::Justification::centred);
    help.setColour (juce::Label::textColourId, juce::Colours::black);
    help.setColour (juce::Label::backgroundColourId, juce::Colour (0xcbffffff));
    // Clicks pass through the overlay to the curve area beneath it, and the overlay stays hidden
    // until Help is clicked.
    help.setInterceptsMouseClicks (false, false);
    addChildComponent (help);

    // The drag limits match the 400 to 1600 clamp that refreshFromBlock applies to the stored
    // size.
    constrainer.setSizeLimits (400, 400, 1600, 1600);
    addAndMakeVisible (resizer);

    curve.addChangeListener (this);
    curve.lastMessage.addChangeListener (this);

    // refreshFromBlock also sets the size from the block, which, when it differs, leads to resized
    // storing it again.
    refreshFromBlock();
    refreshLastMessage();
}

CurveEditor::~CurveEditor()
{
    curve.removeChangeListener (this);
    curve.lastMessage.removeChangeListener (this);

    for (auto* button : { &velocityButton, &ccButton, &channelPressureButton, &afterTouchButton })
        button->setLookAndFeel (nullptr);
}

void CurveEditor::ToggleLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    constexpr float fontSize = 13.0f, tick = 14.0f;

    // The 14 pixel box is centred vertically: at height 21 it starts 3.5 pixels down.
    drawTickBox (g, button, 2.0f, ((float) button.getHeight() - tick) * 0.5f, tick, tick,
                 button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (fontSize);

    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The text starts 20 pixels in, after the box and a gap, on one line that may be squeezed to
    // 70% width before being cut.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().withTrimmedLeft ((int) tick + 6),
                      juce::Justification::centredLeft, 1, 0.7f);
}

void CurveEditor::setupLabel (juce::Label& label, float fontHeight, bool bold)
{
    label.setFont (juce::Font (fontHeight, bold ? juce::Font::bold : juce::Font::plain));
    label.setBorderSize ({ 0, 2, 0, 2 });
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);
}

void CurveEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f));
}

void CurveEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The column is 72 pixels wide and sits 6 pixels from the right edge: at width 400 it starts
    // at 322, and the envelope, w - 93 wide, ends at 315.
    const auto column = w - 78;

    envelope.setBounds (8, 8, w - 93, h - 16);

    lastMessageTitle.setBounds (column, 6, 72, 32);
    inLabel.setBounds (column, 41, 72, 16);
    outLabel.setBounds (column, 57, 72, 16);
    inputsLabel.setBounds (column, 91, 72, 16);
    channelLabel.setBounds (column, 112, 72, 16);
    channelSlider.setBounds (column, 128, 72, 16);

    // The toggles are 21 high (not 24) so that neighbours 22 pixels apart do not overlap.
    velocityButton.setBounds (column, 160, 72, 21);
    ccButton.setBounds (column, 182, 72, 21);
    ccNumberSlider.setBounds (column, 205, 72, 16);
    channelPressureButton.setBounds (column, 223, 72, 21);
    afterTouchButton.setBounds (column, 244, 72, 21);
    resetButton.setBounds (column, 304, 72, 24);
    helpButton.setBounds (column, 336, 72, 24);

    // The help is 18 high where it fits; the smallest editor needs a little less.
    help.setBounds (16, 16, w - 108, h - 32);
    // At height 400, 368 / 25 gives 14.72; from height 482 up the font is 18.
    help.setFont (juce::Font (juce::jmin (18.0f, (float) (h - 32) / 25.0f)));
    resizer.setBounds (w - 16, h - 16, 16, 16);

    // Stores the size in the block, where refreshFromBlock reads it back.
    curve.setLastUISize (w, h);
}

void CurveEditor::refreshFromBlock()
{
    const auto value = [this] (int index) { return curve.getIndexedValue (index); };

    // Parameters are normalised 0 to 1: channel 0.5 gives 8, and the sliders snap to whole steps;
    // toggles are on from 0.5.
    channelSlider.setValue (value (MidiCurve::channelIndex) * 16.0, juce::dontSendNotification);
    ccNumberSlider.setValue (value (MidiCurve::ccNumberIndex) * 127.0, juce::dontSendNotification);
    velocityButton.setToggleState (value (MidiCurve::velocityIndex) >= 0.5f, juce::dontSendNotification);
    ccButton.setToggleState (value (MidiCurve::ccIndex) >= 0.5f, juce::dontSendNotification);
    channelPressureButton.setToggleState (value (MidiCurve::channelPressureIndex) >= 0.5f, juce::dontSendNotification);
    afterTouchButton.setToggleState (value (MidiCurve::afterTouchIndex) >= 0.5f, juce::dontSendNotification);

    envelope.repaint();

    const auto size = curve.getLastUISize();
    // Out-of-range stored sizes, such as 0 by 0, become 400 by 400.
    setSize (juce::jlimit (400, 1600, size.x), juce::jlimit (400, 1600, size.y));
}

void CurveEditor::refreshLastMessage()
{
    const auto in = curve.lastMessage.getLastIn();
    const auto out = curve.lastMessage.getLastOut();

    // -1 means nothing yet, so the label keeps its previous text, which is In: -- at first.
    if (in != -1)
        inLabel.setText ("In: " + juce::String (in), juce::dontSendNotification);
    if (out != -1)
        outLabel.setText ("Out: " + juce::String (out), juce::dontSendNotification);

    // The indicator gets the values even when they are -1.
    envelope.getIndicator().setValues (in, out);
}

void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // lastMessage only reports messages; every other source is the block itself.
    if (source == &curve.lastMessage)
        refreshLastMessage();
    else
        refreshFromBlock();
}

void CurveEditor::buttonClicked (juce::Button* button)
{
    // Toggles write 1 or 0 to their parameter, notifying the host.
    const auto toggle = [&] (int index) { curve.setIndexedValueNotifyingHost (index, button->getToggleState() ? 1.0f : 0.0f); };

    if (button == &velocityButton)              toggle (MidiCurve::velocityIndex);
    else if (button == &ccButton)               toggle (MidiCurve::ccIndex);
    else if (button == &channelPressureButton)  toggle (MidiCurve::channelPressureIndex);
    else if (button == &afterTouchButton)       toggle (MidiCurve::afterTouchIndex);
    else if (button == &resetButton)            curve.resetPoints (true);
    else if (button == &helpButton)             help.setVisible (! help.isVisible());
}

void CurveEditor::sliderValueChanged (juce::Slider* slider)
{
    // Dividing by the maximum normalises the value: channel 16 gives 1.0, controller 64 gives
    // about 0.504, and refreshFromBlock multiplies back.
    if (slider == &channelSlider)
        curve.setIndexedValueNotifyingHost (MidiCurve::channelIndex, (float) (slider->getValue() / slider->getMaximum()));
    else if (slider == &ccNumberSlider)
        curve.setIndexedValueNotifyingHost (MidiCurve::ccNumberIndex, (float) (slider->getValue() / slider->getMaximum()));
}

} // namespace quarniva
