/*
 * Converts the channel slider's value to the text in its box and back, so shown and typed text
 * agree.
 */
#include "blocks/routing/ChannelSlider.h"

namespace quarniva
{

ChannelSlider::ChannelSlider()
    : juce::Slider ("channel")
{
    setRange (0.0, 16.0, 1.0);
}

juce::String ChannelSlider::getTextFromValue (double value)
{
    // 0.4 shows Any; 15.6 rounds to 16.
    return value < 0.5 ? juce::String ("Any") : juce::String (juce::roundToInt (value));
}

double ChannelSlider::getValueFromText (const juce::String& text)
{
    const auto t = text.trim();
    return t.equalsIgnoreCase ("Any") ? 0.0 : (double) juce::jlimit (0, 16, t.getIntValue());
}

} // namespace quarniva
