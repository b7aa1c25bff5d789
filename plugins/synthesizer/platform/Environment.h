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
} // namespace lumivarex::platform
