#include "graph/StateBounds.h"

#include <unordered_map>
#include <unordered_set>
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
    juce::Identifier attribute;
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
            t.push_back ({ juce::String (b->element) == "*" ? juce::Identifier() : juce::Identifier (b->element),
                           juce::Identifier (b->attribute), b });
        return t;
    }();
    return table;
}

bool isElementType (const juce::Identifier& type)
{
    static const auto types = []
    {
        std::unordered_set<juce::String> t;
        for (const auto* name : stateBounds::elementTypes)
            t.insert (name);
        return t;
    }();
    return types.count (type.toString()) > 0;
}

const TextBound* textBoundFor (const juce::Identifier& elementType, const juce::Identifier& attribute)
{
    for (const auto& [name, boundAttribute, bound] : namedTextBounds())
        if ((! name.isValid() || name == elementType) && attribute == boundAttribute)
            return bound;
    return nullptr;
}

// The most children of `child` an element of type `parent` keeps (the root: one of each of its own
// elements, the last).
int mostChildren (const juce::Identifier& parent, const juce::Identifier& child, bool atRoot)
{
    for (const auto& [p, c, bound] : namedChildBounds())
        if (p == parent && c == child)
            return bound->most;
    return atRoot ? 1 : stateBounds::unlistedChildren;
}

int mostChars (const TextBound* bound)
{
    return bound != nullptr ? bound->mostChars : stateBounds::valueChars;
}

juce::String describeExcessIn (const juce::ValueTree& element, bool atRoot)
{
    const auto type = element.getType();
    if (element.getNumProperties() > stateBounds::attributesPerElement)
        return "more than " + juce::String (stateBounds::attributesPerElement) + " attributes in \"" + type.toString() + "\"";
    for (int i = 0, n = element.getNumProperties(); i < n; ++i)
    {
        const auto attribute = element.getPropertyName (i);
        const auto most = mostChars (textBoundFor (type, attribute));
        if (const auto length = element.getProperty (attribute).toString().length(); length > most)
            return "a \"" + attribute.toString() + "\" text of " + juce::String (length) + " characters in \"" + type.toString()
                   + "\", at most " + juce::String (most);
    }

    std::unordered_map<juce::String, int> counts;
    for (int i = 0, n = element.getNumChildren(); i < n; ++i)
    {
        const auto child = element.getChild (i);
        const auto childType = child.getType();
        if (! isElementType (childType))
            continue;
        if (const int most = mostChildren (type, childType, atRoot); ++counts[childType.toString()] > most)
            return "more than " + juce::String (most) + " \"" + childType.toString() + "\" elements in \"" + type.toString() + "\"";
        if (auto why = describeExcessIn (child, false); why.isNotEmpty())
            return why;
    }
    return {};
}

bool keepWithinBounds (juce::ValueTree& element, bool atRoot)
{
    bool leftOut = false;
    const auto type = element.getType();
    juce::Array<juce::Identifier> dropped;
    for (int i = 0, n = element.getNumProperties(); i < n; ++i)
    {
        const auto attribute = element.getPropertyName (i);
        const auto* bound = textBoundFor (type, attribute);
        const auto text = element.getProperty (attribute).toString();
        if (i >= stateBounds::attributesPerElement || (text.length() > mostChars (bound) && (bound == nullptr || ! bound->cut)))
            dropped.add (attribute);
        else if (text.length() > mostChars (bound))
        {
            element.setProperty (attribute, text.substring (0, bound->mostChars), nullptr);
            leftOut = true;
        }
    }
    for (const auto& attribute : dropped)
        element.removeProperty (attribute, nullptr);
    leftOut = leftOut || ! dropped.isEmpty();

    // The root's own elements are read once each, the last of a type.
    std::unordered_map<juce::String, int> remaining, kept;
    if (atRoot)
        for (int i = 0, n = element.getNumChildren(); i < n; ++i)
            ++remaining[element.getChild (i).getType().toString()];
    for (int i = 0; i < element.getNumChildren();)
    {
        auto child = element.getChild (i);
        const auto childType = child.getType();
        const auto most = mostChildren (type, childType, atRoot);
        const auto key = childType.toString();
        const bool isLast = ! atRoot || most > 1 || --remaining[key] == 0;
        if (! isElementType (childType) || ! isLast || ++kept[key] > most)
        {
            element.removeChild (i, nullptr);
            leftOut = true;
            continue;
        }
        leftOut = keepWithinBounds (child, false) || leftOut;
        ++i;
    }
    return leftOut;
}
} // namespace

juce::String describeBoundExcess (const juce::ValueTree& root)
{
    return root.isValid() ? describeExcessIn (root, true) : juce::String();
}

bool keepWithinBounds (juce::ValueTree& root)
{
    return root.isValid() && keepWithinBounds (root, true);
}
} // namespace lumivarex
