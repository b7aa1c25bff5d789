/*
 * Restores saved states into a processor from a second thread while the test thread edits, and
 * checks what is left afterwards. busyState builds the saved blocks in short-lived rigs; a host
 * thread alternates between two of them while audio plays and the main loop changes chains, the
 * master rack and edges. Once the threads have stopped, the final state is compared with that of a
 * fresh processor. Callbacks for restores made on the host thread stay queued until the test runs
 * the dispatch loop.
 */
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/ModulationRouting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivarex
{
namespace
{
juce::MemoryBlock saveOf (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A state with a chain, an FX Split with a branch, a master rack and a mix point.
juce::MemoryBlock busyState (float gain, int nodes)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (nodes);
    chain.nodes[0] = makeFxSplitNode();
    for (int n = 1; n < nodes; ++n)
        chain.nodes[n] = makeGainNode ({ gain });
    chain.nodes[nodes - 1].useMixPoint = true;
    commitChainEdit (p.model(), 0, chain);
    // The split is node 0 of chain 0. The branch hanging from it is a chain of its own, fetched,
    // filled and committed like the main one.
    auto& branch = getChainForEdit (p.model(), makeSplitBranchIndex (0, 0, 1));
    branch.setNodeCount (2);
    branch.nodes[0] = makeFilterNode ({ 900.0f, 0.5f });
    branch.nodes[1] = makeGainNode ({ 0.5f });
    commitChainEdit (p.model(), makeSplitBranchIndex (0, 0, 1), branch);
    NodeRecord slots[numMasterFxSlots];
    slots[0] = makeGainNode ({ gain });
    slots[1] = makeFilterNode ({ 6000.0f, 0.5f });
    setMasterFxSlots (p.model(), 2, slots);
    // Wires the chain in series from scratch: with 3 nodes, four edges join osc-0, chain-0-0,
    // chain-0-1, chain-0-2 and master-out.
    p.model().graphModel.edges.clear();
    rig.edge ("osc-0", "chain-0-0");
    for (int n = 1; n < nodes; ++n)
        rig.edge ("chain-0-" + juce::String (n - 1), "chain-0-" + juce::String (n));
    rig.edge ("chain-0-" + juce::String (nodes - 1), "master-out");
    p.model().compileGraphPlan();
    return saveOf (p);
}

TEST (RestoreWhileEditing, RestoresOnAHostThreadAndEditsTakeTurnsWhileAudioPlays)
{
    // The blocks differ in gain and in length, so switching between them changes the node count as
    // well as the values.
    const auto first = busyState (0.8f, 3);
    const auto second = busyState (0.4f, 6);

    test::ProcessorRig rig;
    auto& p = *rig;
    std::atomic<int> told { 0 };
    p.onStateRestored = [&told] { ++told; };
    test::BackgroundAudio audio (p, rig.block);

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    std::thread host ([&]
    {
        while (! stop.load())
        {
            const auto& block = restores.load() % 2 == 0 ? first : second;
            p.setStateInformation (block.getData(), (int) block.getSize());
            restores.fetch_add (1);
        }
    });

    // This thread is the message thread: it edits chains, the master rack, edges and routing.
    int edits = 0;
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    // Lasts at least 1500 ms and until six restores are done, so a slow machine lengthens the run
    // instead of leaving too little overlap.
    while (juce::Time::getMillisecondCounter() < until || restores.load() < 6)
    {
        {
            // Held from fetching the chain to committing it, because the reference must not be
            // used across another lock holder's turn.
            const juce::ScopedLock lock (p.model().getEditLock());
            auto& chain = getChainForEdit (p.model(), 1);
            // The length cycles through 1 to 4: at edits 5 the chain gets 2 nodes, each with 1000
            // as its first value.
            chain.setNodeCount (1 + edits % 4);
            for (int n = 0; n < chain.nodeCount; ++n)
                chain.nodes[n] = makeFilterNode ({ 500.0f + 100.0f * (float) edits, 0.5f });
            commitChainEdit (p.model(), 1, chain);
        }
        {
            const juce::ScopedLock lock (p.model().getEditLock());
            auto& rack = getChainForEdit (p.model(), masterRackChainIndex);
            // The rig starts without the restored rack, so this may run before there is a first
            // node to change.
            if (rack.nodeCount > 0)
                rack.nodes[0].p[0] = 0.5f + 0.001f * (float) (edits % 100);
            commitChainEdit (p.model(), masterRackChainIndex, rack);
        }
        // The test holds no lock across these four calls, so a restore can fall between adding the
        // edge and removing it by its id.
        const auto id = addGraphEdge (p.model(), {}, "osc-1", 0, "chain-1-0", 0, -1, {});
        swapMasterFxSlotRouting (p.model(), 0, 1);
        removeEdgeById (p.model(), id);
        removeMasterFxSlotRouting (p.model(), 7);
        ++edits;
    }
    stop.store (true);
    host.join();
    audio.stop();

    EXPECT_GT (edits, 5);
    EXPECT_GT (audio.blocks.load(), 5);
    EXPECT_EQ (audio.badBlocks.load(), 0);

    // Whatever interleaved, a last restore leaves exactly its state, and the editor hears of each
    // restore on the message thread only.
    p.setStateInformation (first.getData(), (int) first.getSize());
    test::ProcessorRig clean (48000.0, 512, false);
    clean->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (parseStateBlock (saveOf (p).getData(), (int) saveOf (p).getSize()).toXmlString(),
               parseStateBlock (saveOf (*clean).getData(), (int) saveOf (*clean).getSize()).toXmlString());
    // The dispatch loop has not run since the host thread started, so its restores are not counted
    // yet.
    EXPECT_EQ (told.load(), 1);   // the last one, restored on this thread
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (told.load(), restores.load() + 1);
}

TEST (RestoreWhileEditing, TheRestoredCallbackRunsOnTheMessageThreadWhileItIsSet)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    const auto block = saveOf (p);
    std::atomic<int> calls { 0 };
    std::atomic<bool> onMessageThread { true };
    p.onStateRestored = [&]
    {
        ++calls;
        // Once false, the flag stays false, so a single call on a wrong thread is not hidden by a
        // later one.
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    };

    std::thread ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); }).join();
    EXPECT_EQ (calls.load(), 0);   // posted, not run on the host's thread
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (calls.load(), 1);
    EXPECT_TRUE (onMessageThread.load());

    // Cleared before the posted call runs (an editor closed meanwhile): nothing is called.
    std::thread ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); }).join();
    // The join above guarantees that the restore has finished, so the callback is cleared after
    // the call was posted and before the loop can run it.
    p.onStateRestored = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (calls.load(), 1);
}
} // namespace
} // namespace lumivarex
