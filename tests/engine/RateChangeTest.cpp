#include "dsp/SplitRackEngine.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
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

// Rack engines that follow a publication the processor no longer holds (a freed one).
int enginesFollowingGoneRacks (SynthProcessor& p)
{
    std::set<const Published<SplitRack>*> held { &findPublishedSplitRack (p.model(), NodeUuid()) };   // the shared empty one
    for (const auto& [id, feed] : p.model().splitRackFeeds)
        held.insert (feed.get());
    for (const auto& [serial, feed] : p.model().retiredSplitRackFeeds)
        held.insert (feed.get());
    int gone = 0;
    forEachSplitRackEngine (p.model(), [&] (SplitRackEngine& engine)
    {
        if (auto* followed = engine.followedRack(); followed != nullptr && held.count (followed) == 0)
            ++gone;
    });
    return gone;
}

// An FX Split that leaves its place frees its rack's publication once the audio thread has
// passed it. The engines that ran it (each voice's and the master-rate block's, or the master
// slot's) stay with the place: after a rate change, another FX Split there prepares them for
// the new rate before it hands them its rack, and must find none of them on the freed one.
TEST (RateChangeSplitRacks, AnFxSplitPutBackWhereOneLeftAfterARateChangeSoundsAsIfNew)
{
    constexpr double first = 48000.0, second = 96000.0;
    const std::vector<NodeRecord> branch { makeGainNode ({ 0.25f }) };
    const std::pair<NodePlace, NodePlace> places[] = { { NodePlace::voiceSplitBranch, NodePlace::voiceChain },
                                                       { NodePlace::masterSplitBranch, NodePlace::masterRack } };
    for (const auto& [splitPlace, plainPlace] : places)
    {
        SCOPED_TRACE (test::nodePlaceName (splitPlace));
        test::ProcessorRig moved (first, 512, false);
        test::placeNodes (moved, splitPlace, branch);
        playChord (moved);
        test::placeNodes (moved, plainPlace, { makeGainNode ({ 1.0f }) });
        moved.render();
        test::placeNodes (moved, plainPlace, { makeGainNode ({ 1.0f }) });   // a commit after the audio passed it
        EXPECT_TRUE (moved->model().retiredSplitRackFeeds.empty());
        EXPECT_EQ (enginesFollowingGoneRacks (*moved), 0);

        moved.rate = second;
        moved->prepareToPlay (second, 512);
        test::placeNodes (moved, splitPlace, branch);
        EXPECT_EQ (enginesFollowingGoneRacks (*moved), 0);
        const auto afterMove = playChord (moved);

        test::ProcessorRig native (second, 512, false);
        test::placeNodes (native, splitPlace, branch);
        native->prepareToPlay (second, 512);
        const auto reference = playChord (native);

        ASSERT_TRUE (test::checkSamples (afterMove).allFinite());
        ASSERT_GT (test::rms (reference), 1.0e-3);
        EXPECT_LT (rmsOfDifference (afterMove, reference), 0.01 * test::rms (reference));
    }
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
