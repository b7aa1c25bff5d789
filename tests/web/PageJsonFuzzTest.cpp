/*
 * Feeds random, hand-picked and damaged JSON values to the readers of modulation records, number
 * pairs, shape names, limited integers and row ids, and checks what comes back. PageValueFuzzer
 * draws the values from a seeded random sequence, so a failing case can be produced again from its
 * seed. Parsed modulation records go through isWithinRanges, whether they came from random values,
 * edited JSON text or arrays of a million elements. Row ids are checked against a table first and
 * then against the kind of number each random value holds.
 */
#include "platform/Environment.h"
#include "web/JsonValues.h"
#include "web/ModulationJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

namespace lumivarex
{
namespace
{
// Values of every kind the page's JSON can hold, and a few it cannot (NaN, infinity, undefined),
// weighted towards the keys and texts the readers look for.
class PageValueFuzzer
{
public:
    explicit PageValueFuzzer (juce::int64 seed) : random (seed) {}

    juce::var anyValue (int depth = 0)
    {
        // At depth 3 and beyond only the first six cases can be drawn, which are scalars, so a
        // value asked for at depth 3 holds no further containers. Text has two cases and comes up
        // twice as often as each other kind.
        switch (random.nextInt (depth < 3 ? 9 : 6))
        {
            case 0:  return random.nextBool() ? juce::var() : juce::var::undefined();
            case 1:  return random.nextBool();
            case 2:  return anyInteger();
            case 3:  return anyDouble();
            case 4:
            case 5:  return anyText();
            case 6:  return anyArray (depth);
            case 7:  return anyPair();
            default: return anyObject (depth);
        }
    }

    // An object with some of the modulation keys, each holding a value of the right kind or any other.
    juce::var modulationLike (int depth = 0)
    {
        static const char* const keys[] { "enabled", "type", "activateOnNotePlayed", "repeat", "globalMode", "bpm", "weight", "intervalMs",
                                           "pointCount", "shapeTab", "shapePos", "points", "segmentTypes", "ctrlA", "ctrlB" };
        // The var returned below takes a counted reference to the object, so nothing here deletes
        // it.
        auto* object = new juce::DynamicObject();
        for (const auto* key : keys)
        {
            // Each key is left out three times in ten, so the reader also meets records with
            // missing fields.
            if (random.nextInt (10) < 3)
                continue;
            // The keys points, ctrlA and ctrlB get a list of pairs in two draws of three and any
            // value in the third. For the other keys both branches give any value.
            const bool pairs = juce::String (key) == "points" || juce::String (key).startsWith ("ctrl");
            object->setProperty (key, random.nextInt (3) == 0 ? anyValue (depth + 1) : (pairs ? anyPairs() : anyValue (depth + 1)));
        }
        return juce::var (object);
    }

    // Gives 0 to 23 entries, so a list can be longer than the 16 points a record keeps.
    juce::var anyPairs()
    {
        juce::Array<juce::var> pairs;
        const int n = random.nextInt (24);
        // One entry in four is any value instead of a pair. Depth 2 still lets that entry be an
        // array or an object.
        for (int i = 0; i < n; ++i)
            pairs.add (random.nextInt (4) == 0 ? anyValue (2) : anyPair());
        return pairs;
    }

    // Gives 0 to 3 entries, so a pair can be empty, one short or one too long, and an entry need
    // not be a number.
    juce::var anyPair()
    {
        juce::Array<juce::var> pair;
        const int n = random.nextInt (4);
        for (int i = 0; i < n; ++i)
            pair.add (random.nextBool() ? anyDouble() : anyValue (3));
        return pair;
    }

    // Public so that a test can make its own choices from the same sequence, which keeps them
    // under the one seed.
    juce::Random random;

private:
    juce::var anyInteger()
    {
        // Half the integers come from this table of edges: 15, 16 and 17 lie around the record's
        // 16 points, and the last two are the limits of an int.
        const int choices[] { 0, 1, -1, 2, 3, 5, 15, 16, 17, 255, 256, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() };
        if (random.nextBool())
            return choices[random.nextInt ((int) std::size (choices))];
        // Each side is made a var of its own. Without that the int would be widened to the common
        // 64-bit type, and this line would give 64-bit vars only.
        return random.nextBool() ? juce::var (random.nextInt()) : juce::var (random.nextInt64());
    }

    juce::var anyDouble()
    {
        // 3.5e38 is finite as a double but past the largest float, about 3.4e38, so narrowing it
        // unchecked would not give a finite number. 1e-320 is at the other end: too small for a
        // float.
        const double choices[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3.5e38, -3.5e38, 1e-320, -0.0, 0.5, 1.5, -0.2 };
        if (random.nextBool())
            return choices[random.nextInt ((int) std::size (choices))];
        // Spreads the magnitudes: the factor runs from 1 to 1e11, so the results reach up to 5e10
        // on either side of zero.
        return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (12));
    }

    juce::var anyText()
    {
        // Holds words that number parsers may take for NaN or infinity, numbers past a double
        // (1e999) or only past a float (1e39), names in the wrong case, and text that looks like a
        // flag, a number or JSON.
        static const char* const texts[] { "", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999", "1e39", "0x10",
                                           "Envelope", "envelope", "Lfo", "Sine", "Triangle", "Square", "Saw", "Noise", "Custom",
                                           "true", "false", "12", "-3", " 7 ", "1.5", "[1, 2]", "{}", "\xc3\xa9" };
        // Up to 399 nines: from 309 digits on the number no longer fits a double.
        if (random.nextInt (8) == 0)
            return juce::String::repeatedString ("9", random.nextInt (400));
        // The last text has bytes above 127, so the table is decoded as UTF-8 rather than passed
        // as plain ASCII.
        return juce::String::fromUTF8 (texts[random.nextInt ((int) std::size (texts))]);
    }

    juce::var anyArray (int depth)
    {
        juce::Array<juce::var> array;
        const int n = random.nextInt (20);
        for (int i = 0; i < n; ++i)
            array.add (anyValue (depth + 1));
        return array;
    }

    // Half the objects are empty and the others look like modulation records, so a whole record
    // can turn up where a field expects a number.
    juce::var anyObject (int depth)
    {
        return random.nextBool() ? modulationLike (depth) : juce::var (new juce::DynamicObject());
    }
};

// What any parse must give, whatever it was handed: counts within the record's room, selectors within
// their ranges and only finite numbers.
bool isWithinRanges (const KnobModSettings& s)
{
    // shapePos needs no such call, since NaN and both infinities already fail its comparisons with
    // 0 and 1.
    const auto finite = [] (float v) { return std::isfinite (v); };
    bool ok = s.pointCount >= 2 && s.pointCount <= KnobModSettings::maxPoints
              && (s.type == KnobModSettings::typeLfo || s.type == KnobModSettings::typeEnvelope)
              && s.shapeTab >= 0 && s.shapeTab <= 5 && s.shapePos >= 0.0f && s.shapePos <= 1.0f
              && finite (s.bpm) && finite (s.weight) && finite (s.intervalMs);
    // Both loops run over the full arrays, not just up to pointCount, so entries past the ones in
    // use must be finite too.
    for (int i = 0; i < KnobModSettings::maxPoints; ++i)
        ok = ok && finite (s.points[i].x) && finite (s.points[i].y);
    for (int i = 0; i < KnobModSettings::maxSegments; ++i)
        ok = ok && s.segmentTypes[i] <= 2 && finite (s.ctrlA[i].x) && finite (s.ctrlA[i].y) && finite (s.ctrlB[i].x) && finite (s.ctrlB[i].y);
    return ok;
}

// Copies of a var that holds an array share that array, so a million pairs cost little more than a
// million vars. The resize has to come first, because fill only overwrites entries that exist.
juce::var hugeArray (const juce::var& element)
{
    juce::Array<juce::var> array;
    array.resize (1000000);
    array.fill (element);
    return array;
}

TEST (PageJsonFuzz, RandomValuesIntoEveryReaderStayWithinRange)
{
    PageValueFuzzer fuzz (20240601);
    constexpr int cases = 20000;
    for (int i = 0; i < cases; ++i)
    {
        const auto value = fuzz.random.nextInt (4) == 0 ? fuzz.anyValue() : fuzz.modulationLike();
        const auto parsed = parseModulationNode (value);
        ASSERT_TRUE (isWithinRanges (parsed)) << juce::JSON::toString (value, true);

        // What was parsed serialises to valid JSON that parses back to the same settings (one case in ten).
        if (i % 10 == 0)
        {
            // The comparison starts from the parsed settings, not from the raw value, which the
            // first parse may have cut to range. Comparing the two texts covers each field that is
            // serialised.
            const auto sentBack = juce::JSON::toString (serializeModulationNode (parsed), true);
            ASSERT_EQ (juce::JSON::toString (serializeModulationNode (parseModulationNode (juce::JSON::parse (sentBack))), true), sentBack);
        }

        // Both start finite, so the check also holds for a value from which the reader takes
        // nothing.
        float x = 1.0f, y = 2.0f;
        readFloatPair (fuzz.anyValue(), x, y);
        ASSERT_TRUE (std::isfinite (x) && std::isfinite (y));

        const int tab = shapeTabFromName (fuzz.anyValue().toString());
        ASSERT_TRUE (tab >= 0 && tab <= 5);

        const int limited = readLimitedInt (fuzz.anyValue(), -3, 9);
        ASSERT_TRUE (limited >= -3 && limited <= 9);
        ASSERT_TRUE (std::isfinite (readFiniteFloat (fuzz.anyValue(), 0.5f)));
    }
}

// Row ids from the page: whole numbers within 64 bits, and nothing else (the framework's
// conversions would take a flag, a fraction or text for some row's id).
TEST (PageJsonFuzz, RowIdsAreWholeNumbersAndNothingElse)
{
    // The kind of number decides, not its value: 1.0 and 1e2 are whole but arrive as real numbers
    // and give no id. JSON::fromString is used for the bare numbers because JSON::parse expects an
    // object or an array at the top.
    const std::pair<juce::var, std::optional<int64_t>> cases[] {
        { 42, 42 },
        { -7, -7 },
        { juce::JSON::fromString ("123456789012345"), 123456789012345 },
        { juce::JSON::fromString ("9223372036854775807"), std::numeric_limits<int64_t>::max() },
        { juce::var (9.223372036854775807e19), std::nullopt },   // past 64 bits: the page's JSON gives a real number
        { 42.9, std::nullopt },
        { juce::JSON::fromString ("1.0"), std::nullopt },
        { juce::JSON::fromString ("1e2"), std::nullopt },
        { "17 apples", std::nullopt },
        { "17", std::nullopt },
        { true, std::nullopt },
        { juce::var(), std::nullopt },
        { juce::JSON::parse ("[3]"), std::nullopt },
        { 1.0e300, std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (rowIdOf (value), expected) << juce::JSON::toString (value);

    // Random values: a whole number is its own id, anything else none. LUMIVAREX_ROW_ID_FUZZ_CASES
    // and LUMIVAREX_ROW_ID_FUZZ_SEED set a tool's longer run.
    const int values = (int) platform::readEnvironmentNumber ("LUMIVAREX_ROW_ID_FUZZ_CASES", 2000, 1, 1 << 24);
    const auto seed = platform::readEnvironmentNumber ("LUMIVAREX_ROW_ID_FUZZ_SEED", 7, 0, 0xffffffffLL);
    PageValueFuzzer fuzz (seed);
    int ids = 0;
    for (int i = 0; i < values; ++i)
    {
        const auto value = fuzz.anyValue();
        const auto id = rowIdOf (value);
        const bool whole = value.isInt() || value.isInt64();
        EXPECT_EQ (id.has_value(), whole) << "seed " << seed << " case " << i << ": " << juce::JSON::toString (value);
        // The expectation above does not stop the loop, so after a mismatch this keeps an empty
        // optional from being read.
        if (id.has_value() && whole)
        {
            EXPECT_EQ (*id, (juce::int64) value) << juce::JSON::toString (value);
        }
        ids += id.has_value() ? 1 : 0;
    }
    std::cout << "row id fuzz from seed " << seed << ": " << values << " values, " << ids << " ids\n";
    // Without a single id the comparison of values inside the loop would not have run at all.
    EXPECT_GT (ids, 0);
}

TEST (PageJsonFuzz, MangledJsonTextIntoTheModulationReader)
{
    // Parsing and printing the literal first puts it on one line in the framework's own form, so
    // the edits fall on that text.
    const auto sent = juce::JSON::toString (juce::JSON::parse (
        R"({"enabled": true, "type": "Envelope", "bpm": 90, "weight": 0.5, "intervalMs": 250, "shapeTab": "Saw", "shapePos": 0.25,
            "points": [[0, 0], [50, 100], [100, 0]], "segmentTypes": [1, 2], "ctrlA": [[10, 20], [60, 80]], "ctrlB": [[30, 40], [90, 10]]})"),
        true);
    static const char* const insertions[] { "NaN", "Infinity", "-Infinity", "1e999", "null", "[", "]", "{", "}", ",", "\"", "-", "e" };

    juce::Random random (77);
    constexpr int cases = 5000;
    for (int i = 0; i < cases; ++i)
    {
        auto text = sent;
        // Runs 1 to 4 times: a start of 1 is counted down to 0, passes once and then stops at -1.
        for (int edits = 1 + random.nextInt (4); --edits >= 0;)
        {
            // The length is asked for again before each edit, as the edits change it. The position
            // may equal the length, so an insertion can also land after the last character.
            const int at = random.nextInt (text.length() + 1);
            switch (random.nextInt (3))
            {
                case 0:  text = text.replaceSection (at, 1, {}); break;
                case 1:  text = text.replaceSection (at, 0, insertions[random.nextInt ((int) std::size (insertions))]); break;
                // 32 to 126 is the printable ASCII range.
                default: text = text.replaceSection (at, 1, juce::String::charToString ((juce::juce_wchar) (32 + random.nextInt (95)))); break;
            }
        }
        // Text damaged beyond parsing comes back from JSON::parse as a void var, and the reader
        // must make a record within range from that as well.
        ASSERT_TRUE (isWithinRanges (parseModulationNode (juce::JSON::parse (text)))) << text;
    }
}

TEST (PageJsonFuzz, MillionElementArraysAreCutToTheRecordsRoom)
{
    juce::Array<juce::var> pair { 1.5, 2.5 };
    const auto hugePairs = hugeArray (juce::var (pair));
    const auto hugeNumbers = hugeArray (7);

    auto* object = new juce::DynamicObject();
    object->setProperty ("points", hugePairs);
    object->setProperty ("segmentTypes", hugeNumbers);
    object->setProperty ("ctrlA", hugePairs);
    object->setProperty ("ctrlB", hugeNumbers);
    const auto parsed = parseModulationNode (juce::var (object));
    EXPECT_TRUE (isWithinRanges (parsed));
    // Of the million entries 16 points and 15 segments are looked at, the last at indices 15 and
    // 14. The segment type 7 is cut to 2, and ctrlB, which holds bare numbers where pairs belong,
    // stays at 0.
    EXPECT_EQ (parsed.pointCount, 16);
    EXPECT_EQ (parsed.points[15].x, 1.5f);
    EXPECT_EQ (parsed.segmentTypes[14], 2);
    EXPECT_EQ (parsed.ctrlA[14].y, 2.5f);
    EXPECT_EQ (parsed.ctrlB[0].x, 0.0f);

    // The huge array itself where an object or a pair belongs.
    EXPECT_TRUE (isWithinRanges (parseModulationNode (hugePairs)));
    // Both start at 9, so reading 7 shows that each was replaced: the first two entries are taken
    // as the pair and the rest is ignored.
    float x = 9.0f, y = 9.0f;
    readFloatPair (hugeNumbers, x, y);
    EXPECT_EQ (x, 7.0f);
    EXPECT_EQ (y, 7.0f);
}
} // namespace
} // namespace lumivarex
