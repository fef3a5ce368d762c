#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The look of the controller surfaces' rotary knobs: a ring showing the full travel, the
    part up to the value filled, a pointer and a centre dot, all in shades of the slider's
    track colour. One shared instance serves every knob.

    Threads: message thread only.
*/
class KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KnobLookAndFeel();

    /** The shared instance, created on the first call. */
    static KnobLookAndFeel* getInstance();
    /** Deletes the shared instance (shut-down). */
    static void deleteInstance();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLookAndFeel)
};

} // namespace quarniva
