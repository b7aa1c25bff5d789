#include "library/StateNumbers.h"

#include "platform/TextReading.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
std::optional<double> readStoredNumber (const juce::var& value, const juce::String& what)
{
    // A number too long to read is not one; nor is text with anything beside its number, which
    // would otherwise read as 0 (a level of "abc" would load silent).
    const auto v = platform::readStoredValue (value, what);
    if (! v.has_value() || ! std::isfinite (*v) || std::abs (*v) > largestStateReal)
        return std::nullopt;
    return v;
}

float readStateReal (const juce::ValueTree& t, const juce::Identifier& name, float fallback, double lo, double hi)
{
    const auto* stored = t.getPropertyPointer (name);
    const auto v = stored != nullptr ? readStoredNumber (*stored, name.toString()) : std::nullopt;
    if (! v.has_value())
        return fallback;
    return static_cast<float> (std::clamp (*v, lo, hi));
}

bool readStateFlag (const juce::ValueTree& t, const juce::Identifier& name, bool fallback)
{
    const auto* stored = t.getPropertyPointer (name);
    if (stored == nullptr)
        return fallback;
    if (! stored->isString())
        return static_cast<bool> (*stored);
    const auto text = stored->toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;
    if (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("no"))
        return false;
    const auto v = readStoredNumber (*stored, name.toString());
    return v.has_value() ? std::trunc (*v) != 0.0 : fallback;
}

int readStateInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback, int lo, int hi)
{
    const auto* stored = t.getPropertyPointer (name);
    const auto v = stored != nullptr ? readStoredNumber (*stored, name.toString()) : std::nullopt;
    if (! v.has_value())
        return fallback;
    // Cut toward zero, as the framework's conversion of a real to an integer does.
    return static_cast<int> (std::clamp (std::trunc (*v), (double) lo, (double) hi));
}
} // namespace lumivarex
