#include "engine/ProcessorTestRig.h"

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

struct PrepareCase
{
    double rate;
    int block;
};

std::vector<PrepareCase> prepareCases()
{
    std::vector<PrepareCase> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 64, 128, 256, 512, 1024, 2048 })
            cases.push_back ({ rate, block });
    return cases;
}

class PrepareToPlayRates : public ::testing::TestWithParam<PrepareCase> {};

TEST_P (PrepareToPlayRates, PrimesTwiceAndPlaysInTuneWithoutAGlitch)
{
    const auto c = GetParam();
    ProcessorRig rig (44100.0, 512);

    // A global LFO on oscillator 1 counts the blocks that ran: it moves by block / (interval × rate).
    auto mods = rig->model().oscData.getOscParamMods (1);
    mods[0].enabled = true;
    mods[0].globalMode = true;
    mods[0].intervalMs = 100000.0f;
    rig->model().oscData.setOscParamMods (1, mods);
    pushUiNoteOn (rig->engine().uiNoteFifo, 69, 127);

    rig.rate = c.rate;
    rig.block = c.block;
    rig->prepareToPlay (c.rate, c.block);

    // Priming runs the same span of silence whatever the host's block, in its blocks.
    EXPECT_NEAR (rig->engine().oscGlobalPhase[1][0], (double) SynthEngine::primingSamples / (100.0 * c.rate), 1e-6);
    EXPECT_EQ (rig->engine().blockTiming.blockCount.load(), 0);
    EXPECT_EQ (rig->engine().blockTiming.writeIndex.load(), 0);
    EXPECT_NEAR (rig->engine().blockTiming.budgetMs, c.block * 1000.0 / c.rate, 1e-9);
    EXPECT_EQ (rig->engine().uiNoteFifo.ring.numReady(), 1);   // priming leaves the editor's note queued
    EXPECT_EQ (rig->engine().sidechainBuffer.getNumSamples(), c.block);
    EXPECT_EQ (rig->engine().capture.audio.getNumSamples(), (int) std::ceil (c.rate * 10.0));

    std::vector<float> x;
    const int blocks = (int) std::ceil (1.0 * c.rate / c.block);
    for (int i = 0; i < blocks; ++i)
        rig.render (&x);

    const auto check = test::checkSamples (x);
    EXPECT_TRUE (check.clean());
    const std::vector<float> held (x.begin() + (std::ptrdiff_t) (0.4 * c.rate), x.end());
    EXPECT_NEAR (test::frequencyByFft (held, c.rate), 440.0, 0.5);

    // No step anywhere larger than the steepest slope of the sine (attack and anti-click included).
    const double amplitude = ProcessorRig::defaultSustainAmplitude() / 0.7;   // the attack peaks at 1, not 0.7
    const double steepest = amplitude * 2.0 * juce::MathConstants<double>::pi * 440.0 / c.rate;
    double worst = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        worst = std::max (worst, (double) std::abs (x[i] - x[i - 1]));
    EXPECT_LT (worst, 1.1 * steepest);
    EXPECT_GT (test::peak (x), 0.1);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, PrepareToPlayRates, ::testing::ValuesIn (prepareCases()),
                          [] (const auto& p)
                          { return std::to_string ((int) p.param.rate) + "Hz_" + std::to_string (p.param.block); });

TEST (PrepareToPlay, ZeroRateAndBlockKeepTheBudgetAndStillPrime)
{
    ProcessorRig rig (48000.0, 256);
    auto mods = rig->model().oscData.getOscParamMods (0);
    mods[0].enabled = true;
    mods[0].globalMode = true;
    mods[0].intervalMs = 100000.0f;
    rig->model().oscData.setOscParamMods (0, mods);
    rig.render();
    const float before = rig->engine().oscGlobalPhase[0][0];
    const double budget = rig->engine().blockTiming.budgetMs;

    rig->prepareToPlay (0.0, 0);
    EXPECT_DOUBLE_EQ (rig->engine().blockTiming.budgetMs, budget);
    EXPECT_EQ (rig->engine().blockSize, 256);
    EXPECT_DOUBLE_EQ (rig->engine().capture.sampleRate, 48000.0);
    EXPECT_EQ (rig->engine().capture.audio.getNumSamples(), 480000);
    // Priming runs the same span of samples at every host block size.
    EXPECT_NEAR (rig->engine().oscGlobalPhase[0][0] - before, (double) SynthEngine::primingSamples / (100.0 * 48000.0), 1e-6);
    EXPECT_EQ (rig->engine().blockTiming.blockCount.load(), 0);
}

TEST (PrepareToPlay, EndsEverySoundingNoteAndFillsTheVoiceCache)
{
    ProcessorRig rig;
    juce::MidiBuffer chord;
    for (int note : { 48, 52, 55 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    rig.render (chord);
    rig.renderSeconds (0.1);
    ASSERT_EQ (rig.activeVoices(), 3);

    rig->prepareToPlay (96000.0, 128);
    rig.rate = 96000.0;
    rig.block = 128;
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_FALSE (rig->engine().heldNotes[52]);
    EXPECT_EQ (test::peak (rig.renderSeconds (0.05)), 0.0);

    for (int i = 0; i < VoiceManager::numVoices; ++i)
        EXPECT_EQ (rig->engine().voiceCache[(size_t) i], rig->engine().voiceManager.getVoice (i));
}

// The master-rate port buffers are those of the plan's master-rate steps, sized for the render's piece:
// the same block size again keeps their storage, another one resizes them, and the mix point
// still sounds at every size.
TEST (PrepareToPlay, SizesThePlansMasterRatePortsForTheBlock)
{
    ProcessorRig rig (48000.0, 512, false);
    const auto& frame = rig->engine().getAudioGraphFrame();
    ASSERT_EQ (frame.planSet->masterRatePorts->getNumBuffers(), 0);   // nothing routed yet

    auto& chain = getChainForEdit (rig->model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = makeGainNode ({ 1.0f });
    chain.nodes[0].useMixPoint = true;
    commitChainEdit (rig->model(), 0, chain);
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "master-out");
    rig->model().compileGraphPlan();
    rig.render();   // the block takes the new plan with its buffers

    const auto outputOf = [&frame]
    {
        const auto& plan = frame.planSet->plan;
        return frame.planSet->masterRatePorts->output (plan.masterOutStep, 0);
    };
    ASSERT_TRUE (frame.planSet->plan.stepMasterRate[frame.planSet->plan.masterOutStep]);
    EXPECT_EQ (frame.planSet->masterRatePorts->getNumBuffers(), 4);
    ASSERT_NE (outputOf(), nullptr);
    const float* before = outputOf()->getReadPointer (0);
    rig->prepareToPlay (48000.0, 512);
    EXPECT_EQ (outputOf()->getReadPointer (0), before);

    // A host block longer than the longest render piece runs in pieces: the ports do not follow it.
    for (int block : { 2048, 64 })
    {
        rig.block = block;
        rig->prepareToPlay (48000.0, block);
        EXPECT_EQ (outputOf()->getNumSamples(), std::min (block, SynthEngine::maxRenderPiece));
        rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127));
        const auto out = rig.renderSeconds (0.2);
        EXPECT_GT (test::rms (out), 0.05) << block;
        rig.render (juce::MidiMessage::noteOff (1, 69));
    }
}

TEST (PrepareToPlayMemory, OnePreparedInstanceStaysWithinItsBudget)
{
    // Heap in use counts the arenas and the blocks malloc maps on their own (the large ones, such
    // as the processor itself and the port buffers), before and after one instance is built,
    // routed, prepared and played.
    const auto heapInUse = []
    {
        const auto m = mallinfo2();
        return (double) m.uordblks + (double) m.hblkhd;
    };
    const auto residentBytes = []
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }
        return (double) resident * 4096.0;
    };

    constexpr int blockSize = 512;
    const double heap0 = heapInUse(), rss0 = residentBytes();
    auto rig = std::make_unique<ProcessorRig> (48000.0, blockSize);
    rig->render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100));
    const double heap = heapInUse() - heap0, rss = residentBytes() - rss0;

    // What an instance cannot do without: the processor's own fixed records and the stereo port
    // buffers of the plan's master-rate steps (none while oscillator 0 feeds the output directly).
    const double processor = (double) sizeof (SynthProcessor);
    const auto* ports = (*rig)->engine().getAudioGraphFrame().planSet->masterRatePorts;
    const double portBuffers = (double) ports->getNumBuffers() * 2 * blockSize * sizeof (float);
    const double fixed = processor + portBuffers;
    // Voices, node processors, engines, banks, rings and libraries share this allowance.
    constexpr double everythingElse = 64.0 * 1048576.0;

    std::printf ("[ memory   ] one prepared instance: heap %.1f MB (processor %.1f MB, port buffers %.1f MB), resident %.1f MB\n",
                 heap / 1048576.0, processor / 1048576.0, portBuffers / 1048576.0, rss / 1048576.0);
    EXPECT_GT (heap, fixed);
    EXPECT_LT (heap, fixed + everythingElse);
}

// The render's buffers do not follow the host's block size: an instance whose 512 chain nodes are
// all mix points (a master-rate step each, with its port buffers) holds the same heap prepared for
// 512 or 8192-sample host blocks, and holds no processor in each voice for a node that runs once
// for all voices and keeps no engine.
TEST (PrepareToPlayMemory, AGraphOfMixPointsHoldsTheSameHeapAtEveryHostBlockSize)
{
    const auto preparedHeap = [] (int hostBlock)
    {
        const double before = test::heapBytesInUse();
        ProcessorRig rig (48000.0, hostBlock, false);
        for (int o = 0; o < numOscillators; ++o)
        {
            auto& chain = getChainForEdit (rig->model(), o);
            chain.setNodeCount (maxChainNodes);
            juce::String previous = makeOscNodeId (o);
            for (int n = 0; n < maxChainNodes; ++n)
            {
                chain.nodes[n] = makeGainNode ({ 1.0f });
                chain.nodes[n].useMixPoint = true;
                rig.edge (previous, makeChainNodeId (o, n));
                previous = makeChainNodeId (o, n);
            }
            rig.edge (previous, masterOutNodeId);
            commitChainEdit (rig->model(), o, chain);
        }
        rig->model().compileGraphPlan();
        rig->prepareToPlay (48000.0, hostBlock);
        rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100));
        const auto out = rig.renderSeconds (0.05);
        EXPECT_GT (test::rms (out), 0.01) << hostBlock;
        EXPECT_EQ (rig->engine().voiceManager.getVoice (0)->getProcessor (3, 10), nullptr);
        return test::heapBytesInUse() - before;
    };

    const double small = preparedHeap (512), large = preparedHeap (8192);
    std::printf ("[ memory   ] 512 mix points: heap %.1f MB at 512-sample blocks, %.1f MB at 8192\n", small / 1.0e6, large / 1.0e6);
    EXPECT_LT (large - small, 1.0e6);
    EXPECT_LT (small, 100.0e6);
}
} // namespace
} // namespace lumivarex
