#pragma once

#include "app/GraphEditorPanel.h"

namespace quarniva
{

/**
    One port of a block on the canvas: a small triangle pointing into the block (input) or
    out of it (output) with the port's short label written upwards above it. The pin is
    lit (white) while its port carries MIDI.

    Pressing a pin that has no wire yet starts drawing a wire from it; the drag and the
    release go to the panel, which completes the wire on a matching pin.

    Threads: message thread only.
*/
class GraphEditorPanel::PinComponent : public juce::Component,
                                       public juce::SettableTooltipClient
{
public:
    /** busIndex is the audio bus of an audio pin (-1 for MIDI pins). */
    PinComponent (GraphEditorPanel& panel, NodeAndChannel pin, bool isInput, int busIndex = -1);

    /** The node, channel, labels and lit state of this end. */
    const NodeAndChannel& getPin() const noexcept { return pin; }
    bool isInputPin() const noexcept { return isInput; }

    bool isLit() const noexcept { return pin.active; }

    /** Lights or darkens the pin; repaints only when that changes. Returns true then. */
    bool setLit (bool shouldBeLit);

    /** The triangle's colour as painted now. */
    juce::Colour getCurrentColour() const;

    /** The text written beside the triangle: the short label, else "In" or "Out". */
    juce::String getDisplayText() const;

    static juce::Colour getLitColour() { return juce::Colours::white; }
    static juce::Colour getInputColour() { return juce::Colour (0x24, 0x42, 0x54); }
    static juce::Colour getOutputColour() { return juce::Colour (0x1c, 0x29, 0x51); }

    /** The tooltip of a MIDI or audio pin of this processor. */
    static juce::String makeTooltip (const NodeAndChannel& pin, bool isInput, juce::AudioProcessor* processor);

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    GraphEditorPanel& panel;
    FilterGraph& graph;
    NodeAndChannel pin;
    const bool isInput;
    const int busIdx;
    juce::Font font { 11.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PinComponent)
};

} // namespace quarniva
