/*
 * Edits a MidiCurve's points through the block's indexed parameters and draws them over a 1/127
 * grid, with the MidiIndicator layered on top. Point coordinates run from 0 to 1 with y rising
 * upwards; toX and toY convert from pixels, and getPointPosition converts back. A point's type
 * value marks it as off, a corner or a control point. mouseDown records what mouseDrag needs:
 * either draggedPoint with its start, or a snapshot of all points for a background drag. mouseUp
 * clears both.
 */
#include "blocks/routing/MidiEnvelope.h"
#include "blocks/routing/MidiCurve.h"

namespace quarniva
{

namespace
{
    constexpr int firstPoint = 0, lastPoint = MidiCurve::numPoints - 1;
    // These are the values written to a point's type parameter; deletePoint writes offType to
    // switch a point off.
    constexpr float cornerType = 1.0f, controlType = 0.75f, offType = 0.0f;
}

MidiEnvelope::MidiEnvelope (MidiCurve& curveToEdit)
    : juce::Component ("curve"),
      curve (curveToEdit)
{
    addAndMakeVisible (indicator);
}

void MidiEnvelope::resized()
{
    indicator.setBounds (getLocalBounds());
}

bool MidiEnvelope::isActive (int point) const
{
    return CurveShape::isActiveType (curve.getIndexedValue (MidiCurve::typeIndex (point)));
}

bool MidiEnvelope::isControl (int point) const
{
    return CurveShape::isControlType (curve.getIndexedValue (MidiCurve::typeIndex (point)));
}

float MidiEnvelope::xOf (int point) const { return curve.getIndexedValue (MidiCurve::xIndex (point)); }
float MidiEnvelope::yOf (int point) const { return curve.getIndexedValue (MidiCurve::yIndex (point)); }

void MidiEnvelope::set (int index, float value)
{
    // Each write goes to the host as a parameter change and then repaints, so a background drag
    // sends two writes per point for every drag event.
    curve.setIndexedValueNotifyingHost (index, value);
    repaint();
}

float MidiEnvelope::toX (float pixelX) const noexcept
{
    // jmax guards against a zero width. With a width of 400, pixel 100 gives 0.25, and pixels
    // outside the area give 0 or 1.
    return juce::jlimit (0.0f, 1.0f, pixelX / (float) juce::jmax (1, getWidth()));
}

float MidiEnvelope::toY (float pixelY) const noexcept
{
    // The pixel y is flipped so the top is 1: pixel 100 in a height of 400 gives 0.75.
    return juce::jlimit (0.0f, 1.0f, 1.0f - pixelY / (float) juce::jmax (1, getHeight()));
}

juce::Point<int> MidiEnvelope::getPointPosition (int point) const
{
    return { (int) (xOf (point) * (float) getWidth()), (int) ((1.0f - yOf (point)) * (float) getHeight()) };
}

int MidiEnvelope::findPointAt (juce::Point<float> position) const
{
    // Points are tried in index order, so where points overlap the lowest index wins.
    for (int k = 0; k < MidiCurve::numPoints; ++k)
    {
        if (! isActive (k))
            continue;

        const auto p = getPointPosition (k).toFloat();

        if (std::abs (p.x - position.x) <= 8.0f && std::abs (p.y - position.y) <= 8.0f)
            return k;
    }

    return -1;
}

//==============================================================================
void MidiEnvelope::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.fillAll (juce::Colour (0xff555555));

    for (auto v : { 16, 32, 48, 64, 80, 96, 112 })
    {
        g.setColour (v == 64 ? juce::Colours::blueviolet : juce::Colours::lightgrey);
        // Lines sit at multiples of 16 out of 127, and the one at 64 is the centre, coloured
        // apart. With h = 400, v = 64 lands on row 198.
        g.fillRect (0, (int) ((float) h * (float) (127 - v) / 127.0f), w, 1);
        g.fillRect ((int) ((float) w * (float) v / 127.0f), 0, 1, h);
    }

    g.setColour (juce::Colours::black);
    g.strokePath (curve.getCurvePath(), juce::PathStrokeType (2.0f),
                  juce::AffineTransform::scale ((float) w, (float) h));

    for (int k = 0; k < MidiCurve::numPoints; ++k)
    {
        if (! isActive (k))
            continue;

        const auto p = getPointPosition (k);
        const auto dot = juce::Rectangle<float> ((float) p.x - 4.0f, (float) p.y - 4.0f, 8.0f, 8.0f);

        g.setColour (juce::Colours::white);
        g.fillEllipse (dot);

        // The dragged point gets a red cross-hair and the hovered one a green one; the first and
        // last points get thicker outlines.
        if (k == draggedPoint)
        {
            g.setColour (juce::Colours::red);
            g.fillRect (0, p.y, w, 1);
            g.fillRect (p.x, 0, 1, h);
            g.setColour (juce::Colours::black);
            g.fillEllipse (dot);
            g.setColour (juce::Colours::red);
            g.drawEllipse (dot, 2.0f);
        }
        else if (k == hoveredPoint)
        {
            g.setColour (juce::Colours::green);
            g.fillRect (0, p.y, w, 1);
            g.fillRect (p.x, 0, 1, h);
            g.fillEllipse (dot);
        }
        else
        {
            g.setColour (juce::Colours::black);
            g.drawEllipse (dot, (k == firstPoint || k == lastPoint) ? 3.0f : 1.0f);
        }

        if (isControl (k))
        {
            g.setColour (juce::Colours::blue);
            g.drawEllipse ((float) p.x - 8.0f, (float) p.y - 8.0f, 16.0f, 16.0f, 1.0f);
        }
    }
}

//==============================================================================
int MidiEnvelope::addPoint (juce::Point<float> position, bool control, bool onCentreLine)
{
    // Only points strictly between the first and last are reused, so the end points are never
    // added this way.
    for (int k = firstPoint + 1; k < lastPoint; ++k)
    {
        if (isActive (k))
            continue;

        const auto x = quantised (toX (position.x));
        // On the centre line the value equals the quantised x. Quantising snaps to 127 steps: x =
        // 0.25 gives round(31.75) = 32, which is stored as 32/127.
        const auto y = onCentreLine ? x : quantised (toY (position.y));

        set (MidiCurve::xIndex (k), x);
        set (MidiCurve::yIndex (k), y);
        set (MidiCurve::typeIndex (k), control ? controlType : cornerType);
        return k;
    }

    return -1;
}

void MidiEnvelope::deletePoint (int point)
{
    set (MidiCurve::typeIndex (point), offType);

    // The hover is cleared so no highlight stays on a switched-off point.
    if (hoveredPoint == point)
        hoveredPoint = -1;
}

void MidiEnvelope::mouseDown (const juce::MouseEvent& e)
{
    const auto& mods = e.mods;
    const auto point = findPointAt (e.position);
    const auto addOrDelete = mods.isRightButtonDown();
    const auto controlGesture = mods.isMiddleButtonDown() || mods.isAltDown();

    // pressedAt is kept for every press, because mouseDrag measures the axis of a restricted drag
    // from it.
    pressedAt = e.position;
    draggedPoint = -1;
    backgroundDrag = false;

    if (point < 0)
    {
        if (addOrDelete)
            addPoint (e.position, false, false);
        else if (controlGesture)
            addPoint (e.position, true, false);
        else
        {
            // A plain press on empty space snapshots every point, active or not, so a background
            // drag moves each point from its start instead of piling up offsets.
            for (int k = 0; k < MidiCurve::numPoints; ++k)
                pointsAtPress[(size_t) k] = { xOf (k), yOf (k) };

            backgroundDrag = true;
        }

        return;
    }

    if (addOrDelete)
    {
        deletePoint (point);
        return;
    }

    if (controlGesture)
    {
        if (point != firstPoint && point != lastPoint)
            set (MidiCurve::typeIndex (point), isControl (point) ? cornerType : controlType);
        return;
    }

    if (mods.isShiftDown())
        set (MidiCurve::yIndex (point), xOf (point));

    draggedPoint = point;
    draggedPointStart = { xOf (point), yOf (point) };
    repaint();
}

void MidiEnvelope::mouseDrag (const juce::MouseEvent& e)
{
    const auto offset = e.position - pressedAt;
    // The axis comes from the total movement since the press, so it can switch mid-drag when the
    // mouse crosses the diagonal.
    const auto alongX = std::abs (offset.x) >= std::abs (offset.y);
    const auto restricted = e.mods.isCommandDown();

    if (draggedPoint >= 0)
    {
        auto x = toX (e.position.x);
        auto y = toY (e.position.y);

        if (restricted)
        {
            if (alongX)
                y = draggedPointStart.y;
            else
                x = draggedPointStart.x;
        }

        // This runs after the axis restriction, so the end points stay pinned whichever axis is
        // chosen.
        if (draggedPoint == firstPoint)
            x = 0.0f;
        else if (draggedPoint == lastPoint)
            x = 1.0f;

        if (e.mods.isShiftDown())
            y = x;

        set (MidiCurve::xIndex (draggedPoint), x);
        set (MidiCurve::yIndex (draggedPoint), y);
        return;
    }

    if (backgroundDrag && restricted)
    {
        const auto dx = alongX ? offset.x / (float) juce::jmax (1, getWidth()) : 0.0f;
        // Screen y grows downwards, so the offset is negated. Dragging 40 pixels right in a width
        // of 400 adds 0.1 to every x, clamped to 0 to 1.
        const auto dy = alongX ? 0.0f : -offset.y / (float) juce::jmax (1, getHeight());

        for (int k = 0; k < MidiCurve::numPoints; ++k)
        {
            const auto start = pointsAtPress[(size_t) k];
            set (MidiCurve::xIndex (k), juce::jlimit (0.0f, 1.0f, start.x + dx));
            set (MidiCurve::yIndex (k), juce::jlimit (0.0f, 1.0f, start.y + dy));
        }
    }
}

void MidiEnvelope::mouseUp (const juce::MouseEvent&)
{
    draggedPoint = -1;
    backgroundDrag = false;
    repaint();
}

void MidiEnvelope::mouseMove (const juce::MouseEvent& e)
{
    const auto point = findPointAt (e.position);

    if (point != hoveredPoint)
    {
        hoveredPoint = point;
        repaint();
    }
}

void MidiEnvelope::mouseExit (const juce::MouseEvent&)
{
    if (hoveredPoint >= 0)
    {
        hoveredPoint = -1;
        repaint();
    }
}

void MidiEnvelope::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto point = findPointAt (e.position);
    // The double-click's second press has already reached mouseDown and may have picked up the
    // point; clearing draggedPoint stops further drag events from moving it.
    draggedPoint = -1;

    if (point < 0)
        addPoint (e.position, false, e.mods.isShiftDown());
    else
        deletePoint (point);
}

} // namespace quarniva
