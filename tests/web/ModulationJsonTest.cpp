/*
 * Pins how a modulation curve is turned into JSON and read back, along with shape tab names,
 * number pairs and floats as Base64. The parse cases feed JSON text through the parser and check
 * the resulting settings, in places by serializing them again, so the two directions test each
 * other. The rules behind them are that absent values and numbers that aren't finite leave the
 * default in place, that some values are limited to a range, and that the length of the points
 * array decides the point count.
 */
#include "support/JsonInspection.h"
#include "support/KnobModCurves.h"
#include "web/JsonValues.h"
#include "web/ModulationJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lumivarex
{
namespace
{
using test::oneLineJson;

const juce::String defaultJson = "{\"enabled\": false, \"type\": \"Lfo\", \"activateOnNotePlayed\": false, \"repeat\": true, "
                                 "\"globalMode\": false, \"bpm\": 120.0, \"weight\": 1.0, \"intervalMs\": 500.0, \"pointCount\": 2, "
                                 "\"shapeTab\": \"Custom\", \"shapePos\": 0.0, \"points\": [[0.0, 0.0], [100.0, 0.0]], "
                                 "\"segmentTypes\": [0], \"ctrlA\": [[0.0, 0.0]], \"ctrlB\": [[0.0, 0.0]]}";

KnobModSettings parseText (const juce::String& json)
{
    return parseModulationNode (juce::JSON::parse (json));
}

TEST (ModulationJson, DefaultSettingsAndWhatIsNoObjectParseAsTheDefault)
{
    EXPECT_EQ (oneLineJson (serializeModulationNode ({})), defaultJson);
    // An object without keys has to end at the same defaults as a value that is no object at all.
    for (const auto& value : { juce::var(), juce::var (7), juce::var ("text"), juce::JSON::parse ("[1, 2]"), juce::JSON::parse ("{}") })
        EXPECT_EQ (oneLineJson (serializeModulationNode (parseModulationNode (value))), defaultJson) << oneLineJson (value);
}

TEST (ModulationJson, ParsingWhatWasSentGivesBackEveryValueItCarries)
{
    const auto sent = test::makeDistinctCurve (5);
    const auto json = serializeModulationNode (sent);
    EXPECT_EQ (json["points"].size(), 5);
    EXPECT_EQ (json["segmentTypes"].size(), 4);
    EXPECT_EQ (oneLineJson (json["type"]), "\"Envelope\"");
    EXPECT_EQ (oneLineJson (json["shapeTab"]), "\"Saw\"");

    const auto back = parseModulationNode (json);
    test::expectSameCurve (sent, back, "parsed");
    // Segments behind the last point are not sent, so they come back at their defaults.
    EXPECT_EQ (back.segmentTypes[4], 0);
    EXPECT_EQ (back.ctrlA[4].x, 0.0f);
    EXPECT_EQ (oneLineJson (serializeModulationNode (back)), oneLineJson (json));
}

struct ParseCase
{
    const char* json;
    std::function<void (const KnobModSettings&)> check;
};

TEST (ModulationJson, ParseCases)
{
    // Shows the points as the serializer writes them, which also tests pointCount, because only
    // that many are written.
    const auto points = [] (const KnobModSettings& s) { return oneLineJson (serializeModulationNode (s)["points"]); };
    const std::vector<ParseCase> cases {
        { R"({"type": "envelope"})", [] (auto& s) { EXPECT_EQ (s.type, KnobModSettings::typeLfo); } },
        { R"({"type": "Envelope"})", [] (auto& s) { EXPECT_EQ (s.type, KnobModSettings::typeEnvelope); } },
        { R"({"type": 0})", [] (auto& s) { EXPECT_EQ (s.type, KnobModSettings::typeLfo); } },
        { R"({"shapeTab": "sine"})", [] (auto& s) { EXPECT_EQ (s.shapeTab, 5); } },
        { R"({"shapeTab": "Noise"})", [] (auto& s) { EXPECT_EQ (s.shapeTab, 4); } },
        { R"({"shapeTab": "Sine"})", [] (auto& s) { EXPECT_EQ (s.shapeTab, 0); } },
        { R"({"shapePos": 1.5})", [] (auto& s) { EXPECT_EQ (s.shapePos, 1.0f); } },
        { R"({"shapePos": -0.2})", [] (auto& s) { EXPECT_EQ (s.shapePos, 0.0f); } },
        { R"({"segmentTypes": [5, -1, 1]})", [] (auto& s) {
              // Segment types are limited to 0 to 2: 5 becomes 2 and -1 becomes 0.
              EXPECT_EQ (s.segmentTypes[0], 2); EXPECT_EQ (s.segmentTypes[1], 0); EXPECT_EQ (s.segmentTypes[2], 1); } },
        { R"({"segmentTypes": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2]})", [] (auto& s) {
              // Sixteen points have at most 15 segments. Entry 14 is the last of them and keeps
              // its 1; the two 2s that follow must not land on it.
              EXPECT_EQ (s.segmentTypes[14], 1); } },
        { R"({"points": [[1, 2], [3, 4], [5, 6]], "pointCount": 9})", [points] (auto& s) {
              // The array decides the count: three points give 3, whatever pointCount claims.
              EXPECT_EQ (s.pointCount, 3); EXPECT_EQ (points (s), "[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]"); } },
        { R"({"points": [[0,1],[1,1],[2,1],[3,1],[4,1],[5,1],[6,1],[7,1],[8,1],[9,1],[10,1],[11,1],[12,1],[13,1],[14,1],[15,1],[16,1],[17,1],[18,1],[19,1]]})",
          [] (auto& s) { EXPECT_EQ (s.pointCount, 16); EXPECT_EQ (s.points[15].x, 15.0f); } },
        { R"({"points": [[7, 7]]})", [points] (auto& s) { EXPECT_EQ (s.pointCount, 2); EXPECT_EQ (points (s), "[[0.0, 0.0], [100.0, 0.0]]"); } },
        { R"({"points": []})", [points] (auto& s) { EXPECT_EQ (s.pointCount, 2); EXPECT_EQ (points (s), "[[0.0, 0.0], [100.0, 0.0]]"); } },
        { R"({"points": "x"})", [points] (auto& s) { EXPECT_EQ (s.pointCount, 2); EXPECT_EQ (points (s), "[[0.0, 0.0], [100.0, 0.0]]"); } },
        { R"({"points": [[1, 2], [5], "x", [3, 4]]})", [points] (auto& s) {
              // A bad pair still takes up its place and keeps the default there: [100, 0] at index
              // 1, [0, 0] at index 2. The point after it isn't shifted forward.
              EXPECT_EQ (s.pointCount, 4); EXPECT_EQ (points (s), "[[1.0, 2.0], [100.0, 0.0], [0.0, 0.0], [3.0, 4.0]]"); } },
        { R"({"ctrlA": [[1, 2], [3]], "ctrlB": [[5, 6, 7]]})", [] (auto& s) {
              EXPECT_EQ (s.ctrlA[0].y, 2.0f); EXPECT_EQ (s.ctrlA[1].x, 0.0f); EXPECT_EQ (s.ctrlB[0].x, 5.0f); } },
        { R"({"bpm": "96.5", "weight": true, "intervalMs": "abc"})", [] (auto& s) {
              // Values convert as juce::var does: the text "96.5" is a number, true is 1, and text
              // without digits is 0. That 0 is finite and so replaces the default of 500.
              EXPECT_EQ (s.bpm, 96.5f); EXPECT_EQ (s.weight, 1.0f); EXPECT_EQ (s.intervalMs, 0.0f); } },
        { R"({"enabled": 1, "repeat": false, "globalMode": "true", "activateOnNotePlayed": 0})", [] (auto& s) {
              EXPECT_TRUE (s.enabled); EXPECT_FALSE (s.repeat); EXPECT_TRUE (s.globalMode); EXPECT_FALSE (s.activateOnNote); } },
        // Numbers that are no finite float read as absent, so no NaN or infinity reaches a curve.
        { R"({"bpm": "nan", "weight": "inf", "intervalMs": 1e300, "shapePos": "-inf", "points": [[1, "nan"], [2, 3]]})", [points] (auto& s) {
              // 1e300 is finite as a double but beyond float range, so it counts as not finite and
              // the default of 500 stays.
              EXPECT_EQ (s.bpm, 120.0f); EXPECT_EQ (s.weight, 1.0f); EXPECT_EQ (s.intervalMs, 500.0f); EXPECT_EQ (s.shapePos, 0.0f);
              // One bad half spoils the pair: the 1 is dropped along with the nan, and the point
              // stays at [0, 0].
              EXPECT_EQ (points (s), "[[0.0, 0.0], [2.0, 3.0]]"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        c.check (parseText (c.json));
    }
}

TEST (ModulationJson, ShapeTabNames)
{
    const std::vector<std::pair<int, const char*>> names { { 0, "Sine" }, { 1, "Triangle" }, { 2, "Square" }, { 3, "Saw" },
                                                           { 4, "Noise" }, { 5, "Custom" }, { 6, "Custom" }, { -1, "Custom" } };
    for (const auto& [tab, name] : names)
    {
        EXPECT_STREQ (shapeTabName (tab), name);
        // Only 0 to 5 survive the way back. 6 and -1 are also called Custom, and that name reads
        // as 5.
        if (tab >= 0 && tab <= 5)
            EXPECT_EQ (shapeTabFromName (name), tab);
    }
    for (const auto* other : { "saw", "", "Custom ", "Triangles" })
        EXPECT_EQ (shapeTabFromName (other), 5) << other;
}

TEST (ModulationJson, FloatPairs)
{
    const struct { const char* json; float x, y; } cases[] {
        { "[1.5, -2]", 1.5f, -2.0f }, { "[1, 2, 3]", 1.0f, 2.0f }, { "[\"4\", \"5.5\"]", 4.0f, 5.5f },
        { "[1]", 9.0f, 9.0f }, { "\"x\"", 9.0f, 9.0f }, { "{\"0\": 1, \"1\": 2}", 9.0f, 9.0f },
        { "[1, \"inf\"]", 9.0f, 9.0f }, { "[1e39, 0]", 9.0f, 9.0f },
    };
    for (const auto& c : cases)
    {
        // 9 marks an untouched target: when the pair is refused, neither x nor y may be written,
        // not even the good half of [1, "inf"]. 1e39 is refused because float ends near 3.4e38.
        float x = 9.0f, y = 9.0f;
        readFloatPair (juce::JSON::parse (c.json), x, y);
        EXPECT_EQ (x, c.x) << c.json;
        EXPECT_EQ (y, c.y) << c.json;
    }
}

TEST (JsonValues, FloatsAsBase64)
{
    const float one = 1.0f;
    EXPECT_EQ (floatsToBase64 (&one, 1), "AACAPw==");
    // No floats or no pointer gives empty text, even when the count says 3.
    EXPECT_EQ (floatsToBase64 (&one, 0), "");
    EXPECT_EQ (floatsToBase64 (nullptr, 3), "");

    const float three[] { 1.0f, -2.0f, 0.5f };
    EXPECT_EQ (floatsToBase64 (three, 3), "AACAPwAAAMAAAAA/");

    // 4 * ceil (4n / 3) characters, and the bytes come back as they lay in memory.
    std::vector<float> values;
    for (int n = 1; n <= 7; ++n)
    {
        values.push_back (0.123f * (float) n - 1.0f);
        const auto text = floatsToBase64 (values.data(), n);
        // Integer division rounds up here: n = 2 is 8 bytes, (8 + 2) / 3 = 3 groups, 12
        // characters.
        EXPECT_EQ (text.length(), 4 * ((4 * n + 2) / 3)) << n;
        juce::MemoryOutputStream decoded;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, text));
        // Asserted before memcmp, which would otherwise read past the end of values if the text
        // decoded to more bytes.
        ASSERT_EQ ((int) decoded.getDataSize(), 4 * n);
        EXPECT_EQ (std::memcmp (decoded.getData(), values.data(), decoded.getDataSize()), 0) << n;
    }
}
} // namespace
} // namespace lumivarex
