// What leaves a voice: the ceiling no voice's sample may pass.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
} // namespace

// A voice whose sample goes beyond +60 dBFS (here a chain of Gain nodes that multiply it by
// 16384) is silenced from that sample on and ends; the next note plays, whichever way the
// voices render.
TEST (VoiceTail, AVoiceBeyondTheCeilingIsSilencedFromItsFirstSampleThere)
{
    std::vector<float> outputs[2];
    for (bool sampleBySample : { false, true })
    {
        test::ProcessorRig rig (rate, blockSize, false);
        auto& p = *rig;
        auto& chain = getChainForEdit (p.model(), 0);
        constexpr int gains = 14;
        chain.setNodeCount (gains);
        juce::String previous = "osc-0";
        for (int n = 0; n < gains; ++n)
        {
            chain.nodes[n] = makeGainNode ({ 2.0f });
            rig.edge (previous, makeChainNodeId (0, n));
            previous = makeChainNodeId (0, n);
        }
        rig.edge (previous, "master-out");
        commitChainEdit (p.model(), 0, chain);
        p.model().compileGraphPlan();
        rig.setParameter ("master_volume", 1.0f);
        p.engine().voiceManager.setSampleBySample (sampleBySample);

        auto& out = outputs[sampleBySample ? 1 : 0];
        rig.render (juce::MidiMessage::noteOn (1, 60, 1.0f), &out);
        rig.render (&out);
        EXPECT_EQ (rig.activeVoices(), 0);
        float loudest = 0.0f;
        size_t firstSilent = out.size();
        for (size_t i = 0; i < out.size(); ++i)
        {
            loudest = std::max (loudest, std::abs (out[i]));
            if (out[i] == 0.0f && firstSilent == out.size() && i > 0)
                firstSilent = i;
        }
        EXPECT_LE (loudest, SynthVoice::outputCeiling);
        EXPECT_GT (loudest, 0.5f * SynthVoice::outputCeiling) << "the voice went silent before it reached the ceiling";
        for (size_t i = firstSilent; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << i;

        // The next note starts afresh and reaches the ceiling again, no sooner.
        rig.render (juce::MidiMessage::noteOff (1, 60));
        std::vector<float> again;
        rig.render (juce::MidiMessage::noteOn (1, 60, 1.0f), &again);
        EXPECT_GT (test::peak (again), 0.5 * SynthVoice::outputCeiling);
        EXPECT_LE (test::peak (again), SynthVoice::outputCeiling);
    }
    EXPECT_EQ (outputs[0], outputs[1]) << "the block render and the sample walk disagree";
}

// Oscillator 1 with three unison copies ringing itself in both warp slots, one spread: the
// output stays at the level of the plain wave, note after note.
TEST (VoiceTail, TwoRingWarpsOnAUnisonOscillatorStayAtTheWavesLevel)
{
    test::ProcessorRig rig (rate, blockSize);
    rig.setParameter ("osc_1_unison", 3.0f);
    rig.setParameter ("osc_1_warp1Mode", 36.0f);
    rig.setParameter ("osc_1_warp1Spread", 0.84f);
    rig.setParameter ("osc_1_warp2Mode", 36.0f);
    rig.setParameter ("osc_1_warp2Amount", 0.86f);
    juce::MidiBuffer chord;
    for (int note : { 60, 64, 67 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    std::vector<float> left;
    rig.render (chord, &left);
    for (int b = 0; b < (int) (2.0 * rate / blockSize); ++b)
        rig.render (&left);
    EXPECT_TRUE (test::checkSamples (left).allFinite());
    // Three copies of a sine add up to sqrt(3) of its peak at most, through oscillator level 0.7,
    // note gain 0.8, amp level 0.8 and master volume 0.8; three notes three times that.
    const double notePeak = std::sqrt (3.0) * 0.81649655 * 0.7 * 0.8 * 0.8 * 0.8;
    EXPECT_LT (test::peak (left), 3.0 * notePeak * 1.1);
    EXPECT_GT (test::rms (left.data() + left.size() - 4800, 4800), 0.01) << "the notes fell silent";
}
} // namespace lumivarex
