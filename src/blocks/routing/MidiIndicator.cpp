/*
 * Draws the last input/output pair on the same 0 to 127 scale as the curve area, repainting only
 * when the pair changes, and passes all clicks through to its parent.
 */
#include "blocks/routing/MidiIndicator.h"

namespace quarniva
{

MidiIndicator::MidiIndicator()
{
    setInterceptsMouseClicks (false, false);
}

void MidiIndicator::setValues (int in, int out)
{
    if (in != lastIn || out != lastOut)
    {
        lastIn = in;
        lastOut = out;
        repaint();
    }
}

void MidiIndicator::paint (juce::Graphics& g)
{
    if (lastIn < 0 || lastOut < 0)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto x = (float) lastIn / 127.0f * w;
    const auto y = h - (float) lastOut / 127.0f * h;

    g.setColour (juce::Colours::darkgoldenrod);
    g.fillRect (x, y, 1.0f, h - y);
    g.fillEllipse (x - 4.0f, y - 4.0f, 8.0f, 8.0f);
}

} // namespace quarniva
