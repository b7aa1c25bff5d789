/*
 * Decides whether a folder is allowed by comparing resolved paths. A candidate must equal a root
 * or resolve inside it, where the root is a picked folder, the user's home or a standard VST3
 * folder.
 */
#include "platform/ChosenFolders.h"

#include "platform/PluginFormats.h"
#include "platform/RealPaths.h"

namespace lumivarex::platform
{
namespace
{
bool sameOrInside (const juce::File& folder, const juce::File& candidate)
{
    // A path that cannot be resolved yields no value and counts as outside. The equality test lets
    // the root itself count.
    const auto root = resolveRealPath (folder);
    const auto path = resolveRealPath (candidate);
    return root.has_value() && path.has_value() && (*path == *root || resolvesInside (folder, candidate));
}
} // namespace

void ChosenFolders::add (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    // Keeping the resolved path gives two links to one folder a single entry, and a picked link
    // that is retargeted later does not change what was picked.
    if (const auto resolved = resolveRealPath (folder))
        picked.addIfNotAlreadyThere (*resolved);
}

bool ChosenFolders::covers (const juce::File& folder) const
{
    if (! folder.isDirectory())
        return false;
    for (const auto& path : picked)
        if (sameOrInside (juce::File (path), folder))
            return true;
    return false;
}

bool liesInUserFolders (const juce::File& folder)
{
    return folder.isDirectory() && sameOrInside (juce::File::getSpecialLocation (juce::File::userHomeDirectory), folder);
}

bool liesInStandardVst3Folders (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;
    for (const auto& path : defaultVst3SearchPaths())
        if (sameOrInside (juce::File (path), folder))
            return true;
    return false;
}
} // namespace lumivarex::platform
