#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace lumivarex::platform
{
// The process environment, read at the moment of the call.
std::optional<juce::String> readEnvironment (const char* name);

// "1" exactly, or "true" in any letter case.
bool isEnvironmentFlagOn (const char* name);

// Set when, trimmed of white space, the value is "1".
bool isEnvironmentTrimmedOne (const char* name);

// The value as a whole number from lo to hi: digits alone, with a sign and white space around
// them (wholeNumberWithin in NumberText.h). `fallback` when the variable is unset or empty, and
// when it holds anything else ("1e9", "4096abc", a number past hi), which one line says, once.
// Every number the environment gives is read here.
long long readEnvironmentNumber (const char* name, long long fallback, long long lo, long long hi);
} // namespace lumivarex::platform
