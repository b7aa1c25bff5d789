// Three threads at once, as a host with the web editor open has them: the audio thread playing
// notes; a host thread restoring, saving and automating parameters; the message thread calling the
// page's functions (whose refreshes read the model after the reply) and a person turning knobs.
// None may wait for another in a cycle, and the page ends up holding the chains as they are.

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "support/PluginTestSupport.h"
#include "web/ChainNodeJson.h"
#include "web/WebBridge.h"

#include <gtest/gtest.h>

#include <map>

namespace lumivarex
{
namespace
{
// Chains on two oscillators, a master rack and the edges that play them.
juce::MemoryBlock stateWith (float gain, int nodes)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    for (int o = 0; o < 2; ++o)
    {
        auto& chain = getChainForEdit (p.model(), o);
        chain.setNodeCount (nodes + o);
        for (int n = 0; n < nodes + o; ++n)
            chain.nodes[n] = n % 2 == 0 ? makeGainNode ({ gain }) : makeFilterNode ({ 700.0f + 100.0f * (float) n, 0.5f });
        commitChainEdit (p.model(), o, chain);
        rig.edge ("osc-" + juce::String (o), makeChainNodeId (o, 0));
        for (int n = 1; n < nodes + o; ++n)
            rig.edge (makeChainNodeId (o, n - 1), makeChainNodeId (o, n));
        rig.edge (makeChainNodeId (o, nodes + o - 1), masterOutNodeId);
    }
    NodeRecord slots[numMasterFxSlots];
    slots[0] = makeGainNode ({ gain });
    slots[1] = makeFilterNode ({ 5000.0f, 0.5f });
    setMasterFxSlots (p.model(), 2, slots);
    p.model().compileGraphPlan();
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The chains the page was sent, by oscillator, the latest of each; the record is emptied.
void takeSentChains (test::FakeWebPage& page, std::map<int, juce::String>& chains)
{
    for (const auto& event : page.events ("state/chain"))
        chains[(int) event.payload["oscIdx"]] = juce::JSON::toString (event.payload["chain"], true);
    page.clear();
}

TEST (HostPageAndAudioThreads, RestoresSavesAndAutomationMeetPageCallsAndKnobsAndNeverStop)
{
    // A cycle of locks stops both threads: in a process of its own, where the host call's watchdog
    // ends it.
    if (! test::inAFreshProcess())
        return;

    const juce::MemoryBlock states[] = { stateWith (0.8f, 3), stateWith (0.4f, 5) };
    test::FunctionPage rig;
    auto& p = *rig.processor;
    std::map<int, juce::String> pageChains;
    rig.bridge().timerCallback();
    takeSentChains (rig.page, pageChains);

    const auto& parameters = p.getParameters();
    ASSERT_GT (parameters.size(), 16);
    test::BackgroundAudio audio (p, rig.block);

    constexpr int rounds = 100;
    int pageRounds = 0;
    test::callOnAHostThread ("a restore, a save and automation", rounds, [&] (int round)
    {
        const auto& state = states[round % 2];
        p.setStateInformation (state.getData(), (int) state.getSize());
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        for (int k = 0; k < 8; ++k)
            parameters[(round * 8 + k) % parameters.size()]->setValueNotifyingHost ((float) ((round + k) % 10) / 10.0f);
    }, [&]
    {
        // Knobs of the native editor dragged: outside any edit, each with its gesture.
        for (int k = 0; k < 4; ++k)
        {
            auto* knob = parameters[(pageRounds * 4 + k) % parameters.size()];
            knob->beginChangeGesture();
            for (int step = 1; step <= 32; ++step)
                knob->setValueNotifyingHost ((float) step / 32.0f);
            knob->endChangeGesture();
        }
        // Each call posts its refresh, run by the messages that follow it.
        rig.page.call ("masterFxSetNodeParam", R"({"slotIdx": 0, "paramIdx": 0, "value": 0.5})");
        rig.page.call ("graphAddEdge", R"({"fromId": "osc-2", "toId": "master-out"})");
        rig.page.call ("undo");
        rig.bridge().timerCallback();
        ++pageRounds;
        takeSentChains (rig.page, pageChains);
    }, 1);
    audio.stop();

    EXPECT_GT (pageRounds, 0);
    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_EQ (audio.badBlocks.load(), 0);

    // What is still posted runs, and a tick sends what changed: the page holds every chain as the
    // model has it.
    test::pumpMessagesFor (50);
    rig.bridge().timerCallback();
    takeSentChains (rig.page, pageChains);
    for (int o = 0; o < numOscillators; ++o)
        EXPECT_EQ (pageChains[o], juce::JSON::toString (serializeOscillatorChain (p, o), true)) << "oscillator " << o;
}
} // namespace
} // namespace lumivarex
