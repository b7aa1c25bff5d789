/*
 * Supplies node records grouped by family and wires them into a test rig at a chosen place. The
 * records start from the node factories, with parameters overwritten by position where a test
 * needs them away from the factory values. Placing them clears the old graph edges, commits the
 * chains, adds the new edges and compiles the plan last. A placed node can later be swapped for an
 * edited record under the same id.
 */
#include "support/NodeFamilies.h"

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"

#include <utility>

namespace lumivarex::test
{
namespace
{
// For types made without a factory here; all other fields keep the record's own defaults.
NodeRecord ofType (int type)
{
    NodeRecord r;
    r.type = type;
    return r;
}

// Values replace p from index 0 on, and parameters past the list keep what the factory gave. The
// list must not be longer than p.
NodeRecord withParams (NodeRecord r, std::initializer_list<float> values)
{
    int i = 0;
    for (float v : values)
        r.p[i++] = v;
    return r;
}


// Writes straight into the chain that getChainForEdit returns and then commits it. The records go
// in whole, ids included, and must fit the chain's node array.
void commitNodes (SynthProcessor& p, int chainIndex, const std::vector<NodeRecord>& nodes)
{
    auto& chain = getChainForEdit (p.model(), chainIndex);
    chain.setNodeCount ((int) nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        chain.nodes[i] = nodes[i];
    commitChainEdit (p.model(), chainIndex, chain);
}
} // namespace

std::vector<NodeFamily> nodeFamilies()
{
    // Chorus and flanger depths are 0: their LFOs run on through a reset, the rest does not.
    return {
        { "Classic",
          { makeFilterNode ({ 1500.0f, 0.7f }), makeCompressorNode ({ -20.0f, 4.0f, 0.005f, 0.05f }), makeDelayNode ({ 5.0f, 0.5f, 0.5f }),
            makeChorusNode ({ 1.0f, 0.0f, 0.5f }), makeReverbNode ({ 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f }) },
          false },
        { "KTime",
          { withParams (makeDelayKNode(), { 0.05f, 0.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f }),
            withParams (makeChorusKNode(), { 7.0f, 0.8f, 0.0f, 1.0f, 0.5f, 2.0f }),
            withParams (makeFlangerKNode(), { 1.0f, 0.0f, 0.3f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f }),
            withParams (makeReverbKNode(), { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f }) },
          false },
        { "KTone",
          { withParams (makeStereoKNode(), { 0.7f, 0.2f, 0.0f }), withParams (makeThreeBandEqKNode(), { 6.0f, -3.0f, 4.0f, 220.0f, 2200.0f }),
            withParams (makeCompressorKNode(), { 0.0f, 10.0f, 0.1f, 0.3f, 0.5f, 1.0f, 0.0f, 1.0f }),
            withParams (makeDistortionKNode(), { 3.0f, 0.2f, 0.3f, 1.0f, 0.7f, 1.0f }),
            withParams (makeDynamicsKNode(), { 0.0f, 0.0f, -40.0f, 0.5f, -10.0f, 0.3f, 6.0f, 1.0f }),
            withParams (makeSaturationKNode(), { 0.5f, 0.0f, 0.3f, 0.5f, 1.0f }),
            withParams (makeFilterKNode(), { 0.0f, 800.0f, 4.0f, 0.0f, 2.0f }) },
          false },
        { "Z", { makeEqualizerZNode(), makeMaximizerZNode(), makeVintageCompressorZNode(), makeVintageLimiterZNode() }, false },
        { "GDelays", { makeTwinDelayGNode(), makePsycheDelayGNode(), makeTapeEchoGNode(), makeCharacterDelayGNode() }, true },
        { "GReverbsAndDrive",
          { makeShimmerGNode(), makeNoiseTailReverbGNode(), ofType (NodeType::RuvorirReverbG), makeModulatedFdnReverbGNode(),
            ofType (NodeType::MulhollandDriveG) },
          true },
        { "Harmony", { makeHarmonicSynthGNode(), makeHarmonizerNode() }, true },
    };
}

// Only p is scaled: a 1500 becomes 1050, while a 0 stays 0. Settings a node holds in other fields
// are left as they are.
std::vector<NodeRecord> withOtherSettings (std::vector<NodeRecord> nodes)
{
    for (auto& n : nodes)
        for (auto& v : n.p)
            v *= 0.7f;
    return nodes;
}

const char* nodePlaceName (NodePlace place)
{
    switch (place)
    {
        case NodePlace::masterRack: return "MasterRack";
        case NodePlace::voiceChain: return "VoiceChain";
        case NodePlace::masterRateChain: return "MasterRateChain";
        case NodePlace::voiceSplitBranch: return "VoiceSplitBranch";
        case NodePlace::masterSplitBranch: return "MasterSplitBranch";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new place lacks its name.
    return "";
}

NodeRecord lowBandSplit()
{
    auto split = makeFxSplitNode();
    split.fxs_mode = 2;
    // The frequency stands both in its named field and in p[0], so the two have to be set
    // together.
    split.fxs_fc1 = split.p[0] = 1000.0f;
    return split;
}

// Takes the nodes by value, so the flags set below don't reach the caller's records. The chain
// places need at least one node, as the edge to "master-out" starts from the last one.
void placeNodes (ProcessorRig& rig, NodePlace place, std::vector<NodeRecord> nodes)
{
    auto& p = *rig;
    // Only the first node of a master-rate chain gets the mix point; all others have it cleared,
    // so records used in another place before carry nothing over.
    for (auto& n : nodes)
        n.useMixPoint = place == NodePlace::masterRateChain && &n == &nodes.front();
    // Without this, edges from an earlier placement would stay and play beside the new ones.
    p.model().graphModel.edges.clear();
    rig.setParameter ("osc_1_phaseRand", 0.0f);

    switch (place)
    {
        case NodePlace::masterRack:
            // Nodes in the rack get no edges of their own; the oscillator goes straight to the
            // output.
            rig.edge ("osc-0", "master-out");
            commitNodes (p, masterRackChainIndex, nodes);
            break;
        case NodePlace::voiceChain:
        case NodePlace::masterRateChain:
            // Three nodes give osc-0, chain-0-0, chain-0-1, chain-0-2, master-out. Both chain
            // places share this wiring and differ only in the mix point flag set above.
            commitNodes (p, 0, nodes);
            rig.edge ("osc-0", "chain-0-0");
            for (size_t i = 1; i < nodes.size(); ++i)
                rig.edge ("chain-0-" + juce::String ((int) i - 1), "chain-0-" + juce::String ((int) i));
            rig.edge ("chain-0-" + juce::String ((int) nodes.size() - 1), "master-out");
            break;
        case NodePlace::voiceSplitBranch:
            // The split is the chain's only node, and the nodes under test go into its first
            // branch. The edges name the split alone.
            commitNodes (p, 0, { lowBandSplit() });
            commitNodes (p, makeSplitBranchIndex (0, 0, 0), nodes);
            rig.edge ("osc-0", "chain-0-0");
            rig.edge ("chain-0-0", "master-out");
            break;
        case NodePlace::masterSplitBranch:
            rig.edge ("osc-0", "master-out");
            commitNodes (p, masterRackChainIndex, { lowBandSplit() });
            commitNodes (p, makeSplitBranchIndex (masterRackChainIndex, 0, 0), nodes);
            break;
    }
    // Comes last, so that the plan is made from the finished edges and chains.
    p.model().compileGraphPlan();
}

void placeVoiceChainPatch (ProcessorRig& rig, std::vector<NodeRecord> nodes)
{
    placeNodes (rig, NodePlace::voiceChain, std::move (nodes));
    rig.setParameter ("amp_level", 0.6f);
    rig.setParameter ("master_volume", 0.7f);
}
void commitRecord (SynthProcessor& p, NodePlace place, const NodeRecord& record)
{
    // Anything but the master rack means chain 0, where a split branch place would hit the split
    // instead of a node in it. The record's useMixPoint is taken over too, so one for a
    // master-rate chain must have it set.
    const int chainIndex = place == NodePlace::masterRack ? masterRackChainIndex : 0;
    auto& chain = getChainForEdit (p.model(), chainIndex);
    // Saved first, because the assignment below overwrites the id along with the rest.
    const auto id = chain.nodes[0].id;
    chain.nodes[0] = record;
    chain.nodes[0].id = id;
    commitChainEdit (p.model(), chainIndex, chain);
}

} // namespace lumivarex::test
