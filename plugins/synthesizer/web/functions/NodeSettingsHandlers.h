#pragma once

// The pattern every node-settings function follows: find the node of its family by "oscIdx" and
// "nodeIdx" in a copy of its chain (an oscillator chain, the master rack or an FX Split branch),
// change the copy, commit the whole copy through the chain editing protocol and reply. Families
// describe their functions as field rules (key, field, range) and small edits on top of this.

#include "graph/NodeChain.h"
#include "graph/NodeType.h"
#include "web/JsonValues.h"
#include "web/NativeFunctionRegistry.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace lumivarex
{
/** Where a node finder looked and what it found. A lookup that found nothing holds zeros and
    no chain. */
struct NodeLookup
{
    int chainIndex = 0;
    int nodeIndex = 0;
    std::unique_ptr<NodeChain> chain;   // a chain is over a megabyte: never on the stack
    bool found = false;

    NodeRecord& node() const { return chain->nodes[nodeIndex]; }
};

/** Reads "oscIdx" (limited to 0..1736) and "nodeIdx" (not limited), copies that chain as
    getChainForEdit hands it out, and finds the node when the position lies below the chain's
    count and holds a node of `nodeType`. Changes nothing. Message thread. */
NodeLookup findNode (SynthModel& model, const juce::DynamicObject& args, int nodeType);

template <int nodeType>
NodeLookup findNodeOfType (SynthModel& model, const juce::DynamicObject& args)
{
    return findNode (model, args, nodeType);
}

using NodeFinder = NodeLookup (*) (SynthModel&, const juce::DynamicObject&);

inline constexpr NodeFinder findEqzNode = &findNodeOfType<NodeType::EqualizerZ>;
inline constexpr NodeFinder findMaxzNode = &findNodeOfType<NodeType::MaximizerZ>;
inline constexpr NodeFinder findVczNode = &findNodeOfType<NodeType::VintageCompressorZ>;
inline constexpr NodeFinder findVlimNode = &findNodeOfType<NodeType::VintageLimiterZ>;
inline constexpr NodeFinder findTdlyNode = &findNodeOfType<NodeType::TwinDelayG>;
inline constexpr NodeFinder findRshimNode = &findNodeOfType<NodeType::ZadizadShimmerG>;
inline constexpr NodeFinder findPdlyNode = &findNodeOfType<NodeType::PsycheDelayG>;
inline constexpr NodeFinder findTapeNode = &findNodeOfType<NodeType::TapeEchoG>;
inline constexpr NodeFinder findRgrNode = &findNodeOfType<NodeType::ZadizadGrG>;
inline constexpr NodeFinder findReflektNode = &findNodeOfType<NodeType::RovivividG>;
inline constexpr NodeFinder findTraktrvNode = &findNodeOfType<NodeType::RuvorirReverbG>;
inline constexpr NodeFinder findHsynthNode = &findNodeOfType<NodeType::HarmonicSynthesizerG>;
inline constexpr NodeFinder findMullNode = &findNodeOfType<NodeType::MulhollandDriveG>;
inline constexpr NodeFinder findSmgNode = &findNodeOfType<NodeType::DuzoriraroveG>;
inline constexpr NodeFinder findHarmonizerNode = &findNodeOfType<NodeType::Harmonizer>;
inline constexpr NodeFinder findHumanHarmonyNode = &findNodeOfType<NodeType::HumanHarmony>;

/** The node type a family of functions edits, and its reply when there is none. */
struct NodeSettingsFamily
{
    NodeFinder find;
    const char* notFoundMessage;   // "<short type name> node not found"
};

//==============================================================================
/** What an edit of the found node answers. */
struct NodeEditResult
{
    juce::String error;      // not empty: replied as the error, nothing committed
    juce::var data;          // replied under "data" when not void
    bool commit = true;      // false for functions that only read the node

    static NodeEditResult ok() { return {}; }
    static NodeEditResult failed (const juce::String& message) { return { message, {}, false }; }
    static NodeEditResult withData (juce::var value) { return { {}, std::move (value), true }; }
    static NodeEditResult readOnly (juce::var value) { return { {}, std::move (value), false }; }
};

/** Changes the found node inside the lookup's chain copy. */
using NodeEdit = std::function<NodeEditResult (NodeRecord& node, const juce::DynamicObject& args)>;

/** The handler of one function: "missing args" without an argument object, the family's
    message when its finder finds nothing, else the edit, the commit of the whole copy and the
    reply. Nothing is committed after an error. The wrapper holds the processor's edit lock
    around the whole handler, so a restore never lands between the copy and the commit. */
NativeHandler makeNodeSettingsHandler (NodeSettingsFamily family, NodeEdit edit);

/** "ok" at once, reading nothing and committing nothing (the tap functions). */
NativeHandler makeAcknowledgeHandler();

//==============================================================================
/** One field a key of the page sets, with the range the value is kept in. The reading follows
    the field: a number for floats, an integer (cut toward zero, stored in the field's width) for
    integer fields, a flag for booleans. Numbers and integers that are not finite are refused:
    the field keeps its value. */
template <typename Owner>
struct FieldRule
{
    using Field = std::variant<float Owner::*, int32_t Owner::*, uint8_t Owner::*, bool Owner::*>;

    static constexpr float unlimited = std::numeric_limits<float>::max();

    const char* key;
    Field field;
    float lo = -unlimited;
    float hi = unlimited;
    int alsoParam = -1;   // NodeRecord fields only: the generic parameter that mirrors the field

    FieldRule (const char* k, bool Owner::*f) : key (k), field (f) {}
    FieldRule (const char* k, float Owner::*f, float low = -unlimited, float high = unlimited, int param = -1)
        : key (k), field (f), lo (low), hi (high), alsoParam (param) {}
    FieldRule (const char* k, int32_t Owner::*f, int low, int high)
        : key (k), field (f), lo ((float) low), hi ((float) high) {}
    FieldRule (const char* k, uint8_t Owner::*f, int low, int high)
        : key (k), field (f), lo ((float) low), hi ((float) high) {}
};

using NodeFieldRule = FieldRule<NodeRecord>;

/** `value` read as the rule's field reads it, limited to its range, written to the field. */
template <typename Owner>
void applyFieldRule (Owner& owner, const FieldRule<Owner>& rule, const juce::var& value);

/** Applies the rule to the key's value, present or not (an absent key reads 0 or false). */
template <typename Owner>
void applyKey (Owner& owner, const FieldRule<Owner>& rule, const juce::DynamicObject& args)
{
    applyFieldRule (owner, rule, args.getProperty (rule.key));
}

/** Applies each rule whose key is present, in order. */
template <typename Owner>
void applyPresentKeys (Owner& owner, const std::vector<FieldRule<Owner>>& rules, const juce::DynamicObject& args)
{
    for (const auto& rule : rules)
        if (args.hasProperty (rule.key))
            applyKey (owner, rule, args);
}

/** A number from the page as a float; none when it is not finite. */
std::optional<float> readPageNumber (const juce::var& value);

/** An integer from the page, cut toward zero and limited to lo..hi; none when not finite. */
std::optional<int> readPageInteger (const juce::var& value, int lo, int hi);

/** x limited to lo..hi: below lo gives lo, otherwise above hi gives hi. */
inline float limitTo (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

/** A level field of a node with the range it is kept in. */
struct LevelField
{
    float NodeRecord::*field;
    float lo, hi;
};

/** An edit that sets one of two levels that may move together from the number under "db":
    while `link` is on, the other level moves by the requested change (before any limit) and is
    then limited to its own range; the set level is limited to its range. A value that is not
    finite changes neither. */
NodeEdit setLinkedLevel (LevelField level, LevelField other, bool NodeRecord::*link);

//==============================================================================
/** One function that sets one field from one key, always (see FieldRule). */
struct NodeSetter
{
    const char* name;
    NodeFieldRule rule;
};

/** Registers each setter with the Plain wrapper. */
void addNodeSetters (NativeFunctionRegistry& table, NodeSettingsFamily family, std::initializer_list<NodeSetter> setters);

/** Registers one function of the family with the Plain wrapper. */
void addNodeFunction (NativeFunctionRegistry& table, const char* name, NodeSettingsFamily family, NodeEdit edit);

/** Registers a function that applies each of its keys that is present, in order, then `after`
    (when given) for the rules that depend on the result. */
void addNodeMultiSetter (NativeFunctionRegistry& table, const char* name, NodeSettingsFamily family,
                         std::initializer_list<NodeFieldRule> rules,
                         std::function<void (NodeRecord&, const juce::DynamicObject&)> after = {});

/** An edit that gives the found node the whole settings block of a newly made node of its type,
    keeping everything else of the node. */
template <typename Block>
NodeEdit resetBlockFrom (NodeRecord (*makeNode)())
{
    return [makeNode] (NodeRecord& node, const juce::DynamicObject&)
    {
        const NodeRecord fresh = makeNode();
        static_cast<Block&> (node) = static_cast<const Block&> (fresh);
        return NodeEditResult::ok();
    };
}

/** An edit that gives the found node's settings block of one type its default values, keeping
    everything else of the node. */
template <typename Block>
NodeEdit resetBlockToDefaults()
{
    return [] (NodeRecord& node, const juce::DynamicObject&)
    {
        static_cast<Block&> (node) = Block {};
        return NodeEditResult::ok();
    };
}

//==============================================================================
template <typename Owner>
void applyFieldRule (Owner& owner, const FieldRule<Owner>& rule, const juce::var& value)
{
    std::visit (
        [&] (auto member)
        {
            using Value = std::remove_reference_t<decltype (owner.*member)>;
            if constexpr (std::is_same_v<Value, bool>)
            {
                owner.*member = flagOf (value);
            }
            else if constexpr (std::is_same_v<Value, float>)
            {
                if (const auto v = readPageNumber (value))
                {
                    owner.*member = limitTo (*v, rule.lo, rule.hi);
                    if constexpr (std::is_same_v<Owner, NodeRecord>)
                        if (rule.alsoParam >= 0)
                            owner.p[rule.alsoParam] = owner.*member;
                }
            }
            else
            {
                if (const auto v = readPageInteger (value, (int) rule.lo, (int) rule.hi))
                    owner.*member = static_cast<Value> (*v);
            }
        },
        rule.field);
}
} // namespace lumivarex
