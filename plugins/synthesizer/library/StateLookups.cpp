#include "library/StateNumbers.h"
#include "library/StateTree.h"

// The lookups of a stored tree: each answers one child and keeps nothing, so a tree of any width
// costs one pass per lookup. Readers that take repeated children walk them through the bounds of
// graph/StateBounds.h instead.

namespace lumivarex
{
juce::ValueTree findLastChildOfType (const juce::ValueTree& parent, const juce::Identifier& type)
{
    for (int i = parent.getNumChildren(); --i >= 0;)
        if (parent.getChild (i).hasType (type))
            return parent.getChild (i);
    return {};
}

juce::ValueTree findFirstChildWithIdx (const juce::ValueTree& parent, int index)
{
    // Compared as text: a stored "00" or " 0" is not index 0.
    const juce::String wanted (index);
    for (int i = 0; i < parent.getNumChildren(); ++i)
    {
        const auto child = parent.getChild (i);
        if (const auto* v = child.getPropertyPointer (stateIds::idx))
            if (v->toString() == wanted)
                return child;
    }
    return {};
}

juce::ValueTree findFirstChildOfTypeWithIdx (const juce::ValueTree& parent, const juce::Identifier& type, int index)
{
    const juce::String wanted (index);
    for (int i = 0; i < parent.getNumChildren(); ++i)
    {
        const auto child = parent.getChild (i);
        if (! child.hasType (type))
            continue;
        if (const auto* v = child.getPropertyPointer (stateIds::idx))
            if (v->toString() == wanted)
                return child;
    }
    return {};
}

juce::ValueTree readParamChild (const juce::ValueTree& tree, const juce::String& parameterId)
{
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        if (child.hasType (stateIds::param) && child.getProperty (stateIds::id).toString() == parameterId)
            return child;
    }
    return {};
}

juce::ValueTree findSplitRackElement (const juce::ValueTree& parent, int nodeIndex)
{
    for (int i = 0; i < parent.getNumChildren(); ++i)
    {
        const auto child = parent.getChild (i);
        if (child.hasType (stateIds::splitRack) && readStateInt (child, stateIds::slot, -1) == nodeIndex)
            return child;
    }
    return {};
}
} // namespace lumivarex
