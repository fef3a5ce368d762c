/*
 * Maps two normalised parameters onto the two thumbs of a horizontal slider. A 33 ms timer pulls
 * parameter values into the thumbs, and valueChanged pushes both thumb values back out. A mouse
 * press on the span between the thumbs is taken over to move both thumbs at once. trackLength,
 * measured in resized, converts drag distances in pixels into proportions of the track.
 */
#include "blocks/framework/RangeSlider.h"

namespace quarniva
{

RangeSlider::RangeSlider (juce::AudioProcessorParameter& minParam, juce::AudioProcessorParameter& maxParam)
    : juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      minParameter (minParam),
      maxParameter (maxParam)
{
    setLookAndFeel (&lookAndFeel);
    startTimer (33);
    // Shows the parameters at once, against whatever range the slider has so far. The owner calls
    // this again after setRange.
    updateSlider();
}

RangeSlider::~RangeSlider()
{
    stopTimer();
    // Detached before the lookAndFeel member is destroyed, which happens before the Slider base is
    // destroyed.
    setLookAndFeel (nullptr);
}

void RangeSlider::updateSlider()
{
    if (isMouseButtonDown())
        return;

    const auto min = getMinimum(), range = getMaximum() - getMinimum();
    // Example: on a range of 0 to 127, a minimum parameter at 0.5 puts the lower thumb at 63.5.
    const auto lower = min + minParameter.getValue() * range;
    const auto upper = min + maxParameter.getValue() * range;

    // Upper first when moving up and lower first when moving down, so the thumbs never
    // have to pass each other on the way.
    auto setLower = [&] { if (getMinValue() != lower) setMinValue (lower, juce::dontSendNotification, false); };
    auto setUpper = [&] { if (getMaxValue() != upper) setMaxValue (upper, juce::dontSendNotification, false); };

    // Example: thumbs at 10 and 20 moving to 30 and 40. The upper thumb goes to 40 first, so the
    // lower one can reach 30 without meeting it.
    if (upper >= getMaxValue()) { setUpper(); setLower(); }
    else                        { setLower(); setUpper(); }
}

float RangeSlider::toNormalised (double value) const
{
    const auto range = getMaximum() - getMinimum();
    // A zero range gives 0 rather than dividing by zero. Otherwise, 63.5 on a range of 0 to 127
    // gives 0.5.
    return range > 0.0 ? (float) ((value - getMinimum()) / range) : 0.0f;
}

void RangeSlider::valueChanged()
{
    if (keepOrdered && getMinValue() > getMaxValue())
    {
        // Thumb 1 is the lower one, so dragging it past the upper thumb carries the upper along.
        // Otherwise the lower thumb follows the upper.
        if (getThumbBeingDragged() == 1)
            setMaxValue (getMinValue(), juce::dontSendNotification, false);
        else
            setMinValue (getMaxValue(), juce::dontSendNotification, false);
    }

    // Both parameters are written on every change, since a carried thumb changes the other
    // parameter too.
    minParameter.setValueNotifyingHost (toNormalised (getMinValue()));
    maxParameter.setValueNotifyingHost (toNormalised (getMaxValue()));
}

void RangeSlider::beginGestures()
{
    minParameter.beginChangeGesture();
    maxParameter.beginChangeGesture();
}

void RangeSlider::endGestures()
{
    minParameter.endChangeGesture();
    maxParameter.endChangeGesture();
}

void RangeSlider::startedDragging() { beginGestures(); }
void RangeSlider::stoppedDragging() { endGestures(); }

void RangeSlider::mouseDown (const juce::MouseEvent& e)
{
    const auto x = e.position.x;
    const auto minX = getPositionOfValue (getMinValue());
    const auto maxX = getPositionOfValue (getMaxValue());
    const auto thumbRadius = (float) getLookAndFeel().getSliderThumbRadius (*this);

    // A press counts as a span drag only well inside the span. With thumbs at 40 and 100 pixels
    // and a radius of 8, only 48 < x < 92 qualifies. Any other press, or any press on a disabled
    // slider, goes to the Slider.
    draggingRange = isEnabled() && x > minX + thumbRadius && x < maxX - thumbRadius;

    if (! draggingRange)
    {
        juce::Slider::mouseDown (e);
        return;
    }

    // Thumb positions in pixels along the track.
    rangeStartMin = (float) valueToProportionOfLength (getMinValue()) * (float) trackLength;
    rangeStartMax = (float) valueToProportionOfLength (getMaxValue()) * (float) trackLength;
    // The base class never sees this press, so it starts no drag of its own. The gestures are
    // opened here and closed in mouseUp.
    beginGestures();
}

void RangeSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingRange)
    {
        juce::Slider::mouseDrag (e);
        return;
    }

    const auto d = (float) e.getDistanceFromDragStartX();
    const auto lower = (rangeStartMin + d) / (float) trackLength;
    // Example: a 200-pixel track with thumbs at 50 and 100, dragged 30 pixels right, gives 0.4 and
    // 0.65.
    const auto upper = (rangeStartMax + d) / (float) trackLength;

    // At either end the span stops rather than shrinking.
    if (lower > 0.0f && upper < 1.0f)
    {
        const auto newMin = proportionOfLengthToValue (lower);
        const auto newMax = proportionOfLengthToValue (upper);

        // When moving right past the old upper thumb, the upper is set first so the lower is not
        // stopped at it. Asynchronous notification makes valueChanged write the parameters later.
        if (newMin > getMaxValue())
        {
            setMaxValue (newMax, juce::sendNotificationAsync, false);
            setMinValue (newMin, juce::sendNotificationAsync, false);
        }
        else
        {
            setMinValue (newMin, juce::sendNotificationAsync, false);
            setMaxValue (newMax, juce::sendNotificationAsync, false);
        }
    }
}

void RangeSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! draggingRange)
    {
        juce::Slider::mouseUp (e);
        return;
    }

    draggingRange = false;
    endGestures();
}

void RangeSlider::resized()
{
    juce::Slider::resized();
    // Kept at least 1, so mouseDrag never divides by zero.
    trackLength = juce::jmax (1, getLookAndFeel().getSliderLayout (*this).sliderBounds.getWidth());
}

} // namespace quarniva
