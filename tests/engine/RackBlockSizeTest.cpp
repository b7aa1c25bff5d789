#include "engine/ProcessorTestRig.h"

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "dsp/NodeParamInfo.h"
#include "model/ChainNodeEdits.h"
#include "support/ChordTakes.h"
#include "support/NodeFamilies.h"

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
constexpr int renderLength = 12000;   // a quarter second

/** A fresh instance with the node in slot 0 of its master rack, prepared by the host for
    `block`-sample blocks (its priming blocks run the node) and driven with them: A3 held from
    a sample inside a block at most sizes. */
std::vector<float> renderRack (const NodeRecord& node, int block)
{
    ProcessorRig rig (rate, block);
    placeNodes (rig, NodePlace::masterRack, { node });
    rig->prepareToPlay (rate, block);   // as a host does after loading the state
    std::vector<float> out;
    out.reserve (renderLength + (size_t) block);
    constexpr int noteAt = 1000;
    while (out.size() < (size_t) renderLength)
    {
        const int start = (int) out.size();
        juce::MidiBuffer midi;
        if (noteAt >= start && noteAt < start + block)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), noteAt - start);
        rig.render (midi, &out, nullptr, block);
    }
    out.resize (renderLength);
    return out;
}

NodeRecord withValues (NodeRecord r, std::initializer_list<float> values)
{
    int i = 0;
    for (float v : values)
        r.p[i++] = v;
    return r;
}

struct RackCase
{
    std::string name;
    NodeRecord node;
};

std::vector<RackCase> rackCases()
{
    std::vector<RackCase> cases;
    for (int type = firstNodeType; type <= lastNodeType; ++type)
        if (isRackableNodeType (type))
            cases.push_back ({ getNodeTypeInfo (type).displayName, makeNewChainNode (type) });
    // Settings far from the defaults, where the level a block moves matters most.
    cases.push_back ({ "Dynamics - K, expanding", withValues (makeDynamicsKNode(), { 7.7f, 19.7f, -17.4f, 22.5f, -10.0f, 0.5f, 18.9f, 0.33f }) });
    cases.push_back ({ "Delay - K, short", withValues (makeDelayKNode(), { 0.05f, 0.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f }) });
    cases.push_back ({ "Chorus - K, deep", withValues (makeChorusKNode(), { 7.0f, 0.8f, 0.5f, 1.0f, 0.5f, 2.0f }) });
    return cases;
}
} // namespace

// The master rack at every block size a host may use sounds as it does at any other, and as a
// chain does: whatever an engine updates between samples it updates at the same moments.
TEST (RackBlockSize, EveryRackNodeSoundsTheSameAtEveryHostBlockSize)
{
    for (const auto& c : rackCases())
    {
        SCOPED_TRACE (c.name);
        const auto reference = renderRack (c.node, 64);
        float peak = 0.0f;
        for (float x : reference)
            peak = std::max (peak, std::abs (x));
        ASSERT_GT (peak, 1.0e-3f);   // the note is heard through the node
        for (const int block : { 1, 17, 512, 2048 })
        {
            const auto other = renderRack (c.node, block);
            double worst = 0.0;
            size_t at = 0;
            for (size_t i = 0; i < reference.size(); ++i)
                if (const double d = std::abs ((double) other[i] - (double) reference[i]); d > worst || ! std::isfinite (other[i]))
                {
                    worst = std::isfinite (other[i]) ? d : 1.0e30;
                    at = i;
                }
            EXPECT_LE (worst, 1.0e-5 * peak) << "block " << block << ": the largest difference at sample " << at;
        }
    }
}
} // namespace lumivarex::test

namespace lumivarex::test
{
namespace
{
/** Every modulatable value of a node a third of the way into its range (a choice: its second). */
NodeRecord awayFromDefaults (NodeRecord r)
{
    const auto& params = getNodeTypeParams (r.type);
    for (int i = 0; i < numNodeParams; ++i)
        if (params.uses (i))
        {
            const auto& p = params.params[i];
            const int choices = numNodeParamChoices (p);
            writeNodeParam (r, i, choices > 0 ? p.minimum + (float) std::min (1, choices - 1) : p.minimum + (p.maximum - p.minimum) / 3.0f);
        }
    return r;
}

/** Knob LFOs on the first two modulatable values: the node's own phases or the rack's shared ones. */
NodeRecord withLfos (NodeRecord r, bool global)
{
    const auto& params = getNodeTypeParams (r.type);
    int placed = 0;
    for (int i = 0; i < numNodeParams && placed < 2; ++i)
        if (params.uses (i))
            r.paramMods[i] = triangleLfo (placed++ == 0 ? 10.0f : 37.0f, 1.0f, global);
    return r;
}
} // namespace

// Each engine of the rack as a host meets it: a chord held and released through it at its defaults,
// at other settings and under knob LFOs of its own or of the rack, at every host block size and at
// one that changes from block to block, the same to the bit as at 512 samples.
TEST (RackBlockSize, EveryEngineSoundsAlikeAtEveryHostBlockSizeUnderModulation)
{
    ChordPlay play;
    play.holdSeconds = 0.2;
    play.tailSeconds = 0.15;
    const std::vector<std::pair<std::string, std::vector<int>>> schedules {
        { "1", { 1 } }, { "17", { 17 } }, { "64", { 64 } }, { "333", { 333 } }, { "4096", { 4096 } },
        { "changing", { 17, 512, 1, 333, 64, 4096, 5, 128 } },
    };
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        if (! isRackableNodeType (type) || getNodeTypeParams (type).count() == 0)
            continue;
        const NodeRecord node = makeNewChainNode (type);
        const std::pair<const char*, NodeRecord> rows[] {
            { "defaults", node },
            { "other settings", awayFromDefaults (node) },
            { "knob LFOs", withLfos (node, false) },
            { "global LFOs", withLfos (awayFromDefaults (node), true) },
        };
        for (const auto& [what, record] : rows)
        {
            SCOPED_TRACE (std::string (getNodeTypeInfo (type).displayName) + ", " + what);
            ChordPlay reference = play;
            reference.block = 512;
            const ChordTake expected = playChord (NodePlace::masterRack, { record }, reference);
            ASSERT_TRUE (expected.clean());
            for (const auto& [name, schedule] : schedules)
            {
                ChordPlay other = play;
                other.schedule = schedule;
                const ChordTake take = playChord (NodePlace::masterRack, { record }, other);
                const auto d = differenceOf (expected, take);
                EXPECT_EQ (d.largest, 0.0) << "blocks " << name << ": " << d.largest << " at sample " << d.at << " (first at "
                                           << d.first << "), peak " << expected.peak();
            }
        }
    }
}
} // namespace lumivarex::test
