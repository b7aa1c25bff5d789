#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
// A host that prepares at one rate and later at another must hear exactly what a host that
// prepared at the second rate from the start hears: every engine of the master rack, the voice
// chains, the master-rate steps and the FX Split racks follows the host's rate.

using test::NodePlace;

// A chord held for 0.2 s, then 0.2 s of release and tails.
std::vector<float> playChord (test::ProcessorRig& rig)
{
    juce::MidiBuffer on, off;
    for (int note : { 57, 64 })
    {
        on.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    }
    std::vector<float> left;
    const int blocks = (int) std::ceil (0.2 * rig.rate / rig.block);
    rig.render (on, &left);
    for (int i = 1; i < blocks; ++i)
        rig.render (&left);
    rig.render (off, &left);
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
    NodePlace place;
};

class RateChange : public ::testing::TestWithParam<RateCase> {};

TEST_P (RateChange, EveryEngineFollowsTheHostRate)
{
    const auto c = GetParam();
    const auto family = test::nodeFamilies()[c.family];
    constexpr double first = 44100.0, second = 96000.0;

    // Prepared at 44.1 kHz, played, then prepared again at 96 kHz.
    test::ProcessorRig moved (first, 512, false);
    test::placeNodes (moved, c.place, family.nodes);
    playChord (moved);
    moved.rate = second;
    moved->prepareToPlay (second, 512);
    const auto afterMove = playChord (moved);

    // Prepared at 96 kHz from the start (and again, so both have primed the nodes once).
    test::ProcessorRig native (second, 512, false);
    test::placeNodes (native, c.place, family.nodes);
    native->prepareToPlay (second, 512);
    const auto reference = playChord (native);

    // A unity Gain in place of each node: routed and run exactly alike.
    test::ProcessorRig bypassed (second, 512, false);
    test::placeNodes (bypassed, c.place, std::vector<NodeRecord> (family.nodes.size(), makeGainNode ({ 1.0f })));
    bypassed->prepareToPlay (second, 512);
    const auto dry = playChord (bypassed);

    ASSERT_TRUE (test::checkSamples (afterMove).allFinite());
    const double effect = rmsOfDifference (reference, dry);
    if (effect == 0.0 && family.creative)
        GTEST_SKIP() << family.name << " engines still pass their input";
    ASSERT_GT (effect, 1.0e-3) << "the nodes must change the sound for the comparison to mean anything";
    EXPECT_LT (rmsOfDifference (afterMove, reference), 0.01 * effect)
        << family.name << " in " << test::nodePlaceName (c.place) << ": rms of the effect " << effect;
}

std::vector<RateCase> rateCases()
{
    std::vector<RateCase> cases;
    for (size_t f = 0; f < test::nodeFamilies().size(); ++f)
        for (auto place : { NodePlace::masterRack, NodePlace::voiceChain, NodePlace::masterRateChain, NodePlace::voiceSplitBranch,
                            NodePlace::masterSplitBranch })
            cases.push_back ({ f, place });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (FamiliesAndPlaces, RateChange, ::testing::ValuesIn (rateCases()),
                          [] (const auto& p)
                          { return test::nodeFamilies()[p.param.family].name + "_" + test::nodePlaceName (p.param.place); });
} // namespace
} // namespace lumivarex
