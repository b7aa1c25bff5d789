// Every node type that has values, at the ends of its ranges, in a voice chain and in the master
// rack, held, moved while a note plays and with a knob-modulation LFO on each value: the output
// stays finite, within a bound over its input, and sounds where the type's defaults sound.

#include "dsp/NodeParamInfo.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "support/NodeFamilies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int note = 57;   // A3
constexpr double settleSeconds = 0.25, moveSeconds = 0.25, tailSeconds = 0.3;

/** The loudest a node may make the note, over the note alone: the largest gain a type offers
    (Dynamics - K's input and output gains, +48 dB at their tops), with room for a transient. */
constexpr double boundDb = 50.0;

enum class Motion
{
    steady,         // the setting from the note's start
    movedMidNote,   // the defaults, the setting while the note plays, the defaults again
    knobLfo         // the setting with a triangle LFO of its own period on every value
};

struct Setting
{
    std::string name;
    NodeRecord record;
};

struct Render
{
    double peak = 0.0, lastRms = 0.0;
    bool finite = true;
};

void renderInto (ProcessorRig& rig, double seconds, std::vector<float>& left, std::vector<float>& right)
{
    const int blocks = (int) std::ceil (seconds * rate / blockSize);
    juce::MidiBuffer none;
    for (int b = 0; b < blocks; ++b)
        rig.render (none, &left, &right);
}

/** The note through the node placed as asked, moved as asked. */
Render play (NodePlace place, const NodeRecord& defaults, const NodeRecord* setting, Motion motion)
{
    ProcessorRig rig (rate, blockSize);
    std::vector<NodeRecord> nodes;
    if (setting != nullptr)
        nodes.push_back (motion == Motion::movedMidNote ? defaults : *setting);
    placeNodes (rig, place, nodes);

    std::vector<float> left, right;
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    rig.render (on, &left, &right);
    renderInto (rig, settleSeconds, left, right);
    if (setting != nullptr && motion == Motion::movedMidNote)
    {
        commitRecord (*rig, place, *setting);
        renderInto (rig, moveSeconds, left, right);
        commitRecord (*rig, place, defaults);
    }
    const auto tailStart = left.size();
    renderInto (rig, tailSeconds, left, right);

    Render r;
    double sum = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
        for (float v : { left[i], right[i] })
        {
            r.finite = r.finite && std::isfinite (v);
            r.peak = std::max (r.peak, (double) std::abs (v));
            if (i >= tailStart)
                sum += (double) v * v;
        }
    r.lastRms = std::sqrt (sum / (2.0 * (double) (left.size() - tailStart)));
    return r;
}

KnobModSettings triangleLfo (float intervalMs)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeLfo;
    m.weight = 1.0f;
    m.intervalMs = intervalMs;
    m.shapeTab = KnobModSettings::shapeCustom;
    m.points[0] = { 0.0f, 0.0f };
    m.points[1] = { 50.0f, 100.0f };
    m.points[2] = { 100.0f, 0.0f };
    m.setPointCount (3);
    return m;
}

/** Defaults; each value at its minimum and at its maximum; all at their minima; all at their
    maxima; random corners (each value at one end or the other). */
std::vector<Setting> settingsOf (int type, const NodeRecord& defaults)
{
    const auto& params = getNodeTypeParams (type);
    std::vector<Setting> settings { { "Defaults", defaults } };
    const auto at = [&] (NodeRecord r, int index, bool top)
    {
        writeNodeParam (r, index, top ? params.params[index].maximum : params.params[index].minimum);
        return r;
    };
    for (int i = 0; i < numNodeParams; ++i)
        if (params.uses (i))
            for (bool top : { false, true })
                settings.push_back ({ std::string (params.params[i].name) + (top ? "Max" : "Min"), at (defaults, i, top) });
    for (bool top : { false, true })
    {
        NodeRecord r = defaults;
        for (int i = 0; i < numNodeParams; ++i)
            if (params.uses (i))
                r = at (r, i, top);
        settings.push_back ({ top ? "AllMax" : "AllMin", r });
    }
    std::mt19937 random ((unsigned) type * 7919u + 17u);
    for (int corner = 0; corner < 4; ++corner)
    {
        NodeRecord r = defaults;
        std::string name = "Corner";
        for (int i = 0; i < numNodeParams; ++i)
            if (params.uses (i))
            {
                const bool top = (random() & 1u) != 0;
                r = at (r, i, top);
                name += top ? "1" : "0";
            }
        settings.push_back ({ name, r });
    }
    return settings;
}

NodeRecord withKnobLfos (NodeRecord r)
{
    static constexpr float intervals[numNodeParams] { 2000.0f, 37.0f, 310.0f, 90.0f, 730.0f, 53.0f, 1100.0f, 150.0f };
    const auto& params = getNodeTypeParams (r.type);
    for (int i = 0; i < numNodeParams; ++i)
        if (params.uses (i))
            r.paramMods[i] = triangleLfo (intervals[i]);
    return r;
}

const char* motionName (Motion m)
{
    switch (m)
    {
        case Motion::steady: return "Steady";
        case Motion::movedMidNote: return "Moved";
        case Motion::knobLfo: return "KnobLfo";
    }
    return "";
}

std::vector<int> sweptTypes()
{
    std::vector<int> types;
    for (int t = firstNodeType; t <= lastNodeType; ++t)
    {
        NodeRecord r;
        if (getNodeTypeParams (t).count() > 0 && makeDefaultEffectNode (t, r))
            types.push_back (t);
    }
    return types;
}

class NodeExtremes : public ::testing::TestWithParam<int>
{
};

TEST_P (NodeExtremes, EveryValueAtItsEndsStaysBoundedFiniteAndSounds)
{
    const int type = GetParam();
    NodeRecord defaults;
    ASSERT_TRUE (makeDefaultEffectNode (type, defaults));
    const double dryPeak = play (NodePlace::masterRack, defaults, nullptr, Motion::steady).peak;
    ASSERT_GT (dryPeak, 0.01);
    const double bound = dryPeak * std::pow (10.0, boundDb / 20.0);
    double loudest = 0.0;
    std::string loudestWhere;

    for (NodePlace place : { NodePlace::voiceChain, NodePlace::masterRack })
        if (place == NodePlace::voiceChain || isRackableNodeType (type))
        for (const auto& s : settingsOf (type, defaults))
            for (Motion motion : { Motion::steady, Motion::movedMidNote, Motion::knobLfo })
            {
                const NodeRecord record = motion == Motion::knobLfo ? withKnobLfos (s.record) : s.record;
                const Render r = play (place, defaults, &record, motion);
                const std::string where = std::string (nodeTypeName (type)) + " " + nodePlaceName (place)
                                          + " " + s.name + " " + motionName (motion);
                if (r.peak > loudest)
                {
                    loudest = r.peak;
                    loudestWhere = where;
                }
                EXPECT_TRUE (r.finite) << where;
                EXPECT_LE (r.peak, bound) << where << ": " << juce::Decibels::gainToDecibels (r.peak) << " dBFS";
                if (s.name == "Defaults" && motion == Motion::steady)
                    EXPECT_GT (r.lastRms, dryPeak * 1.0e-3) << where << " is silent";
            }
    std::cout << "loudest: " << loudestWhere << ", " << juce::Decibels::gainToDecibels (loudest / dryPeak) << " dB over the note\n";
}

INSTANTIATE_TEST_SUITE_P (AllTypes, NodeExtremes, ::testing::ValuesIn (sweptTypes()),
                          [] (const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string (info.param); });
} // namespace
} // namespace lumivarex::test
