#pragma once

// The page's functions called on a prepared processor (see FunctionPage), with what the
// node-settings functions need besides: chains set through the editing protocol, the committed
// node read back as the page sees it, and the node-settings families the functions edit.

#include "graph/NodeRecord.h"
#include "support/FunctionPage.h"

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

namespace lumivarex::test
{
struct NodeSettingsPage : FunctionPage
{
    /** Replaces a chain (0..7 an oscillator, 8 the master rack, a branch index) through the
        editing protocol. */
    void setChain (int chainIndex, const std::vector<NodeRecord>& nodes);

    /** The node as committed to that chain. */
    NodeRecord committedNode (int chainIndex, int nodeIndex) const;

    /** The committed node in the JSON form the page receives. */
    juce::var nodeJson (int chainIndex, int nodeIndex) const;
};

/** One call of the page: a function and its argument object as JSON text. */
struct PageCall
{
    const char* function;
    const char* args;
};

/** An argument object with these properties, as the page passes it (values JSON cannot carry,
    such as NaN, included). */
NativeArgs argsOf (std::initializer_list<std::pair<const char*, juce::var>> properties);

/** The argument object of the JSON text with "oscIdx" and "nodeIdx" added where it has none. */
NativeArgs argumentsAt (const char* json, int oscIdx = 0, int nodeIdx = 0);

/** One family of node-settings functions: the prefix of its names, the node it edits, the
    key of the node's settings block in the page's node object, its not-found reply and how
    many functions it has. */
struct NodeSettingsFamilyCase
{
    const char* prefix;
    NodeRecord (*makeNode)();
    const char* blockKey;
    const char* notFound;
    int functionCount;
};

const std::vector<NodeSettingsFamilyCase>& nodeSettingsFamilies();

/** Test names show the family's prefix. */
inline void PrintTo (const NodeSettingsFamilyCase& family, std::ostream* os) { *os << family.prefix; }

/** The family whose prefix begins the name; null for none. */
const NodeSettingsFamilyCase* nodeSettingsFamilyOf (const juce::String& functionName);
} // namespace lumivarex::test
