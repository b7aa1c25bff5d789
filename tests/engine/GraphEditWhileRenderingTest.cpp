/*
 * Edits a chain and its edges, compiles the graph plan and listens to what the processor renders
 * from it. One test compares the level of a chord through a plain gain with that through a halving
 * gain at the mix point. The other keeps changing node count, node types and routing on the test's
 * thread while a second thread renders blocks, and counts samples that are not finite. In both,
 * the chain is committed and its edges are set before the plan is compiled.
 */
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivarex
{
namespace
{
// osc-0 → chain-0-0 (Gain) → master-out.
void routeThroughGain (test::ProcessorRig& rig, float gain, bool mixPoint)
{
    auto& p = *rig;
    // Drops the edges the rig starts with, leaving the gain chain as the only route to the output.
    p.model().graphModel.edges.clear();
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = makeGainNode ({ gain });
    chain.nodes[0].useMixPoint = mixPoint;
    commitChainEdit (p.model(), 0, chain);
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "master-out");
    p.model().compileGraphPlan();
}

// Renders on from the chord's first block and measures only the later half, so that the attack
// does not enter the level. The rig must be fresh, as notes already held would add to it.
double rmsOfChord (test::ProcessorRig& rig)
{
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    on.addEvent (juce::MidiMessage::noteOn (1, 67, 1.0f), 0);
    std::vector<float> out;
    rig.render (on, &out);
    out.clear();
    for (int i = 0; i < 60; ++i)   // well past the attack and decay
        rig.render (&out);
    out.erase (out.begin(), out.begin() + (long) out.size() / 2);
    EXPECT_EQ (test::checkSamples (out).nans, 0);
    return test::rms (out);
}

TEST (GraphWhileRendering, MixPointGainScalesTheSumOfVoicesOnce)
{
    test::ProcessorRig unity;
    routeThroughGain (unity, 1.0f, false);
    EXPECT_EQ (unity->model().graphPlan.masterRateStepCount, 0);
    const double reference = rmsOfChord (unity);
    ASSERT_GT (reference, 0.01);

    test::ProcessorRig mixed;
    routeThroughGain (mixed, 0.5f, true);
    // The mix point and everything after it run once per block on the sum of the voices.
    EXPECT_GT (mixed->model().graphPlan.masterRateStepCount, 0);
    const double halved = rmsOfChord (mixed);
    // A gain of 0.5 applied twice would give 0.25, and one left out would give 1.
    EXPECT_NEAR (halved / reference, 0.5, 0.02);
}

TEST (GraphWhileRendering, EditsWhileAudioRunsNeverTearOrCrash)
{
    test::ProcessorRig rig;
    routeThroughGain (rig, 1.0f, false);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, rig.block);
        int note = 48;
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, note > 48 ? note - 1 : 72), 100);
            // The notes climb from 48 to 72 and start over. Each block releases the note before
            // its own, at sample 100; at 48 that is 72, so none is left held across the wrap.
            note = note >= 72 ? 48 : note + 1;
            buffer.clear();
            rig->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        badSamples.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    const auto until = juce::Time::getMillisecondCounter() + 1000;
    int edits = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        auto& p = *rig;
        auto& chain = getChainForEdit (p.model(), 0);
        // Runs through 1 to 5 nodes: edit 7 gives 1 + 7 % 5 = 3.
        const int count = 1 + edits % 5;
        chain.setNodeCount (count);
        // The parity shifts with every edit, so a node that stays in the chain changes its type
        // each time.
        for (int n = 0; n < count; ++n)
            chain.nodes[n] = (n + edits) % 2 == 0 ? makeGainNode ({ 0.9f }) : makeFilterNode ({ 4000.0f, 0.5f });
        commitChainEdit (p.model(), 0, chain);

        p.model().graphModel.edges.clear();
        rig.edge ("osc-0", "chain-0-0");
        // The last node feeds the output and the loop links the rest: three nodes give 0 to 1 and
        // 1 to 2, a single node needs no link.
        rig.edge ("chain-0-" + juce::String (count - 1), "master-out");
        for (int n = 1; n < count; ++n)
            rig.edge ("chain-0-" + juce::String (n - 1), "chain-0-" + juce::String (n));
        p.model().compileGraphPlan();
        ++edits;
    }

    stop.store (true);
    // The thread uses the rig and the counters by reference, so it has to end before they are read
    // or destroyed.
    audio.join();

    // These floors make sure that edits and blocks really ran side by side; with neither, the
    // check for bad samples would pass on nothing.
    EXPECT_GT (edits, 10);
    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (badSamples.load(), 0);
}
} // namespace
} // namespace lumivarex
