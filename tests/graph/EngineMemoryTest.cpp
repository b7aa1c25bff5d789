// What the engines of an instance hold while its chains are edited and states are restored: chain
// edits keep one engine per node (not one per position a node ever passed), and a state or an edit
// whose engines would pass the memory budget is refused.

#include "engine/ProcessorTestRig.h"
#include "graph/ChainEditing.h"
#include "graph/NodeFactories.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace lumivarex
{
namespace
{
// A low rate keeps a reverb's lines (and the test's memory) small.
constexpr double rate = 22050.0;

void insertAtFront (SynthProcessor& p, const NodeRecord& record)
{
    auto& chain = getChainForEdit (p, 0);
    const int n = chain.usedNodeCount();
    for (int i = n; i > 0; --i)
        chain.nodes[i] = chain.nodes[i - 1];
    chain.nodes[0] = record;
    chain.setNodeCount (n + 1);
    ASSERT_TRUE (commitChainEdit (p, 0, chain));
}

void removeFront (SynthProcessor& p)
{
    auto& chain = getChainForEdit (p, 0);
    const int n = chain.usedNodeCount();
    for (int i = 0; i + 1 < n; ++i)
        chain.nodes[i] = chain.nodes[i + 1];
    chain.setNodeCount (n - 1);
    ASSERT_TRUE (commitChainEdit (p, 0, chain));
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
    for (int round = 0; round < 2; ++round)
    {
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
    }
    insertAtFront (p, makeGainNode ({ 0.9f }));
    rig.render();

    const double after = test::heapBytesInUse() - before;
    std::printf ("[ memory   ] one reverb in every voice %.0f MB; after 13 edits around it %.0f MB\n", oneSet / 1.0e6,
                 after / 1.0e6);
    EXPECT_LT (after, 1.25 * oneSet);
    EXPECT_EQ (getChainForEdit (p, 0).nodes[1].type, NodeType::DuzoriraroveG);
}

// Oscillator 0 through `reverbs` Duzorirarove - G nodes.
juce::MemoryBlock reverbState (int reverbs)
{
    test::ProcessorRig rig (rate, 512, false);
    auto& p = *rig;
    auto& chain = getChainForEdit (p, 0);
    chain.setNodeCount (reverbs);
    for (int i = 0; i < reverbs; ++i)
        chain.nodes[i] = makeModulatedFdnReverbGNode();
    commitChainEdit (p, 0, chain);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

TEST (EngineMemory, AStateOrAnEditOverTheMemoryBudgetIsRefusedAndChangesNothing)
{
    test::ProcessorRig rig (rate, 512);
    auto& p = *rig;
    insertAtFront (p, makeGainNode ({ 0.5f }));
    const auto oneReverb = reverbState (1);
    const auto fourReverbs = reverbState (4);
    const auto perReverb = (double) NodeProcessor::engineBytes (NodeType::DuzoriraroveG, rate) * (VoiceManager::numVoices + 1);
    ASSERT_GT (perReverb, 64.0e6);
    p.setMemoryBudget ((size_t) (2.5 * perReverb));

    // Four reverbs in every voice are over the budget: the Gain stays, and so does its sound.
    juce::MemoryBlock beforeState;
    p.getStateInformation (beforeState);
    p.setStateInformation (fourReverbs.getData(), (int) fourReverbs.getSize());
    const auto refusal = p.takeRefusal();
    EXPECT_TRUE (refusal.contains ("state refused") && refusal.contains ("memory budget")) << refusal;
    ASSERT_EQ (getChainForEdit (p, 0).usedNodeCount(), 1);
    EXPECT_EQ (getChainForEdit (p, 0).nodes[0].type, NodeType::Gain);
    juce::MemoryBlock afterState;
    p.getStateInformation (afterState);
    EXPECT_EQ (afterState, beforeState);

    // One is within it.
    p.setStateInformation (oneReverb.getData(), (int) oneReverb.getSize());
    EXPECT_TRUE (p.takeRefusal().isEmpty());
    ASSERT_EQ (getChainForEdit (p, 0).usedNodeCount(), 1);
    EXPECT_EQ (getChainForEdit (p, 0).nodes[0].type, NodeType::DuzoriraroveG);

    // An edit that would pass the budget is refused and the chain stays as committed; one that
    // frees memory always goes through.
    auto& chain = getChainForEdit (p, 0);
    chain.setNodeCount (3);
    chain.nodes[1] = makeModulatedFdnReverbGNode();
    chain.nodes[2] = makeModulatedFdnReverbGNode();
    EXPECT_FALSE (commitChainEdit (p, 0, chain));
    EXPECT_TRUE (p.takeRefusal().contains ("edit refused"));
    EXPECT_EQ (getChainForEdit (p, 0).usedNodeCount(), 1);

    p.setMemoryBudget ((size_t) (0.5 * perReverb));
    removeFront (p);
    EXPECT_EQ (getChainForEdit (p, 0).usedNodeCount(), 0);
}
} // namespace
} // namespace lumivarex
