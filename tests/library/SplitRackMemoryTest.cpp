#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>

namespace lumivarex
{
namespace
{
constexpr int splitNodes = 8;

// Oscillator 0 through eight FX Split nodes with a Gain in each first branch. The nodes carry no
// id, so every restore gives them new ones, as a host loading one preset after another does.
juce::MemoryBlock stateWithSplitsWithoutIds()
{
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (splitNodes);
    for (int n = 0; n < splitNodes; ++n)
        chain.nodes[n] = makeFxSplitNode();
    commitChainEdit (p.model(), 0, chain);
    for (int n = 0; n < splitNodes; ++n)
    {
        auto& branch = getChainForEdit (p.model(), makeSplitBranchIndex (0, n, 0));
        branch.setNodeCount (1);
        branch.nodes[0] = makeGainNode ({ 0.9f });
        commitChainEdit (p.model(), makeSplitBranchIndex (0, n, 0), branch);
    }
    rig.edge ("osc-0", "chain-0-0");
    for (int n = 1; n < splitNodes; ++n)
        rig.edge ("chain-0-" + juce::String (n - 1), "chain-0-" + juce::String (n));
    rig.edge ("chain-0-" + juce::String (splitNodes - 1), "master-out");
    p.model().compileGraphPlan();

    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto tree = parseStateBlock (block.getData(), (int) block.getSize());
    auto chainElement = tree.getChildWithName (stateIds::oscChains).getChild (0);
    for (auto node : chainElement)
        node.removeProperty (stateIds::id, nullptr);
    return makeStateBlock (tree);
}

double heapInUse() { return (double) mallinfo2().uordblks; }

TEST (SplitRackMemory, AHundredRestoresOfAStateWithFxSplitsKeepTheMemoryOfOne)
{
    const auto state = stateWithSplitsWithoutIds();
    test::ProcessorRig rig;
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    const auto restoreAndPlay = [&]
    {
        rig->setStateInformation (state.getData(), (int) state.getSize());
        rig.render (note);
        rig.render();
    };

    restoreAndPlay();
    ASSERT_EQ (rig->model().splitRacks.size(), (size_t) splitNodes);
    const double afterOne = heapInUse();
    for (int i = 1; i < 100; ++i)
        restoreAndPlay();
    const double afterHundred = heapInUse();

    std::printf ("[ memory   ] heap after 1 restore %.1f MB, after 100 %.1f MB (one rack's publication is %.2f MB)\n",
                 afterOne / 1048576.0, afterHundred / 1048576.0, 3.0 * sizeof (SplitRack) / 1048576.0);
    // Each restore makes eight new racks; what stays is the last restore's, and what waits for
    // the audio thread is at most one restore's worth.
    EXPECT_EQ (rig->model().splitRacks.size(), (size_t) splitNodes);
    EXPECT_EQ (rig->model().splitRackFeeds.size(), (size_t) splitNodes);
    EXPECT_LE (rig->model().retiredSplitRackFeeds.size(), (size_t) splitNodes);
    EXPECT_LT (afterHundred - afterOne, 3.0 * sizeof (SplitRack));
}
} // namespace
} // namespace lumivarex
