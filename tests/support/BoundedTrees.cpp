/*
 * Copies a tree while applying the limits of a bounded reader, one element at a time and then down
 * into the children it keeps. Attribute texts are shortened or emptied, surplus children are
 * dropped with their subtrees, and the order of what remains is unchanged.
 */
#include "support/BoundedTrees.h"

#include <map>

namespace lumivarex::test
{
juce::ValueTree keptWithinBounds (const juce::ValueTree& tree, const platform::XmlReaderBounds& bounds)
{
    const auto type = tree.getType().toString();
    juce::ValueTree kept (tree.getType());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        auto value = tree.getProperty (name);
        const platform::XmlTextBound* only = nullptr;
        int naming = 0;
        for (std::size_t b = 0; b < bounds.numTexts; ++b)
        {
            const auto& bound = *bounds.texts[b];
            if ((juce::String (bound.element) == "*" || type == bound.element) && name.toString() == bound.attribute && ++naming == 1)
                only = &bound;
        }
        // An attribute that two bounds name is left whole. With mostChars 4, "abcdef" becomes
        // "abcd" when the bound cuts and an empty text when it does not.
        if (naming == 1 && value.toString().length() > only->mostChars)
            value = only->cut ? value.toString().substring (0, only->mostChars) : juce::String();
        kept.setProperty (name, value, nullptr);
    }

    std::map<juce::String, int> lookedAt;
    for (const auto& child : tree)
    {
        const auto childType = child.getType().toString();
        // Stays -1 for a child type without a bound, which is then kept without limit.
        int most = -1;
        for (std::size_t b = 0; b < bounds.numChildren; ++b)
            if (type == bounds.children[b]->parent && childType == bounds.children[b]->child)
                most = std::max (most, bounds.children[b]->most * std::max (1, bounds.lookedAtPerTaken));
        if (most >= 0 && ++lookedAt[childType] > most)
            continue;
        kept.appendChild (keptWithinBounds (child, bounds), nullptr);
    }
    return kept;
}
} // namespace lumivarex::test
