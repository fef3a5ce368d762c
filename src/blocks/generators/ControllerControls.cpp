/*
 * The controls of an editable controller layout: each Controller shows one LayoutItem as a slider
 * (knob or fader) or as a text button, keeps that item's value, label, colour, kind, channel and
 * number, and reports every change through changed(), which calls onItemChanged and then sends a
 * change message. While unlocked, a controller is moved by dragging its body and resized by its
 * corner Handle, with optional grid snapping; while locked, its widget takes the mouse and is
 * played directly. ControllersArea is the canvas behind the controllers and reports presses on its
 * empty space. CCInputFilter accepts or refuses each typed insertion by its first character.
 */
#include "blocks/generators/ControllerControls.h"

#include "blocks/framework/KnobLookAndFeel.h"

namespace quarniva
{

namespace
{
    constexpr int textBoxWidth = 60, textBoxHeight = 20;
}

Controller::Controller (const LayoutItem& itemToShow) : item (itemToShow)
{
    // Every controller gets a new identity, even when it is built from an item that already has
    // one.
    item.identity = juce::Uuid();

    if (item.type == LayoutItem::button)
    {
        button = std::make_unique<juce::TextButton>();
        // A click stores no value, since getValue() returns item.value for a button; it only
        // reports the press to onUserChange and then to the change listeners.
        button->onClick = [this]
        {
            if (onUserChange != nullptr)
                onUserChange (*this);
            changed();
        };
        addAndMakeVisible (*button);
    }
    else
    {
        slider = std::make_unique<juce::Slider>();
        // Whole steps from 0 to 127, the same range setValue clamps to.
        slider->setRange (0.0, 127.0, 1.0);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        // Building a control sends nothing: only a user's move does.
        slider->setValue (item.value, juce::dontSendNotification);

        if (item.type == LayoutItem::knob)
        {
            slider->setLookAndFeel (KnobLookAndFeel::getInstance());
            slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        }
        else
        {
            slider->setSliderStyle (juce::Slider::LinearBarVertical);
        }

        slider->onValueChange = [this]
        {
            // The item follows the slider, so getItem() and the change listeners see the new
            // value; the slider's step of 1 keeps the cast from dropping a fraction.
            item.value = (int) slider->getValue();
            if (onUserChange != nullptr)
                onUserChange (*this);
            changed();
        };
        addAndMakeVisible (*slider);
    }

    // A locked widget takes the mouse itself; its right presses still ask for the colour.
    getWidget().addMouseListener (this, false);

    applyColours();
    addChildComponent (handle);
    setBounds (item.getBounds());
    // Called after addChildComponent (handle) because it sets the handle's visibility; a new
    // controller starts locked, with the handle hidden.
    setLocked (true);
}

Controller::~Controller()
{
    // Undoes the listener added in the constructor; the slider's look and feel is also reset so
    // the slider no longer points at the shared knob look and feel.
    getWidget().removeMouseListener (this);

    if (slider != nullptr)
        slider->setLookAndFeel (nullptr);
}

LayoutItem Controller::getItem() const
{
    // Dragging and resizing move the component without writing to item, so the position, size and
    // value are read back from the component here.
    auto copy = item;
    copy.x = getX();
    copy.y = getY();
    copy.width = getWidth();
    copy.height = getHeight();
    copy.value = getValue();
    return copy;
}

juce::Component& Controller::getWidget() const noexcept
{
    // Exactly one of slider and button exists, chosen by the item's type in the constructor.
    return slider != nullptr ? static_cast<juce::Component&> (*slider) : *button;
}

int Controller::getValue() const noexcept
{
    return slider != nullptr ? (int) slider->getValue() : item.value;
}

void Controller::setValue (int newValue)
{
    // Clamped first, e.g. 200 becomes 127; the slider is set without notification, so
    // onValueChange and onUserChange do not run, only changed().
    item.value = juce::jlimit (0, 127, newValue);

    if (slider != nullptr)
        slider->setValue (item.value, juce::dontSendNotification);

    changed();
}

// Each setter clamps to its range (kind 8 to 14, so 3 becomes 8) before reporting the change.
void Controller::setKind (int kind)        { item.kind = juce::jlimit (8, 14, kind); changed(); }
void Controller::setChannel (int channel)  { item.channel = juce::jlimit (0, 15, channel); changed(); }
void Controller::setNumber (int number)    { item.number = juce::jlimit (0, 127, number); changed(); }

void Controller::changed()
{
    if (onItemChanged != nullptr)
        onItemChanged (*this);

    sendChangeMessage();
}

void Controller::setLabel (const juce::String& label)
{
    item.label = label;
    repaint();
    changed();
}

void Controller::setColour (juce::Colour colour)
{
    item.colour = colour.getARGB();
    applyColours();
    repaint();
    changed();
}

juce::Colour Controller::getLabelColour() const
{
    const auto colour = getColour();
    // A fader's label is drawn in the contrasting colour; knobs and buttons use the controller
    // colour itself.
    return item.type == LayoutItem::fader ? colour.contrasting() : colour;
}

void Controller::applyColours()
{
    const auto colour = getColour();

    if (button != nullptr)
    {
        button->setColour (juce::TextButton::buttonOnColourId, colour);
        // The off colour divides each of red, green and blue by 3 and keeps alpha, e.g. a red of
        // 0.9 becomes 0.3.
        button->setColour (juce::TextButton::buttonColourId,
                           juce::Colour::fromFloatRGBA (colour.getFloatRed() / 3.0f, colour.getFloatGreen() / 3.0f,
                                                        colour.getFloatBlue() / 3.0f, colour.getFloatAlpha()));
        return;
    }

    slider->setColour (juce::Slider::trackColourId, colour);
    slider->setColour (juce::Slider::textBoxTextColourId,
                       item.type == LayoutItem::knob ? juce::Colours::white : colour.contrasting());
    slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

void Controller::setLocked (bool shouldBeLocked)
{
    locked = shouldBeLocked;
    handle.setVisible (! locked);

    // Locked, the widget takes presses so it can be played; unlocked, presses pass through to the
    // Controller, which drags it. Locking also clears the active outline.
    getWidget().setInterceptsMouseClicks (locked, locked);

    if (locked)
        setActive (false);

    repaint();
}

void Controller::setActive (bool shouldBeActive)
{
    if (active != shouldBeActive)
    {
        active = shouldBeActive;
        repaint();
    }
}

//==============================================================================
juce::Point<int> Controller::snapPosition (juce::Point<int> position, juce::Rectangle<int> controlSize,
                                           juce::Rectangle<int> canvas) noexcept
{
    const auto snap = [] (int v, int limit)
    {
        // Rounds v down to a multiple of gridSize and adds 2; the double modulo keeps negative v
        // right. With a grid of 10, v = 23 gives 22 and v = -7 gives -8, which the clamp raises to
        // 2. Clamping to limit - 2 keeps the control inside the canvas.
        const auto snapped = v + 2 - ((v % gridSize) + gridSize) % gridSize;
        return juce::jmax (2, juce::jmin (snapped, limit - 2));
    };

    return { snap (position.x, canvas.getWidth() - controlSize.getWidth()),
             snap (position.y, canvas.getHeight() - controlSize.getHeight()) };
}

juce::Point<int> Controller::resizedSize (juce::Point<int> startSize, juce::Point<int> drag, bool snap) noexcept
{
    auto size = startSize + drag;

    if (snap)
        size = { size.x - ((size.x % gridSize) + gridSize) % gridSize,
                 size.y - ((size.y % gridSize) + gridSize) % gridSize };

    return { juce::jmax (LayoutItem::minSize, size.x), juce::jmax (LayoutItem::minSize, size.y) };
}

//==============================================================================
void Controller::paint (juce::Graphics&) {}

void Controller::paintOverChildren (juce::Graphics& g)
{
    auto area = getLocalBounds();

    // A slider's label leaves out the text box strip at its bottom.
    if (slider != nullptr)
        area.removeFromBottom (textBoxHeight);

    g.setColour (getLabelColour());
    g.setFont (10.0f);
    g.drawFittedText (item.label, area, juce::Justification::centred, 1);

    if (! locked)
    {
        // The outline shows only while unlocked, white on the active controller.
        g.setColour (active ? juce::Colours::white : juce::Colours::grey.withAlpha (0.5f));
        g.drawRect (getLocalBounds(), 1);
    }
}

void Controller::resized()
{
    if (slider != nullptr)
    {
        // A bar turns to follow its longer side.
        if (item.type == LayoutItem::fader)
            slider->setSliderStyle (getHeight() >= getWidth() ? juce::Slider::LinearBarVertical
                                                              : juce::Slider::LinearBar);
        slider->setBounds (getLocalBounds());
    }
    else
    {
        button->setBounds (getLocalBounds());
    }

    // The handle sits in the bottom-right corner; toFront keeps it above the widget that fills the
    // whole controller.
    handle.setBounds (getWidth() - handleSize, getHeight() - handleSize, handleSize, handleSize);
    handle.toFront (false);
}

void Controller::mouseDown (const juce::MouseEvent& e)
{
    // A right press asks for the colour in either state, since it also arrives from the widget
    // through the mouse listener; any other press that comes from the widget is ignored, so only
    // an unlocked controller's own presses select it and start a drag.
    if (e.mods.isPopupMenu())
    {
        if (onColourRequest != nullptr)
            onColourRequest (*this);
        return;
    }

    if (locked || e.eventComponent != this || ! e.mods.isLeftButtonDown())
        return;

    if (onSelected != nullptr)
        onSelected (*this);

    dragger.startDraggingComponent (this, e);
}

void Controller::mouseDrag (const juce::MouseEvent& e)
{
    if (locked || e.eventComponent != this || ! e.mods.isLeftButtonDown())
        return;

    dragger.dragComponent (this, e, nullptr);

    // After the dragger moves it, the position is snapped to the grid within the parent's bounds.
    if (snapping)
        if (auto* parent = getParentComponent())
            setTopLeftPosition (snapPosition (getPosition(), getLocalBounds(), parent->getLocalBounds()));

    changed();
}

void Controller::Handle::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    juce::Path corner;
    corner.addTriangle ((float) getWidth(), 0.0f, (float) getWidth(), (float) getHeight(), 0.0f, (float) getHeight());
    g.fillPath (corner);
}

void Controller::Handle::mouseDown (const juce::MouseEvent&)
{
    // The drag offset is measured from the press, so the size at the press is its base.
    sizeAtPress = { owner.getWidth(), owner.getHeight() };
}

void Controller::Handle::mouseDrag (const juce::MouseEvent& e)
{
    const auto size = resizedSize (sizeAtPress, e.getOffsetFromDragStart(), owner.snapping);
    owner.setSize (size.x, size.y);
    owner.changed();
}

//==============================================================================
ControllersArea::ControllersArea()
{
    // A group component lets presses through to what lies behind it; the canvas takes them.
    setInterceptsMouseClicks (true, true);
}

void ControllersArea::mouseDown (const juce::MouseEvent&)
{
    if (onEmptyPress != nullptr)
        onEmptyPress();
}

void ControllersArea::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

juce::String CCInputFilter::filterNewText (juce::TextEditor&, const juce::String& newInput)
{
    // An insertion is kept whole or dropped whole, judged by its first character alone; empty
    // input yields character 0 and is dropped.
    return juce::CharacterFunctions::isDigit (newInput[0]) ? newInput : juce::String();
}

} // namespace quarniva
