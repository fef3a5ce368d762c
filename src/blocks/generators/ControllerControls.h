#pragma once

#include "blocks/generators/ControllerLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quarniva
{

/**
    One control on a controller surface's canvas: a fader, knob or button built from a
    LayoutItem, which it keeps a copy of.

    Outside edit mode the control is locked and its widget takes the mouse; a user's move
    of a fader or knob, or a click of a button, calls onUserChange. In edit mode the widget
    ignores the mouse: a press selects the control (onSelected), a drag moves it and the
    handle in the bottom-right corner resizes it, both on a 12-pixel grid. Every change of
    the item (value, bounds, colour, ...) is broadcast to the change listeners.

    Threads: message thread only.
*/
class Controller : public juce::Component,
                   public juce::ChangeBroadcaster
{
public:
    static constexpr int gridSize = 12;
    static constexpr int handleSize = 12;

    /** Builds the control of an item; the item's identity is taken over. No message is
        sent and no listener is called while the control is built. */
    explicit Controller (const LayoutItem& item);
    ~Controller() override;

    /** The item as the control has it now (bounds, value and colour included). */
    LayoutItem getItem() const;
    const juce::Uuid& getIdentity() const noexcept { return item.identity; }

    int getValue() const noexcept;
    /** Sets the value without sending anything, and broadcasts the change. */
    void setValue (int newValue);

    void setKind (int kind);
    void setChannel (int channel);
    void setNumber (int number);
    void setLabel (const juce::String& label);
    void setColour (juce::Colour colour);
    juce::Colour getColour() const noexcept { return juce::Colour (item.colour); }

    /** Locked: outside edit mode. */
    void setLocked (bool shouldBeLocked);
    bool isLocked() const noexcept { return locked; }
    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active; }

    void setSnapping (bool shouldSnap) noexcept { snapping = shouldSnap; }

    /** Where a control dragged to this position lands with snapping on, on a canvas of
        this size. */
    static juce::Point<int> snapPosition (juce::Point<int> position, juce::Rectangle<int> controlSize,
                                          juce::Rectangle<int> canvas) noexcept;
    /** The size a drag of the handle gives, from the size at the press. */
    static juce::Point<int> resizedSize (juce::Point<int> startSize, juce::Point<int> drag, bool snap) noexcept;

    /** Called at once on every change of the item (the change is also broadcast). */
    std::function<void (Controller&)> onItemChanged;
    /** Called when the user moves the widget (fader, knob) or clicks it (button). */
    std::function<void (Controller&)> onUserChange;
    /** Called when the user selects the control in edit mode (a left press). */
    std::function<void (Controller&)> onSelected;
    /** Called on a right press: the user asks for the colour selector. */
    std::function<void (Controller&)> onColourRequest;

    juce::Slider* getSlider() const noexcept      { return slider.get(); }
    juce::TextButton* getButton() const noexcept  { return button.get(); }
    juce::Component& getHandle() noexcept         { return handle; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    struct Handle : public juce::Component
    {
        explicit Handle (Controller& c) : owner (c) {}
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;

        Controller& owner;
        juce::Point<int> sizeAtPress;
    };

    juce::Component& getWidget() const noexcept;
    void changed();
    void applyColours();
    juce::Colour getLabelColour() const;

    LayoutItem item;
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::TextButton> button;
    Handle handle { *this };
    juce::ComponentDragger dragger;
    bool locked = true, active = false, snapping = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};

/** The canvas of a controller surface: a press on its empty area calls onEmptyPress. */
class ControllersArea : public juce::GroupComponent
{
public:
    ControllersArea();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onEmptyPress;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControllersArea)
};

/** Takes inserted text only when it starts with a decimal digit. */
class CCInputFilter : public juce::TextEditor::InputFilter
{
public:
    juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override;
};

} // namespace quarniva
