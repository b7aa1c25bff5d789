#include "web/JsonValues.h"

#include "platform/TextReading.h"

#include <cmath>
#include <limits>

namespace lumivarex
{
juce::var makeJsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

juce::var floatPairJson (float x, float y)
{
    juce::Array<juce::var> pair;
    pair.add (floatJson (x));
    pair.add (floatJson (y));
    return juce::var (std::move (pair));
}

juce::String floatsToBase64 (const float* values, int count)
{
    if (values == nullptr || count <= 0)
        return {};
    return juce::Base64::toBase64 (values, sizeof (float) * static_cast<size_t> (count));
}

double numberOf (const juce::var& value)
{
    if (value.isString())
        return platform::readNumber (value.toString()).value_or (std::numeric_limits<double>::quiet_NaN());
    return static_cast<double> (value);
}

bool flagOf (const juce::var& value)
{
    if (! value.isString())
        return static_cast<bool> (value);
    const auto text = value.toString().trim();
    return platform::readWholeNumber (text).value_or (0) != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

float readFiniteFloat (const juce::var& value, float fallback)
{
    const auto number = numberOf (value);
    // The page's numbers reach engines that have no use for NaN or infinity.
    if (! std::isfinite (number) || std::abs (number) > std::numeric_limits<float>::max())
        return fallback;
    return static_cast<float> (number);
}

int readLimitedInt (const juce::var& value, int lo, int hi)
{
    auto number = numberOf (value);
    if (std::isnan (number))
        number = 0.0;
    // Limited while still a double: converting an out-of-range double to int is undefined.
    return static_cast<int> (juce::jlimit (static_cast<double> (lo), static_cast<double> (hi), number));
}

std::optional<int64_t> rowIdOf (const juce::var& value)
{
    // The page's JSON gives a whole number within 64 bits as an integer; anything with a point, an
    // exponent or more digits is a double.
    if (value.isInt() || value.isInt64())
        return static_cast<int64_t> (static_cast<juce::int64> (value));
    return std::nullopt;
}
} // namespace lumivarex
