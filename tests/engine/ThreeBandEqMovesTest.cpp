// 3-Band EQ - K moved between the ends of its values while a note plays, in a voice chain and in
// the master rack, at every host block size: no move sounds more than a few dB over the louder of
// its two settings held alone.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 0.4, holdSeconds = 0.05;

NodeRecord threeBand (float low, float mid, float high, float lowHz, float highHz)
{
    NodeRecord r;
    r.type = NodeType::ThreeBandEqK;
    const float values[] { low, mid, high, lowHz, highHz };
    std::copy (std::begin (values), std::end (values), r.p);
    return r;
}

/** A saw at A3 through the node: `from` held, and with `to` given, the two in turn every
    holdSeconds once the note has settled. */
std::vector<float> play (NodePlace place, int block, const NodeRecord& from, const NodeRecord* to)
{
    ProcessorRig rig (rate, block);
    placeNodes (rig, place, { from });
    rig.setParameter ("osc_1_shapeTab", 3.0f);
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f), &out);
    const size_t hold = (size_t) (holdSeconds * rate);
    size_t nextMove = 2 * hold;
    bool atFrom = true;
    while (out.size() < (size_t) (seconds * rate))
    {
        if (to != nullptr && out.size() >= nextMove)
        {
            atFrom = ! atFrom;
            commitRecord (*rig, place, atFrom ? from : *to);
            nextMove += hold;
        }
        rig.render (&out);
    }
    return out;
}
} // namespace

TEST (ThreeBandEqMoves, NoMoveBetweenTheEndsBurstsInAChainOrTheRackAtAnyBlockSize)
{
    struct Row
    {
        const char* name;
        NodeRecord from, to;
    };
    const Row rows[] {
        { "all at their minima and maxima", threeBand (-25, -25, -25, 20, 500), threeBand (25, 25, 25, 1000, 20000) },
        { "outer bands against the mid, ends swapped", threeBand (25, -25, 25, 20, 500), threeBand (-25, 25, -25, 1000, 20000) },
        { "low against high, ends swapped", threeBand (25, -25, -25, 20, 20000), threeBand (-25, 25, 25, 1000, 500) },
        { "low frequency end to end, boosted", threeBand (25, -25, 0, 20, 2200), threeBand (25, -25, 0, 1000, 2200) },
    };
    for (NodePlace place : { NodePlace::voiceChain, NodePlace::masterRack })
        for (int block : { 1, 17, 64, 512 })
            for (const auto& row : rows)
            {
                const std::string where = std::string (row.name) + ", " + nodePlaceName (place) + ", blocks of " + std::to_string (block);
                const double louder = std::max (peak (play (place, block, row.from, nullptr)), peak (play (place, block, row.to, nullptr)));
                ASSERT_GT (louder, 1.0e-3) << where;
                const auto moved = play (place, block, row.from, &row.to);
                EXPECT_TRUE (checkSamples (moved).clean()) << where;
                EXPECT_LE (toDb (peak (moved) / louder), 3.0) << where << ": louder alone " << toDb (louder) << " dBFS";
            }
}
} // namespace lumivarex::test
