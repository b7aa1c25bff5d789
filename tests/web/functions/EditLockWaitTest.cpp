// Edits through the page's functions and the native editor hold the edit lock while they write
// what they change and hand engines over, not while the engines they need are made: a host thread
// that takes the lock meanwhile (to save the state, say) never waits for the engine making.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "ui/OscillatorChainEdit.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace lumivarex
{
namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

struct LockWaits
{
    double longestWaitMs = 0.0;
    double editMs = 0.0;
};

// How long the edit took, and the longest a host thread that keeps taking the edit lock waited
// for it meanwhile.
LockWaits measureLockWaits (SynthProcessor& p, const std::function<void()>& edit)
{
    std::atomic<bool> editing { true };
    std::atomic<int> rounds { 0 };
    LockWaits waits;
    std::thread host ([&]
    {
        while (editing.load())
        {
            const auto start = Clock::now();
            {
                const juce::ScopedLock lock (p.model().getEditLock());
                ++rounds;
            }
            waits.longestWaitMs = std::max (waits.longestWaitMs, msSince (start));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    while (rounds.load() == 0)
        std::this_thread::yield();
    const auto start = Clock::now();
    edit();
    waits.editMs = msSince (start);
    editing.store (false);
    host.join();
    return waits;
}

juce::String typeArg (int type) { return juce::String (type); }

// How long making one engine of the type takes on this machine now (the middle of three): the
// yardstick for a lock wait, as the load stretches both alike.
double msToMakeOneEngine (int type, double rate, int blockSize)
{
    double ms[3] {};
    for (auto& m : ms)
    {
        malloc_trim (0);
        auto processor = std::make_unique<NodeProcessor>();
        const auto start = Clock::now();
        processor->prepareForType (type, rate, blockSize);
        m = msSince (start);
    }
    std::sort (std::begin (ms), std::end (ms));
    return ms[1];
}

const NodeProcessor* voiceProcessor (SynthProcessor& p, int node) { return p.engine().voiceManager.getVoice (0)->getProcessor (0, node); }

struct HeavyEdit
{
    const char* name;
    std::function<void (test::FunctionPage&)> setUp;
    std::function<void (test::FunctionPage&)> edit;
    // Whether the edit went live: the engine it needed runs where it should.
    std::function<bool (SynthProcessor&)> live;
};

TEST (EditLockWait, PageAndNativeEditorEditsMakeTheirEnginesWithoutHoldingTheEditLock)
{
    constexpr int reverb = NodeType::DuzoriraroveG;
    const auto reverbIn = [] (const NodeProcessor* processor, double rate)
    {
        return processor != nullptr && processor->isPreparedFor (reverb, rate);
    };
    const auto reverbNode = [reverbIn] (int node)
    {
        return [reverbIn, node] (SynthProcessor& p) { return reverbIn (voiceProcessor (p, node), engineSampleRate (p.model())); };
    };
    const auto masterSlot = [reverbIn] (int slot)
    {
        return [reverbIn, slot] (SynthProcessor& p) { return reverbIn (&p.engine().masterFx.processors[(size_t) slot], p.engine().masterFx.sampleRate); };
    };
    const auto nothing = [] (test::FunctionPage&) {};
    // Every row runs at a rate of its own, which no other test prepares at: a type's engine size at
    // a rate is measured once per process, by making one of its engines, when an edit first needs it.
    double nextRate = 47010.0;
    // Every large block from fresh pages, as in a host that has not made such an engine for a while,
    // rather than from memory an earlier row or test gave back (see also the trims below).
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
    const auto newRate = [&nextRate] (test::FunctionPage& page)
    {
        page.processor->prepareToPlay (nextRate, page.block);
        nextRate += 10.0;
    };

    const HeavyEdit edits[] = {
        { "page chainAddNode (a reverb)", nothing,
          [] (test::FunctionPage& page) { page.call ("chainAddNode", "{\"oscIdx\":0,\"typeId\":" + typeArg (reverb) + "}"); },
          reverbNode (0) },
        { "page chainDuplicateNode (a reverb)",
          [] (test::FunctionPage& page) { page.setChain (0, { makeGainNode ({ 0.9f }), makeModulatedFdnReverbGNode() }); },
          [] (test::FunctionPage& page) { page.call ("chainDuplicateNode", "{\"oscIdx\":0,\"nodeIdx\":1}"); },
          reverbNode (2) },
        { "page masterFxAddNode (a reverb slot)", nothing,
          [] (test::FunctionPage& page) { page.call ("masterFxAddNode", "{\"typeId\":" + typeArg (reverb) + "}"); },
          masterSlot (0) },
        { "page masterFxSplitAddBranchNode (a reverb in a voice chain's FX Split)",
          [] (test::FunctionPage& page) { page.setChain (0, { makeFxSplitNode() }); },
          [] (test::FunctionPage& page)
          { page.call ("masterFxSplitAddBranchNode", "{\"oscIdx\":0,\"nodeIdx\":0,\"branchIdx\":1,\"typeId\":" + typeArg (reverb) + "}"); },
          [] (SynthProcessor& p) { return findSplitRack (p.model(), p.model().chains[0].nodes[0].id).nodeCount[1] == 1; } },
        { "native editor: a node's type changed to a reverb",
          [] (test::FunctionPage& page) { page.setChain (0, { makeGainNode ({ 0.9f }) }); },
          [] (test::FunctionPage& page)
          {
              editOscillatorChain (*page.processor, 0, [] (NodeChain& chain)
              {
                  const auto id = chain.nodes[0].id;
                  chain.nodes[0] = makeModulatedFdnReverbGNode();
                  chain.nodes[0].id = id;
                  return true;
              }, { reverb });
          },
          reverbNode (0) },
        { "native editor: two master slots set to reverbs", nothing,
          [] (test::FunctionPage& page)
          {
              editChain (*page.processor, masterRackChainIndex, [] (NodeChain& chain)
              {
                  chain.nodes[0] = makeModulatedFdnReverbGNode();
                  chain.nodes[1] = makeModulatedFdnReverbGNode();
                  chain.nodeCount = 2;
                  return true;
              }, { reverb });
          },
          masterSlot (1) },
        { "page chainAddNode (a gain) after a rate change, behind a reverb",
          [newRate] (test::FunctionPage& page)
          {
              page.setChain (0, { makeModulatedFdnReverbGNode() });
              newRate (page);
          },
          [] (test::FunctionPage& page) { page.call ("chainAddNode", "{\"oscIdx\":0,\"typeId\":" + typeArg (NodeType::Gain) + "}"); },
          [] (SynthProcessor& p) { return p.model().chains[0].usedNodeCount() == 2; } },
    };

    for (const auto& row : edits)
    {
        SCOPED_TRACE (row.name);
        test::FunctionPage page;
        newRate (page);
        row.setUp (page);
        const auto oneEngineMs = msToMakeOneEngine (reverb, engineSampleRate (page.processor->model()), page.block);
        malloc_trim (0);
        const auto waits = measureLockWaits (*page.processor, [&] { row.edit (page); });
        std::printf ("[ lock     ] %-72s edit %6.0f ms, longest wait for the edit lock %5.1f ms (one engine %5.1f ms)\n",
                     row.name, waits.editMs, waits.longestWaitMs, oneEngineMs);
        EXPECT_TRUE (row.live (*page.processor)) << "the edit went live";
        // The engines take the edit most of its time; the lock is held for the hand-over only,
        // never as long as making one engine takes (measuring a type's size makes three); 10 ms
        // where the heap hands out warm memory and engines come at once.
        EXPECT_LT (waits.longestWaitMs, std::max (10.0, oneEngineMs));
    }
}
} // namespace
} // namespace lumivarex
