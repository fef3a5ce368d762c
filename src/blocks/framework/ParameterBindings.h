#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    Binds editor controls to block parameters, so that an editor only lays its controls out.

    A bound control sets its parameter when the user changes it (a slider inside the drag's
    change gesture, a button inside one gesture per click), and follows the parameter by
    polling at the interval given: a state restore or the audio thread may change a
    parameter at any time, and polling needs no listener on the audio thread. While the
    user holds a slider it is left alone. refresh() brings every control up to date at
    once, so tests need not wait for the timer.

    A control may be deleted before its bindings (an editor's controls usually are, when
    the bindings belong to the editor's base class); a deleted control is skipped.

    Threads: message thread only. The parameters belong to the block and outlive the editor.
*/
class ParameterBindings : private juce::Timer
{
public:
    /** The interval at which the controls follow their parameters, in milliseconds. */
    explicit ParameterBindings (int pollIntervalMs = 200);
    ~ParameterBindings() override;

    void setPollInterval (int milliseconds);
    int getPollInterval() const noexcept { return pollIntervalMs; }

    /** The slider shows the parameter in the parameter's own units (a channel 1 to 16, a
        delay in ms), so it keeps its own range, steps and skew. */
    void bind (juce::Slider& slider, juce::RangedAudioParameter& parameter);

    /** The button's toggle state is the parameter. shown, when given, is called with the
        state whenever the button shows a new one, and once now (to enable other controls
        by it, for instance). */
    void bind (juce::Button& button, juce::AudioParameterBool& parameter,
               std::function<void (bool on)> shown = {});

    /** The list's items stand for the parameter's values from the start of its range: the
        first item for its lowest value (index 0 of a choice), the next for the next, and
        so on. The items must be added before binding. */
    void bind (juce::ComboBox& box, juce::RangedAudioParameter& parameter);

    /** Copies every parameter into its control now. */
    void refresh();

    int size() const noexcept { return (int) bindings.size(); }

    /** Bound controls carry their parameter's index under this property; a right-click
        on one offers the editor's host menu for the parameter (MIDI learn). */
    static constexpr const char* parameterIndexProperty = "parameterIndex";

private:
    struct Binding
    {
        virtual ~Binding() = default;
        virtual void refresh() = 0;
    };

    struct SliderBinding;
    struct ButtonBinding;
    struct ComboBoxBinding;

    struct HostMenu;

    void add (std::unique_ptr<Binding> binding);
    void timerCallback() override { refresh(); }

    std::vector<std::unique_ptr<Binding>> bindings;
    std::vector<std::unique_ptr<HostMenu>> hostMenus;
    int pollIntervalMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterBindings)
};

} // namespace quarniva
