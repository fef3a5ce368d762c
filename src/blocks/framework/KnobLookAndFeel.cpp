/*
 * Keeps one lazily made KnobLookAndFeel behind a function-local pointer, and draws rotary knobs in
 * shades of the slider's track colour. getInstance makes the instance on its first call and
 * deleteInstance destroys it; a later getInstance then makes a fresh one.
 */
#include "blocks/framework/KnobLookAndFeel.h"

namespace quarniva
{

namespace
{
    std::unique_ptr<KnobLookAndFeel>& sharedInstance()
    {
        static std::unique_ptr<KnobLookAndFeel> instance;
        return instance;
    }
}

KnobLookAndFeel::KnobLookAndFeel()
{
    // A colour value of 0 is fully transparent, so the text box is drawn with no visible outline.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0));
}

KnobLookAndFeel* KnobLookAndFeel::getInstance()
{
    auto& instance = sharedInstance();

    if (instance == nullptr)
        instance = std::make_unique<KnobLookAndFeel>();

    return instance.get();
}

void KnobLookAndFeel::deleteInstance()
{
    sharedInstance().reset();
}

void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    // The radius is 85% of the smaller half-side, so an area of 100 by 60 gives a radius of 25.5.
    const auto radius = juce::jmin ((float) width * 0.5f, (float) height * 0.5f) * 0.85f;
    const auto centreX = (float) x + (float) width * 0.5f;
    const auto centreY = (float) y + (float) height * 0.5f;
    // A position of 0 maps to startAngle and 1 maps to endAngle, so 0.5 lands midway between them.
    const auto angle = startAngle + position * (endAngle - startAngle);
    const auto track = slider.findColour (juce::Slider::trackColourId);

    const auto ring = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre ({ centreX, centreY });

    juce::Path travel;
    // The inner proportion of 0.6 cuts a hole out of the pie, leaving a ring.
    travel.addPieSegment (ring, startAngle, endAngle, 0.6f);
    g.setColour (track.withMultipliedBrightness (0.35f));
    g.fillPath (travel);

    juce::Path value;
    value.addPieSegment (ring, startAngle, angle, 0.6f);
    g.setColour (track);
    g.fillPath (value);

    juce::Path pointer;
    // The pointer is built pointing straight up, starting 1 pixel beyond the ring's outer edge and
    // running inward. It is then rotated to the value's angle and moved to the centre.
    pointer.addRectangle (-0.1f * radius, -1.0f - radius, 0.2f * radius, 0.63f * radius);
    g.setColour (track.brighter (0.6f));
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (centreX, centreY));

    const auto dot = 0.8f * radius;
    g.setColour (track.withMultipliedBrightness (0.6f));
    g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre ({ centreX, centreY }));
}

} // namespace quarniva
