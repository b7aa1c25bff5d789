/*
 * Checks the events that reach the page without a call from it: the burst that follows a state
 * restore, and the notice left by a preparation. For the restore, a patch built in one processor
 * is saved to bytes and loaded into another whose editor is already open. The recorded events are
 * then compared in order and in content. The notice is made before an editor exists, and the test
 * ticks the bridge by hand to see when it leaves.
 */
#include "model/ChainEditing.h"
#include "graph/NodeFactories.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "web/ChainNodeJson.h"
#include "web/GraphJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::at;
using test::keysOf;
using test::oneLineJson;

// A patch with something in every part that a restore brings back: a chain with an FX Split node and
// its branch, a named node, a placed oscillator and a two-slot master rack.
std::unique_ptr<SynthProcessor> makeSourcePatch()
{
    // Set ahead of the construction below, so the constructor already runs under this variable.
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto source = std::make_unique<SynthProcessor>();

    auto& chain = getChainForEdit (source->model(), 2);
    chain.nodeCount = 3;
    chain.nodes[0] = makeGainNode();
    chain.nodes[1] = makeFxSplitNode();
    chain.nodes[2] = makeTapeEchoGNode();
    // The rack is looked up by the split node's id, so the node has to be in its place first. Its
    // one branch node comes back in the page's JSON as nodes.1.branches.2.0.
    auto& rack = getOrCreateSplitRack (source->model(), chain.nodes[1].id);
    rack.nodeCount[2] = 1;
    rack.branches[2][0] = makeVintageLimiterZNode();
    commitChainEdit (source->model(), 2, chain);

    auto& master = getChainForEdit (source->model(), masterRackChainIndex);
    master.nodeCount = 2;
    master.nodes[0] = makeMaximizerZNode();
    master.nodes[1] = makeEqualizerZNode();
    commitChainEdit (source->model(), masterRackChainIndex, master);

    source->model().graphModel.setChainNodeName (2, 1, "Crossover");
    source->model().graphModel.setNodePosition ("osc-2", 123.0f, 45.0f);
    return source;
}

TEST (StateEvents, ARestoreSendsTheGraphEveryChainAndTheMasterRackWithTheirPayloads)
{
    // The source processor is a temporary that is gone after the next statement, so the restored
    // patch can come from these bytes alone.
    juce::MemoryBlock state;
    makeSourcePatch()->getStateInformation (state);

    test::WebEditorRig rig;
    rig.open();
    rig.page.clear();
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    rig.page.pump();

    // The whole sequence is compared, ten events in a fixed order, so an extra or repeated event
    // fails too. The assertion also guards the indexing further down.
    juce::StringArray expected { "event state/graph" };
    for (int osc = 0; osc < 8; ++osc)
        expected.add ("event state/chain");
    expected.add ("event state/masterFx");
    ASSERT_EQ (rig.page.sequence(), expected);

    const auto graph = rig.page.events ("state/graph")[0].payload;
    EXPECT_EQ (keysOf (graph), juce::StringArray ({ "graph" }));
    EXPECT_EQ (at (graph, "graph.chainNodeNames.2.1").toString(), "Crossover");
    EXPECT_EQ (oneLineJson (at (graph, "graph.nodePositions.osc-2")), "{\"x\": 123.0, \"y\": 45.0}");
    // Comparing with a fresh serialization of the restored processor covers the fields not picked
    // out above.
    EXPECT_EQ (oneLineJson (graph["graph"]), oneLineJson (serializeGraph (*rig.processor, GraphJsonForm::event)));

    const auto chains = rig.page.events ("state/chain");
    for (int osc = 0; osc < 8; ++osc)
    {
        const auto& payload = chains[(size_t) osc].payload;
        EXPECT_EQ (keysOf (payload), juce::StringArray ({ "oscIdx", "chain" }));
        EXPECT_EQ ((int) payload["oscIdx"], osc);
        // Empty chains are sent as well, with a count of 0.
        EXPECT_EQ ((int) at (payload, "chain.nodeCount"), osc == 2 ? 3 : 0) << osc;
    }
    const auto& chain2 = chains[2].payload;
    EXPECT_EQ (at (chain2, "chain.nodes.2.type").toString(), "Tape Echo - G");
    EXPECT_EQ (at (chain2, "chain.nodes.1.branches.2.0.type").toString(), "Vintage Limiter - Z");
    // The id is compared with the restored model, not with the source patch: payload and model
    // must agree on it.
    EXPECT_EQ (at (chain2, "chain.nodes.1.id").toString(), rig.processor->model().chains[2].nodes[1].id.toDashedString());

    const auto master = rig.page.events ("state/masterFx")[0].payload;
    EXPECT_EQ (keysOf (master), juce::StringArray ({ "slotCount", "slots" }));
    EXPECT_EQ ((int) master["slotCount"], 2);
    EXPECT_EQ (at (master, "slots.0.type").toString(), "Maximizer - Z");
    EXPECT_EQ (at (master, "slots.1.eqZ.bands").size(), 8);
}
// A preparation that leaves effects out (the memory budget at the host's rate) is no call of the
// page's: the status line hears of it once, as soon as a page is there to show it.
TEST (StateEvents, ANoticeReachesTheLoadedPageOnce)
{
    test::WebEditorRig rig;
    auto& model = rig.processor->model();
    auto& chain = getChainForEdit (model, 0);
    chain.nodeCount = 1;
    chain.nodes[0] = makeDelayNode();
    commitChainEdit (model, 0, chain);
    // The budget has to be in place before prepareToPlay, which leaves the notice while no editor
    // is open.
    model.setMemoryBudget (1024);
    rig.processor->prepareToPlay (48000.0, 512);
    const auto notice = model.latestNotice();
    ASSERT_TRUE (notice.text.startsWith ("prepared at 48000 Hz: its effects need ")) << notice.text;

    rig.open();
    rig.bridge().timerCallback();
    EXPECT_TRUE (rig.page.events ("state/notice").empty()) << "no page yet";

    // The tick before the load must not use the notice up. Of the three ticks after it, just one
    // may send it.
    rig.page.loadCallbacks().pageFinishedLoading ("lumivarex://editor/");
    for (int tick = 0; tick < 3; ++tick)
        rig.bridge().timerCallback();
    const auto sent = rig.page.events ("state/notice");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (keysOf (sent[0].payload), juce::StringArray ({ "text" }));
    EXPECT_EQ (sent[0].payload["text"].toString(), notice.text);
}

} // namespace
} // namespace lumivarex
