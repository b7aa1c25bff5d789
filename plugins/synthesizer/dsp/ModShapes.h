#pragma once

#include <array>

namespace lumivarex
{
struct KnobModSettings;

/** Blend paths through every mix of the four basic waves (4-way) and of three components (3-way),
    in steps of 5 %, each path ordered so that neighbouring entries sound alike.
    Built once per process and read-only afterwards. */
struct ShapeMorphTables
{
    static constexpr int numPaths4 = 4;
    static constexpr int pathLength4 = 1771;   // splits of 100 into four multiples of 5
    static constexpr int numPaths3 = 3;
    static constexpr int pathLength3 = 231;    // splits of 100 into three multiples of 5

    /** morph4[path][entry] = (sine, triangle, square, saw) weights 0..100. */
    float morph4[numPaths4][pathLength4][4];
    /** morph3[path][entry] = three weights 0..100; path k starts at 100 % of component k. */
    float morph3[numPaths3][pathLength3][3];
};

/** Returns the process-wide tables, building them on the first call (tens of milliseconds).
    Call it once from the message thread before audio starts so that no audio-thread caller
    ever pays for the build. */
const ShapeMorphTables& getShapeMorphTables();

/** Builds a fresh copy of the tables into dest; used by getShapeMorphTables. */
void buildShapeMorphTables (ShapeMorphTables& dest);

/** Interpolated (sine, triangle, square, saw) weights of 4-way path `tab` (0..3, else 0) at position 0..1. */
std::array<float, 4> lookupMorph4 (const ShapeMorphTables& tables, int tab, float position);   // audio thread

/** Interpolated weights of the 3-way path that starts at (0, 100, 0), at position 0..1. */
std::array<float, 3> lookupMorph3 (const ShapeMorphTables& tables, float position);            // audio thread

/** Parameter t in 0..1 of a cubic Bezier with x control values p0..p3 such that x(t) = x (Newton). */
float solveBezierParameter (float x, float p0, float p1, float p2, float p3);                   // audio thread

/** Value at x of one curve segment from (x0, y0) to (x1, y1): type 0 linear, 1 quadratic Bezier
    (control ctrlA), 2 cubic Bezier (controls ctrlA and ctrlB); any other type is linear. */
float evaluateCurveSegment (int type, float x0, float y0, float x1, float y1,
                            float ctrlAx, float ctrlAy, float ctrlBx, float ctrlBy, float x);  // audio thread

/** The curve of a knob modulation at phase 0..100, giving 0..100. */
float evaluateModShape (const KnobModSettings& settings, float phase);                         // audio thread
} // namespace lumivarex
