#include "model/ChainNodeEdits.h"

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/HostedPluginNodes.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// How a new node of each type starts: from the constructor's defaults with its mix-point flag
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

// Sound into a node's input: neither a parameter's modulation nor a MIDI node's notes.
bool carriesSoundInto (const GraphEdge& e) noexcept
{
    return e.toParamIdx < 0 && e.toHandle.isEmpty() && ! e.fromId.startsWith (modNodeIdPrefix)
           && ! e.fromId.startsWith (midiNodeIdPrefix);
}

// Whatever fed the node now feeds, from the same output, the inputs its first output fed.
void bridgeNodeBeingRemoved (GraphModel& graph, const juce::String& removed)
{
    std::vector<GraphEdge> sources, targets;
    for (const auto& e : graph.edges)
    {
        if (! carriesSoundInto (e) || e.fromId == e.toId)
            continue;
        if (e.toId == removed)
            sources.push_back (e);
        else if (e.fromId == removed && e.fromPort == 0)
            targets.push_back (e);
    }

    for (const auto& in : sources)
        for (const auto& out : targets)
        {
            if (in.fromId == out.toId)
                continue;
            const bool present = std::any_of (graph.edges.begin(), graph.edges.end(), [&] (const GraphEdge& e)
            {
                return carriesSoundInto (e) && e.fromId == in.fromId && e.fromPort == in.fromPort
                       && e.toId == out.toId && e.toPort == out.toPort;
            });
            if (present)
                continue;
            GraphEdge bridge;
            bridge.fromId = in.fromId;
            bridge.fromPort = in.fromPort;
            bridge.toId = out.toId;
            bridge.toPort = out.toPort;
            graph.addEdge (bridge);
        }
}

// A chain is over a megabyte: copies live on the heap.
std::unique_ptr<NodeChain> copyChain (SynthModel& model, int chainIndex)
{
    return std::make_unique<NodeChain> (getChainForEdit (model, chainIndex));
}
} // namespace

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

void takeOwnHoldings (SynthModel& model, NodeRecord& copy)
{
    // Slots of a type the node is not are no place of its own: it plays none.
    copy.sampleRackSlot = copy.type == NodeType::SampleRack ? model.sampleRackBank.claimCopyOf (copy.sampleRackSlot, copy.id) : -1;
    copy.sampleInstrumentSlot = copy.type == NodeType::SampleInstrument
                                    ? model.sampleInstrumentBank.claimCopyOf (copy.sampleInstrumentSlot, copy.id)
                                    : -1;
    copy.drumsSlot = copy.type == NodeType::Drums ? model.drumKitBank.claimCopyOf (copy.drumsSlot, copy.id) : -1;
    copy.pluginSlot = -1;
}

int appendDrumsKit (SynthModel& model, int oscillator, float x, float y)
{
    const juce::ScopedLock lock (model.getEditLock());
    oscillator = juce::jlimit (0, numOscillators - 1, oscillator);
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

bool removeChainNode (SynthModel& model, int oscillator, int node)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (oscillator < 0 || oscillator >= numOscillators)
        return false;
    {
        const auto chain = copyChain (model, oscillator);
        if (node < 0 || node >= chain->usedNodeCount())
            return false;
        releaseNodeHoldings (model, oscillator, node, chain->nodes[node]);
    }
    bridgeNodeBeingRemoved (model.graphModel, makeChainNodeId (oscillator, node));

    // Taken again: unloading a plug-in changes the live chain.
    auto chain = copyChain (model, oscillator);
    const int count = chain->usedNodeCount();
    for (int k = node; k < count - 1; ++k)
        chain->nodes[k] = chain->nodes[k + 1];
    // Records past the count stay default, so no copy of the removed node lingers there.
    chain->nodes[count - 1] = NodeRecord();
    chain->nodeCount = count - 1;
    commitChainEdit (model, oscillator, *chain);

    // The later nodes' ids, names, places, sizes and edges follow them down.
    removeChainNodeFromGraph (model, oscillator, node);
    return true;
}
} // namespace lumivarex
