#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    Shows the last transformed message over the curve area: a line up from the bottom at
    the input to the output's height, and a dot where they meet. Lets the mouse through to
    the curve area below. Message thread.
*/
class MidiIndicator : public juce::Component
{
public:
    MidiIndicator();

    /** Input and output 0 to 127; -1 shows nothing. */
    void setValues (int in, int out);

    int getIn() const noexcept  { return lastIn; }
    int getOut() const noexcept { return lastOut; }

    void paint (juce::Graphics& g) override;

private:
    int lastIn = -1, lastOut = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiIndicator)
};

} // namespace quarniva
