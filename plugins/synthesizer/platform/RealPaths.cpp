/*
 * Resolves paths through the file system and compares the results as text, so links cannot
 * disguise where a file lies.
 */
#include "platform/RealPaths.h"

#include <climits>
#include <cstdlib>

namespace lumivarex::platform
{
std::optional<juce::String> resolveRealPath (const juce::File& file)
{
    if (file == juce::File())
        return std::nullopt;

    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return std::nullopt;
    return juce::String::fromUTF8 (resolved);
}

bool resolvesInside (const juce::File& folder, const juce::File& candidate)
{
    const auto root = resolveRealPath (folder);
    const auto path = resolveRealPath (candidate);
    if (! root.has_value() || ! path.has_value())
        return false;

    // The closing slash keeps "/a/bc" from passing as inside "/a/b"; the folder itself does not
    // count as inside either.
    const auto prefix = root->endsWithChar ('/') ? *root : *root + "/";
    return path->startsWith (prefix);
}
} // namespace lumivarex::platform
