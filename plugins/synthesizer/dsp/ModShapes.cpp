/*
 * Turns a knob modulation's phase into a value from 0 to 100, either from a list of points joined
 * by curve segments or from a weighted blend of sine, triangle, square and saw. The blend weights
 * come from tables built on first use: walkGrid orders every split of 100 by stepping to the
 * nearest unvisited one, and the lookups interpolate between neighbours on that path. Custom
 * curves skip the tables; evaluateModShape finds the segment around the phase and
 * evaluateCurveSegment solves it, using solveBezierParameter for cubic ones.
 */
#include "dsp/ModShapes.h"

#include "graph/KnobModSettings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr float twoPi = 6.283185307179586f;

// Mean square difference over one period between two blends of unit-amplitude sine, triangle,
// square and saw. Kept in single precision and in this order: the walk's tie-breaking depends on it.
float morphDistance4 (const int* a, const int* b)
{
    const float d0 = static_cast<float> (a[0] - b[0]);
    const float d1 = static_cast<float> (a[1] - b[1]);
    const float d2 = static_cast<float> (a[2] - b[2]);
    const float d3 = static_cast<float> (a[3] - b[3]);
    constexpr float third = 1.0f / 3.0f;
    constexpr float twoOverPi = 0.63661977236758134f;
    constexpr float oneOverPi = 0.31830988618379067f;

    // The factors are the mean squares of the unit waves: 1/2 for sine, 1/3 for triangle and saw,
    // 1 for square.
    float sum = 0.5f * (d0 * d0);
    sum += third * (d1 * d1);
    sum += d2 * d2;
    sum += third * (d3 * d3);
    // The triangle is even about the start of the period and the other three are odd, so its
    // products average to zero and need no term. Moving 5 % from sine to square costs 12.5 + 25 -
    // 31.8 = 5.7, from sine to triangle 12.5 + 8.3 = 20.8.
    const float cross = twoOverPi * d0 * d2 + oneOverPi * d0 * d3 + 0.5f * d2 * d3;
    return sum + 2.0f * cross;
}

float morphDistance3 (const int* a, const int* b)
{
    int sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return static_cast<float> (sum);
}

// Nearest-unvisited walk over a grid of N-component splits, starting at `start`; ties go to the
// earlier grid point. Writes `count` entries of N floats to out.
template <size_t N>
void walkGrid (const std::vector<std::array<int, N>>& grid, int start,
               float (*distance) (const int*, const int*), float* out)
{
    // Each entry scans the whole grid, so the work grows with the square of its size: about 3.1
    // million checks for a path of 1771 points.
    const int count = static_cast<int> (grid.size());
    std::vector<char> visited (static_cast<size_t> (count), 0);
    int current = start;

    for (int entry = 0; entry < count; ++entry)
    {
        // Marked before the search, as the point's distance to itself is zero and it would win.
        visited[static_cast<size_t> (current)] = 1;
        for (size_t c = 0; c < N; ++c)
            out[static_cast<size_t> (entry) * N + static_cast<size_t> (c)] = static_cast<float> (grid[static_cast<size_t> (current)][c]);

        int best = -1;
        float bestDistance = 0.0f;
        for (int candidate = 0; candidate < count; ++candidate)
        {
            if (visited[static_cast<size_t> (candidate)])
                continue;
            const float d = distance (grid[static_cast<size_t> (current)].data(), grid[static_cast<size_t> (candidate)].data());
            if (best < 0 || d < bestDistance)
            {
                best = candidate;
                bestDistance = d;
            }
        }

        // Happens after the last entry, when no unvisited point is left; -1 must not become an
        // index.
        if (best < 0)
            break;
        current = best;
    }
}

float clampUnitPosition (float position)
{
    if (! (position > 0.0f))   // also catches NaN
        return 0.0f;
    return position > 1.0f ? 1.0f : position;
}

float clamp01 (float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }
} // namespace

void buildShapeMorphTables (ShapeMorphTables& dest)
{
    // The fourth part is the remainder, so each split adds up to 100. Sharing 20 steps of 5 among
    // four parts gives 23 * 22 * 21 / 6 = 1771 splits, which must equal pathLength4 because
    // walkGrid writes one row per grid point.
    std::vector<std::array<int, 4>> grid4;
    grid4.reserve (ShapeMorphTables::pathLength4);
    for (int a = 0; a <= 100; a += 5)
        for (int b = 0; b <= 100 - a; b += 5)
            for (int c = 0; c <= 100 - a - b; c += 5)
                grid4.push_back ({ a, b, c, 100 - a - b - c });

    // Three parts give 22 * 21 / 2 = 231 splits, matching pathLength3 in the same way.
    std::vector<std::array<int, 3>> grid3;
    grid3.reserve (ShapeMorphTables::pathLength3);
    for (int a = 0; a <= 100; a += 5)
        for (int b = 0; b <= 100 - a; b += 5)
            grid3.push_back ({ a, b, 100 - a - b });

    for (int path = 0; path < ShapeMorphTables::numPaths4; ++path)
    {
        std::array<int, 4> corner { 0, 0, 0, 0 };
        corner[static_cast<size_t> (path)] = 100;
        // The corner consists of multiples of 5 adding up to 100, so the search always finds it.
        const auto start = static_cast<int> (std::find (grid4.begin(), grid4.end(), corner) - grid4.begin());
        walkGrid<4> (grid4, start, morphDistance4, &dest.morph4[path][0][0]);
    }

    for (int path = 0; path < ShapeMorphTables::numPaths3; ++path)
    {
        std::array<int, 3> corner { 0, 0, 0 };
        corner[static_cast<size_t> (path)] = 100;
        const auto start = static_cast<int> (std::find (grid3.begin(), grid3.end(), corner) - grid3.begin());
        walkGrid<3> (grid3, start, morphDistance3, &dest.morph3[path][0][0]);
    }
}

namespace
{
// The point at a position in 0..1 along a path of N-dimensional points, straight between neighbours.
template <size_t N>
std::array<float, N> lerpAlongPath (const float (*points)[N], int length, float position)
{
    const int last = length - 1;
    // Position 0.5 on a path of 1771 entries gives x = 885, exactly on an entry. At position 1, i
    // is the last entry, and the clamp on i + 1 makes both ends the same point.
    const float x = clampUnitPosition (position) * static_cast<float> (last);
    const int i = std::min (static_cast<int> (std::floor (x)), last);
    const float f = x - static_cast<float> (i);
    const float* a = points[i];
    const float* b = points[std::min (i + 1, last)];
    std::array<float, N> out {};
    for (size_t k = 0; k < N; ++k)
        out[k] = a[k] + f * (b[k] - a[k]);
    return out;
}
} // namespace

const ShapeMorphTables& getShapeMorphTables()
{
    // Function-local static: a second caller during the build waits for it; later calls only read.
    static const std::unique_ptr<ShapeMorphTables> tables = []
    {
        // The tables hold about 30,000 floats, roughly 120 kB, which stay off the calling thread's
        // stack.
        auto t = std::make_unique<ShapeMorphTables>();
        buildShapeMorphTables (*t);
        return t;
    }();
    return *tables;
}

std::array<float, 4> lookupMorph4 (const ShapeMorphTables& tables, int tab, float position)
{
    const int path = (tab >= 0 && tab <= 3) ? tab : 0;
    return lerpAlongPath<4> (tables.morph4[path], ShapeMorphTables::pathLength4, position);
}

std::array<float, 3> lookupMorph3 (const ShapeMorphTables& tables, float position)
{
    constexpr int path = 1;   // the path that starts at (0, 100, 0)
    return lerpAlongPath<3> (tables.morph3[path], ShapeMorphTables::pathLength3, position);
}

float solveBezierParameter (float x, float p0, float p1, float p2, float p3)
{
    // The first guess treats x as linear in t; the floor on the width avoids a division by zero.
    float t = clamp01 ((x - p0) / std::max (p3 - p0, 1e-7f));
    for (int iteration = 0; iteration < 8; ++iteration)
    {
        const float u = 1.0f - t;
        const float derivative = 3.0f * (2.0f * u * t * (p2 - p1) + u * u * (p1 - p0) + t * t * (p3 - p2));
        // A flat spot would throw the Newton step far away, so the current t is kept.
        if (std::abs (derivative) < 1e-7f)
            break;
        const float xt = u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
        // With controls 0, 0, 100, 100 and x = 25, the guess 0.25 gives xt = 15.6 and derivative
        // 112.5, so t moves to 0.333, then to 0.326.
        t = clamp01 (t - (xt - x) / derivative);
    }
    return t;
}

float evaluateCurveSegment (int type, float x0, float y0, float x1, float y1,
                            float ctrlAx, float ctrlAy, float ctrlBx, float ctrlBy, float x)
{
    if (x0 >= x1)
        return y0;

    if (type == 1)
    {
        const float cx = ctrlAx, cy = ctrlAy;
        // x(t) = x becomes A t² + B t + C = 0. A vanishes when the control lies midway between the
        // ends, leaving a linear equation.
        const float A = x0 - 2.0f * cx + x1;
        const float B = 2.0f * (cx - x0);
        const float C = x0 - x;
        float t;
        if (std::abs (A) < 1e-7f)
        {
            t = std::abs (B) < 1e-7f ? 0.0f : clamp01 (-C / B);
        }
        else
        {
            const float D = B * B - 4.0f * A * C;
            if (D < 0.0f)
            {
                t = clamp01 ((x - x0) / std::max (x1 - x0, 1e-7f));
            }
            else
            {
                const float root = std::sqrt (D);
                // Only a root in 0..1 lies on the segment. With x0 = 0, cx = 25, x1 = 100 and x =
                // 37.5, A = B = 50 and root = 100, so t1 = 0.5 and t2 = -1.5.
                const float t1 = (root - B) / (2.0f * A);
                const float t2 = (-B - root) / (2.0f * A);
                if (t1 >= 0.0f && t1 <= 1.0f)
                    t = t1;
                else if (t2 >= 0.0f && t2 <= 1.0f)
                    t = t2;
                else
                    t = clamp01 (t1);
            }
        }
        const float u = 1.0f - t;
        return u * u * y0 + 2.0f * u * t * cy + t * t * y1;
    }

    if (type == 2)
    {
        const float t = solveBezierParameter (x, x0, ctrlAx, ctrlBx, x1);
        const float u = 1.0f - t;
        return u * u * u * y0 + 3.0f * u * u * t * ctrlAy + 3.0f * u * t * t * ctrlBy + t * t * t * y1;
    }

    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

float evaluateModShape (const KnobModSettings& settings, float phase)
{
    if (settings.shapeTab == KnobModSettings::shapeCustom)
    {
        const int count = settings.usedPointCount();
        if (count < 2)
            return 0.0f;
        const auto* pts = settings.points;
        if (phase <= pts[0].x)
            return pts[0].y;

        // Takes the first segment whose end reaches the phase, so the points must be in rising x.
        // Where two points share an x, that phase still gets the end of the left segment.
        for (int i = 0; i <= count - 2; ++i)
        {
            if (phase <= pts[i + 1].x)
            {
                const int type = i < KnobModSettings::maxSegments ? settings.segmentTypes[i] : 0;
                return evaluateCurveSegment (type, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y,
                                             settings.ctrlA[i].x, settings.ctrlA[i].y,
                                             settings.ctrlB[i].x, settings.ctrlB[i].y, phase);
            }
        }
        // Beyond the last point its value holds; a NaN phase fails every comparison and also ends
        // here.
        return pts[count - 1].y;
    }

    const float p = std::clamp (std::isnan (phase) ? 0.0f : phase, 0.0f, 100.0f) * 0.01f;
    const auto w = lookupMorph4 (getShapeMorphTables(), settings.shapeTab, settings.shapePos);
    // Table entries add up to 100, and so do blends of them, up to rounding; dividing by the sum
    // turns the weights into fractions.
    const float sum = w[0] + w[1] + w[2] + w[3];
    if (sum < 1e-6f)
        return 50.0f;

    const float sine = std::sin (twoPi * p);
    // Rises from 0 to 1 over the first half period, jumps to -1 and returns to 0. Folding it gives
    // a triangle that starts at -1 and peaks at mid-period.
    const float saw = 2.0f * (p - std::floor (p + 0.5f));
    const float triangle = 2.0f * std::abs (saw) - 1.0f;
    const float square = sine >= 0.0f ? 1.0f : -1.0f;
    // Maps -1..1 to 0..100. Equal parts of sine and saw at phase 25 give (1 + 0.5) / 2 = 0.75,
    // hence 87.5.
    const float value = (w[1] * triangle + w[0] * sine + w[2] * square + w[3] * saw) / sum * 50.0f + 50.0f;
    return std::clamp (value, 0.0f, 100.0f);
}
} // namespace lumivarex
