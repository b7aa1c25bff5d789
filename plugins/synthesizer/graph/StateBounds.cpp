/*
 * Holds stored trees to the limits tabled in stateBounds: it reads texts within them, names the
 * first excess, trims a tree, and carries surplus MIDI mappings past a restore. The tree walks
 * recurse and look limits up in identifier tables made once. Surplus goes from
 * childrenBeyondBounds into the one storable element of beyondBoundsElement, and
 * putBackBeyondBounds returns it to its places. It has to be collected before keepWithinBounds
 * runs on the same tree, since trimming removes those very children.
 */
#include "graph/StateBounds.h"
#include "graph/StateBeyondBounds.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumivarex
{
// Lengths count characters, not bytes. With a bound of 920, a name of 1000 characters comes back
// as its first 920; an id of 257 against 256 comes back empty, its bound having cut false.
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

// The first match in table order wins, so a "*" entry placed ahead of a named element's entry for
// the same attribute would hide it. Null means unlisted, and mostChars then answers valueChars.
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
    // A listed bound goes before the root rule: a LumivarexSynth root may keep 4096 PARAM children
    // but one GraphLayout. Deeper down, an unlisted type gets 64.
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
        // The count rises before the comparison, so exactly `most` children pass: the 1024th
        // Mapping in MidiMappings is within bounds, the 1025th is reported.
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
    // Removal waits until the loop is over: taking a property out during it would shift the later
    // ones down, skipping one and upsetting the index test.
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
            // The bound cannot be null here, since a long text without one was dropped above.
            // Setting an existing property keeps its position, so the loop's indices still hold.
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
        // The countdown serves only root children limited to one. Of two GraphLayout elements, the
        // first brings remaining from 2 to 1 and is removed; the second brings it to 0 and stays.
        const bool isLast = ! atRoot || most > 1 || --remaining[key] == 0;
        // The kept count is raised last in this chain, so a child refused for its type or as an
        // earlier duplicate uses up none of the limit.
        if (! isElementType (childType) || ! isLast || ++kept[key] > most)
        {
            // The next child moves into index i, so i stays and the loop asks for the child count
            // afresh.
            element.removeChild (i, nullptr);
            leftOut = true;
            continue;
        }
        // The recursive call stands first: after a leftOut that is already true, || would skip it
        // and leave this child untrimmed.
        leftOut = keepWithinBounds (child, false) || leftOut;
        ++i;
    }
    return leftOut;
}
} // namespace


namespace
{
const ChildBound* listedBound (const juce::Identifier& parent, const juce::Identifier& child)
{
    for (const auto& [p, c, bound] : namedChildBounds())
        if (p == parent && c == child)
            return bound;
    return nullptr;
}

// The lists a person makes entry by entry and whose reader takes each entry in order, so that what
// lies past the bound is exactly what it did not take: the MIDI mappings. (A list a reader
// sifts, dropping entries it refuses or merges, has no such rest: it stays cut at its bound.)
bool isKeptPastItsBound (const ChildBound& bound)
{
    // Compares addresses, not contents, which works because listedBound hands out the table's own
    // pointers to these inline constexpr objects.
    return &bound == &stateBounds::midiMapping;
}

bool fillsPastABound (const juce::ValueTree& element, bool atRoot)
{
    std::unordered_map<juce::String, int> counts;
    for (int i = 0, n = element.getNumChildren(); i < n; ++i)
    {
        const auto child = element.getChild (i);
        if (const auto* bound = listedBound (element.getType(), child.getType());
            bound != nullptr && isKeptPastItsBound (*bound) && ++counts[child.getType().toString()] > bound->most)
            return true;
        if (fillsPastABound (child, false))
            return true;
    }
    juce::ignoreUnused (atRoot);
    return false;
}

// The path is shared by the whole recursion: a step is pushed before entering a child and popped
// afterwards, so it names the element being visited. The root is not in it, so an empty path means
// the root itself.
void collectBeyond (const juce::ValueTree& element, std::vector<std::pair<juce::Identifier, int>>& path, bool atRoot,
                    std::vector<ChildrenBeyondBound>& out)
{
    std::unordered_map<juce::String, int> seen, remaining;
    if (atRoot)
        for (int i = 0, n = element.getNumChildren(); i < n; ++i)
            ++remaining[element.getChild (i).getType().toString()];

    std::vector<std::pair<juce::Identifier, std::vector<juce::ValueTree>>> beyond;
    // An entry the same as one before it adds nothing: it is not kept twice.
    std::unordered_set<juce::String> entries;
    for (int i = 0, n = element.getNumChildren(); i < n; ++i)
    {
        const auto child = element.getChild (i);
        const auto childType = child.getType();
        const auto key = childType.toString();
        const auto* kept = listedBound (element.getType(), childType);
        // The key is the type and the whole entry as one-line XML. A repeat is skipped before seen
        // rises, so it takes no place: for entries A, A, B, A has place 0 and B place 1.
        if (kept != nullptr && isKeptPastItsBound (*kept)
            && ! entries.insert (key + "\n" + child.toXmlString (juce::XmlElement::TextFormat().singleLine())).second)
            continue;
        const int place = seen[key]++;
        if (const auto* bound = kept; bound != nullptr && place >= bound->most && isKeptPastItsBound (*bound))
        {
            auto list = std::find_if (beyond.begin(), beyond.end(), [&] (const auto& b) { return b.first == childType; });
            if (list == beyond.end())
            {
                beyond.emplace_back (childType, std::vector<juce::ValueTree>());
                list = std::prev (beyond.end());
            }
            // A ValueTree is a handle to shared data; the deep copy keeps the entry whole when the
            // source tree is changed later.
            list->second.push_back (child.createCopy());
            continue;
        }
        // The root's own elements: the last of a type is the one read, and written once.
        if (atRoot && listedBound (element.getType(), childType) == nullptr && --remaining[key] != 0)
            continue;
        // Only one such root element is written back, so it will be the first of its type: the
        // second of two MidiMappings is recorded at place 0, not 1.
        path.emplace_back (childType, atRoot && listedBound (element.getType(), childType) == nullptr ? 0 : place);
        collectBeyond (child, path, false, out);
        path.pop_back();
    }
    // Children were visited first, so lists of deeper elements come earlier in out. The path is
    // copied because the caller goes on using it.
    for (auto& [type, children] : beyond)
        out.push_back ({ path, std::move (children) });
}

// The element at the place, or an invalid tree.
juce::ValueTree elementAt (juce::ValueTree root, const std::vector<std::pair<juce::Identifier, int>>& path)
{
    // This handle shares its data with root, so whatever a caller appends to the result lands in
    // the tree itself. An empty path answers the root.
    auto element = root;
    for (const auto& [type, place] : path)
    {
        juce::ValueTree found;
        for (int i = 0, n = element.getNumChildren(), seen = 0; i < n && ! found.isValid(); ++i)
            if (element.getChild (i).hasType (type) && seen++ == place)
                found = element.getChild (i);
        if (! found.isValid())
            return {};
        element = found;
    }
    return element;
}
} // namespace

bool fillsPastABound (const juce::ValueTree& read)
{
    return read.isValid() && fillsPastABound (read, true);
}

std::vector<ChildrenBeyondBound> childrenBeyondBounds (const juce::ValueTree& root)
{
    std::vector<ChildrenBeyondBound> out;
    std::vector<std::pair<juce::Identifier, int>> path;
    if (root.isValid())
        collectBeyond (root, path, true, out);
    return out;
}

int appendChildrenBeyondBounds (juce::ValueTree& root, const std::vector<ChildrenBeyondBound>& lists)
{
    int homeless = 0;
    for (const auto& list : lists)
    {
        auto element = elementAt (root, list.parentPath);
        if (! element.isValid())
        {
            ++homeless;
            continue;
        }
        // A ValueTree node has one parent at a time, and these may still sit under the stored
        // Children element, so copies are appended.
        for (const auto& child : list.children)
            element.appendChild (child.createCopy(), nullptr);
    }
    return homeless;
}

namespace
{
// BeyondBounds is not among stateBounds::elementTypes, so describeBoundExcess passes over such an
// element and keepWithinBounds removes it. A trim before putBackBeyondBounds has run therefore
// loses the entries.
const juce::Identifier beyondBoundsType ("BeyondBounds"), listType ("List"), pathType ("Path"), stepType ("Step"),
    childrenType ("Children"), typeId ("type"), placeId ("place");
} // namespace

// Each list becomes a List holding a Path, with one Step of type and place per level from the root
// down, and a Children with the copied entries. Mappings directly under the root's MidiMappings
// need one Step, at place 0.
juce::ValueTree beyondBoundsElement (const std::vector<ChildrenBeyondBound>& lists)
{
    if (lists.empty())
        return {};
    juce::ValueTree element (beyondBoundsType);
    for (const auto& list : lists)
    {
        juce::ValueTree path (pathType), children (childrenType);
        for (const auto& [type, place] : list.parentPath)
            path.appendChild (juce::ValueTree (stepType, { { typeId, type.toString() }, { placeId, place } }), nullptr);
        for (const auto& child : list.children)
            children.appendChild (child.createCopy(), nullptr);
        element.appendChild (juce::ValueTree (listType, {}, { path, children }), nullptr);
    }
    return element;
}

int putBackBeyondBounds (juce::ValueTree& state)
{
    const auto element = state.getChildWithName (beyondBoundsType);
    if (! element.isValid())
        return 0;
    // The handle in element keeps the data alive after removal. A list whose place is gone does
    // not stay in state either; only the returned count tells of it.
    state.removeChild (element, nullptr);
    std::vector<ChildrenBeyondBound> lists;
    for (int i = 0, n = element.getNumChildren(); i < n; ++i)
    {
        const auto kept = element.getChild (i);
        const auto path = kept.getChildWithName (pathType), children = kept.getChildWithName (childrenType);
        ChildrenBeyondBound list;
        for (int s = 0, m = path.getNumChildren(); s < m; ++s)
            list.parentPath.emplace_back (path.getChild (s).getProperty (typeId).toString(), (int) path.getChild (s).getProperty (placeId));
        for (int c = 0, m = children.getNumChildren(); c < m; ++c)
            list.children.push_back (children.getChild (c));
        lists.push_back (std::move (list));
    }
    return appendChildrenBeyondBounds (state, lists);
}

// An invalid tree gives the same empty answer as a tree within the bounds.
juce::String describeBoundExcess (const juce::ValueTree& root)
{
    return root.isValid() ? describeExcessIn (root, true) : juce::String();
}

bool keepWithinBounds (juce::ValueTree& root)
{
    return root.isValid() && keepWithinBounds (root, true);
}
} // namespace lumivarex
