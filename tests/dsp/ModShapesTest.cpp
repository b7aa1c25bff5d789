/*
 * Checks how modulation shapes are evaluated, from the tables up to the finished value. The morph
 * tables hold paths through the ways of splitting 100 percent among three or four waves, and
 * lookups interpolate along a path by a position from 0 to 1. Curve segments are compared with
 * separately solved Bezier curves. The last tests feed whole settings records to evaluateModShape,
 * which picks a custom curve or a blend of waves and gives values on a 0 to 100 scale.
 */
#include <gtest/gtest.h>

#include "dsp/ModShapes.h"
#include "graph/KnobModSettings.h"

#include <array>
#include <cstring>
#include <memory>
#include <cmath>
#include <set>
#include <vector>

using namespace lumivarex;

namespace
{
using Quad = std::array<int, 4>;
using Triple = std::array<int, 3>;

// Converts an entry to whole numbers so that it can be compared exactly and kept in a set. The
// cast loses nothing for the four-way paths, whose entries are asserted to be whole.
Quad entry4 (int path, int index)
{
    const float* e = getShapeMorphTables().morph4[path][index];
    return { static_cast<int> (e[0]), static_cast<int> (e[1]), static_cast<int> (e[2]), static_cast<int> (e[3]) };
}

Triple entry3 (int path, int index)
{
    const float* e = getShapeMorphTables().morph3[path][index];
    return { static_cast<int> (e[0]), static_cast<int> (e[1]), static_cast<int> (e[2]) };
}

constexpr int last4 = ShapeMorphTables::pathLength4 - 1;
constexpr int last3 = ShapeMorphTables::pathLength3 - 1;
} // namespace

// In steps of 5 there are 20 units to hand out, which gives C(23,3) = 1771 splits among four
// components and C(22,2) = 231 among three. Since the set drops duplicates, reaching those sizes
// shows that no split is missing.
TEST (ShapeMorphTables, EveryPathVisitsEverySplitOnce)
{
    const auto& t = getShapeMorphTables();
    for (int path = 0; path < ShapeMorphTables::numPaths4; ++path)
    {
        std::set<Quad> seen;
        for (int i = 0; i < ShapeMorphTables::pathLength4; ++i)
        {
            const float* e = t.morph4[path][i];
            int sum = 0;
            for (int c = 0; c < 4; ++c)
            {
                ASSERT_EQ (e[c], std::floor (e[c]));
                ASSERT_EQ (static_cast<int> (e[c]) % 5, 0);
                ASSERT_GE (e[c], 0.0f);
                sum += static_cast<int> (e[c]);
            }
            ASSERT_EQ (sum, 100);
            seen.insert (entry4 (path, i));
        }
        EXPECT_EQ (seen.size(), 1771u) << "path " << path;
    }
    for (int path = 0; path < ShapeMorphTables::numPaths3; ++path)
    {
        std::set<Triple> seen;
        for (int i = 0; i < ShapeMorphTables::pathLength3; ++i)
        {
            const auto e = entry3 (path, i);
            ASSERT_EQ (e[0] + e[1] + e[2], 100);
            seen.insert (e);
        }
        EXPECT_EQ (seen.size(), 231u) << "path " << path;
    }
}

// Pins the order of the entries, which the coverage test cannot see. Path n starts with all 100
// percent on component n, and index 885 is the middle of 0..1770. Neighbouring entries may differ
// in all four components: path 1 goes from (0,95,5,0) to (5,90,0,5).
TEST (ShapeMorphTables, PathsMatchTheirCheckValues)
{
    struct Check { int path; int index; Quad value; };
    const std::vector<Check> checks {
        { 0, 0, { 100, 0, 0, 0 } }, { 0, 1, { 95, 0, 0, 5 } }, { 0, 2, { 90, 0, 0, 10 } }, { 0, 3, { 85, 0, 0, 15 } },
        { 0, last4 - 1, { 0, 95, 0, 5 } }, { 0, last4, { 0, 100, 0, 0 } }, { 0, 885, { 65, 15, 10, 10 } },

        { 1, 0, { 0, 100, 0, 0 } }, { 1, 1, { 0, 95, 0, 5 } }, { 1, 2, { 5, 95, 0, 0 } }, { 1, 3, { 0, 95, 5, 0 } },
        { 1, 4, { 5, 90, 0, 5 } }, { 1, last4 - 1, { 10, 85, 0, 5 } }, { 1, last4, { 10, 90, 0, 0 } },

        { 2, 0, { 0, 0, 100, 0 } }, { 2, 1, { 5, 0, 95, 0 } }, { 2, 2, { 0, 0, 95, 5 } }, { 2, 3, { 5, 0, 90, 5 } },
        { 2, last4 - 1, { 0, 10, 90, 0 } }, { 2, last4, { 0, 100, 0, 0 } },

        { 3, 0, { 0, 0, 0, 100 } }, { 3, 1, { 5, 0, 0, 95 } }, { 3, 2, { 10, 0, 0, 90 } },
        { 3, last4 - 1, { 0, 95, 0, 5 } }, { 3, last4, { 0, 100, 0, 0 } }, { 3, 885, { 65, 15, 10, 10 } },
    };
    for (const auto& c : checks)
        EXPECT_EQ (entry4 (c.path, c.index), c.value) << "path " << c.path << " entry " << c.index;
}

TEST (ShapeMorphTables, ThreeWayPathFromTheMiddleComponent)
{
    // (0,100,0) walks down to (0,0,100) in steps of 5, then steps over to (5,0,95), (5,5,90) ...
    for (int i = 0; i <= 20; ++i)
        EXPECT_EQ (entry3 (1, i), (Triple { 0, 100 - 5 * i, 5 * i })) << i;
    // With the first component at 0 there are 21 splits, indexes 0 to 20, so index 21 is the first
    // with 5 in it. The third component keeps its 95 at that step, and the second then climbs
    // again from 0.
    EXPECT_EQ (entry3 (1, 21), (Triple { 5, 0, 95 }));
    EXPECT_EQ (entry3 (1, 22), (Triple { 5, 5, 90 }));
    EXPECT_EQ (entry3 (1, last3 - 1), (Triple { 95, 5, 0 }));
    EXPECT_EQ (entry3 (1, last3), (Triple { 100, 0, 0 }));
    EXPECT_EQ (entry3 (0, 0), (Triple { 100, 0, 0 }));
    EXPECT_EQ (entry3 (2, 0), (Triple { 0, 0, 100 }));
}

TEST (ShapeMorphTables, BuiltOnceAndSharedByEveryCaller)
{
    EXPECT_EQ (&getShapeMorphTables(), &getShapeMorphTables());
    auto fresh = std::make_unique<ShapeMorphTables>();
    buildShapeMorphTables (*fresh);
    // The comparison is byte for byte, so a rebuild must give identical floats, not just close
    // ones.
    EXPECT_EQ (std::memcmp (fresh.get(), &getShapeMorphTables(), sizeof (ShapeMorphTables)), 0);
}

TEST (ShapeMorphTables, LookupInterpolatesAndClamps)
{
    const auto& t = getShapeMorphTables();
    // Halfway between entries 0 and 1 of path 0: (97.5, 0, 0, 2.5).
    const auto half = lookupMorph4 (t, 0, 0.5f / 1770.0f);
    EXPECT_NEAR (half[0], 97.5f, 1e-3f);
    EXPECT_NEAR (half[3], 2.5f, 1e-3f);

    // Position 1 is exactly the last entry, where there is no following entry to blend with.
    // Larger positions must give the same result, while negative ones and NaN give the first
    // entry.
    const auto end = lookupMorph4 (t, 2, 1.0f);
    EXPECT_EQ (end, (std::array<float, 4> { 0, 100, 0, 0 }));
    EXPECT_EQ (lookupMorph4 (t, 2, 7.0f), end);
    EXPECT_EQ (lookupMorph4 (t, 3, -2.0f), (std::array<float, 4> { 0, 0, 0, 100 }));
    EXPECT_EQ (lookupMorph4 (t, 3, std::nanf ("")), (std::array<float, 4> { 0, 0, 0, 100 }));

    // Tabs outside 0..3 read path 0.
    for (int tab : { -1, 4, 5, 99 })
        EXPECT_EQ (lookupMorph4 (t, tab, 0.3f), lookupMorph4 (t, 0, 0.3f)) << tab;

    // The three-way lookup takes no path argument and reads path 1, the one starting from the
    // middle component. Position 1.5 / 230 lies halfway between its entries 1 and 2.
    const auto mid3 = lookupMorph3 (t, 1.5f / 230.0f);   // between (0,95,5) and (0,90,10)
    EXPECT_NEAR (mid3[1], 92.5f, 1e-3f);
    EXPECT_NEAR (mid3[2], 7.5f, 1e-3f);
    EXPECT_EQ (lookupMorph3 (t, 2.0f), (std::array<float, 3> { 100, 0, 0 }));
    EXPECT_EQ (lookupMorph3 (t, -1.0f), (std::array<float, 3> { 0, 100, 0 }));
}

// --- Curve segments ---------------------------------------------------------------------------

namespace
{
// Independent references: solve x(t) = x by bisection in double (x(t) monotonic for these cases).
double bisect (double x, double (*xOfT) (double, const double*), const double* p)
{
    // Keeps x between the curve's values at lo and hi and halves the interval each time. 200
    // rounds go beyond what a double can resolve, so the reference error is negligible beside the
    // tolerances used here.
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (xOfT (mid, p) < x ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The same polynomial serves both axes: with the x coordinates it is what bisect inverts, and with
// the y coordinates it gives the expected height at the t found.
double quadX (double t, const double* p) { return (1 - t) * (1 - t) * p[0] + 2 * (1 - t) * t * p[1] + t * t * p[2]; }
double cubicX (double t, const double* p)
{
    const double u = 1 - t;
    return u * u * u * p[0] + 3 * u * u * t * p[1] + 3 * u * t * t * p[2] + t * t * t * p[3];
}
} // namespace

// The arguments are the type, the start point, the end point, two control points and then x. At x
// = 15 the line from (10,20) to (30,60) is a quarter of the way along, so it gives 20 + 0.25 * 40
// = 30.
TEST (CurveSegment, EachTypeFollowsItsCurve)
{
    // Linear, and any unknown type, is the straight line.
    for (int type : { 0, 3, 7, 255, -1 })
        EXPECT_FLOAT_EQ (evaluateCurveSegment (type, 10, 20, 30, 60, 0, 0, 0, 0, 15), 30.0f) << type;

    // Quadratic: control (25, 90) between (10, 20) and (30, 60).
    {
        const double px[] { 10, 25, 30 }, py[] { 20, 90, 60 };
        for (double x : { 10.0, 12.0, 17.5, 22.0, 29.0, 30.0 })
        {
            const double t = bisect (x, quadX, px);
            const double expected = quadX (t, py);
            EXPECT_NEAR (evaluateCurveSegment (1, 10, 20, 30, 60, 25, 90, 0, 0, static_cast<float> (x)), expected, 1e-3) << x;
        }
    }
    // Quadratic whose control point sits at the midpoint degenerates to A = 0: still the line.
    EXPECT_NEAR (evaluateCurveSegment (1, 0, 0, 100, 100, 50, 50, 0, 0, 37), 37.0f, 1e-4f);

    // Cubic: controls (40, 0) and (60, 100) from (0, 0) to (100, 100): an S-curve.
    {
        const double px[] { 0, 40, 60, 100 }, py[] { 0, 0, 100, 100 };
        for (double x : { 0.0, 5.0, 25.0, 50.0, 71.0, 99.0, 100.0 })
        {
            const double t = bisect (x, cubicX, px);
            EXPECT_NEAR (evaluateCurveSegment (2, 0, 0, 100, 100, 40, 0, 60, 100, static_cast<float> (x)), cubicX (t, py), 1e-2) << x;
        }
        // The curve is symmetric about its centre: at t = 0.5 x is 15 + 22.5 + 12.5 = 50, and y is
        // 37.5 + 12.5 = 50.
        EXPECT_NEAR (evaluateCurveSegment (2, 0, 0, 100, 100, 40, 0, 60, 100, 50), 50.0f, 1e-3f);
    }
    // Cubic with controls on the line is that line.
    for (float x : { 3.0f, 33.0f, 66.0f, 87.0f })
        EXPECT_NEAR (evaluateCurveSegment (2, 0, 10, 90, 100, 30, 40, 60, 70, x), 10.0f + x, 1e-3f) << x;

    // Degenerate segments give their start value.
    for (int type : { 0, 1, 2 })
    {
        // Here the segment has zero width, and in the next call its end lies before its start.
        // Both must return the start height 7 for every type instead of dividing by the width.
        EXPECT_EQ (evaluateCurveSegment (type, 50, 7, 50, 90, 50, 50, 50, 50, 50), 7.0f);
        EXPECT_EQ (evaluateCurveSegment (type, 60, 7, 40, 90, 50, 50, 50, 50, 50), 7.0f);
    }
}

TEST (CurveSegment, NewtonSolveStaysInRangeAndStopsOnFlatDerivative)
{
    // All control x equal: the derivative is 0, the first guess (clamped) is kept.
    EXPECT_EQ (solveBezierParameter (30, 50, 50, 50, 50), 0.0f);
    // Straight x: t is exact.
    EXPECT_NEAR (solveBezierParameter (25, 0, 100.0f / 3, 200.0f / 3, 100), 0.25f, 1e-6f);
    // Control points outside the segment: the result never leaves 0..1.
    for (float x : { -10.0f, 0.0f, 50.0f, 100.0f, 130.0f })
    {
        // These controls make x(t) turn back on itself: its slope is 450 at t = 0 but -75 at t =
        // 0.5. A Newton step can therefore be thrown far outside the segment, and the x values
        // tried also go beyond both ends.
        const float t = solveBezierParameter (x, 0, 150, -50, 100);
        EXPECT_GE (t, 0.0f);
        EXPECT_LE (t, 1.0f);
    }
}

// --- evaluateModShape -------------------------------------------------------------------------

namespace
{
// Builds a custom-curve record from points listed in rising x order. Segment types and controls
// keep their defaults, and the list must fit the record's points array because nothing here checks
// its length.
KnobModSettings customCurve (std::initializer_list<KnobModPoint> pts)
{
    KnobModSettings s;
    s.shapeTab = KnobModSettings::shapeCustom;
    int i = 0;
    for (const auto& p : pts)
        s.points[i++] = p;
    s.pointCount = i;
    return s;
}
} // namespace

TEST (EvaluateModShape, CustomCurves)
{
    auto s = customCurve ({ { 10, 20 }, { 50, 80 }, { 90, 40 } });
    // Before the first point and after the last, the curve holds the end values. Between them it
    // interpolates: phase 30 is halfway from 20 to 80, giving 50, and phase 70 is halfway from 80
    // to 40, giving 60.
    EXPECT_FLOAT_EQ (evaluateModShape (s, 0), 20.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 10), 20.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 30), 50.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 70), 60.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 95), 40.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 1000), 40.0f);

    // Segment kinds come from segmentTypes; the second segment as a quadratic bulges towards its control.
    s.segmentTypes[1] = 1;
    // Index 1 is the segment between points 1 and 2. Its control lies above the middle of the
    // line, so at phase 70 t is 0.5 and the height is 20 + 50 + 10 = 80 instead of 60. Segment 0
    // must stay as it was.
    s.ctrlA[1] = { 70, 100 };
    EXPECT_GT (evaluateModShape (s, 70), 60.0f);
    EXPECT_FLOAT_EQ (evaluateModShape (s, 30), 50.0f);

    // Fewer than two points: 0 everywhere. Out-of-range counts are limited to the array.
    for (int count : { 0, 1, -5 })
    {
        s.pointCount = count;
        for (float phase : { 0.0f, 50.0f, 100.0f })
            EXPECT_EQ (evaluateModShape (s, phase), 0.0f);
    }
    auto full = customCurve ({ { 0, 0 }, { 100, 100 } });
    full.pointCount = 1000;
    EXPECT_TRUE (std::isfinite (evaluateModShape (full, 50)));

    // The default record is the custom line (0,0)-(100,0).
    KnobModSettings defaults;
    EXPECT_EQ (evaluateModShape (defaults, 40), 0.0f);
}

TEST (EvaluateModShape, BasicWaveTabs)
{
    KnobModSettings s;
    s.shapeTab = KnobModSettings::shapeSine;
    // Position 0 is the first entry of the tab's path, where the selected wave has all the weight.
    // A wave value w in -1..1 comes out as 50 + 50 * w.
    s.shapePos = 0;
    for (float phase = 0; phase <= 100; phase += 2.5f)
        EXPECT_NEAR (evaluateModShape (s, phase), 50.0 + 50.0 * std::sin (2.0 * M_PI * phase / 100.0), 1e-3) << phase;

    s.shapeTab = KnobModSettings::shapeSquare;
    // The phases tested stay clear of 0, 50 and 100, where the square jumps.
    for (float phase : { 1.0f, 20.0f, 49.0f })
        EXPECT_FLOAT_EQ (evaluateModShape (s, phase), 100.0f) << phase;
    for (float phase : { 51.0f, 80.0f, 99.0f })
        EXPECT_FLOAT_EQ (evaluateModShape (s, phase), 0.0f) << phase;

    s.shapeTab = KnobModSettings::shapeTriangle;   // -1 at 0, +1 at half period
    EXPECT_NEAR (evaluateModShape (s, 0), 0.0f, 1e-4f);
    EXPECT_NEAR (evaluateModShape (s, 25), 50.0f, 1e-3f);
    EXPECT_NEAR (evaluateModShape (s, 50), 100.0f, 1e-4f);

    s.shapeTab = KnobModSettings::shapeSaw;        // 0 at 0, rises to +1 just below half, jumps to -1
    EXPECT_NEAR (evaluateModShape (s, 0), 50.0f, 1e-4f);
    EXPECT_NEAR (evaluateModShape (s, 25), 75.0f, 1e-3f);
    EXPECT_NEAR (evaluateModShape (s, 49.9f), 99.9f, 1e-2f);
    EXPECT_NEAR (evaluateModShape (s, 50.1f), 0.1f, 1e-2f);

    // Phase and position outside their ranges are clamped.
    s.shapeTab = KnobModSettings::shapeSine;
    EXPECT_FLOAT_EQ (evaluateModShape (s, -30), evaluateModShape (s, 0));
    EXPECT_FLOAT_EQ (evaluateModShape (s, 170), evaluateModShape (s, 100));
    s.shapePos = -3;
    const float below = evaluateModShape (s, 20);
    s.shapePos = 0;
    EXPECT_FLOAT_EQ (below, evaluateModShape (s, 20));
    s.shapePos = 4;
    const float above = evaluateModShape (s, 20);
    s.shapePos = 1;
    EXPECT_FLOAT_EQ (above, evaluateModShape (s, 20));

    // A position between table entries blends: path 0 at its second entry is 95 % sine + 5 % saw.
    s.shapePos = 1.0f / 1770.0f;
    // Phase 30 gives p = 0.3, so the sine is 0.9511 and the saw 0.6. The blend is 0.9335, which
    // comes out as about 96.68.
    const double p = 0.3;
    const double sine = std::sin (2 * M_PI * p), saw = 2 * (p - std::floor (p + 0.5));
    EXPECT_NEAR (evaluateModShape (s, 30), (0.95 * sine + 0.05 * saw) * 50 + 50, 1e-3);
}

TEST (EvaluateModShape, NoiseAndUnknownTabsFollowTheSinePath)
{
    KnobModSettings sine;
    sine.shapeTab = 0;
    // A position inside the path selects a blend rather than the plain sine, so matching it shows
    // that the other tabs follow the whole path and not just its first wave.
    sine.shapePos = 0.37f;
    for (int tab : { 4, 6, -1, 1000 })
    {
        KnobModSettings other = sine;
        other.shapeTab = tab;
        for (float phase : { 0.0f, 13.0f, 50.0f, 77.0f })
            EXPECT_EQ (evaluateModShape (other, phase), evaluateModShape (sine, phase)) << tab;
    }
}
