/*
 * Checks how modulation nodes reach what they drive. A compile follows the graph's edges and
 * copies a node's settings into parameter slots of chain nodes, oscillators, master effects, other
 * modulation nodes and hosted plugins; a tick then works out the effective weight and tempo and
 * pushes the tempo into those copies. The fromModulationNode flag tells such copies from
 * modulations the user made, so a later compile can remove the former and keep the latter. MIDI
 * nodes in the same graph are turned into bit masks instead. The fixture tests call these
 * functions directly, while the processor tests go through the rig and look at chain revisions and
 * at the engine after a render.
 */
#include "graph/NodeType.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeIds.h"
#include "graph/PluginPool.h"
#include "model/HostedPluginNodes.h"
#include "model/ModulationNodes.h"
#include "model/ModulationRouting.h"
#include "support/FakeHostedPlugin.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumivarex
{
namespace
{
// The data modulation routing works on, off the stack.
struct ModulationRouting : ::testing::Test
{
    GraphModel model;
    std::unique_ptr<std::array<NodeChain, numOscillators>> chains = std::make_unique<std::array<NodeChain, numOscillators>>();
    std::unique_ptr<OscillatorGraphData> oscData = std::make_unique<OscillatorGraphData>();
    std::unique_ptr<MasterFxSlots> master = std::make_unique<MasterFxSlots>();
    std::unique_ptr<ModulationDisplayBlock> display = std::make_unique<ModulationDisplayBlock>();

    // The targets refer to the fixture's own objects, so what compile and tick write stays there
    // for the next call and for the checks.
    ModulationTargets targets() { return { model, *chains, *oscData, *master }; }
    ModulationChanges compile() { return compileModulationTargets (targets()); }
    ModulationChanges tick (double dt) { return tickModulationTargets (targets(), dt, display.get()); }

    // The reference leads to the record inside the model, so edits made through it reach the next
    // compile. It must not be used after the node list is cleared; a test that needs two nodes
    // adds both first and then indexes the list.
    ModulationNodeRecord& addModNode()
    {
        const auto id = createModNode (model);
        return *model.findModulationNode (id);
    }

    // An edge names its target parameter in one of two ways: by paramIdx for numbered parameters,
    // or by the handle text for equalizer bands, where the tests leave the index at 0.
    void paramEdge (const juce::String& from, const juce::String& to, int paramIdx, const juce::String& handle = {})
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        e.toParamIdx = paramIdx;
        e.toHandle = handle;
        model.addEdge (e);
    }

    // The two indices are those of the edge target text: node (0, 2) is the record that
    // "chain-0-2" points at.
    NodeRecord& node (int osc, int n) { return (*chains)[(size_t) osc].nodes[n]; }
};

// Both points have the same height, so the curve gives this value at whatever phase it is read.
// The expected results then don't depend on timing. The value is on the curve's 0 to 100 scale,
// where 50 is neutral.
KnobModSettings flatCurve (float value, float intervalMs, float weight)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeLfo;
    m.intervalMs = intervalMs;
    m.weight = weight;
    m.shapeTab = KnobModSettings::shapeCustom;
    m.points[0] = { 0.0f, value };
    m.points[1] = { 100.0f, value };
    m.pointCount = 2;
    return m;
}
} // namespace

TEST_F (ModulationRouting, NewModulationNodeDefaults)
{
    auto& n = addModNode();
    EXPECT_TRUE (n.id.startsWith ("mod-"));
    EXPECT_EQ (parseNodeId (n.id).kind, NodeIdKind::modulation);
    EXPECT_TRUE (n.enabled);
    EXPECT_EQ (n.settings.type, KnobModSettings::typeLfo);
    EXPECT_EQ (n.settings.pointCount, 2);
    EXPECT_EQ (n.settings.shapeTab, KnobModSettings::shapeSine);
    EXPECT_FLOAT_EQ (n.settings.points[0].y, 50.0f);
    EXPECT_FLOAT_EQ (n.settings.points[1].x, 100.0f);
    EXPECT_FLOAT_EQ (n.effectiveWeight, 1.0f);
    EXPECT_FLOAT_EQ (n.effectiveBpm, 120.0f);
    EXPECT_FLOAT_EQ (n.effectiveIntervalMs, 500.0f);

    // A name for an unknown id must neither add a node nor rename the one that exists, which the
    // size check below confirms.
    setModNodeName (model, "mod-00000000000000000000000000000000", "nobody");
    setModNodeName (model, n.id, "Wobble");
    EXPECT_EQ (model.modulationNodes.size(), 1u);
    EXPECT_EQ (model.modulationNodes[0].name, "Wobble");
}

TEST_F (ModulationRouting, CompileCopiesIntoTargetsAndClearsOnlyItsOwnCopies)
{
    auto& n = addModNode();
    n.settings.weight = 0.6f;
    node (0, 2).paramMods[1] = flatCurve (30.0f, 100.0f, 1.0f);   // the user's own knob modulation
    // Parameter 3 of the same node whose parameter 1 holds the user's modulation: the compile has
    // to keep the two apart within one record.
    paramEdge (n.id, "chain-0-2", 3);
    paramEdge (n.id, "osc-1", 1);
    paramEdge (n.id, "osc-1", 6);    // beyond the six drivable oscillator targets
    // Two slots in use means indices 0 and 1, so "master-fx-1" is the last one that takes a copy.
    master->slotCount = 2;
    paramEdge (n.id, "master-fx-1", 0);
    paramEdge (n.id, "master-fx-2", 0);   // beyond the slot count

    auto changes = compile();
    EXPECT_TRUE (changes.chainChanged[0]);
    EXPECT_TRUE (changes.oscChanged[1]);
    EXPECT_TRUE (changes.masterChanged);
    // Refers to the live slot. The weight of 0.6 shows that the node's settings were copied, not
    // just a flag set.
    const auto& copy = node (0, 2).paramMods[3];
    EXPECT_TRUE (copy.enabled && copy.fromModulationNode);
    EXPECT_FLOAT_EQ (copy.weight, 0.6f);
    EXPECT_TRUE (oscData->getOscParamMods (1)[1].fromModulationNode);
    EXPECT_FALSE (oscData->getOscParamMods (1)[6].enabled);
    EXPECT_TRUE (master->slots[1].paramMods[0].globalMode);   // the node's own settings have it off
    EXPECT_FALSE (master->slots[2].paramMods[0].enabled);

    // Disabled: every copy goes, the edges and the user's modulation stay.
    n.enabled = false;
    changes = compile();
    EXPECT_TRUE (changes.chainChanged[0]);
    EXPECT_FALSE (node (0, 2).paramMods[3].enabled);
    EXPECT_FALSE (node (0, 2).paramMods[3].fromModulationNode);
    EXPECT_TRUE (node (0, 2).paramMods[1].enabled);
    EXPECT_FALSE (oscData->getOscParamMods (1)[1].enabled);
    // All five edges are still there, including the two that never had a valid target: compile
    // reads the edge list but does not prune it.
    EXPECT_EQ (model.edges.size(), 5u);

    // Nothing left to clear: nothing changes.
    EXPECT_FALSE (compile().any());
}

TEST_F (ModulationRouting, EqualizerBandHandles)
{
    auto& n = addModNode();
    node (0, 0).type = NodeType::EqualizerZ;
    // The handle carries both band and field: this one becomes bandIdx 2 and field 7. The three
    // below fail in different places (band number, field name, no field at all) and must add no
    // entry, so the count stays 1.
    paramEdge (n.id, "chain-0-0", 0, "eqz-band2-bandGain-in");
    paramEdge (n.id, "chain-0-0", 0, "eqz-band8-bandGain-in");   // no band 8
    paramEdge (n.id, "chain-0-0", 0, "eqz-band1-nonsense-in");
    paramEdge (n.id, "chain-0-0", 0, "eqz-band1");
    compile();
    // A NodeRecord carries this block whatever its type is, so the cast only narrows the view. It
    // refers to the live record and therefore also shows the result of the second compile below.
    const auto& eqz = static_cast<const EqualizerZBlock&> (node (0, 0));
    ASSERT_EQ (eqz.bandKnobModCount, 1);
    EXPECT_EQ (eqz.bandKnobMods[0].bandIdx, 2);
    EXPECT_EQ (eqz.bandKnobMods[0].field, 7);
    EXPECT_TRUE (eqz.bandKnobMods[0].settings.fromModulationNode);

    // With the valid edge above this asks for 41 entries. The count must stop at maxBandKnobMods
    // and the surplus edges get none.
    for (int i = 0; i < 40; ++i)
        paramEdge (n.id, "chain-0-0", 0, "eqz-band0-satAmount");
    compile();
    EXPECT_EQ (eqz.bandKnobModCount, EqualizerZBlock::maxBandKnobMods);
}

TEST_F (ModulationRouting, TickTable)
{
    // One tick on one node whose weight or tempo is modulated. The rows fit an offset of
    // (curveValue - 50) / 50, times metaWeight, times 1 for the weight or 140 for the tempo, and a
    // clamp to 0..2 or 20..300 bpm afterwards. For example 120 + 1 * 140 = 260, while 250 + 140 =
    // 390 ends at 300, and 1.0 + 1 * 0.5 = 1.5 for the half depth.
    struct Case
    {
        const char* what;
        int meta;             // 0 weight, 1 tempo
        float curveValue;     // 0..100
        float metaWeight;
        float baseWeight;
        float baseBpm;
        double dt;
        float expectedWeight;
        float expectedBpm;
        double expectedPhase;
    };
    const Case cases[] = {
        { "tempo full up", 1, 100.0f, 1.0f, 1.0f, 120.0f, 10.0, 1.0f, 260.0f, 0.01 },
        { "tempo floor", 1, 0.0f, 1.0f, 1.0f, 120.0f, 10.0, 1.0f, 20.0f, 0.01 },
        { "tempo ceiling", 1, 100.0f, 1.0f, 1.0f, 250.0f, 10.0, 1.0f, 300.0f, 0.01 },
        { "step limited to 200 ms", 1, 50.0f, 1.0f, 1.0f, 120.0f, 250.0, 1.0f, 120.0f, 0.2 },
        { "negative step is none", 0, 50.0f, 1.0f, 1.0f, 120.0f, -30.0, 1.0f, 120.0f, 0.0 },
        { "weight clamp high", 0, 100.0f, 1.0f, 1.5f, 120.0f, 10.0, 2.0f, 120.0f, 0.01 },
        { "weight clamp low", 0, 0.0f, 1.0f, 0.5f, 120.0f, 10.0, 0.0f, 120.0f, 0.01 },
        { "weight half depth", 0, 100.0f, 0.5f, 1.0f, 120.0f, 10.0, 1.5f, 120.0f, 0.01 },
    };
    for (const auto& c : cases)
    {
        // A new record for each row, so the phase starts at zero and the node sits at index 0,
        // where the display check looks for it.
        model.modulationNodes.clear();
        auto& n = addModNode();
        n.settings.weight = c.baseWeight;
        n.settings.bpm = c.baseBpm;
        auto& meta = c.meta == 0 ? n.weightMod : n.tempoMod;
        // With an interval of 1000 ms the phase after one tick is the step in seconds: 10 ms gives
        // 0.01, and 250 ms is cut to 200 and gives 0.2.
        meta = flatCurve (c.curveValue, 1000.0f, c.metaWeight);
        // No compile and no edge are needed here: tick reads weightMod and tempoMod from the node
        // itself.
        tick (c.dt);
        EXPECT_NEAR (n.effectiveWeight, c.expectedWeight, 1e-4f) << c.what;
        EXPECT_NEAR (n.effectiveBpm, c.expectedBpm, 1e-3f) << c.what;
        // The interval follows from the effective tempo as one beat in milliseconds: 500 at 120
        // bpm, about 230.8 at 260.
        EXPECT_NEAR (n.effectiveIntervalMs, 60000.0f / c.expectedBpm, 1e-2f) << c.what;
        EXPECT_NEAR (c.meta == 0 ? n.weightPhase : n.tempoPhase, c.expectedPhase, 1e-9) << c.what;
        EXPECT_NEAR (display->modNodeEffective[0][1].load(), c.expectedBpm, 1e-3f) << c.what;
    }
}

TEST_F (ModulationRouting, TickPushesTempoAndReportsOnlyRealChanges)
{
    addModNode();
    addModNode();
    // Taken after both nodes have been added, so neither reference is held while the list grows.
    auto& driver = model.modulationNodes[0];
    auto& meta = model.modulationNodes[1];
    paramEdge (driver.id, "chain-3-0", 2);
    paramEdge (driver.id, "osc-2", 0);
    // On a modulation node, parameter 1 is the tempo and parameter 0 the weight.
    paramEdge (meta.id, driver.id, 1);            // meta edge onto the driver's tempo
    compile();

    // Meta modulation off: the first tick finds every copy as compiled.
    driver.tempoMod.enabled = false;
    EXPECT_FALSE (tick (33.0).any());
    EXPECT_FALSE (tick (33.0).any());

    // Replaces the settings that the compile put here from the meta node. No compile may follow
    // before the tick, or the edge would be applied again over this curve.
    driver.tempoMod = flatCurve (100.0f, 1000.0f, 1.0f);   // 260 bpm
    const auto changes = tick (33.0);
    EXPECT_TRUE (changes.chainChanged[3]);
    EXPECT_TRUE (changes.oscChanged[2]);
    // Chain 0 has no edge, so it must not be reported: a flag set without need would republish a
    // chain that did not change.
    EXPECT_FALSE (changes.chainChanged[0]);
    EXPECT_NEAR (node (3, 0).paramMods[2].bpm, 260.0f, 1e-3f);
    EXPECT_NEAR (node (3, 0).paramMods[2].intervalMs, 60000.0f / 260.0f, 1e-3f);
    EXPECT_NEAR (oscData->getOscParamMods (2)[0].bpm, 260.0f, 1e-3f);
    // The tempo holds: nothing to republish.
    EXPECT_FALSE (tick (33.0).any());
}

TEST_F (ModulationRouting, MetaEdgeFromANodeToItselfIsIgnored)
{
    auto& n = addModNode();
    // Parameter 0 is the weight. Without the check for a node pointing at itself, its settings
    // would be copied into its own weightMod and its curve would drive its own depth.
    paramEdge (n.id, n.id, 0);
    compile();
    EXPECT_FALSE (n.weightMod.enabled);
}

TEST_F (ModulationRouting, MidiMasks)
{
    // The slot index decides the bit, the id decides which edges belong to the node. Slot 2 is
    // added before slot 0 below, so a mask built from the order of adding would fail.
    auto addMidiNode = [this] (int slot)
    {
        MidiNodeRecord r;
        r.slotIndex = slot;
        r.id = NodeUuid::generate();
        model.midiNodes.push_back (r);
        return makeMidiNodeId (r.id);
    };
    auto edge = [this] (const juce::String& from, const juce::String& to)
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        model.addEdge (e);
    };

    // With no MIDI nodes wired, each oscillator has bit 0 set alone. A MIDI node in slot s uses
    // bit s + 1: slot 0 gives 2, slot 2 gives 8.
    auto routing = buildMidiRouting (model, *chains);
    for (auto m : routing.masks.oscMask)
        EXPECT_EQ (m, 1u);
    EXPECT_EQ (routing.masks.harmonyMaskUnion, 0u);

    const auto slot2 = addMidiNode (2);
    const auto slot0 = addMidiNode (0);
    const auto outOfPool = addMidiNode (15);
    node (1, 4).type = NodeType::Harmonizer;
    node (1, 5).type = NodeType::HumanHarmony;
    node (2, 0).type = NodeType::SampleInstrument;
    node (2, 0).sampleInstrumentSlot = 7;
    node (2, 1).type = NodeType::SampleRack;
    node (2, 1).sampleRackSlot = 40;   // outside the 32 slots
    edge (slot2, "osc-0");
    edge (slot0, "osc-12");
    edge (slot0, "osc-0");
    edge (outOfPool, "osc-3");
    edge (slot2, "chain-1-4");
    edge (slot0, "chain-2-0");
    edge (slot0, "chain-2-1");
    edge ("midi-ffffffffffffffffffffffffffffffff", "osc-5");   // no such MIDI node

    routing = buildMidiRouting (model, *chains);
    // Edges from several MIDI nodes to one target are combined: 8 | 2 = 10. Bit 0 is gone as soon
    // as a valid edge exists.
    EXPECT_EQ (routing.masks.oscMask[0], 8u | 2u);
    EXPECT_EQ (routing.masks.oscMask[12], 2u);
    // Slot 15 is outside the pool and osc-5 has an edge from an unknown id. Neither counts as
    // wired, so both oscillators keep the default bit 0.
    EXPECT_EQ (routing.masks.oscMask[3], 1u);
    EXPECT_EQ (routing.masks.oscMask[5], 1u);
    EXPECT_EQ (routing.chainNodeMasks[1][4], 8);
    // Unlike an oscillator, which falls back to 1, an unwired harmony node has mask 0 and adds
    // nothing to the union below.
    EXPECT_EQ (routing.chainNodeMasks[1][5], 0);   // a Harmony node without MIDI-node edges
    EXPECT_EQ (routing.masks.harmonyMaskUnion, 8u);
    // The mask is stored under the instrument's own slot 7, not under its place in the chain. The
    // rack's slot 40 has no entry to write to, so the rack masks below all keep their default.
    EXPECT_EQ (routing.masks.instrumentMask[7], 2u);
    for (auto m : routing.masks.rackMask)
        EXPECT_EQ (m, 1u);
}

TEST (ModulationNodes, ProcessorEditsCompileAndDeleteClearsCopies)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    // An edit goes in two steps: change the chain handed out here, then pass it to
    // commitChainEdit.
    NodeChain& chain = getChainForEdit (p.model(), 0);
    chain.nodeCount = 1;
    chain.nodes[0].type = NodeType::Gain;
    commitChainEdit (p.model(), 0, chain);

    const auto id = createModNode (p.model().graphModel);
    GraphEdge e;
    e.fromId = id;
    e.toId = "chain-0-0";
    e.toParamIdx = 3;
    // The edge goes straight into the graph model without a compile, so no copy exists until
    // setModNodeSettings below runs one.
    p.model().graphModel.addEdge (e);
    p.model().chains[0].nodes[0].paramMods[2] = flatCurve (10.0f, 100.0f, 1.0f);   // the user's own

    // Read after the setup, so that the differences below count just the republishing caused by
    // the modulation calls.
    const int32_t before = p.model().oscData.getChainRevision (0);
    setModNodeEnabled (p.model(), id, true);   // already enabled: no compile
    EXPECT_EQ (p.model().oscData.getChainRevision (0), before);

    auto settings = flatCurve (80.0f, 250.0f, 0.7f);
    setModNodeSettings (p.model(), id, settings);
    // One settings edit compiles at once and publishes the chain exactly once.
    EXPECT_EQ (p.model().oscData.getChainRevision (0), before + 1);
    EXPECT_TRUE (p.model().chains[0].nodes[0].paramMods[3].fromModulationNode);
    EXPECT_FLOAT_EQ (p.model().chains[0].nodes[0].paramMods[3].weight, 0.7f);

    // The first tick sets the copy's interval from the node's tempo (120 bpm: 500 ms) and
    // republishes once; later ticks republish nothing while nothing moves.
    tickModulationAt (p.model(), 1000.0);
    EXPECT_FLOAT_EQ (p.model().chains[0].nodes[0].paramMods[3].intervalMs, 500.0f);
    const int32_t afterFirstTick = p.model().oscData.getChainRevision (0);
    EXPECT_EQ (afterFirstTick, before + 2);
    for (int i = 1; i <= 5; ++i)
        tickModulationAt (p.model(), 1000.0 + 33.0 * i);
    EXPECT_EQ (p.model().oscData.getChainRevision (0), afterFirstTick);

    // Gives the node a stored position, so that the check after the delete can show it was removed
    // along with the node and its edges.
    p.model().graphModel.setNodePosition (id, 10.0f, 20.0f);
    deleteModNode (p.model(), id);
    EXPECT_TRUE (p.model().graphModel.modulationNodes.empty());
    EXPECT_TRUE (p.model().graphModel.edges.empty() || p.model().graphModel.edges[0].fromId != id);
    EXPECT_FALSE (p.model().graphModel.getNodePosition (id).has_value());
    EXPECT_FALSE (p.model().chains[0].nodes[0].paramMods[3].enabled);
    EXPECT_TRUE (p.model().chains[0].nodes[0].paramMods[2].enabled);
    rig.render();   // the audio thread takes the republished chain
}
} // namespace lumivarex

namespace lumivarex
{
TEST (ModulationRoutingProcessor, PlanCompileHandsTheMidiMasksToTheEngine)
{
    test::ProcessorRig rig;
    MidiNodeRecord r;
    r.slotIndex = 2;
    r.id = NodeUuid::generate();
    rig->model().graphModel.midiNodes.push_back (r);
    rig.edge (makeMidiNodeId (r.id), "osc-0");
    // Adding an edge does not reach the engine by itself: the plan has to be compiled, and the
    // masks are read after a render. The same order is repeated for the harmony node below.
    rig->model().compileGraphPlan();
    rig.render();
    EXPECT_EQ (rig->engine().midiNodeEngine.getRoutingMasks().oscMask[0], 8u);
    EXPECT_EQ (rig->engine().midiNodeEngine.getRoutingMasks().oscMask[1], 1u);

    // A harmony node wired from the same MIDI node: its mask reaches the master-rate renderer.
    NodeChain& chain = getChainForEdit (rig->model(), 0);
    chain.nodeCount = 1;
    chain.nodes[0].type = NodeType::Harmonizer;
    commitChainEdit (rig->model(), 0, chain);
    rig.edge (makeMidiNodeId (r.id), "chain-0-0");
    rig->model().compileGraphPlan();
    rig.render();
    EXPECT_EQ (rig->engine().masterRateContext.nodeSourceMasks[0][0], 8);
    EXPECT_EQ (rig->engine().masterRateContext.nodeSourceMasks[0][1], 0);
}
//==============================================================================
TEST_F (ModulationRouting, HostedPluginParametersTakeCopiesBasedOnTheirCurrentValue)
{
    auto& plugin = node (0, 0);
    plugin.type = NodeType::Vst3Plugin;
    std::unordered_map<std::string, HostedPluginEntry> hosted;
    // The entry stays valid for the whole test, since references into an unordered_map survive as
    // long as the element is not erased.
    auto& entry = hosted[hostedPluginKey (plugin).toStdString()];
    PluginParamModRecord userMod;   // given by the user: never touched by a compile
    userMod.settings.enabled = true;
    userMod.baseNorm = 0.9f;
    entry.paramMods[2] = userMod;

    PluginPool pool;
    plugin.pluginSlot = pool.claimFreeSlot();
    auto instance = std::make_unique<test::FakeHostedPlugin> (2, 2, 3);
    // Set before the instance is moved into the pool. The compile has to pick up this value as the
    // base of its copy.
    instance->setGainNorm (0.25f);
    pool.setInstance (plugin.pluginSlot, std::move (instance));

    auto& mod = addModNode();
    mod.settings.weight = 0.4f;
    paramEdge (mod.id, "chain-0-0", 0);
    paramEdge (mod.id, "chain-0-0", 1);

    // The plugin map and pool are passed by pointer and live in this test, so they must outlive t.
    // The same t is used for all three compiles.
    auto t = targets();
    t.hostedPlugins = &hosted;
    t.pluginPool = &pool;
    EXPECT_TRUE (compileModulationTargets (t).pluginsChanged);
    // Two copies plus the user's own entry. The size is asserted before any indexing because
    // operator[] on a map would itself create a missing entry.
    ASSERT_EQ (entry.paramMods.size(), 3u);
    EXPECT_TRUE (entry.paramMods[0].fromModulationNode);
    EXPECT_TRUE (entry.paramMods[0].settings.enabled);
    EXPECT_FLOAT_EQ (entry.paramMods[0].settings.weight, 0.4f);
    EXPECT_FLOAT_EQ (entry.paramMods[0].baseNorm, 0.25f);   // the gain's value now, not 0.5
    EXPECT_FALSE (entry.paramMods[2].fromModulationNode);

    // Without the edges the copies go, the user's modulation stays.
    model.edges.clear();
    EXPECT_TRUE (compileModulationTargets (t).pluginsChanged);
    ASSERT_EQ (entry.paramMods.size(), 1u);
    EXPECT_FLOAT_EQ (entry.paramMods[2].baseNorm, 0.9f);
    EXPECT_FALSE (compileModulationTargets (t).pluginsChanged);
}
} // namespace lumivarex
