// Edits through the page's functions and the native editor hold the edit lock while they write
// what they change and hand engines over, not while the engines they need are made: a host thread
// that takes the lock meanwhile (to save the state, say) never waits for the engine making.

#include "dsp/EngineStock.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/SchedulerAccount.h"
#include "ui/OscillatorChainEdit.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <time.h>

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

double cpuMs (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

struct LockWaits
{
    double longestWaitMs = 0.0;
    double editorCpuMsInLongestWait = 0.0; // the editing thread's CPU time meanwhile
    double editorCpuMsHoldingTheLock = 0.0; // the most the editor spent holding it, at least, in one wait
    double editMs = 0.0;
};

// How long the edit took, and the longest a host thread that keeps taking the edit lock waited
// for it meanwhile, with the CPU time the editing thread spent in that wait: a wait the editor
// spent little of works out as the waiter or the editor put off by a loaded machine. What the
// editor does holding the lock is at least its CPU time in one wait less the time the waiter was
// ready to run but waiting for a core (the editor may run on outside the lock then); the rest of
// the wait the waiter slept on the lock the editor held.
LockWaits measureLockWaits (SynthProcessor& p, const std::function<void()>& edit)
{
    std::atomic<bool> editing { true };
    std::atomic<int> rounds { 0 };
    LockWaits waits;
    clockid_t editor {};
    pthread_getcpuclockid (pthread_self(), &editor);
    std::thread host ([&]
    {
        while (editing.load())
        {
            const auto start = Clock::now();
            const auto readyBefore = test::schedulerAccount().readyMs;
            const auto editorStart = cpuMs (editor);
            {
                const juce::ScopedLock lock (p.model().getEditLock());
                ++rounds;
            }
            const auto editorCpu = cpuMs (editor) - editorStart;
            const auto ready = test::schedulerAccount().readyMs - readyBefore;
            waits.editorCpuMsHoldingTheLock = std::max (waits.editorCpuMsHoldingTheLock, editorCpu - ready);
            if (const auto waited = msSince (start); waited > waits.longestWaitMs)
            {
                waits.longestWaitMs = waited;
                waits.editorCpuMsInLongestWait = editorCpu;
            }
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

// The CPU time making one engine of the type takes on this machine (the middle of three): the
// yardstick for what an editor does holding the lock.
double msToMakeOneEngine (int type, double rate, int blockSize)
{
    double ms[3] {};
    for (auto& m : ms)
    {
        malloc_trim (0);
        auto processor = std::make_unique<NodeProcessor>();
        const auto start = cpuMs (CLOCK_THREAD_CPUTIME_ID);
        processor->prepareForType (type, rate, blockSize);
        m = cpuMs (CLOCK_THREAD_CPUTIME_ID) - start;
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
        // The engines take the edit most of its time; the lock is held for the hand-over only,
        // which takes the editor less CPU time than making one engine (measuring a type's size
        // makes three); 10 ms where the heap hands out warm memory and engines come at once. A
        // row over its limit runs once more, at a rate of its own again, and that run counts: a
        // path that makes engines under the lock is over it both times. (How long the waiter
        // waited by the clock is shown: a busy machine stretches it, the editor's CPU time not.)
        for (int attempt = 1;; ++attempt)
        {
            test::FunctionPage page;
            newRate (page);
            row.setUp (page);
            const auto oneEngineMs = msToMakeOneEngine (reverb, engineSampleRate (page.processor->model()), page.block);
            malloc_trim (0);
            const int measuredBefore = engineSizesMeasuredUnderTheEditLock();
            const int madeBefore = EngineStock::enginesMadeDuringHandOvers();
            const auto waits = measureLockWaits (*page.processor, [&] { row.edit (page); });
            const auto limitMs = std::max (10.0, oneEngineMs);
            std::printf ("[ lock     ] %-72s edit %6.0f ms, longest wait for the edit lock %5.1f ms (the editor's CPU meanwhile "
                         "%5.1f ms), the editor's CPU holding it %5.1f ms (one engine %5.1f ms)%s\n",
                         row.name, waits.editMs, waits.longestWaitMs, waits.editorCpuMsInLongestWait, waits.editorCpuMsHoldingTheLock,
                         oneEngineMs, attempt > 1 ? ", run again" : "");
            EXPECT_TRUE (row.live (*page.processor)) << "the edit went live";
            EXPECT_EQ (engineSizesMeasuredUnderTheEditLock(), measuredBefore) << "engine sizes measured under the edit lock";
            EXPECT_EQ (EngineStock::enginesMadeDuringHandOvers(), madeBefore) << "engines made during the hand-over, under the lock";
            if (waits.editorCpuMsHoldingTheLock < limitMs || attempt == 2)
            {
                EXPECT_LT (waits.editorCpuMsHoldingTheLock, limitMs) << "the editor worked holding the edit lock";
                break;
            }
        }
    }
}
struct TypeSource
{
    const char* name;
    // Leaves a type with an engine in the edit's source (a saved group, a preset, a state), in no chain.
    std::function<void (test::LibraryPage&, juce::String& source)> setUp;
    std::function<void (test::LibraryPage&, const juce::String& source)> edit;
    std::function<bool (SynthProcessor&)> live;
};

// An edit whose source brings a node type the chains do not use (a group, a preset, a copy, a
// kit) measures that type's engine size before its session takes the edit lock, as one that names
// its "typeId" does: measuring makes an engine, 30-170 ms for a reverb, the first time a type
// meets a rate.
TEST (EditLockWait, EditsThatBringNodeTypesInMeasureThemBeforeTakingTheEditLock)
{
    constexpr int reverb = NodeType::DuzoriraroveG;
    const auto reverbChain = [] (test::LibraryPage& page) { page.setChain (0, { makeModulatedFdnReverbGNode() }); };
    const auto typeIn = [] (int type, int oscillator)
    {
        return [type, oscillator] (SynthProcessor& p)
        {
            const auto& chain = p.model().chains[(size_t) oscillator];
            for (int j = 0; j < chain.usedNodeCount(); ++j)
                if (chain.nodes[j].type == type)
                {
                    const auto* processor = p.engine().voiceManager.getVoice (0)->getProcessor (oscillator, j);
                    return processor != nullptr && processor->isPreparedFor (type, engineSampleRate (p.model()));
                }
            return false;
        };
    };
    const auto reverbIn = [typeIn] (int oscillator) { return typeIn (reverb, oscillator); };
    const auto okData = [] (const juce::var& reply)
    {
        EXPECT_TRUE (test::isOkReply (reply)) << test::oneLineJson (reply);
        return reply.getProperty ("data", {});
    };

    const TypeSource sources[] = {
        // A group places the types up to Sample Instrument: a Delay, whose line the rate sizes.
        { "page groupInsert (a group holding a delay)",
          [okData] (test::LibraryPage& page, juce::String& group)
          {
              page.setChain (0, { makeDelayNode() });
              group = okData (page.call ("groupSave", R"({"name": "Verb", "members": [
                  {"kind": "chain", "localId": "r", "nodeId": "chain-0-0", "dx": 0, "dy": 0}]})")).getProperty ("groupId", {}).toString();
              page.setChain (0, {});
          },
          [] (test::LibraryPage& page, const juce::String& group) { page.call ("groupInsert", R"({"groupId": ")" + group + R"(", "oscIdx": 0})"); },
          typeIn (NodeType::Delay, 0) },
        { "page presetLoad (a preset holding a reverb)",
          [reverbChain, okData] (test::LibraryPage& page, juce::String& preset)
          {
              reverbChain (page);
              preset = okData (page.call ("presetSave", R"({"name": "Verb"})")).getProperty ("presetId", {}).toString();
              page.setChain (0, {});
          },
          [] (test::LibraryPage& page, const juce::String& preset) { page.call ("presetLoad", R"({"presetId": )" + preset + "}"); },
          reverbIn (0) },
        { "page oscDuplicate (an oscillator with a reverb)",
          [reverbChain] (test::LibraryPage& page, juce::String&) { reverbChain (page); },
          [] (test::LibraryPage& page, const juce::String&) { page.call ("oscDuplicate", R"({"oscIdx": 0})"); },
          reverbIn (1) },
        { "page chainAddDrumsKit",
          [] (test::LibraryPage&, juce::String&) {},
          [] (test::LibraryPage& page, const juce::String&) { page.call ("chainAddDrumsKit", R"({"oscIdx": 0})"); },
          [] (SynthProcessor& p) { return p.model().chains[0].usedNodeCount() > 0 && p.model().chains[0].nodes[0].type == NodeType::Drums; } },
        { "page presetRestoreFactory",
          [] (test::LibraryPage&, juce::String&) {},
          [] (test::LibraryPage& page, const juce::String&) { page.call ("presetRestoreFactory", NativeArgs {}); },
          [] (SynthProcessor& p) { return p.model().chains[0].usedNodeCount() == 0; } },
        { "a state restored on the message thread (a host, the native editor's preset load)",
          [reverbChain] (test::LibraryPage& page, juce::String& state)
          {
              reverbChain (page);
              juce::MemoryBlock block;
              page.processor->getStateInformation (block);
              state = block.toBase64Encoding();
              page.setChain (0, {});
          },
          [] (test::LibraryPage& page, const juce::String& state)
          {
              juce::MemoryBlock block;
              block.fromBase64Encoding (state);
              page.processor->setStateInformation (block.getData(), (int) block.getSize());
          },
          reverbIn (0) },
    };

    // Each row at a rate of its own, which no other test prepares at.
    double rate = 45010.0;
    for (const auto& row : sources)
    {
        SCOPED_TRACE (row.name);
        test::LibraryPage page;
        juce::String source;
        row.setUp (page, source);
        page.processor->prepareToPlay (rate, page.block);
        rate += 10.0;
        const int before = engineSizesMeasuredUnderTheEditLock();
        row.edit (page, source);
        EXPECT_TRUE (row.live (*page.processor)) << "the edit went live";
        EXPECT_EQ (engineSizesMeasuredUnderTheEditLock() - before, 0) << "engine sizes measured under the edit lock";
    }
}
} // namespace
} // namespace lumivarex
