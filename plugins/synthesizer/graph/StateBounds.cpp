#include "graph/StateBounds.h"

#include <unordered_map>
#include <vector>

namespace lumivarex
{
juce::String readBoundedText (const juce::ValueTree& element, const TextBound& bound)
{
    const auto* stored = element.getPropertyPointer (bound.attribute);
    if (stored == nullptr)
        return {};
    // A number or flag stands as its text; an object or binary value is no text at all.
    if (! (stored->isString() || stored->isInt() || stored->isInt64() || stored->isDouble() || stored->isBool()))
        return {};
    const auto text = stored->toString();
    if (text.length() <= bound.mostChars)
        return text;
    return bound.cut ? text.substring (0, bound.mostChars) : juce::String();
}

namespace
{
// The table's names as identifiers, made once: a name pooled per child would cost a lookup each.
struct NamedChildBound
{
    juce::Identifier parent, child;
    const ChildBound* bound;
};

struct NamedTextBound
{
    juce::Identifier element;   // null for every element
    const TextBound* bound;
};

const std::vector<NamedChildBound>& namedChildBounds()
{
    static const auto table = []
    {
        std::vector<NamedChildBound> t;
        for (const auto* b : stateBounds::children)
            t.push_back ({ b->parent, b->child, b });
        return t;
    }();
    return table;
}

const std::vector<NamedTextBound>& namedTextBounds()
{
    static const auto table = []
    {
        std::vector<NamedTextBound> t;
        for (const auto* b : stateBounds::texts)
            t.push_back ({ juce::String (b->element) == "*" ? juce::Identifier() : juce::Identifier (b->element), b });
        return t;
    }();
    return table;
}

juce::String describeExcessIn (const juce::ValueTree& element)
{
    const auto type = element.getType();
    for (const auto& [name, bound] : namedTextBounds())
    {
        if (name.isValid() && name != type)
            continue;
        if (const auto* stored = element.getPropertyPointer (bound->attribute))
            if (stored->toString().length() > bound->mostChars)
                return "a \"" + juce::String (bound->attribute) + "\" text of " + juce::String (stored->toString().length())
                       + " characters in \"" + type.toString() + "\", at most " + juce::String (bound->mostChars);
    }

    std::unordered_map<const ChildBound*, int> counts;
    for (int i = 0, n = element.getNumChildren(); i < n; ++i)
    {
        const auto child = element.getChild (i);
        for (const auto& [parent, childType, bound] : namedChildBounds())
            if (parent == type && child.hasType (childType) && ++counts[bound] > bound->most)
                return "more than " + juce::String (bound->most) + " \"" + bound->child + "\" elements in \"" + bound->parent + "\"";
        if (auto why = describeExcessIn (child); why.isNotEmpty())
            return why;
    }
    return {};
}
} // namespace

juce::String describeBoundExcess (const juce::ValueTree& root)
{
    return root.isValid() ? describeExcessIn (root) : juce::String();
}
} // namespace lumivarex
