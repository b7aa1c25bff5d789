/*
 * Turns one knob modulation record into a single flat "KnobMod" tree and back. Points and segments
 * are spread over numbered properties such as px0 and seg0, so the tree has no children. Writing
 * stores the numbers as they stand; limits and defaults are applied on reading. Both functions
 * must use the same property names, since a name changed in one of them alone makes the reader
 * fall back to its default.
 */
#include "library/KnobModTree.h"

#include "graph/StateBounds.h"
#include "library/StateNumbers.h"
#include "library/StateTree.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
const juce::Identifier knobModType ("KnobMod");

// Joins prefix and index to one property name: "px" and 3 give "px3".
juce::Identifier indexed (const char* prefix, int index)
{
    return juce::Identifier (juce::String (prefix) + juce::String (index));
}
} // namespace

juce::ValueTree writeKnobMod (const KnobModSettings& s, int index)
{
    juce::ValueTree t (knobModType);
    t.setProperty (stateIds::idx, index, nullptr);
    t.setProperty ("enabled", s.enabled, nullptr);
    t.setProperty ("type", static_cast<int> (s.type), nullptr);
    t.setProperty ("activateOnNote", s.activateOnNote, nullptr);
    t.setProperty ("repeat", s.repeat, nullptr);
    t.setProperty ("globalMode", s.globalMode, nullptr);
    t.setProperty ("bpm", static_cast<double> (s.bpm), nullptr);
    t.setProperty ("weight", static_cast<double> (s.weight), nullptr);
    t.setProperty ("intervalMs", static_cast<double> (s.intervalMs), nullptr);
    t.setProperty ("pointCount", static_cast<int> (s.pointCount), nullptr);

    // The second condition keeps the index below maxPoints even when pointCount is larger.
    for (int i = 0; i < s.pointCount && i < KnobModSettings::maxPoints; ++i)
    {
        t.setProperty (indexed ("px", i), static_cast<double> (s.points[i].x), nullptr);
        t.setProperty (indexed ("py", i), static_cast<double> (s.points[i].y), nullptr);
    }

    t.setProperty ("shapeTab", static_cast<int> (s.shapeTab), nullptr);
    t.setProperty ("shapePos", static_cast<double> (s.shapePos), nullptr);

    // Segments lie between neighbouring points, so there is one fewer than points: 4 points write
    // seg0 to seg2.
    for (int j = 0; j < s.pointCount - 1 && j < KnobModSettings::maxSegments; ++j)
    {
        t.setProperty (indexed ("seg", j), static_cast<int> (s.segmentTypes[j]), nullptr);
        t.setProperty (indexed ("cax", j), static_cast<double> (s.ctrlA[j].x), nullptr);
        t.setProperty (indexed ("cay", j), static_cast<double> (s.ctrlA[j].y), nullptr);
        t.setProperty (indexed ("cbx", j), static_cast<double> (s.ctrlB[j].x), nullptr);
        t.setProperty (indexed ("cby", j), static_cast<double> (s.ctrlB[j].y), nullptr);
    }
    return t;
}

KnobModSettings readKnobMod (const juce::ValueTree& t)
{
    // Array entries past the count that is read keep the values of a new record.
    KnobModSettings s;
    // Each number within the range the curve editor and the modulation engine keep it in.
    const auto real = [&t] (const juce::Identifier& name, double def, double lo, double hi)
    { return readStateReal (t, name, static_cast<float> (def), lo, hi); };
    // Applies no range of its own, so each use below clamps the result.
    const auto integer = [&t] (const juce::Identifier& name, int def)
    { return readStateInt (t, name, def); };
    const auto flag = [&t] (const juce::Identifier& name, bool def)
    { return readStateFlag (t, name, def); };

    s.enabled = flag ("enabled", false);
    // Selectors are kept to the values the modulation engine knows.
    s.type = std::clamp (integer ("type", KnobModSettings::typeLfo), KnobModSettings::typeEnvelope, KnobModSettings::typeLfo);
    s.activateOnNote = flag ("activateOnNote", true);
    s.repeat = flag ("repeat", true);
    s.globalMode = flag ("globalMode", false);
    s.bpm = real ("bpm", 120.0, 20.0, 300.0);
    s.weight = real ("weight", 1.0, 0.0, 2.0);
    s.intervalMs = real ("intervalMs", 1000.0, 10.0, 10000.0);

    // A curve has at least two points. A stored count of 1 becomes 2, and the added point, having
    // no px1 and py1, reads as 0, 0.
    const int count = std::clamp (integer ("pointCount", 2), 2, stateBounds::curvePointCount.most);
    s.pointCount = count;
    for (int i = 0; i < count; ++i)
    {
        s.points[i].x = real (indexed ("px", i), 0.0, 0.0, 100.0);
        s.points[i].y = real (indexed ("py", i), 0.0, 0.0, 100.0);
    }

    s.shapeTab = std::clamp (integer ("shapeTab", KnobModSettings::shapeCustom), KnobModSettings::shapeSine,
                             KnobModSettings::shapeCustom);
    s.shapePos = real ("shapePos", 0.0, 0.0, 1.0);

    // Mirrors the writer's loop, with the count already limited above.
    for (int j = 0; j < std::min (count - 1, KnobModSettings::maxSegments); ++j)
    {
        s.segmentTypes[j] = static_cast<uint8_t> (std::clamp (integer (indexed ("seg", j), 0), 0, 2));
        // Control points may lie up to 100 outside the 0 to 100 square that holds the points, so a
        // handle pulled past the edge is kept.
        s.ctrlA[j].x = real (indexed ("cax", j), 0.0, -100.0, 200.0);
        s.ctrlA[j].y = real (indexed ("cay", j), 0.0, -100.0, 200.0);
        s.ctrlB[j].x = real (indexed ("cbx", j), 0.0, -100.0, 200.0);
        s.ctrlB[j].y = real (indexed ("cby", j), 0.0, -100.0, 200.0);
    }
    return s;
}
} // namespace lumivarex
