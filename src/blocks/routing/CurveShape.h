#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace quarniva
{

/**
    The geometry of the curve block: its 32 points, the path drawn through them and the
    value the curve gives at an input.

    Values (the parameter layout of MidiCurve): x of point k at 2k, its value at 2k + 1, its
    type at 64 + k. The path is in unit coordinates, x 0 to 1 from left to right, path
    y = 1 - value, so that it draws with value 1 at the top.

    Everything here is plain computation on the calling thread; it allocates, so the audio
    thread never calls it (it reads tables built from it, see CurveTransfer).
*/
class CurveShape
{
public:
    static constexpr int numPoints = 32;
    static constexpr int numPointValues = 96;

    struct Point
    {
        int index = 0;
        float x = 0.0f, y = 0.0f;
        bool control = false, active = false;
    };

    static bool isActiveType (float type) noexcept  { return type > 0.5f; }
    static bool isControlType (float type) noexcept { return type > 0.1f && type < 0.9f; }

    /** The points sorted by x (in 1/127 steps); points at the same step keep index order. */
    static std::vector<Point> sortPoints (const float* values);

    /** The curve through the sorted points. */
    static juce::Path buildPath (const std::vector<Point>& sorted);

    /** The path flattened into a polyline with the given tolerance. */
    static std::vector<juce::Point<float>> flatten (const juce::Path& path, float tolerance);

    /**
        The output value (0 to 1) at input x (0 to 1) on a flattened path: on the first
        segment that reaches x, interpolated. It is always a number from 0 to 1: where the
        path ends before x (an active control point last) the curve holds its last value;
        a vertical segment gives its start; an empty path gives 0.
    */
    static float valueAt (const std::vector<juce::Point<float>>& polyline, float x) noexcept;

    /**
        Fills table[i] with round (valueAt (i / (size - 1)) * (size - 1)) for every i, for
        the whole table at once (the inputs rise, so the walk along the path does too).
    */
    template <typename Entry>
    static void fillTable (const std::vector<juce::Point<float>>& polyline, Entry* table, int size);
};

} // namespace quarniva
