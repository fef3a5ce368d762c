/*
 * Keeps one shared look in a function-local unique_ptr. getInstance creates it on demand, and
 * deleteInstance destroys it, so a later getInstance builds a new one. drawToggleButton places the
 * tick box at the bottom left and fits the text into the space above it.
 */
#include "blocks/framework/VerticalToggleButton.h"

namespace quarniva
{

namespace
{
    std::unique_ptr<VerticalToggleButton>& sharedInstance()
    {
        static std::unique_ptr<VerticalToggleButton> instance;
        return instance;
    }
}

VerticalToggleButton* VerticalToggleButton::getInstance()
{
    auto& instance = sharedInstance();

    if (instance == nullptr)
        instance = std::make_unique<VerticalToggleButton>();

    return instance.get();
}

void VerticalToggleButton::deleteInstance()
{
    sharedInstance().reset();
}

void VerticalToggleButton::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto s = getTickBoxSize (h);

    // For a height of 30, s = min(19.5, 14) = 14, so the box sits at y = 16 and touches the bottom
    // edge.
    drawTickBox (g, button, 4.0f, (float) h - s, s, s, button.getToggleState(), button.isEnabled(),
                 shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour (button.findColour (juce::ToggleButton::textColourId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (s);
    // The text gets the height left above the box less a 12-pixel gap, clamped at 0: for a height
    // of 30 that leaves 4 pixels, with up to 10 lines.
    g.drawFittedText (button.getButtonText(), 0, 2, w, juce::jmax (0, h - juce::roundToInt (s) - 12),
                      juce::Justification::centredTop, 10);
}

} // namespace quarniva
