#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    A channel choice 0 to 16 in whole steps, where 0 means any channel: shows "Any" for 0,
    the number otherwise, and takes "Any" (in any case) typed for 0. Message thread.
*/
class ChannelSlider : public juce::Slider
{
public:
    ChannelSlider();

    juce::String getTextFromValue (double value) override;
    double getValueFromText (const juce::String& text) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelSlider)
};

} // namespace quarniva
