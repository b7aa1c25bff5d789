/*
 * Converts one knob modulation between its settings record and the JSON object exchanged with the
 * page. Writing emits just the points in use, with one segment fewer than points. Reading starts
 * from a default record and overwrites it key by key, so malformed input falls back to defaults
 * instead of failing. The small readers carry that tolerance: they leave the target or the given
 * fallback in place when a value does not fit.
 */
#include "web/ModulationJson.h"

#include "web/JsonValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
juce::var readKey (const juce::DynamicObject& object, const char* key, const juce::var& fallback)
{
    // The presence test matters: an absent key would otherwise read as a void value, turning
    // "repeat" into false instead of its default true.
    return object.hasProperty (key) ? object.getProperty (key) : fallback;
}

float readFloatKey (const juce::DynamicObject& object, const char* key, float fallback)
{
    return object.hasProperty (key) ? readFiniteFloat (object.getProperty (key), fallback) : fallback;
}

// Reads up to `room` pairs of an array into `pairs`; other entries keep what they hold.
void readPairs (const juce::var& value, KnobModPoint* pairs, int room)
{
    const auto* array = value.getArray();
    if (array == nullptr)
        return;
    const int n = std::min (array->size(), room);
    // An unreadable pair still uses up its index, so the pairs after it stay aligned with their
    // points or segments.
    for (int i = 0; i < n; ++i)
        readFloatPair (array->getReference (i), pairs[i].x, pairs[i].y);
}
} // namespace

const char* shapeTabName (int tab) noexcept
{
    return KnobModSettings::shapeTabName (tab);
}

int shapeTabFromName (const juce::String& name) noexcept
{
    // The loop stops before shapeCustom, as the text "Custom" and unknown text share the final
    // return.
    for (int tab = KnobModSettings::shapeSine; tab < KnobModSettings::shapeCustom; ++tab)
        if (name == KnobModSettings::shapeTabName (tab))
            return tab;
    return KnobModSettings::shapeCustom;
}

void readFloatPair (const juce::var& value, float& x, float& y)
{
    const auto* array = value.getArray();
    if (array == nullptr || array->size() < 2)
        return;

    // NaN marks a number that could not be read, since a finite result can never equal it. Both
    // halves are read before either is stored, so one bad half changes neither x nor y.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float newX = readFiniteFloat (array->getReference (0), nan);
    const float newY = readFiniteFloat (array->getReference (1), nan);
    if (std::isnan (newX) || std::isnan (newY))
        return;
    x = newX;
    y = newY;
}

juce::var serializeModulationNode (const KnobModSettings& s)
{
    // The new object has no owner until the juce::var at the end takes a reference to it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("enabled", s.enabled);
    object->setProperty ("type", KnobModSettings::typeName (s.type));
    object->setProperty ("activateOnNotePlayed", s.activateOnNote);
    object->setProperty ("repeat", s.repeat);
    object->setProperty ("globalMode", s.globalMode);
    object->setProperty ("bpm", floatJson (s.bpm));
    object->setProperty ("weight", floatJson (s.weight));
    object->setProperty ("intervalMs", floatJson (s.intervalMs));
    object->setProperty ("pointCount", s.pointCount);
    object->setProperty ("shapeTab", shapeTabName (s.shapeTab));
    object->setProperty ("shapePos", floatJson (s.shapePos));

    // Bounded by the record's room whatever count it holds.
    const int pointCount = s.usedPointCount();
    juce::Array<juce::var> points;
    for (int i = 0; i < pointCount; ++i)
        points.add (floatPairJson (s.points[i].x, s.points[i].y));
    object->setProperty ("points", std::move (points));

    juce::Array<juce::var> segmentTypes, ctrlA, ctrlB;
    // Segments lie between neighbouring points: 4 points give 3 entries in each array, and 0 or 1
    // point gives empty arrays.
    for (int i = 0; i < pointCount - 1; ++i)
    {
        segmentTypes.add (static_cast<int> (s.segmentTypes[i]));
        ctrlA.add (floatPairJson (s.ctrlA[i].x, s.ctrlA[i].y));
        ctrlB.add (floatPairJson (s.ctrlB[i].x, s.ctrlB[i].y));
    }
    object->setProperty ("segmentTypes", std::move (segmentTypes));
    object->setProperty ("ctrlA", std::move (ctrlA));
    object->setProperty ("ctrlB", std::move (ctrlB));
    return juce::var (object);
}

KnobModSettings parseModulationNode (const juce::var& value)
{
    KnobModSettings s;
    const auto* object = value.getDynamicObject();
    if (object == nullptr)
        return s;

    s.enabled = readKey (*object, "enabled", false);
    // Only the exact text "Envelope" selects an envelope; other text reads as an LFO.
    s.type = readKey (*object, "type", "Lfo").toString() == "Envelope" ? KnobModSettings::typeEnvelope
                                                                         : KnobModSettings::typeLfo;
    s.activateOnNote = readKey (*object, "activateOnNotePlayed", false);
    s.repeat = readKey (*object, "repeat", true);
    s.globalMode = readKey (*object, "globalMode", false);
    s.bpm = readFloatKey (*object, "bpm", 120.0f);
    s.weight = readFloatKey (*object, "weight", 1.0f);
    s.intervalMs = readFloatKey (*object, "intervalMs", 500.0f);

    // The number of points is the length of "points"; "pointCount" is not read.
    const auto points = object->getProperty ("points");
    const auto* pointArray = points.getArray();
    // The count is set before the pairs are read because readPairs takes it as its limit.
    s.setPointCount (pointArray != nullptr ? pointArray->size() : 0);
    readPairs (points, s.points, s.pointCount);
    // A curve needs two points to have a segment. A single point sent by the page is overwritten
    // too, giving a flat line at 0 from x 0 to 100.
    if (s.pointCount < 2)
    {
        s.points[0] = { 0.0f, 0.0f };
        s.points[1] = { 100.0f, 0.0f };
        s.pointCount = 2;
    }

    s.shapeTab = shapeTabFromName (readKey (*object, "shapeTab", "Custom").toString());
    s.shapePos = juce::jlimit (0.0f, 1.0f, readFloatKey (*object, "shapePos", 0.0f));

    if (const auto* types = object->getProperty ("segmentTypes").getArray())
    {
        const int n = std::min (types->size(), KnobModSettings::maxSegments);
        // The range is applied before narrowing to a byte; a direct cast would wrap 300 to 44.
        for (int i = 0; i < n; ++i)
            s.segmentTypes[i] = static_cast<uint8_t> (readLimitedInt (types->getReference (i), 0, 2));
    }
    // Read up to the full segment room, not the point count, so surplus handles are stored but not
    // written back while the points are fewer.
    readPairs (object->getProperty ("ctrlA"), s.ctrlA, KnobModSettings::maxSegments);
    readPairs (object->getProperty ("ctrlB"), s.ctrlB, KnobModSettings::maxSegments);
    return s;
}
} // namespace lumivarex
