#include "web/functions/ChainNodeFunctions.h"

#include "dsp/NodeParamInfo.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "model/GraphEditOps.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr int lastOscillator = numOscillators - 1;

//==============================================================================
// The default canvas place of chain node k of oscillator o: rows of nodes, one row per oscillator.
constexpr float firstNodeX = 420.0f, nodeStepX = 380.0f, firstRowY = 40.0f, rowStepY = 320.0f;

NodePosition chainNodePositionOf (const SynthModel& model, int oscillator, int node)
{
    const auto stored = model.graphModel.getNodePosition (makeChainNodeId (oscillator, node));
    if (stored.has_value() && (stored->x != 0.0f || stored->y != 0.0f))
        return *stored;
    return { firstNodeX + nodeStepX * (float) node, firstRowY + rowStepY * (float) oscillator };
}

bool isNearNodePosition (const std::vector<NodePosition>& positions, float x, float y)
{
    return std::any_of (positions.begin(), positions.end(), [x, y] (const NodePosition& p)
                        { return std::abs (p.x - x) < 200.0f && std::abs (p.y - y) < 50.0f; });
}

// A chain is over a megabyte: copies live on the heap.
std::unique_ptr<NodeChain> copyChain (SynthModel& model, int chainIndex)
{
    return std::make_unique<NodeChain> (getChainForEdit (model, chainIndex));
}

bool isNodeOf (const NodeChain& chain, int node)
{
    return node >= 0 && node < chain.usedNodeCount();
}

NativeReply nodeIndexOutOfRange()
{
    return makeErrorReply ("nodeIdx out of range");
}

//==============================================================================
NativeReply setParameter (SynthProcessor& processor, const juce::DynamicObject& args, const char* valueKey, bool limit)
{
    const auto id = args.getProperty ("paramId").toString();
    if (id.isEmpty())
        return makeErrorReply ("missing paramId");
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return makeErrorReply ("unknown paramId: " + id);

    // A number that is not finite changes nothing.
    const float value = readFiniteFloat (args.getProperty (valueKey), std::numeric_limits<float>::quiet_NaN());
    if (! std::isnan (value))
        parameter->setValueNotifyingHost (limit ? juce::jlimit (0.0f, 1.0f, value) : value);
    return makeOkReply();
}

NativeReply paramSet (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return setParameter (processor, args, "value", false);
}

NativeReply paramSetNormalized (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return setParameter (processor, args, "norm01", true);
}

//==============================================================================
NativeReply addNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int oscillator = readIntegerArg (args, "oscIdx", 0, 0, lastOscillator);
    const int type = readIntegerArg (args, "typeId", 0, firstNodeType, lastNodeType);

    auto chain = copyChain (processor.model(), oscillator);
    const int n = chain->usedNodeCount();
    if (n >= NodeChain::maxNodes)
        return makeErrorReply ("chain full");

    auto& record = chain->nodes[n];
    record = makeNewChainNode (type);
    chain->nodeCount = n + 1;
    // Checked before a sample slot is claimed for a node that would not come.
    if (! chainEditFitsMemoryBudget (processor.model(), oscillator, *chain))
        return makeErrorReply (processor.model().takeRefusal());
    claimBankSlot (processor.model(), record);
    commitChainEdit (processor.model(), oscillator, *chain);
    return makeOkDataReply (makeJsonObject ({ { "nodeIdx", n } }));
}

NativeReply addDrumsKit (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int oscillator = readIntegerArg (args, "oscIdx", 0, 0, lastOscillator);
    const float x = readFiniteFloat (args.getProperty ("x"), 0.0f);
    const float y = readFiniteFloat (args.getProperty ("y"), 0.0f);

    const int n = appendDrumsKit (processor.model(), oscillator, x, y);
    if (n < 0)
        return makeErrorReply ("chain full");
    return makeOkDataReply (makeJsonObject ({ { "drumsIdx", n }, { "mixOutIdx", n + 1 } }));
}

NativeReply removeNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    if (! removeChainNode (processor.model(), readIntegerArg (args, "oscIdx", 0, 0, lastOscillator), readIntegerArg (args, "nodeIdx")))
        return nodeIndexOutOfRange();
    return makeOkReply();
}

NativeReply duplicateNode (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int oscillator = readIntegerArg (args, "oscIdx", 0, 0, lastOscillator);
    const int node = readIntegerArg (args, "nodeIdx");
    auto chain = copyChain (processor.model(), oscillator);
    const int count = chain->usedNodeCount();
    if (! isNodeOf (*chain, node))
        return nodeIndexOutOfRange();
    if (count >= NodeChain::maxNodes)
        return makeErrorReply ("chain full");

    // What the later nodes show on the canvas, taken before anything moves.
    auto& model = processor.model().graphModel;
    std::vector<juce::String> names;
    std::vector<NodePosition> positions;
    for (int k = 0; k < count; ++k)
    {
        names.push_back (model.getChainNodeName (oscillator, k));
        positions.push_back (chainNodePositionOf (processor.model(), oscillator, k));
    }

    // To the right of the original, past every node close to that row.
    NodePosition place = positions[(size_t) node];
    do
        place.x += 240.0f;
    while (isNearNodePosition (positions, place.x, place.y));

    for (int k = count - 1; k > node; --k)
        chain->nodes[k + 1] = chain->nodes[k];
    auto& copy = chain->nodes[node + 1];
    copy = chain->nodes[node];
    copy.id = NodeUuid::generate();
    std::fill (std::begin (copy.paramMods), std::end (copy.paramMods), KnobModSettings());
    // The plug-in instance stays with the original; the copy starts empty.
    copy.pluginSlot = -1;
    chain->nodeCount = count + 1;
    // A copy the memory budget refuses leaves the canvas as it was too, and takes no slot.
    if (! chainEditFitsMemoryBudget (processor.model(), oscillator, *chain))
        return makeErrorReply (processor.model().takeRefusal());
    // The copy plays samples of its own, starting as the original's: picking or clearing one
    // leaves the other sounding as it did.
    takeOwnHoldings (processor.model(), copy);

    // The later nodes keep their edges and sizes; the copy starts unconnected.
    makeRoomForChainNode (processor.model(), oscillator, node + 1);
    commitChainEdit (processor.model(), oscillator, *chain);

    for (int k = node; k < count; ++k)
        model.setChainNodeName (oscillator, k + 1, names[(size_t) k]);
    model.setNodePosition (makeChainNodeId (oscillator, node + 1), place.x, place.y);
    for (int k = node + 1; k < count; ++k)
        model.setNodePosition (makeChainNodeId (oscillator, k + 1), positions[(size_t) k].x, positions[(size_t) k].y);
    runFullGraphRebuild (processor.model());

    return makeOkDataReply (makeJsonObject ({ { "newNodeIdx", node + 1 } }));
}

// Writes one field of the node at "nodeIdx" in a copy of the chain at `chainIndex` and commits it.
template <typename Write>
NativeReply editNode (SynthModel& model, const juce::DynamicObject& args, int chainIndex, Write&& write)
{
    const int node = readIntegerArg (args, "nodeIdx");
    auto chain = copyChain (model, chainIndex);
    if (! isNodeOf (*chain, node))
        return nodeIndexOutOfRange();
    write (chain->nodes[node]);
    commitChainEdit (model, chainIndex, *chain);
    return makeOkReply();
}

NativeReply setNodeParam (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int chainIndex = readIntegerArg (args, "oscIdx", 0, 0, lastSplitBranchChainIndex);
    const int param = readIntegerArg (args, "paramIdx", 0, 0, numNodeParams - 1);
    const float value = readFiniteFloat (args.getProperty ("value"), std::numeric_limits<float>::quiet_NaN());
    return editNode (processor.model(), args, chainIndex, [param, value] (NodeRecord& record)
                     {
                         // Stored as given where the type keeps the value (a generic parameter
                         // or a field of its block), so the edit is heard; a number that is not
                         // finite changes nothing.
                         if (! std::isnan (value))
                             writeNodeParam (record, param, value);
                     });
}

NativeReply setNodeEnabled (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const bool enabled = readFlagArg (args, "enabled");
    return editNode (processor.model(), args, readIntegerArg (args, "oscIdx", 0, 0, lastOscillator),
                     [enabled] (NodeRecord& record) { record.enabled = enabled; });
}

NativeReply setNodeMixPoint (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const bool mixPoint = readFlagArg (args, "useMixPoint");
    return editNode (processor.model(), args, readIntegerArg (args, "oscIdx", 0, 0, lastOscillator),
                     [mixPoint] (NodeRecord& record) { record.useMixPoint = mixPoint; });
}

NativeReply setNodeName (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Names belong to positions, whether a node stands there or not.
    setChainNodeName (processor.model(), readIntegerArg (args, "oscIdx"), readIntegerArg (args, "nodeIdx"),
                      args.getProperty ("name").toString());
    return makeOkReply();
}
} // namespace

void addParameterFunctions (NativeFunctionRegistry& table)
{
    table.add ("paramSet", NativeWrapperKind::Plain, makeArgumentsHandler (paramSet));
    table.add ("paramSetNormalized", NativeWrapperKind::Plain, makeArgumentsHandler (paramSetNormalized));
}

void addChainNodeFunctions (NativeFunctionRegistry& table)
{
    table.add ("chainAddNode", NativeWrapperKind::Plain, makeArgumentsHandler (addNode));
    table.addRefreshAll ("chainAddDrumsKit", true, makeArgumentsHandler (addDrumsKit));
    table.add ("chainRemoveNode", NativeWrapperKind::RefreshGraph, makeArgumentsHandler (removeNode));
    table.addRefreshAll ("chainDuplicateNode", true, makeArgumentsHandler (duplicateNode));
    table.add ("chainSetNodeParam", NativeWrapperKind::Plain, makeArgumentsHandler (setNodeParam));
    table.add ("chainSetNodeEnabled", NativeWrapperKind::Plain, makeArgumentsHandler (setNodeEnabled));
    table.add ("chainSetNodeMixPoint", NativeWrapperKind::Plain, makeArgumentsHandler (setNodeMixPoint));
    table.add ("chainSetNodeName", NativeWrapperKind::Plain, makeArgumentsHandler (setNodeName));
}
} // namespace lumivarex
