// What the engines of an instance hold while its chains are edited and states are restored: chain
// edits keep one engine per node (not one per position a node ever passed), and a state or an edit
// whose engines would pass the memory budget is refused.

#include "dsp/EngineStock.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "platform/SystemPages.h"
#include "support/AllocationCounter.h"
#include "support/NodeFamilies.h"
#include "support/TestEnvironment.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
// A low rate keeps a reverb's lines (and the test's memory) small.
constexpr double rate = 22050.0;

void insertAtFront (SynthProcessor& p, const NodeRecord& record)
{
    auto& chain = getChainForEdit (p.model(), 0);
    const int n = chain.usedNodeCount();
    for (int i = n; i > 0; --i)
        chain.nodes[i] = chain.nodes[i - 1];
    chain.nodes[0] = record;
    chain.setNodeCount (n + 1);
    ASSERT_TRUE (commitChainEdit (p.model(), 0, chain));
}

void removeFront (SynthProcessor& p)
{
    auto& chain = getChainForEdit (p.model(), 0);
    const int n = chain.usedNodeCount();
    for (int i = 0; i + 1 < n; ++i)
        chain.nodes[i] = chain.nodes[i + 1];
    chain.setNodeCount (n - 1);
    ASSERT_TRUE (commitChainEdit (p.model(), 0, chain));
}

TEST (EngineMemory, ChainEditsAroundAHeavyEngineKeepTheHeapOfOneCopyPerVoice)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    const double before = test::heapBytesInUse();
    insertAtFront (p, makeModulatedFdnReverbGNode());
    rig.render();
    const double oneSet = test::heapBytesInUse() - before;
    ASSERT_GT (oneSet, 64.0e6) << "the reverb's lines in every voice";

    // Gains pushed in front of the reverb and taken out again, each edit heard by a block.
    for (int i = 0; i < 3; ++i)
    {
        insertAtFront (p, makeGainNode ({ 0.9f }));
        rig.render();
    }
    for (int i = 0; i < 3; ++i)
    {
        removeFront (p);
        rig.render();
    }
    insertAtFront (p, makeGainNode ({ 0.9f }));
    rig.render();

    const double after = test::heapBytesInUse() - before;
    std::printf ("[ memory   ] one reverb in every voice %.0f MB; after 7 edits around it %.0f MB\n", oneSet / 1.0e6,
                 after / 1.0e6);
    EXPECT_LT (after, 1.25 * oneSet);
    EXPECT_EQ (getChainForEdit (p.model(), 0).nodes[1].type, NodeType::DuzoriraroveG);
}

// Heavy engines tried in a chain and taken out again, as a session goes, a chord ringing through
// them each time (an engine's memory is the system's until its voice writes into it): once they
// are gone, the memory they held is given back to the system, not kept resident by the process.
TEST (EngineMemory, HeavyEnginesLetGoGiveTheirMemoryBack)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    rig.render();
    const auto playAChord = [&rig]
    {
        juce::MidiBuffer chord;
        for (int n = 0; n < 16; ++n)
            chord.addEvent (juce::MidiMessage::noteOn (1, 48 + n, 0.8f), 0);
        rig.render (chord);
        rig.renderSeconds (2.5);
        juce::MidiBuffer off;
        for (int n = 0; n < 16; ++n)
            off.addEvent (juce::MidiMessage::noteOff (1, 48 + n), 0);
        rig.render (off);
    };
    // What the chord's voices themselves touch stays: it is there before the engines come.
    playAChord();
    const double resident0 = (double) platform::residentBytes(), held0 = test::heapBytesInUse();
    double peak = resident0, heldPeak = held0;
    const std::vector<std::vector<NodeRecord>> rounds {
        { makeModulatedFdnReverbGNode() }, { makeTwinDelayGNode(), makeShimmerGNode() }, { makeTapeEchoGNode() }, {},
    };
    auto chain = std::make_unique<NodeChain>();
    for (int round = 0; round < 3; ++round)
        for (const auto& nodes : rounds)
        {
            *chain = getChainForEdit (p.model(), 0);
            chain->setNodeCount ((int) nodes.size());
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                chain->nodes[i] = nodes[i];
                chain->nodes[i].useMixPoint = false;
            }
            ASSERT_TRUE (commitChainEdit (p.model(), 0, *chain));
            {
                // The chord runs through the nodes in every voice: only what voices write is held.
                const juce::ScopedLock lock (p.model().getEditLock());
                p.model().graphModel.edges.clear();
                juce::String from = "osc-0";
                for (size_t i = 0; i < nodes.size(); ++i)
                {
                    rig.edge (from, makeChainNodeId (0, (int) i));
                    from = makeChainNodeId (0, (int) i);
                }
                rig.edge (from, masterOutNodeId);
                p.model().compileGraphPlan();
            }
            heldPeak = std::max (heldPeak, test::heapBytesInUse());
            playAChord();
            releaseUnusedEngines (p.model());
            peak = std::max (peak, (double) platform::residentBytes());
        }
    const double kept = (double) platform::residentBytes() - resident0;
    std::printf ("[ memory   ] the engines held at most %.0f MB, %.0f MB of it resident; %.0f MB more resident after they went\n",
                 (heldPeak - held0) / 1.0e6, (peak - resident0) / 1.0e6, kept / 1.0e6);
    ASSERT_GT (heldPeak - held0, 64.0e6) << "the engines' buffers in every voice";
    ASSERT_GT (peak - resident0, 8.0e6) << "the chord's voices wrote into theirs";
    EXPECT_LT (kept, 0.25 * (heldPeak - held0));
}

double rms (const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) count);
}

// A node that an edit shifts to another position takes its engine along: nothing is made for it,
// and what rings in it carries on, whether the host runs blocks meanwhile or not.
TEST (EngineMemory, ANodeShiftedByAnEditKeepsItsEngineAndItsTail)
{
    for (const bool hostRunning : { false, true })
    {
        SCOPED_TRACE (hostRunning ? "blocks run during the commit" : "no blocks run during the commit");
        test::ProcessorRig rig (rate, 512, false);
        auto& p = *rig;
        // Both nodes run in every voice, the oscillator through them to the output.
        const auto perVoice = [] (NodeRecord r) { r.useMixPoint = false; return r; };
        const auto route = [&] (int nodes)
        {
            const juce::ScopedLock lock (p.model().getEditLock());
            p.model().graphModel.edges.clear();
            rig.edge ("osc-0", makeChainNodeId (0, 0));
            for (int j = 0; j + 1 < nodes; ++j)
                rig.edge (makeChainNodeId (0, j), makeChainNodeId (0, j + 1));
            rig.edge (makeChainNodeId (0, nodes - 1), masterOutNodeId);
            p.model().compileGraphPlan();
        };
        insertAtFront (p, perVoice (makeModulatedFdnReverbGNode()));
        insertAtFront (p, perVoice (makeGainNode ({ 0.9f })));
        route (2);
        rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f));
        for (int i = 0; i < 8; ++i)
            rig.render();
        rig.render (juce::MidiMessage::noteOff (1, 60));
        std::vector<float> out;
        for (int i = 0; i < 40; ++i)   // ~0.9 s: the note has faded, the reverb rings on
            rig.render (&out);
        const double ringing = rms (out, out.size() - 512, 512);
        ASSERT_GT (ringing, 1.0e-4) << "the reverb's tail";

        // The Gain in front goes: the reverb moves to position 0.
        const double before = test::heapBytesInUse();
        int blocksDuring = 0;
        std::atomic<bool> committed { false };
        double grown = 0.0;   // the most the heap held beyond what it did before the commit
        std::thread watcher ([&]
        {
            while (! committed.load())
            {
                grown = std::max (grown, test::heapBytesInUse() - before);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });
        // The blocks that take the commit, its moves included, make no heap call. Their output is
        // not kept: a slow commit under load would grow the heap by what it collects.
        size_t heapCalls = 0;
        const auto renderCounted = [&]
        {
            test::ScopedAllocationCounter counter;
            rig.render();
            heapCalls += counter.count();
        };
        std::thread editor ([&] { removeFront (p); committed.store (true); });
        // Blocks render far faster than real time: a commit slowed by load would otherwise let
        // seconds of audio pass and the released voice's tail reach its end. A host that stops
        // meanwhile leaves the moves to the commit. Half a second of audio:
        constexpr int maxBlocksDuring = 48;
        while (hostRunning && ! committed.load())
        {
            if (blocksDuring == maxBlocksDuring)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            renderCounted();
            ++blocksDuring;
        }
        editor.join();
        watcher.join();
        if (hostRunning)
            renderCounted();   // the moves may wait for the block after the commit
        route (1);
        rig.render (&out);
        const double after = rms (out, out.size() - 512, 512);
        std::printf ("[ move     ] heap growth during the commit %.1f MB; tail %.2g before, %.2g after (%d blocks during it, %zu heap calls in them)\n",
                     grown / 1.0e6, ringing, after, blocksDuring, heapCalls);

        ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 1);
        EXPECT_EQ (getChainForEdit (p.model(), 0).nodes[0].type, NodeType::DuzoriraroveG);
        const auto perSet = (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, rate) * (VoiceManager::numVoices + 1);
        EXPECT_LT (grown, 0.05 * perSet) << "no reverb engine made for the new position";
        // A fresh engine would be silent: its input is. While blocks run the tail decays meanwhile.
        EXPECT_GT (after, hostRunning ? 1.0e-4 : 0.3 * ringing) << "the tail carries on";
        EXPECT_TRUE (p.engine().voiceManager.getVoice (0)->getProcessor (0, 0)->isPreparedFor (NodeType::DuzoriraroveG, rate));
        EXPECT_EQ (heapCalls, 0u) << "heap calls on the rendering thread while it took the commit";
    }
}

// A master slot that an edit shifts takes its processor along: what rings in its reverb carries
// on sample for sample as if nothing had moved, and no engine is made for its new slot. The slot
// put in front passes the sound through (it is switched off), so the instance without the edit
// is the reference; the host runs blocks during the edit or not.
TEST (EngineMemory, AMasterSlotShiftedByAnEditKeepsItsProcessorAndItsTail)
{
    const auto switchedOff = []
    {
        auto gain = makeGainNode ({ 0.5f });
        gain.enabled = false;
        return gain;
    }();
    const auto rackOf = [] (SynthProcessor& p, const std::vector<NodeRecord>& slots)
    {
        auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), masterRackChainIndex));
        for (size_t i = 0; i < slots.size(); ++i)
            chain->nodes[i] = slots[i];
        chain->nodeCount = (int) slots.size();
        return chain;
    };
    const auto reverbNode = makeModulatedFdnReverbGNode();
    struct Shift
    {
        const char* name;
        std::vector<NodeRecord> before, after;
    };
    const Shift shifts[] = { { "a slot inserted in front", { reverbNode }, { switchedOff, reverbNode } },
                             { "the slot in front removed", { switchedOff, reverbNode }, { reverbNode } } };

    for (const auto& shift : shifts)
        for (const bool hostRunning : { false, true })
        {
            SCOPED_TRACE (juce::String (shift.name) + (hostRunning ? ", blocks run during the edit" : ", no blocks run during the edit"));
            test::ProcessorRig edited (rate, 512), reference (rate, 512);
            std::vector<float> editedOut, referenceOut;
            editedOut.reserve (512 * 1000);   // a block's samples land without the heap
            for (auto* rig : { &edited, &reference })
            {
                ASSERT_TRUE (commitChainEdit ((*rig)->model(), masterRackChainIndex, *rackOf (**rig, shift.before)));
                auto& out = rig == &edited ? editedOut : referenceOut;
                rig->render (juce::MidiMessage::noteOn (1, 60, 0.9f), &out);
                for (int i = 0; i < 8; ++i)
                    rig->render (&out);
                rig->render (juce::MidiMessage::noteOff (1, 60), &out);
                for (int i = 0; i < 40; ++i)   // ~0.9 s: the note has faded, the reverb rings on
                    rig->render (&out);
            }
            ASSERT_EQ (editedOut, referenceOut) << "two instances alike sound alike";
            ASSERT_GT (rms (editedOut, editedOut.size() - 512, 512), 1.0e-4) << "the reverb's tail";

            auto& p = *edited;
            const auto after = rackOf (p, shift.after);
            const double heapBefore = test::heapBytesInUse();
            std::atomic<bool> committed { false };
            double grown = 0.0;
            std::thread watcher ([&]
            {
                while (! committed.load())
                {
                    grown = std::max (grown, test::heapBytesInUse() - heapBefore);
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                }
            });
            std::thread editor ([&]
            {
                EXPECT_TRUE (commitChainEdit (p.model(), masterRackChainIndex, *after));
                committed.store (true);
            });
            int blocksDuring = 0;
            size_t heapCalls = 0;
            while (hostRunning && ! committed.load())
            {
                const test::ScopedAllocationCounter counter;
                edited.render (&editedOut);
                heapCalls += counter.count();
                reference.render (&referenceOut);
                ++blocksDuring;
            }
            editor.join();
            watcher.join();
            for (int i = 0; i < 8; ++i)
            {
                const test::ScopedAllocationCounter counter;
                edited.render (&editedOut);
                heapCalls += counter.count();
                reference.render (&referenceOut);
            }

            ASSERT_EQ (p.model().masterFxSlots.slotCount, (int) shift.after.size());
            double worst = 0.0;
            for (size_t i = 0; i < editedOut.size(); ++i)
                worst = std::max (worst, (double) std::abs (editedOut[i] - referenceOut[i]));
            std::printf ("[ master   ] %s: heap growth during the edit %.1f MB, largest difference %.2g (%d blocks during it)\n",
                         shift.name, grown / 1.0e6, worst, blocksDuring);
            EXPECT_LT (worst, 1.0e-6) << "the tail carries on as if nothing moved";
            EXPECT_LT (grown, 0.5 * (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, rate)) << "no reverb engine made";
            EXPECT_EQ (heapCalls, 0u) << "the audio thread moves processors without the heap";
        }
}

// Oscillator 0 through `reverbs` Duzorirarove - G nodes, saved straight from the edited chain (no
// engines are made for it).
juce::MemoryBlock reverbState (int reverbs)
{
    test::ProcessorRig rig (rate, 512, false);
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (reverbs);
    for (int i = 0; i < reverbs; ++i)
        chain.nodes[i] = makeModulatedFdnReverbGNode();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

TEST (EngineMemory, AStateOverTheMemoryBudgetLeavesOutWhatDoesNotFitAndAnEditOverItIsRefused)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    insertAtFront (p, makeGainNode ({ 0.5f }));
    const auto oneReverb = reverbState (1);
    const auto fourReverbs = reverbState (4);
    const auto perReverb = (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, rate) * (VoiceManager::numVoices + 1);
    ASSERT_GT (perReverb, 64.0e6);
    p.model().setMemoryBudget ((size_t) (2.5 * perReverb));

    // Four reverbs in every voice are over the budget: all four are taken, the two that do not
    // fit without their engines, and the memory stays within the budget.
    const double before = test::heapBytesInUse();
    p.setStateInformation (fourReverbs.getData(), (int) fourReverbs.getSize());
    EXPECT_TRUE (p.model().takeRefusal().isEmpty());
    ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 4);
    EXPECT_EQ (getChainForEdit (p.model(), 0).nodes[3].type, NodeType::DuzoriraroveG);
    EXPECT_EQ (p.model().enginesLeftOut.size(), 2u);
    EXPECT_LT (test::heapBytesInUse() - before, 2.5 * perReverb);

    // One is within it.
    p.setStateInformation (oneReverb.getData(), (int) oneReverb.getSize());
    EXPECT_TRUE (p.model().takeRefusal().isEmpty());
    ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 1);
    EXPECT_EQ (getChainForEdit (p.model(), 0).nodes[0].type, NodeType::DuzoriraroveG);
    EXPECT_TRUE (p.model().enginesLeftOut.empty());

    // An edit that would pass the budget is refused and the chain stays as committed, each time
    // said on the error output too; one that frees memory always goes through.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        auto& chain = getChainForEdit (p.model(), 0);
        chain.setNodeCount (3);
        chain.nodes[1] = makeModulatedFdnReverbGNode();
        chain.nodes[2] = makeModulatedFdnReverbGNode();
        test::CapturedErrorOutput errors;
        EXPECT_FALSE (commitChainEdit (p.model(), 0, chain));
        const auto said = errors.text();
        const auto refusal = p.model().takeRefusal();
        EXPECT_TRUE (refusal.startsWith ("edit refused: its effects need ") && refusal.contains ("memory budget")) << refusal;
        EXPECT_TRUE (said.contains ("Lumivarex: " + refusal)) << attempt << ": " << said;
        EXPECT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 1);
    }

    p.model().setMemoryBudget ((size_t) (0.5 * perReverb));
    removeFront (p);
    EXPECT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 0);
}

// A state accepted at one rate can be over the budget at the rate the host then prepares: the
// nodes stay, and those whose engines do not fit pass their input, as the error output and the
// notice for the editor say. Edits keep them so; a preparation with room again gives them back.
TEST (EngineMemory, TheBudgetIsCheckedAgainWhenTheHostPreparesAndWhatDoesNotFitIsLeftOut)
{
    constexpr double lowRate = 11025.0, highRate = 22050.0;
    test::ProcessorRig rig (lowRate, 512, false);
    auto& p = *rig;
    const auto perReverbAt = [] (double r) { return (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, r) * (VoiceManager::numVoices + 1); };
    ASSERT_GT (perReverbAt (highRate), 1.5 * perReverbAt (lowRate));
    const auto budget = (size_t) (2.2 * perReverbAt (lowRate));
    ASSERT_LT ((double) budget, 2.0 * perReverbAt (highRate));
    p.model().setMemoryBudget (budget);

    const double before = test::heapBytesInUse();
    const auto twoReverbs = reverbState (2);
    p.setStateInformation (twoReverbs.getData(), (int) twoReverbs.getSize());
    ASSERT_TRUE (p.model().takeRefusal().isEmpty()) << "two fit at the low rate";
    const auto second = getChainForEdit (p.model(), 0).nodes[1].id;
    auto* voice = p.engine().voiceManager.getVoice (0);

    juce::String said;
    {
        test::CapturedErrorOutput errors;
        p.prepareToPlay (highRate, 512);
        said = errors.text();
    }
    rig.rate = highRate;
    const double afterPrepare = test::heapBytesInUse() - before;
    const auto notice = p.model().latestNotice();
    std::printf ("[ budget   ] two reverbs at %.0f Hz in a budget of %.0f MB: %.0f MB after the preparation; \"%s\"\n",
                 highRate, (double) budget / 1048576.0, afterPrepare / 1048576.0, notice.text.toRawUTF8());

    ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 2) << "the nodes stay";
    EXPECT_TRUE (voice->getProcessor (0, 0)->isPreparedFor (NodeType::DuzoriraroveG, highRate));
    EXPECT_FALSE (voice->getProcessor (0, 1)->isPreparedFor (NodeType::DuzoriraroveG, highRate));
    EXPECT_FALSE (voice->getProcessor (0, 1)->holdsEnginesBesides (-1)) << "its engine at the low rate went";
    EXPECT_EQ (p.model().enginesLeftOut, std::set<NodeUuid> { second });
    EXPECT_LT (afterPrepare, (double) budget);
    EXPECT_GT (notice.number, 0);
    EXPECT_TRUE (notice.text.startsWith ("prepared at 22050 Hz: its effects need ") && notice.text.contains ("memory budget of")
                 && notice.text.endsWith ("; 1 effect left out passes its input unprocessed"))
        << notice.text;
    EXPECT_TRUE (said.contains ("Lumivarex: " + notice.text)) << said;

    // It still sounds, the left-out reverb passing its input.
    {
        const juce::ScopedLock lock (p.model().getEditLock());
        rig.edge ("osc-0", makeChainNodeId (0, 0));
        rig.edge (makeChainNodeId (0, 0), makeChainNodeId (0, 1));
        rig.edge (makeChainNodeId (0, 1), masterOutNodeId);
        p.model().compileGraphPlan();
    }
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f), &out);
    for (int i = 0; i < 20; ++i)
        rig.render (&out);
    EXPECT_TRUE (test::checkSamples (out).allFinite());
    EXPECT_GT (test::rms (out), 1.0e-3);

    // An edit of the left-out node keeps it without its engine.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), 0));
    chain->nodes[1].p[0] = 0.3f;
    EXPECT_TRUE (commitChainEdit (p.model(), 0, *chain));
    rig.render();
    EXPECT_FALSE (voice->getProcessor (0, 1)->isPreparedFor (NodeType::DuzoriraroveG, highRate));
    EXPECT_LT (test::heapBytesInUse() - before, (double) budget);

    // Back at the low rate both fit again.
    p.prepareToPlay (lowRate, 512);
    EXPECT_TRUE (p.model().enginesLeftOut.empty());
    EXPECT_TRUE (voice->getProcessor (0, 1)->isPreparedFor (NodeType::DuzoriraroveG, lowRate));
    EXPECT_TRUE (voice->getProcessor (0, 0)->isPreparedFor (NodeType::DuzoriraroveG, lowRate));
}

// Oscillator 0's note, 0.2 s held and 1.3 s after its end, at the rate the host prepared last.
std::vector<float> heldNoteAndTail (test::ProcessorRig& rig, double hostRate)
{
    std::vector<float> out;
    const int held = (int) std::ceil (0.2 * hostRate / 512.0), after = (int) std::ceil (1.3 * hostRate / 512.0);
    rig.render (juce::MidiMessage::noteOn (1, 57, 0.9f), &out);
    for (int i = 1; i < held; ++i)
        rig.render (&out);
    rig.render (juce::MidiMessage::noteOff (1, 57), &out);
    for (int i = 1; i < after; ++i)
        rig.render (&out);
    return out;
}

// Every node type whose engines grow with the rate, alone in oscillator 0's chain and run by every
// voice, is placed at 48 kHz and the host then prepares at each of its rates. Under the default
// budget it is heard at all of them: nothing is left out, and the note differs from the dry one.
// Under a budget that cannot hold it, it passes the note on, and every preparation says so on the
// error output and in the notice the page shows, not only the first.
TEST (EngineMemory, EveryNodeWithRateSizedLinesInAChainIsHeardAtEveryHostRateOrSaidToBeLeftOut)
{
    std::vector<NodeRecord> nodes;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        NodeRecord node;
        if (makeDefaultEffectNode (type, node) && NodeProcessor::engineBytes (type, 96000.0) > NodeProcessor::engineBytes (type, 48000.0))
        {
            nodes.push_back (node);
            std::printf ("[ budget   ] %s in a chain at 192 kHz: %.0f MB\n", nodeTypeName (type),
                         (double) NodeProcessor::engineBytes (type, 192000.0) * (VoiceManager::numVoices + 1) / 1048576.0);
        }
    }
    ASSERT_TRUE (std::any_of (nodes.begin(), nodes.end(), [] (const NodeRecord& n) { return n.type == NodeType::DuzoriraroveG; }));
    const auto reverb = *std::find_if (nodes.begin(), nodes.end(), [] (const NodeRecord& n) { return n.type == NodeType::DuzoriraroveG; });

    struct Row
    {
        std::vector<NodeRecord> nodes;
        size_t budgetMb;   // 0: the default
    };
    const Row rows[] = { { nodes, 0 }, { { reverb }, 64 } };
    for (const double hostRate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        std::vector<float> dry;
        {
            test::ProcessorRig rig (48000.0, 512);
            rig.setParameter ("osc_1_phaseRand", 0.0f);
            rig->prepareToPlay (hostRate, 512);
            dry = heldNoteAndTail (rig, hostRate);
        }
        const double dryLevel = test::rms (dry);
        ASSERT_GT (dryLevel, 1.0e-3);

        for (const auto& row : rows)
            for (const auto& node : row.nodes)
            {
                SCOPED_TRACE (nodeTypeName (node.type) + juce::String (" at ") + juce::String (hostRate) + " Hz, budget "
                              + (row.budgetMb == 0 ? juce::String ("default") : juce::String ((int) row.budgetMb) + " MB"));
                test::ProcessorRig rig (48000.0, 512, false);
                auto& p = *rig;
                test::placeNodes (rig, test::NodePlace::voiceChain, { node });
                ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 1);
                if (row.budgetMb > 0)
                    p.model().setMemoryBudget (row.budgetMb * 1024 * 1024);

                const int preparations = row.budgetMb > 0 ? 3 : 1;
                for (int i = 0; i < preparations; ++i)
                {
                    const int noticesBefore = p.model().latestNotice().number;
                    test::CapturedErrorOutput errors;
                    p.prepareToPlay (hostRate, 512);
                    const auto said = errors.text();
                    const auto notice = p.model().latestNotice();
                    if (row.budgetMb == 0)
                    {
                        EXPECT_TRUE (p.model().enginesLeftOut.empty());
                        EXPECT_EQ (notice.number, noticesBefore) << notice.text;
                        continue;
                    }
                    EXPECT_EQ (p.model().enginesLeftOut.size(), 1u);
                    EXPECT_EQ (notice.number, noticesBefore + 1) << "preparation " << i;
                    EXPECT_TRUE (notice.text.startsWith ("prepared at " + juce::String (juce::roundToInt (hostRate)) + " Hz: its effects need ")
                                 && notice.text.endsWith ("; 1 effect left out passes its input unprocessed"))
                        << notice.text;
                    EXPECT_TRUE (said.contains ("Lumivarex: " + notice.text)) << "preparation " << i << ": " << said;
                }

                const auto out = heldNoteAndTail (rig, hostRate);
                ASSERT_EQ (out.size(), dry.size());
                double difference = 0.0;
                for (size_t i = 0; i < out.size(); ++i)
                    difference += ((double) out[i] - dry[i]) * ((double) out[i] - dry[i]);
                difference = std::sqrt (difference / (double) out.size());
                EXPECT_TRUE (test::checkSamples (out).allFinite());
                EXPECT_GT (test::rms (out), 0.1 * dryLevel);
                if (row.budgetMb == 0)
                    EXPECT_GT (difference, 0.1 * dryLevel) << "the node is heard";
                else
                    EXPECT_LT (difference, 1.0e-6) << "the node left out passes the note on";
            }
    }
}

// The chains a saved state holds.
std::unique_ptr<std::array<NodeChain, numOscillators>> chainsIn (const juce::MemoryBlock& block)
{
    auto chains = std::make_unique<std::array<NodeChain, numOscillators>>();
    SplitRackMap racks;
    const auto state = parseStateBlock (block.getData(), (int) block.getSize());
    readOscChains (findLastChildOfType (state, stateIds::oscChains), *chains, racks);
    return chains;
}

// A project restored into a running instance is never dropped for the memory budget at the rate
// the host prepared: every node is taken (and saved again), those whose engines do not fit pass
// their input, and the error output and the editor's notice say so, as after a preparation.
TEST (EngineMemory, AStateOverTheBudgetAtTheHostsRateIsTakenWholeWithWhatDoesNotFitLeftOut)
{
    const auto perReverbAt = [] (double r) { return (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, r) * (VoiceManager::numVoices + 1); };
    // One reverb fits at 48 kHz and none at the higher rates, as with the default budget and
    // twice as many reverbs (kept small here: only what fits is ever made).
    const auto budget = (size_t) (1.5 * perReverbAt (48000.0));
    ASSERT_LT ((double) budget, perReverbAt (96000.0));
    const auto twoReverbs = reverbState (2);

    struct Case
    {
        double rate;
        int leftOut;
        const char* said;
    };
    const Case cases[] = {
        { 48000.0, 1, "; 1 effect left out passes its input unprocessed" },
        { 96000.0, 2, "; 2 effects left out pass their input unprocessed" },
        { 192000.0, 2, "; 2 effects left out pass their input unprocessed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        test::ProcessorRig rig (c.rate, 512);
        auto& p = *rig;
        p.model().setMemoryBudget (budget);
        const double before = test::heapBytesInUse();
        juce::String said;
        {
            test::CapturedErrorOutput errors;
            p.setStateInformation (twoReverbs.getData(), (int) twoReverbs.getSize());
            said = errors.text();
        }
        const double grown = test::heapBytesInUse() - before;

        const auto& chain = getChainForEdit (p.model(), 0);
        ASSERT_EQ (chain.usedNodeCount(), 2) << "the project was dropped";
        EXPECT_EQ ((int) p.model().enginesLeftOut.size(), c.leftOut);
        EXPECT_LT (grown, (double) budget);
        const auto notice = p.model().latestNotice();
        EXPECT_TRUE (notice.text.startsWith ("restored at " + juce::String (juce::roundToInt (c.rate)) + " Hz: its effects need ")
                     && notice.text.contains ("memory budget of") && notice.text.endsWith (c.said))
            << notice.text;
        EXPECT_TRUE (said.contains ("Lumivarex: " + notice.text)) << said;

        // The host's next save keeps the project.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto savedChains = chainsIn (saved);
        ASSERT_EQ ((*savedChains)[0].usedNodeCount(), 2);
        for (int n = 0; n < 2; ++n)
        {
            EXPECT_EQ ((*savedChains)[0].nodes[n].type, NodeType::DuzoriraroveG);
            EXPECT_EQ ((*savedChains)[0].nodes[n].id, chain.nodes[n].id);
        }

        // It plays: what is left out passes the oscillator on.
        {
            const juce::ScopedLock lock (p.model().getEditLock());
            rig.edge ("osc-0", makeChainNodeId (0, 0));
            rig.edge (makeChainNodeId (0, 0), makeChainNodeId (0, 1));
            rig.edge (makeChainNodeId (0, 1), masterOutNodeId);
            p.model().compileGraphPlan();
        }
        std::vector<float> out;
        rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f), &out);
        for (int i = 0; i < 20; ++i)
            rig.render (&out);
        EXPECT_TRUE (test::checkSamples (out).allFinite());
        EXPECT_GT (test::rms (out), 1.0e-3);
    }
}

void setBranch (SynthProcessor& p, int branch, const std::vector<NodeRecord>& nodes, bool expectLive = true)
{
    const int index = makeSplitBranchIndex (0, 0, branch);
    auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), index));
    chain->setNodeCount ((int) nodes.size());
    std::copy (nodes.begin(), nodes.end(), chain->nodes);
    EXPECT_EQ (commitChainEdit (p.model(), index, *chain), expectLive);
}

void setChain (SynthProcessor& p, const std::vector<NodeRecord>& nodes)
{
    auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), 0));
    chain->setNodeCount ((int) nodes.size());
    std::copy (nodes.begin(), nodes.end(), chain->nodes);
    ASSERT_TRUE (commitChainEdit (p.model(), 0, *chain));
}

TEST (EngineMemory, AnFxSplitsBranchEnginesAreBudgetedAndGoWithTheirNodes)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    const double before = test::heapBytesInUse();
    setChain (p, { makeFxSplitNode() });
    rig.edge ("osc-0", makeChainNodeId (0, 0));
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    p.model().compileGraphPlan();
    setBranch (p, 0, { makeModulatedFdnReverbGNode() });
    setBranch (p, 1, { makeModulatedFdnReverbGNode() });
    rig.render();

    // Every voice and the master-rate block hold the branch reverbs, and the budget counts them.
    const double grown = test::heapBytesInUse() - before;
    const double estimated = (double) estimateEngineBytes (p.model().committedChains, p.model().masterFxSlots, p.model().splitRacks, rate);
    std::printf ("[ memory   ] FX Split with two branch reverbs: %.0f MB on the heap, %.0f MB estimated\n",
                 grown / 1.0e6, estimated / 1.0e6);
    ASSERT_GT (grown, 128.0e6);
    EXPECT_GT (estimated, 0.8 * grown);
    EXPECT_LT (estimated, 1.25 * grown);

    // A third one over the budget is refused and the branch stays empty.
    p.model().setMemoryBudget ((size_t) (1.2 * estimated));
    setBranch (p, 2, { makeModulatedFdnReverbGNode() }, false);
    EXPECT_TRUE (p.model().takeRefusal().contains ("edit refused"));
    EXPECT_EQ (getChainForEdit (p.model(), makeSplitBranchIndex (0, 0, 2)).usedNodeCount(), 0);

    // A branch reverb replaced by a Gain lets its engines go once the voices play the new rack.
    setBranch (p, 1, { makeGainNode ({ 0.5f }) });
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.8f));
    rig.render (juce::MidiMessage::noteOff (1, 60));
    releaseUnusedEngines (p.model());
    const double oneBranch = test::heapBytesInUse() - before;
    EXPECT_LT (oneBranch, 0.7 * grown);

    // Without the split none of its engines stay.
    setChain (p, {});
    rig.render();
    const double gone = test::heapBytesInUse() - before;
    std::printf ("[ memory   ] one branch reverb left: %.0f MB; split removed: %.0f MB\n", oneBranch / 1.0e6, gone / 1.0e6);
    EXPECT_LT (gone, 0.1 * grown);
}

// Another thread (a host saving, the bridge's timer) taking the edit lock over and over, keeping
// the longest it had to wait for it.
class EditLockProbe
{
public:
    explicit EditLockProbe (SynthModel& model)
        : thread ([this, &model]
          {
              while (probing.load())
              {
                  const auto start = std::chrono::steady_clock::now();
                  {
                      const juce::ScopedLock lock (model.getEditLock());
                      ++rounds;
                  }
                  const double waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                  longest = std::max (longest.load(), waited);
                  std::this_thread::sleep_for (std::chrono::microseconds (200));
              }
          })
    {
        while (rounds.load() == 0)
            std::this_thread::yield();
    }

    ~EditLockProbe() { stop(); }

    /** The longest wait, once the probing has stopped. */
    double stop()
    {
        probing.store (false);
        if (thread.joinable())
            thread.join();
        return longest.load();
    }

private:
    std::atomic<bool> probing { true };
    std::atomic<int> rounds { 0 };
    std::atomic<double> longest { 0.0 };
    std::thread thread;
};

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

TEST (EngineMemory, AChainCommitMakesItsEnginesWithoutHoldingTheEditLock)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), 0));
    chain->setNodeCount (2);
    chain->nodes[0] = makeModulatedFdnReverbGNode();
    chain->nodes[1] = makeModulatedFdnReverbGNode();

    // A host thread saving the state meanwhile waits for the lock only while engines change hands.
    EditLockProbe host (p.model());
    const int madeBefore = EngineStock::enginesMadeDuringHandOvers();
    const double commitMs = millisecondsOf ([&] { EXPECT_TRUE (commitChainEdit (p.model(), 0, *chain)); });
    const double longestWaitMs = host.stop();

    std::printf ("[ lock     ] commit of 130 reverb engines %.0f ms, longest wait for the edit lock %.0f ms\n", commitMs,
                 longestWaitMs);
    EXPECT_EQ (EngineStock::enginesMadeDuringHandOvers(), madeBefore) << "the commit made engines under the edit lock";
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.8f));
    EXPECT_TRUE (p.engine().voiceManager.getVoice (0)->getProcessor (0, 1)->isPreparedFor (NodeType::DuzoriraroveG, rate));
}

// A restore and a preparation at another rate make their engines aside too: meanwhile the edit
// lock stays free for the message thread but for the hand-over, which makes no engine itself.
TEST (EngineMemory, HeavyRestoresAndPreparationsMakeTheirEnginesWithoutHoldingTheEditLock)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    const auto twoReverbs = reverbState (2);

    EditLockProbe restoring (p.model());
    const int madeBeforeRestore = EngineStock::enginesMadeDuringHandOvers();
    const double restoreMs = millisecondsOf ([&] { p.setStateInformation (twoReverbs.getData(), (int) twoReverbs.getSize()); });
    const double restoreWaitMs = restoring.stop();
    EXPECT_EQ (EngineStock::enginesMadeDuringHandOvers(), madeBeforeRestore) << "the restore made engines under the edit lock";
    ASSERT_EQ (getChainForEdit (p.model(), 0).usedNodeCount(), 2);
    EXPECT_TRUE (p.engine().voiceManager.getVoice (0)->getProcessor (0, 1)->isPreparedFor (NodeType::DuzoriraroveG, rate));

    // One of them, prepared at a higher rate: every engine is made anew, at the new size.
    const auto oneReverb = reverbState (1);
    p.setStateInformation (oneReverb.getData(), (int) oneReverb.getSize());
    constexpr double otherRate = 1.5 * rate;
    EditLockProbe preparing (p.model());
    const int madeBeforePreparing = EngineStock::enginesMadeDuringHandOvers();
    const double prepareMs = millisecondsOf ([&] { p.prepareToPlay (otherRate, 512); });
    const double prepareWaitMs = preparing.stop();
    EXPECT_EQ (EngineStock::enginesMadeDuringHandOvers(), madeBeforePreparing) << "the preparation made engines under the edit lock";
    EXPECT_TRUE (p.engine().voiceManager.getVoice (63)->getProcessor (0, 0)->isPreparedFor (NodeType::DuzoriraroveG, otherRate));
    EXPECT_TRUE (p.engine().masterRateContext.processorFor (0, 0)->isPreparedFor (NodeType::DuzoriraroveG, otherRate));

    std::printf ("[ lock     ] restore of 130 reverb engines %.0f ms, longest wait for the edit lock %.0f ms\n", restoreMs,
                 restoreWaitMs);
    std::printf ("[ lock     ] preparation of 65 reverb engines at %.0f Hz %.0f ms, longest wait for the edit lock %.0f ms\n",
                 otherRate, prepareMs, prepareWaitMs);

    // The sound is the reverbs' at the new rate.
    rig.rate = otherRate;
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.8f), &out);
    for (int i = 0; i < 10; ++i)
        rig.render (&out);
    EXPECT_TRUE (test::checkSamples (out).allFinite());
}
// A restore that brings a heavy node makes its engine for every voice ahead (at 192 kHz the lines
// of 64 voices hold hundreds of megabytes), but takes from the system only what voices write:
// right after the restore the instance holds next to none of it, and a note holds about what one
// voice's lines do, while it rings through the node as before.
TEST (EngineMemory, ARestoredHeavyNodeHoldsMemoryOnlyWhereVoicesPlay)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer every block comes from its heap, written through";
#endif
    constexpr double highRate = 192000.0;
    constexpr auto budget = size_t { 16 } << 30;
    juce::MemoryBlock state;
    {
        test::ProcessorRig source (48000.0, 512, false);
        source->model().setMemoryBudget (budget);
        auto& chain = getChainForEdit (source->model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = makeModulatedFdnReverbGNode();
        chain.nodes[0].useMixPoint = false;
        source.edge ("osc-0", "chain-0-0");
        source.edge ("chain-0-0", "master-out");
        source->model().compileGraphPlan();
        source.setParameter ("env_1_release", 0.01f);
        source->getStateInformation (state);
    }

    test::ProcessorRig rig (highRate, 512, false);
    rig->model().setMemoryBudget (budget);
    const auto mapped0 = (double) platform::mappedPageBytes(), resident0 = (double) platform::residentBytes();
    rig->setStateInformation (state.getData(), (int) state.getSize());
    const double made = (double) platform::mappedPageBytes() - mapped0;
    const double restored = (double) platform::residentBytes() - resident0;

    std::vector<float> note, tail;
    rig.render (juce::MidiMessage::noteOn (1, 69, 0.9f), &note);
    while (note.size() < (size_t) (0.5 * highRate))
        rig.render (&note);
    rig.render (juce::MidiMessage::noteOff (1, 69), &tail);
    while (tail.size() < (size_t) (1.0 * highRate))
        rig.render (&tail);
    const double played = (double) platform::residentBytes() - resident0;
    std::printf ("[ memory   ] lines made %.0f MB; resident %.1f MB after the restore, %.1f MB after a note\n", made / 1.0e6,
                 restored / 1.0e6, played / 1.0e6);

    ASSERT_GT (made, 256.0e6) << "every voice's lines were made";
    EXPECT_LT (restored, 0.05 * made);
    EXPECT_LT (played, 0.1 * made);
    EXPECT_TRUE (test::checkSamples (note).allFinite() && test::checkSamples (tail).allFinite());
    EXPECT_GT (test::rms (note), 0.01) << "the note sounds";
    const auto from = (size_t) (0.3 * highRate);
    EXPECT_GT (test::rms (tail.data() + from, (size_t) (0.4 * highRate)), 1.0e-4) << "and rings on in the node after it ended";
}
} // namespace
} // namespace lumivarex
