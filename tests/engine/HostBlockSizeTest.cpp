// A patch's sound is a function of its notes and settings alone: every node type in every place it
// can run (a voice chain, the mix point, the master rack), held still or moved by a knob LFO, a knob
// envelope or a global LFO, and the voice's own modulators, sound the same whatever blocks the host
// renders them in: 1, 17, 64, 333 and 4096 samples and a schedule that changes from block to block,
// against 512. The chord starts inside a block at most sizes and is released inside another.

#include "engine/ModulationMatrix.h"
#include "graph/NodeType.h"
#include "model/DefaultEffectNode.h"
#include "dsp/NodeParamInfo.h"
#include "support/ChordTakes.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
/** What moves a node's first value while the chord plays. */
enum class Motion
{
    still,
    knobLfo,        // a triangle on the node's own phase, 37 ms
    knobEnvelope,   // a rise over 120 ms from each note's start, then held
    globalLfo       // a triangle on the phase all voices share, 37 ms
};

const char* motionName (Motion m)
{
    switch (m)
    {
        case Motion::still: return "still";
        case Motion::knobLfo: return "knob LFO";
        case Motion::knobEnvelope: return "knob envelope";
        case Motion::globalLfo: return "global LFO";
    }
    return "";
}

KnobModSettings knobEnvelope (float intervalMs)
{
    KnobModSettings m = triangleLfo (intervalMs);
    m.type = KnobModSettings::typeEnvelope;
    m.activateOnNote = true;
    m.points[0] = { 0.0f, 0.0f };
    m.points[1] = { 100.0f, 100.0f };
    m.setPointCount (2);
    return m;
}

NodeRecord movedBy (NodeRecord r, Motion motion)
{
    const auto& params = getNodeTypeParams (r.type);
    int first = 0;
    while (first < numNodeParams && ! params.uses (first))
        ++first;
    if (first >= numNodeParams || motion == Motion::still)
        return r;
    r.paramMods[first] = motion == Motion::knobLfo      ? triangleLfo (37.0f)
                         : motion == Motion::globalLfo ? triangleLfo (37.0f, 1.0f, true)
                                                       : knobEnvelope (120.0f);
    return r;
}

/** Every type a chord can be played through, at its defaults. */
std::vector<NodeRecord> everyNodeType()
{
    std::vector<NodeRecord> nodes;
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        NodeRecord r;
        // Audio In plays the side chain, not the chord.
        if (type != NodeType::AudioIn && makeDefaultEffectNode (type, r))
            nodes.push_back (r);
    }
    return nodes;
}

const std::vector<int> otherBlocks { 1, 17, 64, 333, 4096, 0 };   // 0: the changing schedule
const std::vector<int> changingSchedule { 7, 512, 1, 300, 64, 4096, 33, 129, 2, 1000 };

ChordPlay playAt (int block, ChordPlay play)
{
    if (block == 0)
        play.schedule = changingSchedule;
    else
        play.block = block;
    return play;
}

std::string blockName (int block) { return block == 0 ? std::string ("a changing schedule") : "block " + std::to_string (block); }

ChordPlay shortChord()
{
    ChordPlay play;
    play.noteAt = 300;
    play.holdSeconds = 0.12;
    play.tailSeconds = 0.18;
    play.setUp = [] (ProcessorRig& rig) { rig.setParameter ("env_1_release", 0.05f); };
    return play;
}

/** The largest difference from the take at 512-sample blocks, over that take's peak. */
struct Comparison
{
    std::string what;
    double relative = 0.0;
    size_t at = 0;
};

/** Plays `nodes` in `place` at 512 and at every other block size; a line for each that differs
    by more than 1e-6 of the peak. */
std::vector<Comparison> differences (NodePlace place, const std::vector<NodeRecord>& nodes, const ChordPlay& play)
{
    std::vector<Comparison> found;
    const ChordTake reference = playChord (place, nodes, playAt (512, play));
    const double peak = reference.peak();
    EXPECT_TRUE (reference.clean());
    if (! (peak > 1.0e-4))
    {
        ADD_FAILURE() << "silent at block 512: " << peak;
        return found;
    }
    for (const int block : otherBlocks)
    {
        const ChordTake other = playChord (place, nodes, playAt (block, play));
        const auto d = differenceOf (reference, other);
        if (! (d.largest <= 1.0e-6 * peak))
            found.push_back ({ blockName (block), d.largest / peak, d.at });
    }
    return found;
}

struct PlaceAndMotion
{
    NodePlace place;
    Motion motion;
};

std::string caseName (const testing::TestParamInfo<PlaceAndMotion>& info)
{
    std::string name = std::string (nodePlaceName (info.param.place)) + "_" + motionName (info.param.motion);
    std::replace (name.begin(), name.end(), ' ', '_');
    return name;
}

class EveryNodeAtEveryBlockSize : public testing::TestWithParam<PlaceAndMotion>
{
};
} // namespace

TEST_P (EveryNodeAtEveryBlockSize, SoundsAsAt512)
{
    const auto [place, motion] = GetParam();
    int played = 0;
    for (const NodeRecord& node : everyNodeType())
    {
        if (place == NodePlace::masterRack && ! isRackableNodeType (node.type))
            continue;
        ++played;
        for (const auto& d : differences (place, { movedBy (node, motion) }, shortChord()))
            ADD_FAILURE() << nodeTypeName (node.type) << ", " << nodePlaceName (place) << ", " << motionName (motion) << ": "
                          << d.what << " differs from block 512 by " << juce::String (toDb (d.relative), 1)
                          << " dB under the peak at sample " << d.at;
    }
    EXPECT_GT (played, 20);
}

INSTANTIATE_TEST_SUITE_P (HostBlockSize, EveryNodeAtEveryBlockSize,
                          testing::Values (PlaceAndMotion { NodePlace::voiceChain, Motion::still },
                                           PlaceAndMotion { NodePlace::voiceChain, Motion::knobLfo },
                                           PlaceAndMotion { NodePlace::voiceChain, Motion::knobEnvelope },
                                           PlaceAndMotion { NodePlace::voiceChain, Motion::globalLfo },
                                           PlaceAndMotion { NodePlace::masterRateChain, Motion::still },
                                           PlaceAndMotion { NodePlace::masterRateChain, Motion::knobLfo },
                                           PlaceAndMotion { NodePlace::masterRateChain, Motion::knobEnvelope },
                                           PlaceAndMotion { NodePlace::masterRateChain, Motion::globalLfo },
                                           PlaceAndMotion { NodePlace::masterRack, Motion::still },
                                           PlaceAndMotion { NodePlace::masterRack, Motion::knobLfo },
                                           PlaceAndMotion { NodePlace::masterRack, Motion::knobEnvelope },
                                           PlaceAndMotion { NodePlace::masterRack, Motion::globalLfo }),
                          caseName);

// The voice's own modulators: oscillator knob modulations on their own and on the shared phase,
// the matrix from the voice's LFOs and envelopes, the amp envelope and the host's parameters.
TEST (HostBlockSize, TheVoicesModulatorsSoundAsAt512)
{
    struct VoiceCase
    {
        const char* what;
        std::function<void (ProcessorRig&)> setUp;
    };
    const std::vector<VoiceCase> cases {
        { "oscillator knob LFOs on pitch and shape position", [] (ProcessorRig& rig)
          {
              auto mods = rig->model().oscData.getOscParamMods (0);
              mods[1] = triangleLfo (37.0f, 0.1f);
              mods[3] = triangleLfo (90.0f);
              rig->model().oscData.setOscParamMods (0, mods);
          } },
        { "an oscillator knob LFO on level on the shared phase", [] (ProcessorRig& rig)
          {
              auto mods = rig->model().oscData.getOscParamMods (0);
              mods[0] = triangleLfo (37.0f, 1.0f, true);
              rig->model().oscData.setOscParamMods (0, mods);
          } },
        { "the matrix: LFO 1 on the cutoff, envelope 2 on the amp level, resonance", [] (ProcessorRig& rig)
          {
              rig->model().modConnections = { { modSourceLfo0, modTargets::filterCutoff, 0.4f, 0, true },
                                              { (uint16_t) (modSourceEnvelope0 + 1), modTargets::ampLevel, -0.5f, 0, false } };
              rig->model().publishModConnections();
              rig.setParameter ("flt_1_cutoff", 1500.0f);
              rig.setParameter ("flt_1_res", 0.7f);
          } },
        { "a long attack and decay", [] (ProcessorRig& rig)
          {
              rig.setParameter ("env_1_attack", 0.06f);
              rig.setParameter ("env_1_decay", 0.05f);
              rig.setParameter ("env_1_sustain", 0.3f);
          } },
    };
    for (const auto& c : cases)
    {
        ChordPlay play = shortChord();
        const auto release = play.setUp;
        play.setUp = [&] (ProcessorRig& rig)
        {
            release (rig);
            c.setUp (rig);
        };
        for (const auto& d : differences (NodePlace::masterRack, {}, play))
            ADD_FAILURE() << c.what << ": " << d.what << " differs from block 512 by " << juce::String (toDb (d.relative), 1)
                          << " dB under the peak at sample " << d.at;
    }
}

// A chain's tail ends its voice when it has rung out, not when a short host block ends: the
// Faturator's once stepped from -40 dBFS to silence at blocks of 16 samples and less.
TEST (HostBlockSize, AChainsTailEndsItsVoiceAsAtLongBlocks)
{
    NodeRecord faturator;
    ASSERT_TRUE (makeDefaultEffectNode (NodeType::FaturatorK, faturator));
    ChordPlay play;
    play.holdSeconds = 0.2;
    play.tailSeconds = 0.8;
    const ChordTake reference = playChord (NodePlace::voiceChain, { faturator }, playAt (512, play));
    const double tailFrom = play.holdSeconds + 0.05;
    ASSERT_GT (reference.peakBetween (tailFrom, tailFrom + 0.05, play.rate), 1.0e-4);   // the tail is heard
    for (const int block : { 2, 3, 8, 16 })
    {
        const ChordTake take = playChord (NodePlace::voiceChain, { faturator }, playAt (block, play));
        const auto d = differenceOf (reference, take);
        EXPECT_LE (d.largest, 1.0e-6 * reference.peak())
            << "block " << block << " differs by " << juce::String (toDb (d.largest / reference.peak()), 1) << " dB under the peak at "
            << d.at << " (" << juce::String (toDb (std::abs (reference.left[d.at])), 1) << " dBFS there at block 512)";
    }
}
} // namespace lumivarex::test
