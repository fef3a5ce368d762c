/*
 * Keeps the three colours given at construction. On every paint it hands the base button either
 * those or a dimmed normal colour, so the look follows the enabled state without extra calls.
 */
#include "app/ShapeButton.h"

namespace quarniva
{

ShapeButton::ShapeButton (const juce::String& name, juce::Colour normal, juce::Colour over, juce::Colour down)
    : juce::ShapeButton (name, normal, over, down),
      normalColour (normal), overColour (over), downColour (down)
{
}

juce::Colour ShapeButton::dimmed (juce::Colour colour)
{
    // Each colour channel is scaled to two thirds and truncated, and alpha is left untouched: 255
    // becomes 170, and 100 becomes 66.
    constexpr float factor = 0.6666667f;
    return juce::Colour ((juce::uint8) (colour.getRed() * factor),
                         (juce::uint8) (colour.getGreen() * factor),
                         (juce::uint8) (colour.getBlue() * factor),
                         colour.getAlpha());
}

void ShapeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // isEnabled() is false when any parent is disabled as well.
    setColours (isEnabled() ? normalColour : dimmed (normalColour), overColour, downColour);
    juce::ShapeButton::paintButton (g, highlighted, down);
}

} // namespace quarniva
