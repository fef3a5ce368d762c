/*
 * Keeps editor controls and block parameters in step both ways. Each bind makes a Binding and a
 * HostMenu. The Binding writes user edits into its parameter and, on refresh, copies the parameter
 * back into the control without notification. The HostMenu tags the control and offers the host's
 * menu on a right-click. A timer started by the first binding calls refresh at the poll interval.
 * Controls are held through SafePointers, so a control deleted first is skipped by refresh and by
 * listener removal.
 */
#include "blocks/framework/ParameterBindings.h"

namespace quarniva
{

struct ParameterBindings::SliderBinding : public Binding,
                                          private juce::Slider::Listener
{
    SliderBinding (juce::Slider& s, juce::RangedAudioParameter& p)
        : slider (&s), parameter (p)
    {
        // The value is set without notification and before the listener is attached, so showing
        // the parameter's value writes nothing back to the host.
        slider->setValue (shownValue(), juce::dontSendNotification);
        slider->addListener (this);
    }

    ~SliderBinding() override
    {
        if (slider != nullptr)
            slider->removeListener (this);
    }

    void refresh() override
    {
        // Skipped while the mouse is down, so a poll never moves the thumb out from under the
        // user's hand.
        if (slider == nullptr || slider->isMouseButtonDown())
            return;

        const auto value = shownValue();

        // A difference of 0.001 or less, such as float rounding of the parameter's value, leaves
        // the slider as it is instead of resetting it on every poll.
        if (std::abs (slider->getValue() - value) > 0.001)
            slider->setValue (value, juce::dontSendNotification);
    }

private:
    // The parameter's normalised value mapped back into its own units: on a linear range of 0 to
    // 100, 0.5 shows as 50.
    double shownValue() const { return parameter.convertFrom0to1 (parameter.getValue()); }

    void sliderValueChanged (juce::Slider*) override
    {
        const auto normalised = parameter.convertTo0to1 ((float) slider->getValue());

        // No host notification is sent when the slider's value maps to what the parameter already
        // holds.
        if (normalised != parameter.getValue())
            parameter.setValueNotifyingHost (normalised);
    }

    // Host gestures bracket only mouse drags, opened and closed by the slider's own drag
    // callbacks.
    void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::Slider*) override   { parameter.endChangeGesture(); }

    juce::Component::SafePointer<juce::Slider> slider;
    juce::RangedAudioParameter& parameter;
};

struct ParameterBindings::ButtonBinding : public Binding,
                                          private juce::Button::Listener
{
    ButtonBinding (juce::Button& b, juce::AudioParameterBool& p, std::function<void (bool)> shownFn)
        : button (&b), parameter (p), shown (std::move (shownFn))
    {
        // Shows the current state, and calls shown once, before any click can arrive.
        show (parameter.get());
        button->addListener (this);
    }

    ~ButtonBinding() override
    {
        if (button != nullptr)
            button->removeListener (this);
    }

    void refresh() override
    {
        // Only a mismatch calls show, so shown runs when the displayed state changes, not on every
        // poll.
        if (button != nullptr && button->getToggleState() != parameter.get())
            show (parameter.get());
    }

private:
    void show (bool on)
    {
        button->setToggleState (on, juce::dontSendNotification);

        if (shown)
            shown (on);
    }

    void buttonClicked (juce::Button*) override
    {
        // The toggle state the button holds after the click becomes the parameter, inside a
        // gesture of its own. AudioParameterBool's assignment notifies the host.
        const auto on = button->getToggleState();
        parameter.beginChangeGesture();
        parameter = on;
        parameter.endChangeGesture();

        if (shown)
            shown (on);
    }

    juce::Component::SafePointer<juce::Button> button;
    juce::AudioParameterBool& parameter;
    std::function<void (bool)> shown;
};

struct ParameterBindings::ComboBoxBinding : public Binding,
                                            private juce::ComboBox::Listener
{
    ComboBoxBinding (juce::ComboBox& b, juce::RangedAudioParameter& p)
        : box (&b), parameter (p)
    {
        box->setSelectedItemIndex (shownIndex(), juce::dontSendNotification);
        box->addListener (this);
    }

    ~ComboBoxBinding() override
    {
        if (box != nullptr)
            box->removeListener (this);
    }

    void refresh() override
    {
        if (box != nullptr && box->getSelectedItemIndex() != shownIndex())
            box->setSelectedItemIndex (shownIndex(), juce::dontSendNotification);
    }

private:
    float lowest() const { return parameter.getNormalisableRange().start; }

    int shownIndex() const
    {
        // Counts from the start of the range: a parameter from 1 to 16 at value 5 gives 5 - 1 = 4,
        // the fifth item.
        return juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue()) - lowest());
    }

    void comboBoxChanged (juce::ComboBox*) override
    {
        const auto index = box->getSelectedItemIndex();

        // Nothing selected (the user cleared a typed-in text) leaves the parameter alone.
        if (index < 0)
            return;

        // The reverse mapping: item 4 of that range gives 1 + 4 = 5, which is normalised before
        // being sent.
        const auto normalised = parameter.convertTo0to1 (lowest() + (float) index);

        // Only a real change opens a gesture, so reselecting the item already shown sends nothing
        // to the host.
        if (normalised != parameter.getValue())
        {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (normalised);
            parameter.endChangeGesture();
        }
    }

    juce::Component::SafePointer<juce::ComboBox> box;
    juce::RangedAudioParameter& parameter;
};

//==============================================================================
/** Offers the host's menu for the parameter (MIDI learn) on a right-click of its control,
    and tags the control with the parameter's index so the host can find it. */
struct ParameterBindings::HostMenu : private juce::MouseListener
{
    HostMenu (juce::Component& c, juce::AudioProcessorParameter& p) : control (&c), parameter (p)
    {
        control->getProperties().set (parameterIndexProperty, parameter.getParameterIndex());
        // Also listens to nested children, so a right-click on a part of the control, such as a
        // slider's text box, reaches mouseDown too.
        control->addMouseListener (this, true);
    }

    ~HostMenu() override
    {
        if (control != nullptr)
            control->removeMouseListener (this);
    }

private:
    void mouseDown (const juce::MouseEvent& e) override
    {
        // Only popup-menu clicks are handled here. The control still receives the click through
        // its own handlers.
        if (! e.mods.isPopupMenu() || control == nullptr)
            return;

        // Each step may come up empty: no editor above the control, no host context, or no menu
        // for this parameter. In any of those cases nothing is shown.
        if (auto* editor = control->findParentComponentOfClass<juce::AudioProcessorEditor>())
            if (auto* context = editor->getHostContext())
                if (auto menu = context->getContextMenuForParameter (&parameter))
                    menu->getEquivalentPopupMenu().showMenuAsync (juce::PopupMenu::Options()
                                                                      .withTargetComponent (control.getComponent())
                                                                      .withMousePosition());
    }

    juce::Component::SafePointer<juce::Component> control;
    juce::AudioProcessorParameter& parameter;
};

ParameterBindings::ParameterBindings (int interval)
    : pollIntervalMs (interval)
{
}

ParameterBindings::~ParameterBindings()
{
    stopTimer();
}

void ParameterBindings::setPollInterval (int milliseconds)
{
    pollIntervalMs = milliseconds;

    // Restarts only a running timer. A new interval set before any binding exists takes effect
    // when the first binding starts the timer.
    if (isTimerRunning())
        startTimer (pollIntervalMs);
}

void ParameterBindings::bind (juce::Slider& slider, juce::RangedAudioParameter& parameter)
{
    add (std::make_unique<SliderBinding> (slider, parameter));
    // Every bind also adds a HostMenu, kept apart from the bindings because it needs no polling.
    hostMenus.push_back (std::make_unique<HostMenu> (slider, parameter));
}

void ParameterBindings::bind (juce::Button& button, juce::AudioParameterBool& parameter,
                              std::function<void (bool on)> shown)
{
    add (std::make_unique<ButtonBinding> (button, parameter, std::move (shown)));
    hostMenus.push_back (std::make_unique<HostMenu> (button, parameter));
}

void ParameterBindings::bind (juce::ComboBox& box, juce::RangedAudioParameter& parameter)
{
    add (std::make_unique<ComboBoxBinding> (box, parameter));
    hostMenus.push_back (std::make_unique<HostMenu> (box, parameter));
}

void ParameterBindings::add (std::unique_ptr<Binding> binding)
{
    // The binding's constructor has already shown the parameter, so polling only has to catch
    // later changes.
    bindings.push_back (std::move (binding));

    // An editor without bound controls runs no timer.
    if (! isTimerRunning())
        startTimer (pollIntervalMs);
}

void ParameterBindings::refresh()
{
    // Runs in binding order; each binding skips its control if that control has been deleted.
    for (auto& binding : bindings)
        binding->refresh();
}

} // namespace quarniva
