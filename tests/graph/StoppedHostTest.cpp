// A host that stops calling for blocks (a suspended track, a deactivated plug-in, a stopped
// engine) and meanwhile restores states or lets the editor change the graph: nothing on the
// message thread waits for blocks that do not come, and when audio resumes the instance sounds as
// one that was given the same state afresh.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeIds.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/ModulationNodes.h"
#include "support/PluginTestSupport.h"
#include "support/SchedulerAccount.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double rate = 22050.0;

double threadCpuMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

void setChain (SynthProcessor& p, int chainIndex, const std::vector<NodeRecord>& nodes)
{
    auto chain = std::make_unique<NodeChain> (getChainForEdit (p.model(), chainIndex));
    chain->setNodeCount ((int) nodes.size());
    std::copy (nodes.begin(), nodes.end(), chain->nodes);
    ASSERT_TRUE (commitChainEdit (p.model(), chainIndex, *chain));
}

// The patch the mutations start from: oscillator 0 through a Gain, a Delay, a Chorus and a Reverb
// into "master-out", a master rack of a Delay and a Chorus, a modulation node on the Delay's
// first value, a MIDI node and a matrix connection.
juce::MemoryBlock richPatch (test::ProcessorRig& rig)
{
    auto& p = *rig;
    auto& model = p.model();
    setChain (p, 0, { makeGainNode ({ 0.8f }), makeDelayNode(), makeChorusNode(), makeReverbNode() });
    setChain (p, masterRackChainIndex, { makeDelayNode(), makeChorusNode() });
    {
        const ChainEditSession session (model);
        model.graphModel.edges.clear();
        addGraphEdge (model, {}, "osc-0", 0, makeChainNodeId (0, 0), 0, -1, {});
        for (int j = 0; j < 3; ++j)
            addGraphEdge (model, {}, makeChainNodeId (0, j), 0, makeChainNodeId (0, j + 1), 0, -1, {});
        addGraphEdge (model, {}, makeChainNodeId (0, 3), 0, masterOutNodeId, 0, -1, {});
        const auto mod = createModNode (model.graphModel);
        addGraphEdge (model, {}, mod, 0, makeChainNodeId (0, 1), 0, 0, {});
    }
    model.midiNodePool.createMidiNode();
    model.modConnections = { { 0, modTargetId ("osc_1_pitch"), 0.1f, 0, false } };
    model.publishModConnections();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

struct Mutation
{
    const char* name;
    std::function<void (test::ProcessorRig&)> apply;
};

// Changes of the rich patch as the state fuzz made them.
const std::vector<Mutation>& mutations()
{
    static const std::vector<Mutation> list {
        { "the master rack shifted", [] (test::ProcessorRig& rig)
          {
              auto rack = std::make_unique<NodeChain> (getChainForEdit (rig->model(), masterRackChainIndex));
              setChain (*rig, masterRackChainIndex, { rack->nodes[1] });
          } },
        { "a chain node removed", [] (test::ProcessorRig& rig)
          {
              auto& model = rig->model();
              const ChainEditSession session (model);
              auto chain = std::make_unique<NodeChain> (getChainForEdit (model, 0));
              std::copy (chain->nodes + 1, chain->nodes + 4, chain->nodes);
              chain->setNodeCount (3);
              commitChainEdit (model, 0, *chain);
              removeChainNodeFromGraph (model, 0, 0);
              addGraphEdge (model, {}, "osc-0", 0, makeChainNodeId (0, 0), 0, -1, {});
          } },
        { "a MIDI node's mode changed", [] (test::ProcessorRig& rig)
          {
              auto& model = rig->model();
              model.midiNodePool.setMidiNodeMode (makeMidiNodeId (model.graphModel.midiNodes.front().id), 2);
          } },
        { "the matrix and four edges at once", [] (test::ProcessorRig& rig)
          {
              auto& model = rig->model();
              const ChainEditSession session (model);
              model.modConnections.push_back ({ 1, modTargetId ("flt_1_cutoff"), 0.3f, 2, true });
              model.publishModConnections();
              const auto mod = model.graphModel.modulationNodes.front().id;
              addGraphEdge (model, {}, mod, 0, makeChainNodeId (0, 2), 0, 1, {});
              addGraphEdge (model, {}, mod, 0, makeChainNodeId (0, 3), 0, 0, {});
              addGraphEdge (model, {}, makeChainNodeId (0, 1), 0, masterOutNodeId, 0, -1, {});
              addGraphEdge (model, {}, "osc-0", 0, makeChainNodeId (0, 2), 0, -1, {});
          } },
    };
    return list;
}

std::vector<float> playNote (test::ProcessorRig& rig)
{
    std::vector<float> out;
    rig.render (juce::MidiMessage::noteOn (1, 60, 0.9f), &out);
    for (int i = 0; i < 30; ++i)
        rig.render (&out);
    return out;
}

// Runs in a fresh process of its own: a message loop that never goes idle again would hang the run.
TEST (StoppedHost, RestoresAndEditsReturnAndLeaveTheMessageThreadIdleAndSoundRightWhenAudioResumes)
{
    if (! test::inAFreshProcess())
        return;
    test::ProcessorRig maker (rate, 512);
    const auto rich = richPatch (maker);

    for (const auto& mutation : mutations())
    {
        SCOPED_TRACE (mutation.name);
        for (const bool restored : { true, false })
        {
            SCOPED_TRACE (restored ? "restored on the message thread" : "edited on the message thread");
            maker->setStateInformation (rich.getData(), (int) rich.getSize());
            mutation.apply (maker);
            juce::MemoryBlock mutated;
            maker->getStateInformation (mutated);

            // The host plays the rich patch for a while, then stops calling for blocks.
            test::ProcessorRig rig (rate, 512);
            rig->setStateInformation (rich.getData(), (int) rich.getSize());
            for (int i = 0; i < 20; ++i)
                rig.render();

            const auto accountBefore = test::schedulerAccount();
            const double startMs = juce::Time::getMillisecondCounterHiRes();
            if (restored)
                rig->setStateInformation (mutated.getData(), (int) mutated.getSize());
            else
                mutation.apply (rig);
            const double callMs = juce::Time::getMillisecondCounterHiRes() - startMs;
            const auto accountAfter = test::schedulerAccount();
            // Waiting for blocks is time blocked; a busy machine only keeps the call waiting for a core.
            const double blockedMs = callMs - (accountAfter.runningMs - accountBefore.runningMs)
                                     - (accountAfter.readyMs - accountBefore.readyMs);

            // The message loop goes idle: what waited for blocks is done without them.
            auto& model = rig->model();
            const auto settled = [&model]
            {
                return ! model.engineMovesPending() && ! model.engineReleaser.isUpdatePending()
                       && ! model.engineReleaser.isTimerRunning();
            };
            // (The time only bounds how long a message loop that never goes idle is waited for.)
            const bool idle = test::pumpMessagesUntil (settled, 30000);
            const double cpuStart = threadCpuMs(), wallStart = juce::Time::getMillisecondCounterHiRes();
            test::pumpMessagesFor (500);
            const double cpuShare = (threadCpuMs() - cpuStart) / (juce::Time::getMillisecondCounterHiRes() - wallStart);
            std::printf ("[ stopped  ] %s, %s: the call took %.0f ms, %.0f of them blocked; the message thread used %.0f %% of a core after it\n",
                         mutation.name, restored ? "restored" : "edited", callMs, blockedMs, 100.0 * cpuShare);
            EXPECT_LT (blockedMs, 250.0) << "the call waited";
            EXPECT_TRUE (idle) << "engine moves or their release still wait for blocks";
            EXPECT_LT (cpuShare, 0.2) << "the message thread keeps working";

            // Audio resumes: the instance sounds like one given the changed patch afresh.
            test::ProcessorRig fresh (rate, 512);
            fresh->setStateInformation (mutated.getData(), (int) mutated.getSize());
            for (int i = 0; i < 20; ++i)
                fresh.render();
            const auto heard = playNote (rig);
            const auto expected = playNote (fresh);
            ASSERT_TRUE (test::checkSamples (heard).allFinite());
            ASSERT_GT (test::rms (expected), 1.0e-3);
            double worst = 0.0;
            for (size_t i = 0; i < heard.size(); ++i)
                worst = std::max (worst, (double) std::abs (heard[i] - expected[i]));
            EXPECT_LT (worst, 1.0e-4) << "largest difference from the fresh instance";
        }
    }
}
} // namespace
} // namespace lumivarex
