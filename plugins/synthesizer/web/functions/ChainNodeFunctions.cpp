#include "web/functions/ChainNodeFunctions.h"

#include "dsp/NodeParamInfo.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/HostedPluginNodes.h"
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

// How "chainAddNode" makes each type: from the constructor's defaults with its mix-point flag
// and leading generic parameters, or with the type's own node maker.
struct NewNodeRecipe
{
    bool useMixPoint = false;
    int numParams = 0;
    float params[numNodeParams] {};
    NodeRecord (*maker)() = nullptr;
};

NewNodeRecipe plain (bool mixPoint, std::initializer_list<float> values = {})
{
    NewNodeRecipe recipe;
    recipe.useMixPoint = mixPoint;
    for (float v : values)
        recipe.params[recipe.numParams++] = v;
    return recipe;
}

NewNodeRecipe made (NodeRecord (*maker)())
{
    NewNodeRecipe recipe;
    recipe.maker = maker;
    return recipe;
}

const std::vector<NewNodeRecipe>& newNodeRecipes()
{
    static const std::vector<NewNodeRecipe> recipes {
        plain (false, { 1.0f }),                                              // Gain
        plain (false, { 8000.0f, 0.5f }),                                     // Filter
        plain (false, { 0.5f }),                                              // WaveShaper
        plain (false),                                                        // Panner
        plain (false, { -18.0f, 4.0f, 0.01f, 0.1f }),                         // Compressor
        plain (false),                                                        // Oscilloscope
        plain (true, { 0.3f, 1.8f, 0.9f, 15.0f, 0.55f, 0.2f, 0.3f, 1.0f }),   // Reverb
        plain (false, { 300.0f, 0.55f, 0.45f }),                              // Delay
        plain (false, { 10.0f, 0.5f }),                                       // Distortion
        plain (false, { 1.2f, 0.6f, 0.5f }),                                  // Chorus
        plain (true, { 0.3f, 0.0f, 6.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }),     // Delay - K
        plain (true, { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f }),                 // Reverb - K
        plain (false, { 0.5f }),                                              // Stereo - K
        plain (false, { 0.0f, 0.0f, 0.0f, 220.0f, 2200.0f }),                 // 3-Band EQ - K
        plain (false, { 7.0f, 0.8f, 0.5f, 1.0f, 0.5f }),                      // Chorus - K
        plain (false),                                                        // VST3 Plugin: loaded later
        plain (false, { 1.0f, 10.0f, 0.1f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f }),   // Compressor - K
        plain (false, { 3.0f, 0.0f, 0.3f, 0.0f, 0.7f, 1.0f }),                // Distortion - K
        plain (false, { 0.0f, 0.0f, -24.0f, 1.0f, -6.0f, 1.0f, 6.0f, 1.0f }), // Dynamics - K
        plain (false, { 0.5f, 0.0f, 0.0f, 0.0f, 1.0f }),                      // Faturator - K
        plain (false, { 0.0f, 1000.0f, 0.707f, 0.0f, 1.0f }),                 // Filter - K
        plain (false, { 1.0f, 3.0f, 0.3f, 0.0f, 0.0f, 0.2f, 0.5f }),          // Flanger - K
        plain (false),                                                        // Sample Rack
        plain (false),                                                        // Sample Instrument
        made (makeEqualizerZNode),
        made (makeMaximizerZNode),
        made (makeVintageCompressorZNode),
        plain (true),                                                         // Vintage Limiter - Z
        made (makeTwinDelayGNode),
        plain (true),                                                         // Zadizad Shimmer - G
        plain (true),                                                         // Rovivivid - G
        plain (true),                                                         // Ruvorir Reverb - G
        plain (false),                                                        // Harmonic Synthesizer - G
        plain (true),                                                         // Psyche Delay - G
        made (makeTapeEchoGNode),
        plain (true),                                                         // Zadizad GR - G
        plain (false),                                                        // Mulholland Drive - G
        made (makeFxSplitNode),
        plain (true, { 250.0f, 2500.0f, 1.0f, 1.0f, 1.0f, 1.0f }),            // FX Split v2
        plain (true, { 1.0f }),                                               // FX Join
        plain (false, { 1.0f }),                                              // Audio In
        made (makeHarmonizerNode),
        made (makeHumanHarmonyNode),
        plain (false),                                                        // Stereo Splitter
        plain (false),                                                        // Joiner
        made (makeModulatedFdnReverbGNode),
        plain (false),                                                        // Drums
    };
    jassert ((int) recipes.size() == numNodeTypes);
    return recipes;
}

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

} // namespace

void claimBankSlot (SynthModel& model, NodeRecord& record)
{
    switch (record.type)
    {
        case NodeType::SampleRack:       record.sampleRackSlot = model.sampleRackBank.claimSlot (record.id); break;
        case NodeType::SampleInstrument: record.sampleInstrumentSlot = model.sampleInstrumentBank.claimSlot (record.id); break;
        case NodeType::Drums:            record.drumsSlot = model.drumKitBank.claimSlot (record.id); break;
        default: break;
    }
}

namespace
{
// Whether a chain node other than (oscillator, node) plays the bank slot: copies of oscillators
// and nodes share their original's slot.
bool isSlotUsedElsewhere (const SynthModel& model, int oscillator, int node, int32_t NodeRecord::*slotField, int32_t slot)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int k = 0; k < chain.usedNodeCount(); ++k)
            if ((o != oscillator || k != node) && chain.nodes[k].*slotField == slot)
                return true;
    }
    return false;
}

template <typename Bank>
void freeBankSlot (SynthModel& model, Bank& bank, int oscillator, int node, const NodeRecord& record,
                   int32_t NodeRecord::*slotField)
{
    const int32_t slot = record.*slotField;
    if (slot >= 0 && ! isSlotUsedElsewhere (model, oscillator, node, slotField, slot))
        bank.freeSlot (slot);
}

// What the node holds outside its record goes with it, unless another node still plays it.
void releaseNodeHoldings (SynthModel& model, int oscillator, int node, const NodeRecord& record)
{
    switch (record.type)
    {
        case NodeType::Vst3Plugin:
            removeHostedPluginFromNode (model, oscillator, node);
            break;
        case NodeType::SampleRack:
            freeBankSlot (model, model.sampleRackBank, oscillator, node, record, &NodeRecord::sampleRackSlot);
            break;
        case NodeType::SampleInstrument:
            freeBankSlot (model, model.sampleInstrumentBank, oscillator, node, record, &NodeRecord::sampleInstrumentSlot);
            break;
        case NodeType::Drums:
            freeBankSlot (model, model.drumKitBank, oscillator, node, record, &NodeRecord::drumsSlot);
            break;
        default:
            break;
    }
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
    const int oscillator = readIntegerArg (args, "oscIdx", 0, 0, lastOscillator);
    const int node = readIntegerArg (args, "nodeIdx");
    {
        const auto chain = copyChain (processor.model(), oscillator);
        if (! isNodeOf (*chain, node))
            return nodeIndexOutOfRange();
        releaseNodeHoldings (processor.model(), oscillator, node, chain->nodes[node]);
    }

    // Taken again: unloading a plug-in changes the live chain.
    auto chain = copyChain (processor.model(), oscillator);
    const int count = chain->usedNodeCount();
    for (int k = node; k < count - 1; ++k)
        chain->nodes[k] = chain->nodes[k + 1];
    chain->nodes[count - 1] = NodeRecord();
    chain->nodeCount = count - 1;
    commitChainEdit (processor.model(), oscillator, *chain);

    // The later nodes' ids, names, places, sizes and edges follow them down.
    removeChainNodeFromGraph (processor.model(), oscillator, node);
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
    // A copy the memory budget refuses leaves the canvas as it was too.
    if (! chainEditFitsMemoryBudget (processor.model(), oscillator, *chain))
        return makeErrorReply (processor.model().takeRefusal());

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

int appendDrumsKit (SynthModel& model, int oscillator, float x, float y)
{
    oscillator = juce::jlimit (0, lastOscillator, oscillator);
    auto chain = copyChain (model, oscillator);
    const int n = chain->usedNodeCount();
    if (n + 2 > NodeChain::maxNodes)
        return -1;

    auto& drums = chain->nodes[n];
    drums = makeNewChainNode (NodeType::Drums);
    chain->nodes[n + 1] = makeNewChainNode (NodeType::Gain);
    chain->nodeCount = n + 2;
    // Refused by the memory budget: no kit slot claimed, no edges to nodes that did not come.
    if (! chainEditFitsMemoryBudget (model, oscillator, *chain))
        return -1;
    claimBankSlot (model, drums);
    commitChainEdit (model, oscillator, *chain);

    const auto drumsId = makeChainNodeId (oscillator, n);
    const auto mixId = makeChainNodeId (oscillator, n + 1);
    auto& graph = model.graphModel;
    graph.setNodePosition (drumsId, x, y);
    graph.setNodePosition (mixId, x + 640.0f, y + 170.0f);
    setChainNodeName (model, oscillator, n + 1, "Mix Out");

    // Every piece output into the mixing node, and that into the master output.
    for (int piece = 0; piece < 8; ++piece)
        addGraphEdge (model, {}, drumsId, piece, mixId, 0, -1, {});
    addGraphEdge (model, {}, mixId, 0, masterOutNodeId, 0, -1, {});
    return n;
}

NodeRecord makeNewChainNode (int type)
{
    type = juce::jlimit (firstNodeType, lastNodeType, type);
    const auto& recipe = newNodeRecipes()[(size_t) type];
    if (recipe.maker != nullptr)
    {
        auto record = recipe.maker();
        if (type == NodeType::FxSplit)
            record.useMixPoint = true;
        return record;
    }

    NodeRecord record;
    record.type = type;
    record.useMixPoint = recipe.useMixPoint;
    std::copy (recipe.params, recipe.params + recipe.numParams, record.p);
    if (type == NodeType::FxSplitV2)
        record.fxs_mode = 3;
    return record;
}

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
