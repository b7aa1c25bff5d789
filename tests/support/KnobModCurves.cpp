/*
 * One function fills a curve with recognisable values and the other compares two curves field by
 * field. Scalar fields get unusual values, and points and segments get values computed from their
 * index, so a lost or shifted entry shows up as a mismatch. The expectations do not stop at the
 * first difference, and each message carries the caller's text.
 */
#include "support/KnobModCurves.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
KnobModSettings makeDistinctCurve (int points)
{
    KnobModSettings s;
    s.enabled = true;
    s.type = KnobModSettings::typeEnvelope;
    s.activateOnNote = true;
    s.repeat = false;
    s.globalMode = true;
    s.bpm = 93.25f;
    s.weight = 0.3f;
    s.intervalMs = 612.7f;
    s.pointCount = points;
    // Fills the whole array, also beyond pointCount. Point 2, for example, is (12.2, 93.4).
    for (int i = 0; i < KnobModSettings::maxPoints; ++i)
        s.points[i] = { 6.1f * static_cast<float> (i), 100.0f - 3.3f * static_cast<float> (i) };
    s.shapeTab = 3;
    s.shapePos = 0.71f;
    for (int j = 0; j < KnobModSettings::maxSegments; ++j)
    {
        // The types cycle through 0, 1 and 2: segment 4 gets type 1, ctrlA (4.4, 2.2) and ctrlB
        // (3.3, 0.4).
        s.segmentTypes[j] = static_cast<uint8_t> (j % 3);
        s.ctrlA[j] = { 1.1f * static_cast<float> (j), 2.2f };
        s.ctrlB[j] = { 3.3f, 0.1f * static_cast<float> (j) };
    }
    return s;
}

// Floats are compared exactly, without tolerance, so both curves must hold equal values.
void expectSameCurve (const KnobModSettings& expected, const KnobModSettings& actual, const std::string& where)
{
    EXPECT_EQ (actual.enabled, expected.enabled) << where;
    EXPECT_EQ (actual.type, expected.type) << where;
    EXPECT_EQ (actual.activateOnNote, expected.activateOnNote) << where;
    EXPECT_EQ (actual.repeat, expected.repeat) << where;
    EXPECT_EQ (actual.globalMode, expected.globalMode) << where;
    EXPECT_EQ (actual.bpm, expected.bpm) << where;
    EXPECT_EQ (actual.weight, expected.weight) << where;
    EXPECT_EQ (actual.intervalMs, expected.intervalMs) << where;
    EXPECT_EQ (actual.pointCount, expected.pointCount) << where;
    EXPECT_EQ (actual.shapeTab, expected.shapeTab) << where;
    EXPECT_EQ (actual.shapePos, expected.shapePos) << where;
    // Only points in use are compared; what the arrays hold past them may differ.
    for (int i = 0; i < expected.usedPointCount(); ++i)
    {
        EXPECT_EQ (actual.points[i].x, expected.points[i].x) << where << " point " << i;
        EXPECT_EQ (actual.points[i].y, expected.points[i].y) << where << " point " << i;
    }
    // Segments lie between points: 5 points have 4 segments, and with 0 or 1 points the loop does
    // not run.
    for (int j = 0; j < expected.usedPointCount() - 1; ++j)
    {
        EXPECT_EQ (actual.segmentTypes[j], expected.segmentTypes[j]) << where << " segment " << j;
        EXPECT_EQ (actual.ctrlA[j].x, expected.ctrlA[j].x) << where << " segment " << j;
        EXPECT_EQ (actual.ctrlA[j].y, expected.ctrlA[j].y) << where << " segment " << j;
        EXPECT_EQ (actual.ctrlB[j].x, expected.ctrlB[j].x) << where << " segment " << j;
        EXPECT_EQ (actual.ctrlB[j].y, expected.ctrlB[j].y) << where << " segment " << j;
    }
}
} // namespace lumivarex::test
