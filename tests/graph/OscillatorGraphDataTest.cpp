/*
 * Checks the per-oscillator store of modulation settings, custom shapes, expanded flags and
 * revision counters. Replacing an oscillator's data advances that oscillator's counter, so a
 * reader can notice a change by comparing numbers. An index outside the eight oscillators is
 * harmless throughout: writes are dropped and reads give a default.
 */
#include "graph/OscillatorGraphData.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumivarex
{
namespace
{

TEST (OscillatorGraphDataTest, SettingModsMovesOnlyThatOscillatorsRevision)
{
    auto data = std::make_unique<OscillatorGraphData>();
    EXPECT_EQ (data->getOscModRevision (2), 0);

    OscillatorGraphData::OscParamMods mods;
    mods[11].enabled = true;
    mods[11].intervalMs = 250.0f;
    data->setOscParamMods (2, mods);

    EXPECT_EQ (data->getOscModRevision (2), 1);
    EXPECT_EQ (data->getOscModRevision (1), 0);
    EXPECT_TRUE (data->getOscParamMods (2)[11].enabled);
    EXPECT_EQ (data->getOscParamMods (2)[11].intervalMs, 250.0f);
    EXPECT_FALSE (data->getOscParamMods (1)[11].enabled);
}

TEST (OscillatorGraphDataTest, IndicesOutsideTheOscillatorsAreIgnored)
{
    auto data = std::make_unique<OscillatorGraphData>();
    OscillatorGraphData::OscParamMods mods;
    mods[0].enabled = true;
    data->setOscParamMods (8, mods);
    data->setOscParamMods (-1, mods);

    // Reading outside the range yields a default set, recognisable by its two points. Write access
    // yields null instead, so callers must check the pointer, and the revision is -1, a value the
    // counters checked here do not hold.
    EXPECT_FALSE (data->getOscParamMods (8)[0].enabled);
    EXPECT_EQ (data->getOscParamMods (8)[0].pointCount, 2);
    EXPECT_EQ (data->getOscParamModsForWrite (8), nullptr);
    EXPECT_EQ (data->getOscModRevision (8), -1);
    // No counter moved, so index 8 was not bent to 7, nor -1 to 0.
    for (int o = 0; o < numOscillators; ++o)
        EXPECT_EQ (data->getOscModRevision (o), 0);

    data->bumpChainRevision (8);
    data->bumpShapeRevision (-1);
    data->bumpChainRevision (0);
    data->bumpShapeRevision (7);
    // Each bump counts, even without a change in between, so the counter for oscillator 7 ends at
    // 2.
    data->bumpShapeRevision (7);
    EXPECT_EQ (data->getChainRevision (0), 1);
    EXPECT_EQ (data->getShapeRevision (7), 2);
}

TEST (OscillatorGraphDataTest, CustomShapeReplacementMovesShapeRevision)
{
    auto data = std::make_unique<OscillatorGraphData>();
    CustomShapeRecord shape;
    shape.pointCount = 3;
    shape.pointY[2] = -1.0f;
    data->setOscCustomShape (5, shape);
    // This call is dropped. Reading index 8 below gives an empty shape with no points.
    data->setOscCustomShape (8, shape);

    EXPECT_EQ (data->getShapeRevision (5), 1);
    EXPECT_EQ (data->getShapeRevision (4), 0);
    EXPECT_EQ (data->getOscCustomShape (5).pointCount, 3);
    EXPECT_EQ (data->getOscCustomShape (5).pointY[2], -1.0f);
    EXPECT_EQ (data->getOscCustomShape (8).pointCount, 0);
    EXPECT_EQ (data->getOscCustomShape (4).pointCount, 0);
}

TEST (OscillatorGraphDataTest, ExpandedFlags)
{
    auto data = std::make_unique<OscillatorGraphData>();
    data->setOscModExpanded (4, true);
    data->setOscModExpanded (8, true);
    // Oscillator 7, node 63 is the last valid pair. Node 64 must be refused and not run over into
    // other flags.
    data->setChainModExpanded (7, 63, true);
    data->setChainModExpanded (7, 64, true);

    EXPECT_TRUE (data->isOscModExpanded (4));
    EXPECT_FALSE (data->isOscModExpanded (3));
    EXPECT_FALSE (data->isOscModExpanded (8));
    EXPECT_TRUE (data->isChainModExpanded (7, 63));
    EXPECT_FALSE (data->isChainModExpanded (7, 64));
    EXPECT_FALSE (data->isChainModExpanded (-1, 0));
}

} // namespace
} // namespace lumivarex
