#include "engine/ProcessorTestRig.h"

#include "graph/NodeFactories.h"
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
constexpr double noteSeconds = 0.05;
constexpr double heardSeconds = 2.9;   // after the release, before the voices' 3 s cap fades

struct EchoNode
{
    std::string name;
    NodeRecord node;
    double period;   // seconds between repeats
};

NodeRecord delayK (double seconds)
{
    return makeDelayKNode ({ (float) seconds, 0.0f, 6.0f, 0.6f, 0.0f, 0.0f, 0.0f, 0.5f });
}

NodeRecord twinDelay (double seconds)
{
    auto r = makeTwinDelayGNode();
    r.tdg_sync = false;
    r.tdg_timeLeftMs = r.tdg_timeRightMs = (float) (1000.0 * seconds);
    r.p[0] = 0.0f;          // no cross feedback
    r.p[1] = r.p[2] = 0.6f;
    return r;
}

/** A short A3 through the node, in a voice's chain or in the master rack: both channels' peak in
    each repeat's first 100 ms, for the repeats that come before the voices' tail cap. */
std::vector<double> repeatPeaks (const EchoNode& echo, NodePlace place, double rate)
{
    ProcessorRig rig (rate, 512);
    placeNodes (rig, place, { echo.node });
    std::vector<float> left, right;
    const int total = (int) std::ceil ((noteSeconds + heardSeconds) * rate);
    const int noteOff = (int) (noteSeconds * rate);
    while ((int) left.size() < total)
    {
        const int start = (int) left.size();
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), 0);
        if (noteOff >= start && noteOff < start + rig.block)
            midi.addEvent (juce::MidiMessage::noteOff (1, 57), noteOff - start);
        rig.render (midi, &left, &right);
    }
    std::vector<double> peaks;
    for (int k = 1; (k * echo.period + 0.1) < noteSeconds + heardSeconds; ++k)
    {
        const auto from = (size_t) (k * echo.period * rate);
        const auto to = (size_t) ((k * echo.period + 0.1) * rate);
        double peak = 0.0;
        for (size_t i = from; i < to; ++i)
            peak = std::max ({ peak, (double) std::abs (left[i]), (double) std::abs (right[i]) });
        peaks.push_back (peak);
    }
    return peaks;
}
} // namespace

// A delay in a voice's chain keeps the voice sounding for every repeat the same delay plays in the
// master rack, however far apart the repeats and at every rate, until the voices' tail cap.
TEST (ChainEcho, EveryRepeatTheRackPlaysTheChainPlaysAtEveryRate)
{
    std::vector<EchoNode> nodes;
    for (const double period : { 0.7, 1.3 })
        nodes.push_back ({ "Delay - K " + std::to_string (period) + " s", delayK (period), period });
    nodes.push_back ({ "Twin Delay - G 1.3 s", twinDelay (1.3), 1.3 });

    for (const double rate : { 48000.0, 96000.0, 192000.0 })
        for (const auto& echo : nodes)
        {
            SCOPED_TRACE (echo.name + " at " + std::to_string ((int) rate) + " Hz");
            const auto rack = repeatPeaks (echo, NodePlace::masterRack, rate);
            const auto chain = repeatPeaks (echo, NodePlace::voiceChain, rate);
            ASSERT_GE (rack.size(), 2u);
            ASSERT_GT (rack[1], 1.0e-3);   // the second repeat is well above the ringing test's level
            for (size_t k = 0; k < rack.size(); ++k)
            {
                if (rack[k] < 1.0e-3)
                    continue;
                EXPECT_NEAR (20.0 * std::log10 (std::max (chain[k], 1.0e-9) / rack[k]), 0.0, 1.5) << "repeat " << k + 1;
            }
        }
}
} // namespace lumivarex::test

namespace lumivarex::test
{
// Where the ringing test ends a voice's tail, its last milliseconds fade to silence rather than
// stepping to it, at every rate.
TEST (ChainEcho, ATailTheRingingTestEndsFadesOut)
{
    for (const double rate : { 48000.0, 96000.0 })
        for (const auto& node : { makeReverbKNode(), makeNoiseTailReverbGNode() })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, type " + std::to_string (node.type));
            ProcessorRig rig (rate, 512);
            placeNodes (rig, NodePlace::voiceChain, { node });
            std::vector<float> left, right;
            const int total = (int) (2.8 * rate);   // the voices' cap would end it at 3.05 s
            while ((int) left.size() < total)
            {
                juce::MidiBuffer midi;
                if (left.empty())
                    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), 0);
                if (left.size() == 2048)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
                rig.render (midi, &left, &right);
            }
            int last = total - 1;
            while (last > 0 && left[(size_t) last] == 0.0f && right[(size_t) last] == 0.0f)
                --last;
            ASSERT_LT (last, total - (int) (0.1 * rate)) << "the tail did not end";
            const auto peakOver = [&] (double fromSeconds, double toSeconds)
            {
                double peak = 0.0;
                for (int i = last - (int) (fromSeconds * rate); i <= last - (int) (toSeconds * rate); ++i)
                    peak = std::max ({ peak, (double) std::abs (left[(size_t) i]), (double) std::abs (right[(size_t) i]) });
                return peak;
            };
            const double before = peakOver (0.03, 0.01), end = peakOver (0.001, 0.0);
            ASSERT_GT (before, 0.0);
            EXPECT_LT (end, 0.5 * before) << "the tail stepped to silence from " << 20.0 * std::log10 (end) << " dBFS";
        }
}
} // namespace lumivarex::test
