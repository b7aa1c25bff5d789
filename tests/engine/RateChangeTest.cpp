#include "engine/ProcessorTestRig.h"
#include "graph/ChainEditing.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include "dsp/NodeType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
// A host that prepares at one rate and later at another must hear exactly what a host that
// prepared at the second rate from the start hears: every engine of the master rack, the voice
// chains, the master-rate steps and the FX Split racks follows the host's rate.

struct Family
{
    const char* name;
    std::function<std::vector<NodeRecord>()> nodes;
};

NodeRecord ofType (int type)
{
    NodeRecord r;
    r.id = NodeUuid::generate();
    r.type = type;
    return r;
}

NodeRecord withParams (NodeRecord r, std::initializer_list<float> values)
{
    int i = 0;
    for (float v : values)
        r.p[i++] = v;
    return r;
}

// Settings at which each node audibly changes a chord. The "- G" and harmony engines that still
// pass their input are skipped until they sound.
std::vector<Family> families()
{
    return {
        { "Classic", [] { return std::vector<NodeRecord> { makeFilterNode ({ 1500.0f, 0.7f }), makeCompressorNode ({ -20.0f, 4.0f, 0.005f, 0.05f }),
                                                           makeDelayNode ({ 5.0f, 0.5f, 0.5f }), makeChorusNode ({ 1.0f, 0.0f, 0.5f }),
                                                           makeReverbNode ({ 0.5f, 2.0f, 1.0f, 20.0f, 0.5f, 0.2f, 2.0f, 1.0f }) }; } },
        { "KTime", [] { return std::vector<NodeRecord> {
                            withParams (makeDelayKNode(), { 0.05f, 0.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f }),
                            withParams (makeChorusKNode(), { 7.0f, 0.8f, 0.0f, 1.0f, 0.5f, 2.0f }),
                            withParams (makeFlangerKNode(), { 1.0f, 0.0f, 0.3f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f }),
                            withParams (makeReverbKNode(), { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f }) }; } },
        { "KTone", [] { return std::vector<NodeRecord> {
                            withParams (makeStereoKNode(), { 0.7f, 0.2f, 0.0f }),
                            withParams (makeThreeBandEqKNode(), { 6.0f, -3.0f, 4.0f, 220.0f, 2200.0f }),
                            withParams (makeCompressorKNode(), { 0.0f, 10.0f, 0.1f, 0.3f, 0.5f, 1.0f, 0.0f, 1.0f }),
                            withParams (makeDistortionKNode(), { 3.0f, 0.2f, 0.3f, 1.0f, 0.7f, 1.0f }),
                            withParams (makeDynamicsKNode(), { 0.0f, 0.0f, -40.0f, 0.5f, -10.0f, 0.3f, 6.0f, 1.0f }),
                            withParams (makeSaturationKNode(), { 0.5f, 0.0f, 0.3f, 0.5f, 1.0f }),
                            withParams (makeFilterKNode(), { 0.0f, 800.0f, 4.0f, 0.0f, 2.0f }) }; } },
        { "Z", [] { return std::vector<NodeRecord> { makeEqualizerZNode(), makeMaximizerZNode(), makeVintageCompressorZNode(),
                                                     makeVintageLimiterZNode() }; } },
        { "GDelays", [] { return std::vector<NodeRecord> { makeTwinDelayGNode(), makePsycheDelayGNode(), makeTapeEchoGNode(),
                                                           makeCharacterDelayGNode() }; } },
        { "GReverbsAndDrive", [] { return std::vector<NodeRecord> { makeShimmerGNode(), makeNoiseTailReverbGNode(),
                                                                    ofType (NodeType::RuvorirReverbG), makeModulatedFdnReverbGNode(),
                                                                    ofType (NodeType::MulhollandDriveG) }; } },
        { "Harmony", [] { return std::vector<NodeRecord> { makeHarmonicSynthGNode(), makeHarmonizerNode() }; } },
    };
}

enum class Place
{
    masterRack,
    voiceChain,
    masterRateChain,
    voiceSplitBranch,
    masterSplitBranch
};

const char* placeName (Place p)
{
    switch (p)
    {
        case Place::masterRack: return "MasterRack";
        case Place::voiceChain: return "VoiceChain";
        case Place::masterRateChain: return "MasterRateChain";
        case Place::voiceSplitBranch: return "VoiceSplitBranch";
        case Place::masterSplitBranch: return "MasterSplitBranch";
    }
    return "";
}

// An FX Split at 1 kHz: the nodes run on branch 0 (the lows), the highs pass.
NodeRecord lowBandSplit()
{
    auto split = makeFxSplitNode();
    split.fxs_mode = 2;
    split.fxs_fc1 = split.p[0] = 1000.0f;
    return split;
}

void fillBranch (SynthProcessor& p, int chainIndex, const std::vector<NodeRecord>& nodes)
{
    auto& branch = getChainForEdit (p, chainIndex);
    branch.setNodeCount ((int) nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        branch.nodes[i] = nodes[i];
    commitChainEdit (p, chainIndex, branch);
}

// The bypassed patch has a unity Gain in place of each node, so it is routed and run exactly alike.
void build (test::ProcessorRig& rig, Place place, std::vector<NodeRecord> nodes, bool bypassed)
{
    auto& p = *rig;
    for (auto& n : nodes)
    {
        if (bypassed)
            n = makeGainNode ({ 1.0f });
        n.useMixPoint = place == Place::masterRateChain && &n == &nodes.front();
    }
    rig.setParameter ("osc_1_phaseRand", 0.0f);

    switch (place)
    {
        case Place::masterRack:
            rig.edge ("osc-0", "master-out");
            fillBranch (p, masterRackChainIndex, nodes);
            break;
        case Place::voiceChain:
        case Place::masterRateChain:
        {
            fillBranch (p, 0, nodes);
            rig.edge ("osc-0", "chain-0-0");
            for (size_t i = 1; i < nodes.size(); ++i)
                rig.edge ("chain-0-" + juce::String ((int) i - 1), "chain-0-" + juce::String ((int) i));
            rig.edge ("chain-0-" + juce::String ((int) nodes.size() - 1), "master-out");
            break;
        }
        case Place::voiceSplitBranch:
            fillBranch (p, 0, { lowBandSplit() });
            fillBranch (p, makeSplitBranchIndex (0, 0, 0), nodes);
            rig.edge ("osc-0", "chain-0-0");
            rig.edge ("chain-0-0", "master-out");
            break;
        case Place::masterSplitBranch:
            rig.edge ("osc-0", "master-out");
            fillBranch (p, masterRackChainIndex, { lowBandSplit() });
            fillBranch (p, makeSplitBranchIndex (masterRackChainIndex, 0, 0), nodes);
            break;
    }
    p.compileGraphPlan();
}

// A chord held for 0.2 s, then 0.2 s of release and tails.
std::vector<float> playChord (test::ProcessorRig& rig)
{
    juce::MidiBuffer on, off;
    for (int note : { 57, 64 })
    {
        on.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    }
    std::vector<float> left, right;
    rig.render (on, &left, &right);
    const int blocks = (int) std::ceil (0.2 * rig.rate / rig.block);
    for (int i = 1; i < blocks; ++i)
        rig.render (&left);
    rig.render (off, &left, &right);
    for (int i = 1; i < blocks; ++i)
        rig.render (&left);
    return left;
}

double rmsOfDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (std::min (a.size(), b.size()));
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = a[i] - b[i];
    return test::rms (d);
}

struct RateCase
{
    size_t family;
    Place place;
};

class RateChange : public ::testing::TestWithParam<RateCase> {};

TEST_P (RateChange, EveryEngineFollowsTheHostRate)
{
    const auto c = GetParam();
    const auto family = families()[c.family];
    constexpr double first = 44100.0, second = 96000.0;

    // Prepared at 44.1 kHz, played, then prepared again at 96 kHz.
    test::ProcessorRig moved (first, 512, false);
    build (moved, c.place, family.nodes(), false);
    playChord (moved);
    moved.rate = second;
    moved->prepareToPlay (second, 512);
    const auto afterMove = playChord (moved);

    // Prepared at 96 kHz from the start (and again, so both have primed the nodes once).
    test::ProcessorRig native (second, 512, false);
    build (native, c.place, family.nodes(), false);
    native->prepareToPlay (second, 512);
    const auto reference = playChord (native);

    test::ProcessorRig bypassed (second, 512, false);
    build (bypassed, c.place, family.nodes(), true);
    bypassed->prepareToPlay (second, 512);
    const auto dry = playChord (bypassed);

    ASSERT_TRUE (test::checkSamples (afterMove).allFinite());
    const double effect = rmsOfDifference (reference, dry);
    if (effect == 0.0 && (std::string (family.name).front() == 'G' || std::string (family.name) == "Harmony"))
        GTEST_SKIP() << family.name << " engines still pass their input";
    ASSERT_GT (effect, 1.0e-3) << "the nodes must change the sound for the comparison to mean anything";
    EXPECT_LT (rmsOfDifference (afterMove, reference), 0.01 * effect)
        << family.name << " in " << placeName (c.place) << ": rms of the effect " << effect;
}

std::vector<RateCase> rateCases()
{
    std::vector<RateCase> cases;
    for (size_t f = 0; f < families().size(); ++f)
        for (auto place : { Place::masterRack, Place::voiceChain, Place::masterRateChain, Place::voiceSplitBranch,
                            Place::masterSplitBranch })
            cases.push_back ({ f, place });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (FamiliesAndPlaces, RateChange, ::testing::ValuesIn (rateCases()),
                          [] (const auto& p) { return std::string (families()[p.param.family].name) + "_" + placeName (p.param.place); });
} // namespace
} // namespace lumivarex
