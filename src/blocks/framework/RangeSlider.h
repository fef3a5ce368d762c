#pragma once

#include "blocks/framework/CustomLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    A horizontal two-thumb slider bound to a pair of block parameters: the lower thumb to
    minParameter, the upper one to maxParameter. The thumbs stay ordered (dragging one past
    the other carries the other along), and dragging the span between them moves both
    without changing the width of the range.

    The owner sets the range with setRange (min, max, interval) and calls updateSlider()
    once. A parameter at normalised p shows at min + p * (max - min).

    Threads: message thread only. It polls its parameters every 33 ms; the audio thread may
    read them at any time.
*/
class RangeSlider : public juce::Slider,
                    private juce::Timer
{
public:
    RangeSlider (juce::AudioProcessorParameter& minParameter, juce::AudioProcessorParameter& maxParameter);
    ~RangeSlider() override;

    /** Copies the parameters into the thumbs, unless the user is holding the slider. */
    void updateSlider();

    //==============================================================================
    void valueChanged() override;
    void startedDragging() override;
    void stoppedDragging() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;

private:
    void timerCallback() override { updateSlider(); }

    float toNormalised (double value) const;
    void beginGestures();
    void endGestures();

    juce::AudioProcessorParameter& minParameter;
    juce::AudioProcessorParameter& maxParameter;
    CustomLookAndFeel lookAndFeel;

    const bool keepOrdered = true;
    bool draggingRange = false;
    float rangeStartMin = 0.0f, rangeStartMax = 0.0f;
    int trackLength = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeSlider)
};

} // namespace quarniva
