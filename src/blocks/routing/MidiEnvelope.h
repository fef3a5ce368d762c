#pragma once

#include "blocks/routing/MidiIndicator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace quarniva
{

class MidiCurve;

/**
    The curve area of the curve editor: draws the grid, the curve and its points, and
    edits the points with the mouse. Every change goes through the block's parameters,
    notifying the host.

    Gestures (Ctrl is the command key here, so adding and deleting keep to the right
    button and double-clicks):
    - double-click or right-click: add a corner point on empty space, delete a point;
    - middle-click or Alt-click: add a control point on empty space, or turn a point into
      a control point and back (not the first and last point);
    - Shift-click or Shift-drag: a point's value equals its x (the centre line);
    - drag a point: moves it (the first and last point keep their x); Ctrl-drag keeps to
      the axis the mouse has moved further along since the press;
    - Ctrl-drag on empty space: moves all points together along that axis.

    Threads: message thread.
*/
class MidiEnvelope : public juce::Component
{
public:
    explicit MidiEnvelope (MidiCurve& curve);

    void paint (juce::Graphics& g) override;
    void resized() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** The first active point drawn within 8 pixels of a position in both directions, or -1. */
    int findPointAt (juce::Point<float> position) const;

    /** Where a point is drawn. */
    juce::Point<int> getPointPosition (int point) const;

    MidiIndicator& getIndicator() noexcept { return indicator; }

    int getDraggedPoint() const noexcept { return draggedPoint; }

private:
    bool isActive (int point) const;
    bool isControl (int point) const;
    float xOf (int point) const;
    float yOf (int point) const;
    void set (int index, float value);

    /** Activates the first inactive point among 1 to 30 at a position; -1 when all are active. */
    int addPoint (juce::Point<float> position, bool control, bool onCentreLine);
    void deletePoint (int point);

    float toX (float pixelX) const noexcept;
    float toY (float pixelY) const noexcept;
    float quantised (float value) const noexcept { return (float) juce::roundToInt (value * 127.0f) / 127.0f; }

    MidiCurve& curve;
    MidiIndicator indicator;

    int draggedPoint = -1, hoveredPoint = -1;
    juce::Point<float> pressedAt;
    juce::Point<float> draggedPointStart;
    std::array<juce::Point<float>, 32> pointsAtPress;
    bool backgroundDrag = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiEnvelope)
};

} // namespace quarniva
