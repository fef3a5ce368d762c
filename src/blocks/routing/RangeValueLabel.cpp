/*
 * Shows a two-value slider's range as text built by the given formatter; the constructor hooks the
 * slider's min and max value objects and its own notifications to one follower, each of which
 * calls refresh, and the destructor unhooks them.
 */
#include "blocks/routing/RangeValueLabel.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

RangeValueLabel::RangeValueLabel (juce::Slider& sliderToShow, Formatter formatter)
    : slider (sliderToShow), format (std::move (formatter))
{
    setJustificationType (juce::Justification::centred);

    minValue.referTo (slider.getMinValueObject());
    maxValue.referTo (slider.getMaxValueObject());
    minValue.addListener (&follower);
    maxValue.addListener (&follower);
    slider.addListener (&follower);

    // Fills the text at once, since the follower only reacts to later changes.
    refresh();
}

RangeValueLabel::~RangeValueLabel()
{
    slider.removeListener (&follower);
    minValue.removeListener (&follower);
    maxValue.removeListener (&follower);
}

juce::String RangeValueLabel::numbers (int lower, int upper)
{
    return juce::String (lower) + ":" + juce::String (upper);
}

juce::String RangeValueLabel::getNoteName (int noteNumber)
{
    return juce::MidiMessage::getMidiNoteName (noteNumber, true, true, 3);
}

juce::String RangeValueLabel::noteNames (int lower, int upper)
{
    return getNoteName (lower) + ":" + getNoteName (upper);
}

void RangeValueLabel::refresh()
{
    // Each end is rounded to the nearest whole number (15.6 gives 16), and the new text raises no
    // label notification.
    setText (format (juce::roundToInt (slider.getMinValue()), juce::roundToInt (slider.getMaxValue())),
             juce::dontSendNotification);
}

} // namespace quarniva
