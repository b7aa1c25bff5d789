#pragma once

// The value forms shared by every JSON object the page receives or sends: objects whose keys keep
// the order in which they are set, 32-bit floats widened to double, floats in bulk as base64, and
// the readers that take numbers from the page's arguments.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace lumivarex
{
/** A new object holding these properties in this order. */
juce::var makeJsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties);

/** A 32-bit float as the page receives it: exactly its value, widened to double. */
inline juce::var floatJson (float value)
{
    return juce::var (static_cast<double> (value));
}

/** [x, y], each widened to double. */
juce::var floatPairJson (float x, float y);

/** Standard base64 (RFC 4648, "=" padding, no line breaks) of the floats' bytes in memory order;
    empty for no floats. */
juce::String floatsToBase64 (const float* values, int count);

/** The value converted to a double by the framework's rules, text read by the checked number reader
    (platform/TextReading.h): text whose digits are too long to convert safely is NaN. Every number
    the page sends is read through here. */
double numberOf (const juce::var& value);

/** The value as a flag by the framework's rules (a text is true when its leading whole number is not
    0, or when it is "true" or "yes"), without the framework's integer reader. */
bool flagOf (const juce::var& value);

/** The value converted by the framework's rules and narrowed to a float; `fallback` when the
    result is not a finite float (NaN, infinity, or beyond the float range). */
float readFiniteFloat (const juce::var& value, float fallback);

/** The value converted by the framework's rules, limited to lo..hi and truncated to an integer;
    a value that is not a number (NaN) reads as 0 before the limit. */
int readLimitedInt (const juce::var& value, int lo, int hi);

/** The row id a value of the page names: a whole number (a JSON integer); nothing for anything
    else, which the framework would turn into some row's id (true into 1, 1.9 and "1.5" into 1, "2x"
    into 2). The one test of a row id: the wrapper's refusal and the readers of PageArguments.h. */
std::optional<int64_t> rowIdOf (const juce::var& value);

/** Builds one object key by key in writing order, each field in its JSON form: floats widened to
    double, 8-, 16- and 32-bit integers as integers, flags as booleans. */
class JsonObjectWriter
{
public:
    JsonObjectWriter& add (const char* key, float value) { return set (key, floatJson (value)); }
    JsonObjectWriter& add (const char* key, bool value) { return set (key, value); }
    JsonObjectWriter& add (const char* key, int32_t value) { return set (key, value); }
    JsonObjectWriter& add (const char* key, uint8_t value) { return set (key, static_cast<int> (value)); }
    JsonObjectWriter& add (const char* key, int8_t value) { return set (key, static_cast<int> (value)); }
    JsonObjectWriter& add (const char* key, uint16_t value) { return set (key, static_cast<int> (value)); }
    JsonObjectWriter& add (const char* key, int16_t value) { return set (key, static_cast<int> (value)); }
    // Spelled out, so that text never converts to a flag.
    JsonObjectWriter& add (const char* key, const char* text) { return set (key, juce::String::fromUTF8 (text)); }
    JsonObjectWriter& add (const char* key, const juce::String& text) { return set (key, text); }
    JsonObjectWriter& add (const char* key, const juce::var& value) { return set (key, value); }

    juce::var toVar() const { return juce::var (object.get()); }

private:
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };

    JsonObjectWriter& set (const char* key, const juce::var& value)
    {
        object->setProperty (key, value);
        return *this;
    }
};
} // namespace lumivarex
