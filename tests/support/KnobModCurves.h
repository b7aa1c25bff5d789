#pragma once

// Knob modulations for tests of the forms they travel in (state, web page): one with every field
// away from its default, and a comparison of everything a curve of that many points carries.

#include "graph/KnobModSettings.h"

#include <string>

namespace lumivarex::test
{
/** Every field away from its default, with `points` points in use and distinct values in all 16
    points and 15 segments, those behind the last point included. */
KnobModSettings makeDistinctCurve (int points);

/** Expects `actual` to carry every value of `expected` up to its point count: the flags, kind, tempo,
    weight, interval, shape tab and position, the points and the segments between them. */
void expectSameCurve (const KnobModSettings& expected, const KnobModSettings& actual, const std::string& where);
} // namespace lumivarex::test
