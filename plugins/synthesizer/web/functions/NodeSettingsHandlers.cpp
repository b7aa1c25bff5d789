/*
 * Turns small edits of a node into page functions that work on a copy of the node's chain and
 * commit it whole. A registered handler finds the node, runs the edit on the copy, and then either
 * replies with an error or commits and replies. The setter helpers build such edits from field
 * rules and all register through addNodeFunction. The read helpers return no value for input they
 * refuse, which lets an edit leave the field as it was.
 */
#include "web/functions/NodeSettingsHandlers.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "platform/TextReading.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"

#include <cmath>

namespace lumivarex
{
std::optional<float> readPageNumber (const juce::var& value)
{
    // NaN as the fallback marks a refused value; a fallback of 0 could not be told from a real 0.
    const float v = readFiniteFloat (value, std::numeric_limits<float>::quiet_NaN());
    if (std::isnan (v))
        return std::nullopt;
    return v;
}

// The limits apply to text and numbers alike: with 0..10, both 12 and "12" give 10.
std::optional<int> readPageInteger (const juce::var& value, int lo, int hi)
{
    // Text counts as the integer it begins with, as the framework converts it (none: no integer).
    if (value.isString())
    {
        const auto whole = platform::readWholeNumber (value.toString());
        return whole.has_value() ? std::optional<int> (readLimitedInt ((double) *whole, lo, hi)) : std::nullopt;
    }
    // Tested before limiting, so an infinity is refused and does not turn into one of the limits.
    if (! std::isfinite (numberOf (value)))
        return std::nullopt;
    return readLimitedInt (value, lo, hi);
}

NodeLookup findNode (SynthModel& model, const juce::DynamicObject& args, int nodeType)
{
    NodeLookup lookup;
    const auto chainIndex = readPageInteger (args.getProperty ("oscIdx"), 0, lastSplitBranchChainIndex);
    // Read over the whole int range so that a bad index stays bad: in a chain of 3 nodes, 7 is
    // refused below, while limiting it to 0..2 would edit node 2.
    const auto nodeIndex = readPageInteger (args.getProperty ("nodeIdx"), std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max());
    if (! chainIndex.has_value() || ! nodeIndex.has_value())
        return lookup;

    const NodeChain& chain = getChainForEdit (model, *chainIndex);
    // The bounds come first because the type test indexes the array. The type test keeps an edit
    // off a node of another kind at that position.
    if (*nodeIndex < 0 || *nodeIndex >= chain.usedNodeCount() || chain.nodes[*nodeIndex].type != nodeType)
        return lookup;

    // The master-rack and branch chains are scratch chains that the next getChainForEdit
    // overwrites, so the copy is taken at once.
    lookup.chain = std::make_unique<NodeChain> (chain);
    // The limited index is kept, so the commit goes to the same chain the copy came from.
    lookup.chainIndex = *chainIndex;
    lookup.nodeIndex = *nodeIndex;
    lookup.found = true;
    return lookup;
}

NativeHandler makeNodeSettingsHandler (NodeSettingsFamily family, NodeEdit edit)
{
    return [family, edit = std::move (edit)] (SynthProcessor& processor, const NativeArgs& args) -> NativeReply
    {
        // message thread
        const auto* object = firstArgObject (args);
        if (object == nullptr)
            return makeErrorReply ("missing args");

        // The lookup owns the chain copy that the edit's node reference points into, so it must
        // live until the commit.
        const auto lookup = family.find (processor.model(), *object);
        if (! lookup.found)
            return makeErrorReply (family.notFoundMessage);

        // The edit touches just the copy, so an error drops whatever it had already changed.
        const auto result = edit (lookup.node(), *object);
        if (result.error.isNotEmpty())
            return makeErrorReply (result.error);

        // The whole copy goes back, so the audio thread takes the edit with the chain's next
        // publication and never a half-written node.
        if (result.commit)
            commitChainEdit (processor.model(), lookup.chainIndex, *lookup.chain);
        return result.data.isVoid() ? makeOkReply() : makeOkDataReply (result.data);
    };
}

NativeHandler makeAcknowledgeHandler()
{
    return [] (SynthProcessor&, const NativeArgs&) { return makeOkReply(); };
}

NodeEdit setLinkedLevel (LevelField level, LevelField other, bool NodeRecord::*link)
{
    return [level, other, link] (NodeRecord& node, const juce::DynamicObject& args)
    {
        if (const auto v = readPageNumber (args.getProperty ("db")))
        {
            float& set = node.*(level.field);
            float& follower = node.*(other.field);
            // The follower takes the whole requested step, even the part that the set level's
            // own limit cuts off.
            if (node.*link)
                follower = limitTo (*v - set + follower, other.lo, other.hi);
            // Written last, because the step is measured from the old level. With this level at
            // -6, the follower at -10 and both kept in -60..0, a "db" of 3 is a step of 9: the
            // follower goes to -1 and this level to 0.
            set = limitTo (*v, level.lo, level.hi);
        }
        // A refused number also ends here: the reply is ok and the unchanged copy is committed.
        return NodeEditResult::ok();
    };
}

void addNodeSetters (NativeFunctionRegistry& table, NodeSettingsFamily family, std::initializer_list<NodeSetter> setters)
{
    // The rule is copied into the edit, because the list's elements last no longer than the
    // registering call.
    for (const auto& setter : setters)
        addNodeFunction (table, setter.name, family,
                         [rule = setter.rule] (NodeRecord& node, const juce::DynamicObject& args)
                         {
                             applyKey (node, rule, args);
                             return NodeEditResult::ok();
                         });
}

void addNodeFunction (NativeFunctionRegistry& table, const char* name, NodeSettingsFamily family, NodeEdit edit)
{
    table.add (name, NativeWrapperKind::Plain, makeNodeSettingsHandler (family, std::move (edit)));
}

void addNodeMultiSetter (NativeFunctionRegistry& table, const char* name, NodeSettingsFamily family,
                         std::initializer_list<NodeFieldRule> rules,
                         std::function<void (NodeRecord&, const juce::DynamicObject&)> after)
{
    addNodeFunction (table, name, family,
                     [rules = std::vector<NodeFieldRule> (rules), after = std::move (after)] (NodeRecord& node,
                                                                                             const juce::DynamicObject& args)
                     {
                         // Runs before `after`, which therefore sees values already limited to
                         // their ranges.
                         applyPresentKeys (node, rules, args);
                         if (after)
                             after (node, args);
                         return NodeEditResult::ok();
                     });
}
} // namespace lumivarex
