// The delay the master rack's look-ahead nodes put on the output is what the host is told, as
// the rack and the rate change.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr int block = 256;

// The first sample of a note's sound, counted from the note-on; the note has ended on return.
int onsetOfANote (test::ProcessorRig& rig)
{
    std::vector<float> left;
    rig.render (juce::MidiMessage::noteOn (1, 69, 0.9f), &left);
    for (int b = 0; b < 8; ++b)
        rig.render (&left);
    rig.render (juce::MidiMessage::noteOff (1, 69));
    rig.renderSeconds (3.0);
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f)
            return (int) i;
    return -1;
}

struct Slot
{
    NodeRecord (*make)();
    int mode;   // -1: the node's own
    bool enabled = true;
    bool bypassed = false;
};

NodeRecord recordOf (const Slot& s)
{
    auto r = s.make();
    r.enabled = s.enabled;
    if (r.type == NodeType::MaximizerZ)
    {
        r.mz_bypassed = s.bypassed;
        if (s.mode >= 0)
            r.mz_mode = (uint8_t) s.mode;
    }
    if (r.type == NodeType::VintageLimiterZ)
    {
        r.vlz_bypassed = s.bypassed;
        if (s.mode >= 0)
            r.vlz_mode = (uint8_t) s.mode;
    }
    return r;
}

void setRack (test::ProcessorRig& rig, const std::vector<Slot>& rack)
{
    NodeRecord slots[numMasterFxSlots];
    for (size_t i = 0; i < rack.size(); ++i)
        slots[i] = recordOf (rack[i]);
    setMasterFxSlots (rig->model(), (int) rack.size(), slots);
}

TEST (ReportedLatency, TheHostIsToldTheDelayTheMasterRackPutsOnTheOutput)
{
    struct Case
    {
        const char* name;
        std::vector<Slot> rack;
        bool delays;
    };
    const Case cases[] = {
        { "an empty rack", {}, false },
        { "Maximizer - Z", { { makeMaximizerZNode, -1 } }, true },
        { "Maximizer - Z, its shortest mode", { { makeMaximizerZNode, 4 } }, true },
        { "Vintage Limiter - Z", { { makeVintageLimiterZNode, -1 } }, true },
        { "Vintage Limiter - Z, its longest mode", { { makeVintageLimiterZNode, 2 } }, true },
        { "both, after a Gain", { { +[] { return makeGainNode ({ 0.8f }); }, -1 }, { makeMaximizerZNode, 0 }, { makeVintageLimiterZNode, 1 } }, true },
        { "a disabled Maximizer - Z before a Vintage Limiter - Z",
          { { makeMaximizerZNode, -1, false }, { makeVintageLimiterZNode, -1 } }, true },
        { "a bypassed Maximizer - Z", { { makeMaximizerZNode, -1, true, true } }, false },
    };
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

    std::vector<int> dryOnsets;
    for (const double rate : rates)
    {
        test::ProcessorRig dry (rate, block);
        dryOnsets.push_back (onsetOfANote (dry));
        ASSERT_GE (dryOnsets.back(), 0);
        EXPECT_EQ (dry->getLatencySamples(), 0);
    }

    for (const auto& c : cases)
        for (size_t r = 0; r < std::size (rates); ++r)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rates[r]) + " Hz");
            // The rack is set at another rate, then the host prepares at this one.
            test::ProcessorRig rig (rates[(r + 1) % std::size (rates)], block);
            setRack (rig, c.rack);
            rig->prepareToPlay (rates[r], block);

            const int delay = onsetOfANote (rig) - dryOnsets[r];
            EXPECT_EQ (delay > 0, c.delays) << "the output's delay: " << delay;
            EXPECT_EQ (rig->getLatencySamples(), delay);
        }

    // An edit of the rack while the host plays is reported at once.
    test::ProcessorRig rig (48000.0, block);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", edited in");
        setRack (rig, c.rack);
        EXPECT_EQ (rig->getLatencySamples(), onsetOfANote (rig) - dryOnsets[1]);
    }
}
} // namespace
} // namespace lumivarex
