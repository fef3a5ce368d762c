#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quarniva
{

/**
    A centred label showing the two values of a two-value slider, e.g. "1:16" or "C-2:G8".

    It follows the slider's value objects, so it also refreshes when the slider is moved
    without notification (a RangeSlider copying its parameters after a state restore), and
    its change notifications, so a user's move shows at once. The slider must outlive it.

    Threads: message thread only.
*/
class RangeValueLabel : public juce::Label
{
public:
    using Formatter = std::function<juce::String (int lower, int upper)>;

    RangeValueLabel (juce::Slider& slider, Formatter formatter);
    ~RangeValueLabel() override;

    /** "lower:upper" as whole numbers. */
    static juce::String numbers (int lower, int upper);

    /** "lower:upper" as note names with sharps, middle C (note 60) being C3: "C-2:G8". */
    static juce::String noteNames (int lower, int upper);

    /** A note's name with sharps and octave, middle C (note 60) being C3. */
    static juce::String getNoteName (int noteNumber);

    void refresh();

private:
    // Label is a Value::Listener of its own text already, hence a separate listener.
    struct Follower : public juce::Value::Listener,
                      public juce::Slider::Listener
    {
        explicit Follower (RangeValueLabel& l) : label (l) {}
        void valueChanged (juce::Value&) override { label.refresh(); }
        void sliderValueChanged (juce::Slider*) override { label.refresh(); }
        RangeValueLabel& label;
    };

    juce::Slider& slider;
    Formatter format;
    Follower follower { *this };
    juce::Value minValue, maxValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeValueLabel)
};

} // namespace quarniva
