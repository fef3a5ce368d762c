#include "blocks/routing/CurveShape.h"

#include <cmath>

namespace quarniva
{

std::vector<CurveShape::Point> CurveShape::sortPoints (const float* values)
{
    std::vector<Point> sorted;
    sorted.reserve (numPoints);

    for (int k = 0; k < numPoints; ++k)
    {
        const auto type = values[64 + k];
        const Point p { k, values[2 * k], values[2 * k + 1], isControlType (type), isActiveType (type) };
        const auto step = juce::roundToInt (p.x * 127.0f);

        // After every listed point at the same step or before it.
        auto position = sorted.begin();
        while (position != sorted.end() && juce::roundToInt (position->x * 127.0f) <= step)
            ++position;

        sorted.insert (position, p);
    }

    return sorted;
}

juce::Path CurveShape::buildPath (const std::vector<Point>& sorted)
{
    juce::Path path;

    if (sorted.empty())
        return path;

    const auto& first = sorted.front();
    const auto startY = first.active ? 1.0f - first.y : 1.0f;
    path.startNewSubPath (0.0f, startY);
    path.lineTo (0.0f, startY);

    const auto at = [] (const Point& p) { return juce::Point<float> (p.x, 1.0f - p.y); };

    // The nearest active point listed before position i (the first point when none is).
    const auto activeBefore = [&sorted] (size_t i) -> size_t
    {
        for (auto j = i; j-- > 0;)
            if (sorted[j].active)
                return j;
        return 0;
    };

    for (size_t i = 1; i < sorted.size(); ++i)
    {
        const auto& p = sorted[i];

        if (! p.active || p.control)
            continue;

        const auto e = activeBefore (i);

        if (! sorted[e].control)
        {
            path.lineTo (at (p));
            continue;
        }

        const auto before = activeBefore (e);

        if (before != e && sorted[before].control)
            path.cubicTo (at (sorted[before]), at (sorted[e]), at (p));
        else
            path.quadraticTo (at (sorted[e]), at (p));
    }

    if (! sorted.back().active)
        path.lineTo (1.0f, 0.0f);

    return path;
}

std::vector<juce::Point<float>> CurveShape::flatten (const juce::Path& path, float tolerance)
{
    std::vector<juce::Point<float>> polyline;
    juce::PathFlatteningIterator it (path, {}, tolerance);

    while (it.next())
    {
        if (polyline.empty())
            polyline.emplace_back (it.x1, it.y1);

        polyline.emplace_back (it.x2, it.y2);
    }

    return polyline;
}

namespace
{
    float toValue (float pathY) noexcept
    {
        const auto v = 1.0f - pathY;
        return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    }

    /** x lies at or before b's x; a vertical segment gives its start. */
    float valueOnSegment (juce::Point<float> a, juce::Point<float> b, float x) noexcept
    {
        const auto dx = b.x - a.x;

        if (a.x == x || ! (dx > 0.0f))
            return toValue (a.y);

        return toValue (a.y + (x - a.x) * (b.y - a.y) / dx);
    }
}

float CurveShape::valueAt (const std::vector<juce::Point<float>>& polyline, float x) noexcept
{
    if (polyline.empty())
        return 0.0f;

    if (polyline.front().x == x)
        return toValue (polyline.front().y);

    for (size_t i = 1; i < polyline.size(); ++i)
        if (polyline[i - 1].x == x || x <= polyline[i].x)
            return valueOnSegment (polyline[i - 1], polyline[i], x);

    // The path ends before x: the curve holds its last value.
    return toValue (polyline.back().y);
}

template <typename Entry>
void CurveShape::fillTable (const std::vector<juce::Point<float>>& polyline, Entry* table, int size)
{
    const auto top = (float) (size - 1);
    const auto n = polyline.size();

    // valueAt stops on the first segment whose end reaches x (a segment starting at x
    // follows one that ends there). That is the first segment where the furthest end
    // reached so far gets to x, which for rising inputs only moves forward.
    size_t segment = 1;
    float reached = n > 1 ? polyline[1].x : 0.0f;

    for (int i = 0; i < size; ++i)
    {
        const auto x = (float) i / top;
        float value;

        if (n < 2 || polyline.front().x == x)
        {
            value = valueAt (polyline, x);
        }
        else
        {
            while (segment < n && reached < x)
                if (++segment < n)
                    reached = juce::jmax (reached, polyline[segment].x);

            value = segment < n ? valueOnSegment (polyline[segment - 1], polyline[segment], x)
                                : toValue (polyline.back().y);
        }

        table[i] = (Entry) juce::jlimit (0, size - 1, juce::roundToInt (value * top));
    }
}

template void CurveShape::fillTable<juce::uint8> (const std::vector<juce::Point<float>>&, juce::uint8*, int);
template void CurveShape::fillTable<juce::uint16> (const std::vector<juce::Point<float>>&, juce::uint16*, int);

} // namespace quarniva
