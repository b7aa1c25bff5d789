// The host tempo reaches the tempo-synced creative delays wherever they run: inside the voices, in
// a master-rate step and in the master rack; 120 beats per minute when the host gives none.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumivarex::test
{
namespace
{
struct FixedTempoPlayHead : juce::AudioPlayHead
{
    std::optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};

enum class Place
{
    voice,
    masterRateStep,
    masterRack
};

/** A Twin Delay synced to one beat, mix 1, feedback 0.5: the note now, its echo a beat later. */
NodeRecord beatDelay()
{
    NodeRecord r = makeTwinDelayGNode();
    r.tdg_sync = true;
    r.tdg_timeLeftDivision = r.tdg_timeRightDivision = 11;
    r.tdg_mix = r.p[4] = 1.0f;
    r.tdg_feedbackLeft = r.tdg_feedbackRight = r.p[1] = r.p[2] = 0.5f;
    return r;
}

Signal playShortNote (Place place, std::optional<double> bpm)
{
    ProcessorRig rig (48000.0, 512, false);
    FixedTempoPlayHead head;
    head.bpm = bpm;
    rig->setPlayHead (&head);
    rig.setParameter ("env_1_attack", 0.001f);
    rig.setParameter ("env_1_release", 0.005f);
    rig.setParameter ("osc_1_phaseRand", 0.0f);

    auto& p = *rig;
    if (place == Place::masterRack)
    {
        auto& rack = getChainForEdit (p.model(), masterRackChainIndex);
        rack.setNodeCount (1);
        rack.nodes[0] = beatDelay();
        commitChainEdit (p.model(), masterRackChainIndex, rack);
        rig.edge ("osc-0", "master-out");
    }
    else
    {
        auto& chain = getChainForEdit (p.model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = beatDelay();
        chain.nodes[0].useMixPoint = place == Place::masterRateStep;
        commitChainEdit (p.model(), 0, chain);
        rig.edge ("osc-0", "chain-0-0");
        rig.edge ("chain-0-0", "master-out");
    }
    p.model().compileGraphPlan();

    Signal out;
    for (int b = 0; b < 130; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
        if (b == 4)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        rig.render (midi, &out);
    }
    rig->setPlayHead (nullptr);
    return out;
}
} // namespace

TEST (HostTempoTest, SyncedCreativeDelaysFollowTheHostTempoEverywhere)
{
    for (Place place : { Place::voice, Place::masterRateStep, Place::masterRack })
        for (std::optional<double> bpm : { std::optional<double> (60.0), std::optional<double> (240.0), std::optional<double>() })
        {
            SCOPED_TRACE (static_cast<int> (place));
            SCOPED_TRACE (bpm.value_or (0.0));
            const auto out = playShortNote (place, bpm);
            const auto beat = static_cast<size_t> (60.0 / bpm.value_or (120.0) * 48000.0);
            const double note = rms (out.data(), 2048);
            const double echo = rms (out.data() + beat, 2048);
            const double between = rms (out.data() + beat / 2 + 2048, beat / 2 - 4096);
            ASSERT_GT (note, 0.01);
            EXPECT_NEAR (echo / note, 0.5, 0.1);
            EXPECT_LT (between, note * 0.01);
        }
}
} // namespace lumivarex::test
