/*
 * Measures value trees by depth-first recursion, keeping the largest result from a node and its
 * descendants.
 */
#include "support/TreeMeasures.h"

#include <algorithm>

namespace lumivarex::test
{
int mostChildrenOfType (const juce::ValueTree& tree, const juce::Identifier& parentType, const juce::Identifier& childType)
{
    // Direct children are counted per parent, not summed across parents: two matching parents with
    // 3 and 5 children give 5. Nodes of other types are still searched below.
    int most = 0;
    if (tree.hasType (parentType))
        for (const auto& child : tree)
            most += child.hasType (childType) ? 1 : 0;
    for (const auto& child : tree)
        most = std::max (most, mostChildrenOfType (child, parentType, childType));
    return most;
}

int longestText (const juce::ValueTree& tree, const TextBound& bound)
{
    int longest = 0;
    if (juce::String (bound.element) == "*" || tree.hasType (bound.element))
        if (const auto* v = tree.getPropertyPointer (bound.attribute))
            longest = v->toString().length();
    for (const auto& child : tree)
        longest = std::max (longest, longestText (child, bound));
    return longest;
}
} // namespace lumivarex::test
