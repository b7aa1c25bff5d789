/*
 * Pins down the plain settings record of a knob modulation, with no graph or engine behind it: the
 * values a fresh record starts with, when it counts as active, and how numbers from outside are
 * brought into range. Point counts are limited twice, once in the setter and again when read for
 * use. Name lookups answer an unknown tab with a fixed text.
 */
#include "graph/KnobModSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivarex
{
namespace
{

TEST (KnobModSettingsTest, DefaultsAreADisabledTwoPointCustomLfo)
{
    const KnobModSettings k;
    EXPECT_FALSE (k.enabled);
    EXPECT_EQ (k.type, 1);
    EXPECT_FALSE (k.activateOnNote);
    EXPECT_TRUE (k.repeat);
    EXPECT_FALSE (k.globalMode);
    EXPECT_EQ (k.bpm, 120.0f);
    EXPECT_EQ (k.weight, 1.0f);
    EXPECT_EQ (k.intervalMs, 500.0f);
    EXPECT_FALSE (k.fromModulationNode);
    EXPECT_EQ (k.pointCount, 2);
    EXPECT_EQ (k.shapeTab, 5);
    EXPECT_EQ (k.shapePos, 0.0f);
    EXPECT_EQ (k.points[1].x, 100.0f);
    for (int i = 2; i < KnobModSettings::maxPoints; ++i)
        EXPECT_TRUE (k.points[i].x == 0.0f && k.points[i].y == 0.0f) << i;
    for (int i = 0; i < KnobModSettings::maxSegments; ++i)
    {
        EXPECT_EQ (k.segmentTypes[i], 0) << i;
        EXPECT_TRUE (k.ctrlA[i].x == 0.0f && k.ctrlB[i].y == 0.0f) << i;
    }
}

TEST (KnobModSettingsTest, ActiveNeedsEnabledTwoPointsAndAPositiveInterval)
{
    struct Case
    {
        bool enabled;
        int points;
        float intervalMs;
        bool active;
    };
    // The first row is active, and each of the three after it breaks one condition. The last row
    // shows that 16 points and an interval of 1 ms still count as active.
    const Case cases[] = {
        { true, 2, 500.0f, true },
        { false, 2, 500.0f, false },
        { true, 1, 500.0f, false },
        { true, 2, 0.0f, false },
        { true, 16, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        KnobModSettings k;
        k.enabled = c.enabled;
        k.pointCount = c.points;
        k.intervalMs = c.intervalMs;
        EXPECT_EQ (k.isActive(), c.active) << c.enabled << " " << c.points << " " << c.intervalMs;
    }
}

TEST (KnobModSettingsTest, PointCountFromOutsideIsClamped)
{
    KnobModSettings k;
    k.setPointCount (17);
    EXPECT_EQ (k.pointCount, 16);
    k.setPointCount (-4);
    EXPECT_EQ (k.pointCount, 0);
    // Written straight to the field, the count skips the clamp in setPointCount, so usedPointCount
    // has to limit it on reading: 1000 gives 16 and -1 gives 0.
    k.pointCount = 1000;
    EXPECT_EQ (k.usedPointCount(), 16);
    k.pointCount = -1;
    EXPECT_EQ (k.usedPointCount(), 0);
}

TEST (KnobModSettingsTest, ShapeTabNamesReportOutsideValuesAsCustom)
{
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (0)), "Sine");
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (3)), "Saw");
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (4)), "Noise");
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (5)), "Custom");
    // 6 and -1 lie just outside 0 to 5 and give the same text as the real tab 5, so the name
    // cannot be turned back into an index.
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (6)), "Custom");
    EXPECT_EQ (std::string (KnobModSettings::shapeTabName (-1)), "Custom");
    EXPECT_EQ (std::string (KnobModSettings::typeName (0)), "Envelope");
    EXPECT_EQ (std::string (KnobModSettings::typeName (1)), "Lfo");
}

} // namespace
} // namespace lumivarex
