#include "platform/Environment.h"

#include <cstdlib>

namespace lumivarex::platform
{
std::optional<juce::String> readEnvironment (const char* name)
{
    if (const char* value = std::getenv (name))
        return juce::String::fromUTF8 (value);
    return std::nullopt;
}

bool isEnvironmentFlagOn (const char* name)
{
    const auto value = readEnvironment (name).value_or ("0");
    return value == "1" || value.equalsIgnoreCase ("true");
}

bool isEnvironmentTrimmedOne (const char* name)
{
    const auto value = readEnvironment (name);
    return value.has_value() && value->trim() == "1";
}
} // namespace lumivarex::platform
