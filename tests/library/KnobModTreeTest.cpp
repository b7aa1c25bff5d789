/*
 * Checks how a knob modulation curve becomes a "KnobMod" ValueTree and returns as settings. Curves
 * from makeDistinctCurve go through writeKnobMod, whose numbered properties are counted, and then
 * through XML text and readKnobMod, whose result is compared field by field. Trees built by hand,
 * with attributes absent or out of range, go straight to readKnobMod to pin its defaults and
 * limits.
 */
#include "library/KnobModTree.h"
#include "support/KnobModCurves.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
// Counts a property only if digits alone follow the prefix, so "seg0" counts for "seg" but a name
// such as "segments" would not. A name equal to the bare prefix counts too, since containsOnly
// holds for empty text.
int countProps (const juce::ValueTree& t, const char* prefix)
{
    int n = 0;
    for (int i = 0; i < t.getNumProperties(); ++i)
        if (t.getPropertyName (i).toString().startsWith (prefix)
            && t.getPropertyName (i).toString().substring (juce::String (prefix).length()).containsOnly ("0123456789"))
            ++n;
    return n;
}

TEST (KnobModTreeTest, WritesPointsAndSegmentsUpToTheCount)
{
    // Segments join neighbouring points, so n points give n - 1 of them: 16 points write 15 "seg"
    // properties, and a single point writes none.
    const struct { int points, pairs, segments; } cases[] = { { 2, 2, 1 }, { 16, 16, 15 }, { 1, 1, 0 }, { 7, 7, 6 } };
    for (const auto& c : cases)
    {
        const auto t = writeKnobMod (test::makeDistinctCurve (c.points), 3);
        EXPECT_EQ (t.getType().toString(), "KnobMod");
        EXPECT_EQ (static_cast<int> (t.getProperty ("idx")), 3);
        EXPECT_EQ (countProps (t, "px"), c.pairs) << c.points;
        EXPECT_EQ (countProps (t, "py"), c.pairs) << c.points;
        EXPECT_EQ (countProps (t, "seg"), c.segments) << c.points;
        EXPECT_EQ (countProps (t, "cby"), c.segments) << c.points;
    }
}

TEST (KnobModTreeTest, RoundTripsEveryCarriedFieldThroughXml)
{
    // Runs with 2, 9 and 16 points. A one-point curve could not come back unchanged, because the
    // reader raises a count of 1 to 2.
    for (int points = 2; points <= 16; points += 7)
    {
        const auto original = test::makeDistinctCurve (points);
        const auto xml = writeKnobMod (original, 0).toXmlString();
        // Parsing the XML turns each property into a string, so the reader has to convert text
        // back, and the exact float comparisons below need that text to keep full precision.
        const auto back = readKnobMod (juce::ValueTree::fromXml (xml));
        EXPECT_EQ (back.enabled, original.enabled);
        EXPECT_EQ (back.type, original.type);
        EXPECT_EQ (back.activateOnNote, original.activateOnNote);
        EXPECT_EQ (back.repeat, original.repeat);
        EXPECT_EQ (back.globalMode, original.globalMode);
        EXPECT_EQ (back.bpm, original.bpm);
        EXPECT_EQ (back.weight, original.weight);
        EXPECT_EQ (back.intervalMs, original.intervalMs);
        EXPECT_EQ (back.pointCount, points);
        EXPECT_EQ (back.shapeTab, original.shapeTab);
        EXPECT_EQ (back.shapePos, original.shapePos);
        const KnobModSettings fresh;
        for (int i = 0; i < KnobModSettings::maxPoints; ++i)
        {
            // Points past the count are not carried, so they must hold what a fresh record holds.
            const auto& expected = i < points ? original.points[i] : fresh.points[i];
            EXPECT_EQ (back.points[i].x, expected.x) << i;
            EXPECT_EQ (back.points[i].y, expected.y) << i;
        }
        for (int j = 0; j < KnobModSettings::maxSegments; ++j)
        {
            const bool carried = j < points - 1;
            EXPECT_EQ (back.segmentTypes[j], carried ? original.segmentTypes[j] : 0) << j;
            EXPECT_EQ (back.ctrlA[j].x, carried ? original.ctrlA[j].x : 0.0f) << j;
            EXPECT_EQ (back.ctrlB[j].y, carried ? original.ctrlB[j].y : 0.0f) << j;
        }
    }
}

TEST (KnobModTreeTest, MissingAttributesTakeTheReaderDefaults)
{
    for (const auto& t : { juce::ValueTree ("KnobMod"), juce::ValueTree() })
    {
        const auto s = readKnobMod (t);
        EXPECT_FALSE (s.enabled);
        EXPECT_EQ (s.type, KnobModSettings::typeLfo);
        EXPECT_TRUE (s.activateOnNote);
        EXPECT_TRUE (s.repeat);
        EXPECT_EQ (s.bpm, 120.0f);
        EXPECT_EQ (s.intervalMs, 1000.0f);
        // With the count defaulting to 2, point 1 lies inside the range read, so its absent x
        // replaces the fresh value.
        EXPECT_EQ (s.pointCount, 2);
        EXPECT_EQ (s.points[1].x, 0.0f);   // the reader's 0, not the fresh record's 100
        EXPECT_EQ (s.shapeTab, KnobModSettings::shapeCustom);
    }
}

TEST (KnobModTreeTest, CountsAndSelectorsAreLimited)
{
    // Each row sets one attribute as text; the other columns then show the defaults 2, 0, 1 and 5.
    // Out-of-range values go to the nearest limit: a pointCount of 40 gives 16, a seg0 of 7 gives
    // 2.
    const struct { const char* attribute; const char* text; int pointCount, seg0, type, shapeTab; } cases[] = {
        { "pointCount", "1", 2, 0, 1, 5 },  { "pointCount", "40", 16, 0, 1, 5 }, { "pointCount", "-9", 2, 0, 1, 5 },
        { "seg0", "7", 2, 2, 1, 5 },        { "seg0", "-1", 2, 0, 1, 5 },
        { "type", "3", 2, 0, 1, 5 },        { "type", "-2", 2, 0, 0, 5 },
        { "shapeTab", "9", 2, 0, 1, 5 },    { "shapeTab", "-1", 2, 0, 1, 0 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t ("KnobMod");
        t.setProperty (c.attribute, juce::String (c.text), nullptr);
        const auto s = readKnobMod (t);
        EXPECT_EQ (s.pointCount, c.pointCount) << c.attribute << "=" << c.text;
        EXPECT_EQ (s.segmentTypes[0], c.seg0) << c.attribute << "=" << c.text;
        EXPECT_EQ (s.type, c.type) << c.attribute << "=" << c.text;
        EXPECT_EQ (s.shapeTab, c.shapeTab) << c.attribute << "=" << c.text;
    }

    // A count of 40 is cut to 16, which makes px15 the last x read; px16 must not disturb it.
    juce::ValueTree many ("KnobMod");
    many.setProperty ("pointCount", 40, nullptr);
    many.setProperty ("px15", 42.0, nullptr);
    many.setProperty ("px16", 43.0, nullptr);
    EXPECT_EQ (readKnobMod (many).points[15].x, 42.0f);
}
} // namespace
} // namespace lumivarex
