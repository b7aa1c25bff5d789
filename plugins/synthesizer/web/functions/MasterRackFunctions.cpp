/*
 * Turns the page's calls into edits of the master effect rack and of FX Split and FX Join nodes,
 * and answers each call with an ok or error reply. Slot functions use the model's rack operations
 * or change a copy of the rack and write it back. Branch functions share makeBranchHandler, which
 * finds the split node, edits its rack in place, then syncs and publishes it. Mode and flag
 * functions share makeSplitJoinNodeHandler, which edits a copy of the chain and commits it. On
 * these paths the checks come before the write that other code sees, and the two functions at the
 * end bind page names to handlers.
 */
#include "web/functions/MasterRackFunctions.h"

#include "dsp/NodeParamInfo.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "model/GraphEditOps.h"
#include "model/MasterRackEdits.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/NodeSettingsHandlers.h"
#include "web/functions/PageArguments.h"

#include <memory>

namespace lumivarex
{
namespace
{
constexpr int lastParam = numNodeParams - 1;

/** The value "paramIdx" (limited to 0..7) of `node` set from "value" as it comes, where its type
    keeps it (a generic parameter or a field of its block, as its description says); a value that
    is not finite is refused and the value stays. */
void setGenericParam (NodeRecord& node, const juce::DynamicObject& args)
{
    // An index outside the range is pulled to the nearest end instead of being refused, and a
    // missing one means parameter 0. With eight parameters, a "paramIdx" of 12 therefore writes
    // parameter 7.
    const int param = readIntegerArg (args, "paramIdx", 0, 0, lastParam);
    if (const auto value = readPageNumber (args.getProperty ("value")))
        writeNodeParam (node, param, *value);
}

//==============================================================================
NativeReply replyFor (const juce::String& error)
{
    // The rack operations report success as an empty string, so a text with any content is taken
    // as the error to show.
    return error.isEmpty() ? makeOkReply() : makeErrorReply (error);
}

NativeReply addNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Filled in through the pointer by addMasterRackSlot and read only once the error check has
    // passed.
    int slot = -1;
    const auto error = addMasterRackSlot (processor.model(), readIntegerArg (args, "typeId"), &slot);
    if (error.isNotEmpty())
        return makeErrorReply (error);
    // The page needs the position the node landed in, since later calls name the node by its slot.
    return makeOkDataReply (makeJsonObject ({ { "slotIdx", slot } }));
}

NativeReply removeNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return replyFor (removeMasterRackSlot (processor.model(), readIntegerArg (args, "slotIdx")));
}

NativeReply moveNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return replyFor (moveMasterRackSlot (processor.model(), readIntegerArg (args, "fromSlot"), readIntegerArg (args, "toSlot")));
}

NativeReply setNodeParam (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = readIntegerArg (args, "slotIdx");
    // The edit is made on a copy and reaches the model only through writeMasterRack, so the early
    // return below simply drops the copy.
    auto rack = copyMasterRack (processor.model());
    // Has to run before the slot is used as an index, because the number from the page is not
    // limited when it is read.
    if (! isMasterRackSlot (*rack, slot))
        return makeErrorReply ("slotIdx out of range");
    setGenericParam (rack->slots[slot], args);
    writeMasterRack (processor.model(), *rack);
    return makeOkReply();
}

NativeReply setNodeEnabled (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = readIntegerArg (args, "slotIdx");
    auto rack = copyMasterRack (processor.model());
    if (! isMasterRackSlot (*rack, slot))
        return makeErrorReply ("slotIdx out of range");
    // Changes only the switch; the node keeps its place and its parameters, so it can be turned on
    // again as it was.
    rack->slots[slot].enabled = readFlagArg (args, "enabled");
    writeMasterRack (processor.model(), *rack);
    return makeOkReply();
}

//==============================================================================
// FX Split and FX Join nodes. Without "oscIdx" the node is a master slot named by "slotIdx".

struct SplitJoinAddress
{
    // Either the oscillator index given by the page or masterRackChainIndex.
    int chainIndex;
    // Taken from the page unchecked; whoever uses the address must compare it with usedNodeCount()
    // first.
    int nodeIndex;
};

SplitJoinAddress readSplitJoinAddress (const juce::DynamicObject& args)
{
    // The presence of the key decides, not its value: oscIdx 0 with nodeIdx 2 is node 2 of chain
    // 0, while slotIdx 2 alone is node 2 of the master chain.
    if (args.hasProperty ("oscIdx"))
        return { readIntegerArg (args, "oscIdx"), readIntegerArg (args, "nodeIdx") };
    return { masterRackChainIndex, readIntegerArg (args, "slotIdx") };
}

// One range serves both the branches of a split and the inputs of a join. The edits use the number
// directly as an array index, so this check has to come before them.
bool isBranchOrInput (int index) noexcept
{
    return index >= 0 && index < SplitRack::numBranches;
}

/** The FX Split node at the address, or null. */
const NodeRecord* findSplitNode (SynthModel& model, SplitJoinAddress address)
{
    const auto& chain = getChainForEdit (model, address.chainIndex);
    // The limit is the number of nodes in use, not the size of the array, so a leftover record
    // behind the last node is not taken for a split.
    if (address.nodeIndex < 0 || address.nodeIndex >= chain.usedNodeCount())
        return nullptr;
    const auto& node = chain.nodes[address.nodeIndex];
    return node.type == NodeType::FxSplit ? &node : nullptr;
}

/** What a branch function does to the split node's rack: an error text (nothing changed), or
    an empty text once it changed the rack; `data`, when set, goes back with the reply. */
using BranchEdit = juce::String (*) (SplitRack& rack, int branch, const juce::DynamicObject& args, juce::var& data);

/** The steps the branch functions share: the branch, the checks that come before the node, the
    node and its rack, the edit, then the rack handed to the FX Split engines before the audio
    thread sees it. */
NativeHandler makeBranchHandler (BranchEdit edit, const char* (*checkBeforeNode) (const juce::DynamicObject&) = nullptr)
{
    // Both function pointers are captured by value, so the handler stays valid in the registry
    // after makeBranchHandler has returned.
    return [edit, checkBeforeNode] (SynthProcessor& processor, const NativeArgs& callArgs) -> NativeReply
    {
        // message thread
        const auto* args = firstArgObject (callArgs);
        if (args == nullptr)
            return makeErrorReply ("missing args");
        const auto address = readSplitJoinAddress (*args);
        const int branch = readIntegerArg (*args, "branchIdx");
        // The edits index the rack's arrays with this number without checking it again.
        if (! isBranchOrInput (branch))
            return makeErrorReply ("branchIdx out of range");
        // Runs before the node is looked up, so a refused type is reported even when the address
        // names no split node.
        if (checkBeforeNode != nullptr)
            if (const auto* error = checkBeforeNode (*args))
                return makeErrorReply (error);

        const auto* node = findSplitNode (processor.model(), address);
        if (node == nullptr)
            return makeErrorReply ("not an FxSplit node");
        // The id is copied out here so that the steps after the edit name the rack by id and do
        // not depend on the node pointer.
        const auto splitId = node->id;

        juce::var data;
        // The edit gets the rack itself, not a copy. Each edit must therefore finish its own
        // checks before its first write, because an error only skips the sync and publish steps
        // and undoes nothing.
        const auto error = edit (getOrCreateSplitRack (processor.model(), splitId), branch, *args, data);
        if (error.isNotEmpty())
            return makeErrorReply (error);

        syncSplitRacks (processor.model());
        publishSplitRack (processor.model(), splitId);
        // An edit that leaves `data` untouched gets the plain ok reply; addBranchNode is the one
        // that fills it.
        return data.isVoid() ? makeOkReply() : makeOkDataReply (data);
    };
}

// Returns null when the type may go into a branch. The texts are string literals, so the pointer
// stays valid for the caller.
const char* checkBranchNodeType (const juce::DynamicObject& args)
{
    const int type = readIntegerArg (args, "typeId");
    // Tested ahead of the general rule so that a split inside a split gets its own message.
    if (type == NodeType::FxSplit)
        return "no nested splits";
    if (! isRackableNodeType (type))
        return "type not allowed";
    return nullptr;
}

juce::String addBranchNode (SplitRack& rack, int branch, const juce::DynamicObject& args, juce::var& data)
{
    // Built aside first, so an unknown type leaves the rack as it was.
    NodeRecord node;
    if (! makeDefaultEffectNode (readIntegerArg (args, "typeId"), node))
        return "unknown typeId";
    node.useMixPoint = false;

    // The count is also the index of the first free place. With two nodes in the branch, the new
    // one goes to index 2, the count becomes 3 and the page is told subIdx 2.
    const int n = rack.nodeCount[branch];
    // Without this stop, a full branch would be written past its last place.
    if (n >= SplitRack::maxBranchNodes)
        return "branch full";
    rack.branches[branch][n] = node;
    rack.nodeCount[branch] = n + 1;
    data = makeJsonObject ({ { "subIdx", n } });
    return {};
}

// Places at or beyond the count hold no node in use, so they are refused even though the array
// reaches further.
bool inBranch (const SplitRack& rack, int branch, int sub) noexcept
{
    return sub >= 0 && sub < rack.nodeCount[branch];
}

juce::String removeBranchNode (SplitRack& rack, int branch, const juce::DynamicObject& args, juce::var&)
{
    const int sub = readIntegerArg (args, "subIdx");
    if (! inBranch (rack, branch, sub))
        return "subIdx out of range";
    auto* nodes = rack.branches[branch];
    // The count is lowered first, so the loop's read of i + 1 ends at the old last node. Removing
    // index 1 of four nodes gives count 3, copies 2 to 1 and 3 to 2, and leaves index 3 to be
    // cleared.
    const int count = --rack.nodeCount[branch];
    for (int i = sub; i < count; ++i)
        nodes[i] = nodes[i + 1];
    // The last place still holds a copy of the node that moved down, so it is reset to a default
    // record.
    nodes[count] = NodeRecord();
    return {};
}

juce::String setBranchNodeParam (SplitRack& rack, int branch, const juce::DynamicObject& args, juce::var&)
{
    const int sub = readIntegerArg (args, "subIdx");
    if (! inBranch (rack, branch, sub))
        return "subIdx out of range";
    // A value that is not finite is skipped inside, yet the call still counts as a success and the
    // rack is synced and published.
    setGenericParam (rack.branches[branch][sub], args);
    return {};
}

//==============================================================================
/** What a node function writes into the node's record: an error text, or empty. */
using SplitJoinEdit = juce::String (*) (NodeRecord& node, const juce::DynamicObject& args);

// Describes one node function for makeSplitJoinNodeHandler: an optional index check, the node
// types it accepts with the matching error text, and the edit itself.
struct SplitJoinFunction
{
    const char* indexKey;     // "branchIdx" or "inputIdx" checked first; null for none
    // Used only together with indexKey, so it may be null when that is null.
    const char* indexError;
    bool (*acceptsType) (int type);
    const char* typeError;
    SplitJoinEdit edit;
};

/** The node functions edit the node's own record through the chain editing protocol. */
NativeHandler makeSplitJoinNodeHandler (SplitJoinFunction function)
{
    // The description is copied into the handler, since the braced values it is built from are
    // gone after registration.
    return [function] (SynthProcessor& processor, const NativeArgs& callArgs) -> NativeReply
    {
        // message thread
        const auto* args = firstArgObject (callArgs);
        if (args == nullptr)
            return makeErrorReply ("missing args");
        const auto address = readSplitJoinAddress (*args);
        // Limits the index before the edit reads the same key again and uses it on the flag
        // arrays.
        if (function.indexKey != nullptr && ! isBranchOrInput (readIntegerArg (*args, function.indexKey)))
            return makeErrorReply (function.indexError);

        // The whole chain is copied to the heap and edited there; each error return below discards
        // the copy, and only commitChainEdit hands the change to the model.
        auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), address.chainIndex));
        if (address.nodeIndex < 0 || address.nodeIndex >= chain->usedNodeCount())
            return makeErrorReply ("nodeIdx out of range");
        auto& node = chain->nodes[address.nodeIndex];
        if (! function.acceptsType (node.type))
            return makeErrorReply (function.typeError);

        const auto error = function.edit (node, *args);
        if (error.isNotEmpty())
            return makeErrorReply (error);
        commitChainEdit (processor.model(), address.chainIndex, *chain);
        return makeOkReply();
    };
}

/** "gain" (0..2), "mute" or "solo" (on when "value" is not 0) of one branch or input, compared
    letter for letter; a "value" that is not finite is refused and the flag keeps its value. */
juce::String setFlag (float (&gains)[3], bool (&mutes)[3], bool (&solos)[3], int index, const juce::DynamicObject& args)
{
    const auto flag = readTextArg (args, "flag");
    // Read before the flag is known, as all three flags share the key. With no usable number
    // nothing is written, but the reply is still ok.
    const auto value = readPageNumber (args.getProperty ("value"));
    if (flag == "gain")
    {
        if (value.has_value())
            gains[index] = limitTo (*value, 0.0f, 2.0f);
    }
    else if (flag == "mute" || flag == "solo")
    {
        // Picks the array first and then the entry, so any number other than 0, such as 0.5,
        // switches the flag on.
        if (value.has_value())
            (flag == "mute" ? mutes : solos)[index] = *value != 0.0f;
    }
    else
    {
        // The error keeps the handler from committing the chain.
        return "unknown flag";
    }
    return {};
}

bool isSplit (int type) { return type == NodeType::FxSplit; }
// Wider than isSplit: the mode can be set on both kinds of split, the branch flags only on
// FxSplit.
bool isAnySplit (int type) { return type == NodeType::FxSplit || type == NodeType::FxSplitV2; }
bool isJoin (int type) { return type == NodeType::FxJoin; }

juce::String setSplitMode (NodeRecord& node, const juce::DynamicObject& args)
{
    // The limits 0..3 make the narrowing cast harmless, and a missing "mode" selects 0.
    node.fxs_mode = (uint8_t) readIntegerArg (args, "mode", 0, 0, 3);
    return {};
}

juce::String setSplitFlag (NodeRecord& node, const juce::DynamicObject& args)
{
    // The index is read here without limits, which relies on the function being registered with
    // "branchIdx" as its indexKey.
    return setFlag (node.fxs_gain, node.fxs_mute, node.fxs_solo, readIntegerArg (args, "branchIdx"), args);
}

juce::String setJoinMode (NodeRecord& node, const juce::DynamicObject& args)
{
    node.fxj_mode = (uint8_t) readIntegerArg (args, "mode", 0, 0, 1);
    return {};
}

juce::String setJoinFlag (NodeRecord& node, const juce::DynamicObject& args)
{
    // Relies on the "inputIdx" check in its registration, as setSplitFlag does for branches.
    return setFlag (node.fxj_gain, node.fxj_mute, node.fxj_solo, readIntegerArg (args, "inputIdx"), args);
}
} // namespace

void addMasterRackFunctions (NativeFunctionRegistry& table)
{
    table.add ("masterFxAddNode", NativeWrapperKind::RefreshMasterFx, makeArgumentsHandler (addNode));
    table.add ("masterFxRemoveNode", NativeWrapperKind::RefreshMasterFx, makeArgumentsHandler (removeNode));
    table.add ("masterFxMoveNode", NativeWrapperKind::RefreshMasterFx, makeArgumentsHandler (moveNode));
    table.add ("masterFxSetNodeParam", NativeWrapperKind::RefreshMasterFx, makeArgumentsHandler (setNodeParam));
    table.add ("masterFxSetNodeEnabled", NativeWrapperKind::RefreshMasterFx, makeArgumentsHandler (setNodeEnabled));
}

void addSplitJoinFunctions (NativeFunctionRegistry& table)
{
    constexpr auto refresh = NativeWrapperKind::RefreshMasterFxAndChains;
    // Adding is the only branch function that takes a type from the page, so it alone passes a
    // check to run before the node lookup.
    table.add ("masterFxSplitAddBranchNode", refresh, makeBranchHandler (addBranchNode, checkBranchNodeType));
    table.add ("masterFxSplitRemoveBranchNode", refresh, makeBranchHandler (removeBranchNode));
    table.add ("masterFxSplitSetBranchNodeParam", refresh, makeBranchHandler (setBranchNodeParam));
    table.add ("masterFxSplitSetMode", refresh,
               makeSplitJoinNodeHandler ({ nullptr, nullptr, isAnySplit, "not an FxSplit node", setSplitMode }));
    table.add ("masterFxSplitSetBranchFlag", refresh,
               makeSplitJoinNodeHandler ({ "branchIdx", "branchIdx out of range", isSplit, "not an FxSplit node", setSplitFlag }));
    table.add ("fxJoinSetMode", NativeWrapperKind::Plain,
               makeSplitJoinNodeHandler ({ nullptr, nullptr, isJoin, "not an FxJoin node", setJoinMode }));
    table.add ("fxJoinSetInputFlag", NativeWrapperKind::Plain,
               makeSplitJoinNodeHandler ({ "inputIdx", "inputIdx out of range", isJoin, "not an FxJoin node", setJoinFlag }));
}
} // namespace lumivarex
