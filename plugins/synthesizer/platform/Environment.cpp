/*
 * Reads environment variables as text, flags or bounded whole numbers. The other readers all go
 * through readEnvironment, which keeps an unset variable apart from an empty one.
 */
#include "platform/Environment.h"
#include "platform/SystemText.h"

#include "platform/NumberText.h"
#include "platform/TextReading.h"

#include <cstdlib>

namespace lumivarex::platform
{
std::optional<juce::String> readEnvironment (const char* name)
{
    if (const char* value = std::getenv (name))
        return textFromSystem (value);
    return std::nullopt;
}

bool isEnvironmentFlagOn (const char* name)
{
    const auto value = readEnvironment (name).value_or ("0");
    // Nothing is trimmed here, so "1 " is off, while isEnvironmentTrimmedOne accepts it but
    // refuses "true".
    return value == "1" || value.equalsIgnoreCase ("true");
}

bool isEnvironmentTrimmedOne (const char* name)
{
    const auto value = readEnvironment (name);
    return value.has_value() && value->trim() == "1";
}

long long readEnvironmentNumber (const char* name, long long fallback, long long lo, long long hi)
{
    const auto value = readEnvironment (name).value_or (juce::String());
    // Unset, empty and all-blank values take the fallback without a message; the fallback itself
    // is not checked against lo and hi.
    if (value.trim().isEmpty())
        return fallback;
    if (const auto number = wholeNumberWithin (value.toRawUTF8(), lo, hi))
        return *number;
    logOnce (juce::String ("environment ") + name + "=" + value,
             juce::String (name) + "=" + value.quoted() + " is not a whole number from " + juce::String (lo) + " to "
                 + juce::String (hi) + "; " + juce::String (fallback) + " is used");
    return fallback;
}
} // namespace lumivarex::platform
