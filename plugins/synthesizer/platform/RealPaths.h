#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lumivarex::platform
{
/** The path with every symbolic link, "." and ".." resolved; nothing when it does not exist. */
std::optional<juce::String> resolveRealPath (const juce::File& file);

/** Whether the existing file or folder, once every link is resolved, lies inside the folder
    (itself resolved). False when either does not exist. */
bool resolvesInside (const juce::File& folder, const juce::File& candidate);
} // namespace lumivarex::platform
