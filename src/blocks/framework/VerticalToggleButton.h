#pragma once

#include "blocks/framework/CustomLookAndFeel.h"

namespace quarniva
{

/**
    A look (not a button) that draws toggle buttons with their text stacked above the tick
    box. Editors set it on themselves; one shared instance serves them all.

    Threads: message thread only.
*/
class VerticalToggleButton : public CustomLookAndFeel
{
public:
    VerticalToggleButton() = default;

    /** The shared instance, created on the first call. */
    static VerticalToggleButton* getInstance();
    /** Deletes the shared instance (shut-down). */
    static void deleteInstance();

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Side of the tick box for a button of the given height. */
    static float getTickBoxSize (int buttonHeight) noexcept { return juce::jmin (0.65f * (float) buttonHeight, 14.0f); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalToggleButton)
};

} // namespace quarniva
