#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/** A shape button that looks dimmed while it or any of its parents is disabled: its
    normal colour is then drawn a third darker. Message thread only. */
class ShapeButton : public juce::ShapeButton
{
public:
    ShapeButton (const juce::String& name, juce::Colour normal, juce::Colour over, juce::Colour down);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The normal colour as drawn while disabled. */
    static juce::Colour dimmed (juce::Colour colour);

private:
    juce::Colour normalColour, overColour, downColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapeButton)
};

} // namespace quarniva
