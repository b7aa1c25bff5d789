#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "graph/PluginHostManager.h"
#include "graph/PluginPool.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/HostedPluginNodes.h"
#include "model/PluginRoutingRebuild.h"
#include "support/FakeHostedPlugin.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3)
 #include "fixtures/plugins/FixtureInfo.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace lumivarex
{
namespace
{
// Every call generates a fresh id, so the nodes of one chain have different keys in hostedPlugins.
// The slot keeps its default, which reads as -1 until a load claims one.
NodeRecord pluginNode()
{
    NodeRecord r;
    r.type = NodeType::Vst3Plugin;
    r.id = NodeUuid::generate();
    return r;
}

/** Oscillator 0's chain holds `count` plug-in nodes (after `leadingGains` gain nodes), wired
    osc-0 → … → master-out. */
void buildPluginChain (test::ProcessorRig& rig, int count, int leadingGains = 0)
{
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (leadingGains + count);
    for (int i = 0; i < leadingGains; ++i)
        chain.nodes[i] = makeGainNode ({ 1.0f });
    for (int i = leadingGains; i < leadingGains + count; ++i)
        chain.nodes[i] = pluginNode();
    // Any wiring already in the model goes first, so the path built below is the only one from
    // osc-0 to master-out. A leftover direct edge would let the note pass beside the plug-in and
    // spoil the level checks.
    p.model().graphModel.edges.clear();
    rig.edge ("osc-0", "chain-0-0");
    // Links neighbours only. With 33 nodes it adds 32 edges, and with one node none, leaving osc-0
    // → chain-0-0 → master-out. At least one node is needed, since the last edge starts at index
    // leadingGains + count - 1.
    for (int i = 0; i + 1 < leadingGains + count; ++i)
        rig.edge (makeChainNodeId (0, i), makeChainNodeId (0, i + 1));
    rig.edge (makeChainNodeId (0, leadingGains + count - 1), "master-out");
    commitChainEdit (p.model(), 0, chain);
}

// The `called` flag tells a load that has not answered yet from one that answered with a failure,
// because `ok` is false in both cases.
struct LoadResult
{
    bool called = false;
    bool ok = false;
    juce::String message;
};

// The completion writes through a reference, so the LoadResult has to outlive the wait for the
// answer.
HostedPluginLoadCompletion recordInto (LoadResult& r)
{
    return [&r] (bool ok, const juce::String& message)
    {
        r.called = true;
        r.ok = ok;
        r.message = message;
    };
}

TEST (HostedPluginNodes, LoadRefusalsAnswerAtOnceWithTheirTexts)
{
    test::ProcessorRig rig (48000.0, 512, false);
    buildPluginChain (rig, 1, 1);   // node 0 a gain, node 1 a plug-in node

    const auto rawPath = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Some.vst3").getFullPathName();
    struct Case
    {
        int osc, node;
        juce::String identifier, expected;
    };
    // Each row breaks one condition of an otherwise valid position. Node 2 is one past the end of
    // the two-node chain, and node 0 is the gain. The identifier "x" is unknown as well, so the
    // expected texts also show that position and node type are checked before the identifier is
    // looked up.
    const Case cases[] = {
        { -1, 1, "x", "bad oscIdx" },
        { 8, 1, "x", "bad oscIdx" },
        { 0, -1, "x", "bad nodeIdx" },
        { 0, 2, "x", "bad nodeIdx" },
        { 0, 0, "x", "node is not a Plugin type" },
        { 0, 1, "VST3-Nothing-1234-abcd", "unknown plugin identifier: VST3-Nothing-1234-abcd" },
        // A path is no identifier: nothing is ever loaded from a file named by the caller.
        { 0, 1, rawPath, "unknown plugin identifier: " + rawPath },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        LoadResult r;
        loadHostedPluginIntoNode (rig->model(), c.osc, c.node, c.identifier, recordInto (r));
        // No messages are pumped between the request and this check, so the refusal must come from
        // inside the call itself.
        EXPECT_TRUE (r.called);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.message, c.expected);
    }
    // Seven refusals must leave no trace: the plug-in node claims no slot, no entry is created,
    // and the metadata version is still at its initial 0.
    EXPECT_EQ (rig->model().chains[0].nodes[1].pluginSlot, -1);
    EXPECT_TRUE (rig->model().hostedPlugins.empty());
    EXPECT_EQ (getPluginMetadataVersion (rig->model()), 0);
}

//==============================================================================
// Parameters, listeners and windows on a stand-in instance put straight into the node's slot.
struct FakeNodeRig
{
    test::ProcessorRig rig { 48000.0, 512, false };
    // Observes only. The pool owns the instance from the end of the constructor on, so this must
    // not be used once the slot has been cleared and the instance collected.
    test::FakeHostedPlugin* plugin = nullptr;
    // Taken once from the node and kept, so a test can still ask for the entry after the node
    // itself has left the chain.
    juce::String key;

    // Builds by hand what the tests need of a loaded plug-in: a claimed slot, an entry with its
    // parameters and listener, the ready flag, and the instance in the slot. With the default of
    // 40 parameters the valid indexes are 0 to 39, so 40 is the first one missing.
    explicit FakeNodeRig (int numParameters = 40)
    {
        buildPluginChain (rig, 1);
        auto& p = *rig;
        auto& node = p.model().chains[0].nodes[0];
        node.pluginSlot = p.model().pluginPool.claimFreeSlot();
        auto instance = std::make_unique<test::FakeHostedPlugin> (2, 2, numParameters);
        // Read before the unique_ptr is moved into the pool; afterwards `instance` is empty.
        plugin = instance.get();

        key = hostedPluginKey (node);
        auto& entry = p.model().hostedPlugins[key.toStdString()];
        entry.identifier = "fake";
        entry.displayName = "Fake Gain";
        for (int i = 0; i < numParameters; ++i)
        {
            HostedParamInfo info;
            info.index = i;
            info.currentNorm = 0.5f;
            entry.params.push_back (info);
        }
        entry.listener = std::make_unique<PluginParamListener>();
        attachParamListener (*entry.listener, *plugin);
        entry.ready = true;
        p.model().pluginPool.setInstance (node.pluginSlot, std::move (instance));
        // Publishes the routing now that the node, the entry and the instance agree. The tests
        // that read the published table or the published modulations depend on this.
        rebuildPluginRouting (p.model());
    }

    // Looks the entry up again on every call and dereferences it unchecked, so it may be used only
    // while the entry exists. Tests that expect the entry to be gone call findHostedPlugin
    // instead.
    HostedPluginEntry& entry() { return *findHostedPlugin (rig->model(), key); }
};

TEST (HostedPluginNodes, SettingAParameterClampsItAndRebasesItsModulation)
{
    FakeNodeRig f;
    // The subscript creates the modulation record for parameter 2. Parameter 1 gets none, which
    // gives the table below one parameter with a base to move and one without.
    auto& mod = f.entry().paramMods[2];
    mod.settings.enabled = true;

    struct Case
    {
        int index;
        float value, expected;
        bool rebased;
    };
    // For example, 1.7 is clamped to 1.0, and that clamped number, not the requested one, must
    // become both the plug-in's value and the modulation's base.
    const Case cases[] = {
        { 2, 1.7f, 1.0f, true },
        { 2, -0.3f, 0.0f, true },
        { 1, 0.25f, 0.25f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        setHostedPluginParam (f.rig->model(), f.key, c.index, c.value);
        EXPECT_FLOAT_EQ (f.plugin->getParamValue (c.index), c.expected);
        if (c.rebased)
        {
            EXPECT_FLOAT_EQ (mod.baseNorm, c.expected);
            // The new base must reach the published list as well as the entry. The lists are
            // indexed by pool slot, and this slot's list holds just the one enabled modulation.
            const auto published = f.rig->model().pluginRouting.getPublishedParamMods();
            const auto& list = published[(size_t) f.rig->model().chains[0].nodes[0].pluginSlot];
            ASSERT_EQ (list.size(), 1u);
            EXPECT_FLOAT_EQ (list[0].mod.baseNorm, c.expected);
        }
    }
    // Setting parameter 1 must not create a modulation record as a side effect, so the record for
    // parameter 2 stays the only one.
    EXPECT_EQ (f.entry().paramMods.size(), 1u);

    // Indexes the plug-in does not have and ids of no node change nothing.
    setHostedPluginParam (f.rig->model(), f.key, 40, 0.9f);
    setHostedPluginParam (f.rig->model(), "00000000-0000-0000-0000-000000000000", 0, 0.9f);
    // The call with the unknown id aimed at parameter 0, so a wrong match would show here as 0.9
    // instead of the starting 0.5.
    EXPECT_FLOAT_EQ (f.plugin->getParamValue (0), 0.5f);
}

TEST (HostedPluginNodes, PollingTakesReportedValuesThatMovedByAMillionthOrMore)
{
    FakeNodeRig f;
    EXPECT_FALSE (pollHostedPluginParams (f.rig->model()));   // attaching raised the flag; nothing moved
    const int before = getPluginMetadataVersion (f.rig->model());

    auto* p = f.plugin->getParameters()[3];
    // Near 0.5 neighbouring floats lie about 6e-8 apart, so adding 4e-7 really moves the plug-in's
    // value by some seven steps. The listener hears of a change, and only the poll's threshold
    // keeps it out of the entry.
    p->setValueNotifyingHost (0.5f + 4.0e-7f);
    EXPECT_FALSE (pollHostedPluginParams (f.rig->model()));
    EXPECT_EQ (getPluginMetadataVersion (f.rig->model()), before);
    // This comparison tolerates four float steps, fewer than the seven the plug-in moved by, so it
    // would notice if the small change had been taken over.
    EXPECT_FLOAT_EQ (f.entry().params[3].currentNorm, 0.5f);

    p->setValueNotifyingHost (0.75f);
    EXPECT_TRUE (pollHostedPluginParams (f.rig->model()));
    // One poll that takes something over raises the version by one.
    EXPECT_EQ (getPluginMetadataVersion (f.rig->model()), before + 1);
    EXPECT_FLOAT_EQ (f.entry().params[3].currentNorm, 0.75f);
    // The text must follow the value in the same poll, otherwise the entry would pair the new
    // number with the old wording.
    EXPECT_EQ (f.entry().params[3].currentText, p->getText (0.75f, HostedParamInfo::maxTextLength));

    // Nothing reported since: the flag is down and nothing is read.
    EXPECT_FALSE (pollHostedPluginParams (f.rig->model()));
}

TEST (HostedPluginNodes, ExposingAParameterCountsOnlyRealChanges)
{
    FakeNodeRig f;
    // Read after the rig is set up, so only the calls below count: the two that change nothing add
    // 0, and the one that really hides parameter 3 adds 1.
    const int before = getPluginMetadataVersion (f.rig->model());
    setHostedParamExposed (f.rig->model(), f.key, 3, true);    // already exposed
    setHostedParamExposed (f.rig->model(), f.key, 400, false); // no such parameter
    EXPECT_EQ (getPluginMetadataVersion (f.rig->model()), before);
    setHostedParamExposed (f.rig->model(), f.key, 3, false);
    EXPECT_FALSE (f.entry().params[3].exposed);
    EXPECT_EQ (getPluginMetadataVersion (f.rig->model()), before + 1);
}

TEST (HostedPluginNodes, RemovingDetachesFreesTheSlotAndForgetsTheEntry)
{
    FakeNodeRig f;
    // Remembered here because the removal resets the node's own slot number to -1, and the pool
    // still has to be asked about the old one.
    const int slot = f.rig->model().chains[0].nodes[0].pluginSlot;
    // Makes sure that there is an active plug-in to begin with; otherwise the count of 0 after the
    // removal would prove nothing.
    ASSERT_EQ (f.rig->model().pluginRouting.getPublishedTable().activeCount, 1);

    removeHostedPluginFromNode (f.rig->model(), 0, 0);
    EXPECT_EQ (f.rig->model().chains[0].nodes[0].pluginSlot, -1);
    EXPECT_FALSE (f.rig->model().pluginPool.isInUse (slot));
    EXPECT_EQ (f.rig->model().pluginPool.getInstance (slot), nullptr);
    EXPECT_EQ (findHostedPlugin (f.rig->model(), f.key), nullptr);
    EXPECT_EQ (f.rig->model().pluginRouting.getPublishedTable().activeCount, 0);
    EXPECT_TRUE (snapshotHostedPlugins (f.rig->model()).empty());
}

// However a plug-in node leaves the graph, its slot, instance and entry go with it; a node that
// only moves keeps them.
TEST (HostedPluginNodes, ANodeLeavingTheGraphByAnyEditFreesItsPlugin)
{
    // Each row makes one edit to a fresh rig, and `freed` says whether the plug-in must be gone
    // afterwards. The checks in the loop compare their conditions with that flag, so the same
    // lines cover removal and survival.
    struct Case
    {
        const char* name;
        std::function<void (SynthProcessor&)> edit;
        bool freed;
    };
    const Case cases[] = {
        { "a chain edit removes it",
          [] (SynthProcessor& p)
          {
              auto& chain = getChainForEdit (p.model(), 0);
              chain.setNodeCount (0);
              commitChainEdit (p.model(), 0, chain);
          },
          true },
        { "a chain edit puts another node in its place",
          [] (SynthProcessor& p)
          {
              // The node count stays at 1 here, so the release cannot go by a shrinking chain; it
              // has to notice that this particular node is no longer there.
              auto& chain = getChainForEdit (p.model(), 0);
              chain.nodes[0] = makeGainNode ({ 1.0f });
              commitChainEdit (p.model(), 0, chain);
          },
          true },
        { "a graph edit removes it",
          [] (SynthProcessor& p)
          {
              // There is no commitChainEdit in this case: the removal from the graph has to let
              // the plug-in go by itself.
              getChainForEdit (p.model(), 0).setNodeCount (0);
              removeChainNodeFromGraph (p.model(), 0, 0);
          },
          true },
        { "it moves to another oscillator's chain",
          [] (SynthProcessor& p)
          {
              // The order matters. The copy carries the node's id and slot, and it is committed to
              // the second chain before the first is emptied, so at each commit the node is still
              // in some chain. Emptying the source first would be the same edit as the first case,
              // which frees the plug-in.
              auto& target = getChainForEdit (p.model(), 1);
              target.setNodeCount (1);
              target.nodes[0] = p.model().chains[0].nodes[0];
              commitChainEdit (p.model(), 1, target);
              auto& source = getChainForEdit (p.model(), 0);
              source.setNodeCount (0);
              commitChainEdit (p.model(), 0, source);
          },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeNodeRig f;
        auto& p = *f.rig;
        // Slot and version are read before the edit, since afterwards the node may no longer be
        // there to ask.
        const int slot = p.model().chains[0].nodes[0].pluginSlot;
        const int versionBefore = getPluginMetadataVersion (p.model());

        c.edit (p);

        EXPECT_EQ (findHostedPlugin (p.model(), f.key) == nullptr, c.freed);
        EXPECT_EQ (p.model().pluginPool.isInUse (slot), ! c.freed);
        EXPECT_EQ (p.model().pluginPool.getInstance (slot) == nullptr, c.freed);
        // Losing a plug-in changes the metadata version, while a mere move between chains must
        // leave it alone.
        EXPECT_EQ (getPluginMetadataVersion (p.model()) != versionBefore, c.freed);

        // A freed instance is deleted once the audio thread has passed it; the slot serves the next node.
        for (int i = 0; i < PluginPool::retireDelayPasses; ++i)
            p.model().pluginPool.notePassFinished();
        // The loop above plays the audio thread's part by reporting the passes a retired instance
        // has to wait for. After them the collection must leave nothing behind; for the moved node
        // nothing was retired, so the count is 0 there too.
        p.model().pluginPool.collectRetired();
        EXPECT_EQ (p.model().pluginPool.getNumRetired(), 0);
        if (c.freed)
        {
            // The slot number must be available again, not merely empty. If the release left it
            // marked as in use, this claim would return another one.
            EXPECT_EQ (p.model().pluginPool.claimFreeSlot(), slot);
        }
    }
}

TEST (HostedPluginNodes, EditorWindowIsRefusedWithoutAnInstance)
{
    FakeNodeRig f;
    // Kept so that the slot can be emptied below. The positions tried first all miss: the chain
    // has a single node, so node 1 is one past its end.
    const int slot = f.rig->model().chains[0].nodes[0].pluginSlot;
    for (const auto& [osc, node] : { std::pair<int, int> { -1, 0 }, { 8, 0 }, { 0, 1 }, { 0, -1 } })
        openEditorWindow (f.rig->model(), osc, node);
    f.rig->model().pluginPool.clearSlot (slot);   // the node's slot without an instance
    // The position is valid now and the node still carries its slot number, so only the empty slot
    // can refuse the window. A check of the number alone would let this through.
    openEditorWindow (f.rig->model(), 0, 0);
    EXPECT_EQ (f.rig->model().pluginHost.findEditorWindow (f.key), nullptr);
}

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3) && defined(LUMIVAREX_FIXTURE_MONO_VST3) && defined(LUMIVAREX_FIXTURE_MANYPARAMS_VST3) \
    && defined(LUMIVAREX_FIXTURE_TONE_VST3)
// The level of A4 held for 40 blocks, over their second half.
double heldNoteRms (test::ProcessorRig& r)
{
    std::vector<float> out;
    r.render (juce::MidiMessage::noteOn (1, 69, 1.0f), &out);
    // Drops the block with the note's start. The note is never released, so each rig is measured
    // only once.
    out.clear();
    for (int i = 0; i < 40; ++i)
        r.render (&out);
    // Forty blocks of 512 frames are 20480 frames, about 0.43 s at 48 kHz. Dropping the first half
    // keeps the note's onset out of the level.
    out.erase (out.begin(), out.begin() + (long) out.size() / 2);
    EXPECT_TRUE (test::checkSamples (out).allFinite());
    return test::rms (out);
}

//==============================================================================
// The real thing: the fixture plug-ins scanned into the processor's known list.
struct FixtureRig
{
    test::ProcessorRig rig { 48000.0, 512, false };
    // Filled from the scan by plug-in name. An identifier stays empty when its fixture was not
    // found, which the constructor reports as a failure.
    juce::String gainId, monoId, manyId, toneId;

    FixtureRig()
    {
        const auto folder = test::makePluginFolder ("hosted-nodes", { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MONO_VST3,
                                                                      LUMIVAREX_FIXTURE_MANYPARAMS_VST3, LUMIVAREX_FIXTURE_TONE_VST3 });
        auto& host = rig->model().pluginHost;
        host.setSearchPaths ({ folder.getFullPathName() });
        bool scanned = false;
        // The callback arrives through the message queue, so the scan counts as finished only
        // while messages are being pumped.
        host.scanAsync ([&scanned] (int) { scanned = true; });
        // Each file is read in a child process of its own; a loaded machine can take a while.
        EXPECT_TRUE (test::pumpMessagesUntil ([&scanned] { return scanned; }, test::pluginScanWaitMs));
        // The identifiers come from the scanned descriptions themselves, because a load looks its
        // plug-in up in this known list and refuses a string that is not in it.
        for (const auto& d : host.getKnownPlugins())
        {
            if (d.name == fixture::gainName)
                gainId = d.createIdentifierString();
            else if (d.name == fixture::monoName)
                monoId = d.createIdentifierString();
            else if (d.name == fixture::manyParamsName)
                manyId = d.createIdentifierString();
            else if (d.name == fixture::toneName)
                toneId = d.createIdentifierString();
        }
        EXPECT_TRUE (gainId.isNotEmpty() && monoId.isNotEmpty() && manyId.isNotEmpty() && toneId.isNotEmpty());
    }

    // Loads into a node of oscillator 0. Unless told otherwise it pumps messages until the
    // completion has come, so a caller can look at the slot and the entry right away.
    LoadResult load (int node, const juce::String& identifier, bool wait = true)
    {
        LoadResult r;
        loadHostedPluginIntoNode (rig->model(), 0, node, identifier, recordInto (r));
        if (wait)
        {
            EXPECT_TRUE (test::pumpMessagesUntil ([&r] { return r.called; }));
        }
        return r;
    }

    juce::String key (int node) const { return hostedPluginKey (rig->model().chains[0].nodes[node]); }
    // Asked afresh each time, because a reload puts another instance into the slot. It is null
    // while the slot is claimed but its instance has not arrived.
    juce::AudioPluginInstance* instance (int node) const { return rig->model().pluginPool.getInstance (rig->model().chains[0].nodes[node].pluginSlot); }
};

TEST (HostedPluginFixtures, ALoadedGainScalesTheNoteByItsSetGain)
{
    // The same note without a plug-in gives the reference. Dividing by it cancels the oscillator's
    // level and the master volume, so only the plug-in's gain remains.
    test::ProcessorRig direct (48000.0, 512, true);
    const double reference = heldNoteRms (direct);

    FixtureRig f;
    buildPluginChain (f.rig, 1);
    const auto r = f.load (0, f.gainId);
    ASSERT_TRUE (r.ok) << r.message;
    EXPECT_EQ (r.message, "");
    const auto* entry = findHostedPlugin (f.rig->model(), f.key (0));
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->ready);
    EXPECT_EQ (entry->displayName, fixture::gainName);

    setHostedPluginParam (f.rig->model(), f.key (0), fixture::gainParamIndex, 0.25f);   // × 0.5
    // A normalised 0.25 means a factor of 0.5, so the ratio of the two levels has to lie between
    // 0.47 and 0.53.
    EXPECT_NEAR (heldNoteRms (f.rig) / reference, fixture::linearGainForNorm (0.25f), 0.03);
}

TEST (HostedPluginFixtures, AnInstrumentPluginPlaysTheBlocksNotes)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    ASSERT_TRUE (f.load (0, f.toneId).ok);
    EXPECT_TRUE (findHostedPlugin (f.rig->model(), f.key (0))->isInstrument);
    EXPECT_TRUE (f.rig->model().pluginPool.wantsMidi (f.rig->model().chains[0].nodes[0].pluginSlot));

    std::vector<float> out;
    // Note 57 is twelve semitones below A4, so the tone expected below is 440 / 2 = 220 Hz. The
    // block with its start is discarded before the measurement.
    f.rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f), &out);
    out.clear();
    for (int i = 0; i < 20; ++i)
        f.rig.render (&out);
    EXPECT_TRUE (test::checkSamples (out).allFinite());
    EXPECT_NEAR (test::frequencyByFft (out, f.rig.rate), 220.0, 1.0);
    // The tone at unity times the master volume (0.8), as a sine's RMS.
    EXPECT_NEAR (test::rms (out), fixture::toneLevelAtUnity * 0.8 / std::sqrt (2.0), 0.01);
}

TEST (HostedPluginFixtures, TheThirtyThirdPluginNodeFindsThePoolFull)
{
    FixtureRig f;
    // One node more than the pool has room for: indexes 0 to 31 take the slots and index 32 finds
    // none left.
    buildPluginChain (f.rig, 33);
    for (int i = 0; i < 32; ++i)
    {
        const auto r = f.load (i, f.gainId, false);
        EXPECT_FALSE (r.called) << i;   // still being created
        // The slot is claimed when the load is asked for, not when the instance arrives. That is
        // why 32 loads still in progress are enough to fill the pool.
        EXPECT_EQ (f.rig->model().chains[0].nodes[i].pluginSlot, i);
    }
    // With no slot to claim the answer comes at once, and the checks below require that the
    // refused node gets neither a slot nor an entry.
    const auto r = f.load (32, f.gainId, false);
    EXPECT_TRUE (r.called);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "plugin pool full");
    EXPECT_EQ (f.rig->model().chains[0].nodes[32].pluginSlot, -1);
    EXPECT_EQ (findHostedPlugin (f.rig->model(), f.key (32)), nullptr);
}

TEST (HostedPluginFixtures, ANodeKeepsTheSlotItHas)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    auto& pool = f.rig->model().pluginPool;
    // Claims slots 0 to 5; the next loop gives 0 to 4 back, so only slot 5 stays in use. A load
    // that claimed a new slot instead of keeping the node's own would then end up in a lower one.
    for (int i = 0; i <= 5; ++i)
        pool.claimFreeSlot();
    for (int i = 0; i < 5; ++i)
        pool.clearSlot (i);
    f.rig->model().chains[0].nodes[0].pluginSlot = 5;

    const auto r = f.load (0, f.gainId);
    ASSERT_TRUE (r.ok) << r.message;
    EXPECT_EQ (f.rig->model().chains[0].nodes[0].pluginSlot, 5);
    EXPECT_NE (pool.getInstance (5), nullptr);
    // Slot 0 is still free, so the load did not claim a second slot on its way to filling slot 5.
    EXPECT_FALSE (pool.isInUse (0));
}

TEST (HostedPluginFixtures, ParametersAreCappedAndKeepTheirExposedFlagsOnReload)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    ASSERT_TRUE (f.load (0, f.manyId).ok);
    auto* entry = findHostedPlugin (f.rig->model(), f.key (0));
    // The fixture's list is cut off at 1024 entries, so 1023 is the last valid index.
    ASSERT_EQ ((int) entry->params.size(), 1024);
    for (int i : { 0, 15, 16, 1023 })
    {
        EXPECT_EQ (entry->params[(size_t) i].index, i);
        // Only the first sixteen parameters start out exposed. Indexes 15 and 16 sit on either
        // side of that border, while 0 and 1023 are the two ends of the list.
        EXPECT_EQ (entry->params[(size_t) i].exposed, i < 16) << i;
    }

    // One flag is changed in each direction, each against its default: 3 would start exposed and
    // 700 hidden. After the reload their neighbours 4 and 701 show that the other flags kept their
    // defaults.
    setHostedParamExposed (f.rig->model(), f.key (0), 3, false);
    setHostedParamExposed (f.rig->model(), f.key (0), 700, true);
    const auto* firstInstance = f.instance (0);
    ASSERT_TRUE (f.load (0, f.manyId).ok);
    EXPECT_NE (f.instance (0), firstInstance);
    // Looked up again, since the pointer taken before the reload need not name the current entry.
    entry = findHostedPlugin (f.rig->model(), f.key (0));
    EXPECT_FALSE (entry->params[3].exposed);
    EXPECT_TRUE (entry->params[700].exposed);
    EXPECT_TRUE (entry->params[4].exposed);
    EXPECT_FALSE (entry->params[701].exposed);
}

TEST (HostedPluginFixtures, NamesAndTextsKeepTheirLimits)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    ASSERT_TRUE (f.load (0, f.gainId).ok);
    const auto& params = findHostedPlugin (f.rig->model(), f.key (0))->params;
    // Guards the indexing below: a list that is too short ends the test here instead of reading
    // past its end.
    ASSERT_GT ((int) params.size(), fixture::longParamIndex);
    const auto& gain = params[fixture::gainParamIndex];
    EXPECT_EQ (gain.name, fixture::gainParamName);
    EXPECT_EQ (gain.label, fixture::gainParamLabel);
    EXPECT_FLOAT_EQ (gain.defaultNorm, fixture::gainDefaultNorm);
    const auto& mute = params[fixture::muteParamIndex];
    // Hosted VST3 parameters report an on/off switch as discrete with two steps.
    EXPECT_TRUE (mute.isDiscrete);
    EXPECT_EQ (mute.numSteps, 2);
    EXPECT_FALSE (gain.isDiscrete);
    const auto& longOne = params[fixture::longParamIndex];
    // The stored name has exactly the permitted length, and the next check shows that it is the
    // beginning of the full name, so it was cut at the end and not otherwise altered.
    EXPECT_EQ (longOne.name.length(), HostedParamInfo::maxNameLength);
    EXPECT_TRUE (juce::String (fixture::longParamName).startsWith (longOne.name));
    EXPECT_LE (longOne.currentText.length(), HostedParamInfo::maxTextLength);
}

TEST (HostedPluginFixtures, RemovingANodeWhileItsPluginLoadsLeavesNoInstance)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    LoadResult r;
    loadHostedPluginIntoNode (f.rig->model(), 0, 0, f.gainId, recordInto (r));
    const int slot = f.rig->model().chains[0].nodes[0].pluginSlot;
    // The node has its slot although no instance can have been delivered yet, so the removal below
    // hits a load that is still under way.
    ASSERT_GE (slot, 0);
    removeHostedPluginFromNode (f.rig->model(), 0, 0);
    // A load overtaken by a removal still has to answer, and with a failure, so that its caller is
    // not left waiting.
    ASSERT_TRUE (test::pumpMessagesUntil ([&r] { return r.called; }));

    EXPECT_FALSE (r.ok);
    // Every slot is searched, not only the one that was claimed, because a late instance could
    // have been put into another.
    for (int s = 0; s < PluginPool::numSlots; ++s)
        EXPECT_EQ (f.rig->model().pluginPool.getInstance (s), nullptr) << s;
    EXPECT_FALSE (f.rig->model().pluginPool.isInUse (slot));
    EXPECT_TRUE (f.rig->model().hostedPlugins.empty());
}

// A removal erases the node's entry; a load asked for before it must still never count as the
// answer to a load asked for after it, whichever instance arrives first.
TEST (HostedPluginFixtures, AnInstanceAskedForBeforeARemovalNeverServesTheNextLoad)
{
    FixtureRig f;
    buildPluginChain (f.rig, 1);

    LoadResult before;
    // Records what the slot holds at the moment the first load answers. Looking only at the end
    // would miss a gain that was there briefly and then replaced by the second plug-in.
    juce::String inSlotWhenBeforeAnswered;
    loadHostedPluginIntoNode (f.rig->model(), 0, 0, f.gainId, [&] (bool ok, const juce::String& message)
                              {
                                  before = { true, ok, message };
                                  if (const auto* instance = f.instance (0))
                                      inSlotWhenBeforeAnswered = instance->getName();
                              });
    removeHostedPluginFromNode (f.rig->model(), 0, 0);
    LoadResult afterResult;
    loadHostedPluginIntoNode (f.rig->model(), 0, 0, f.monoId, recordInto (afterResult));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return before.called && afterResult.called; }));
    // Goes on pumping after both answers, so that anything still queued gets its chance to disturb
    // the slot before the checks.
    test::pumpMessagesFor (50);

    EXPECT_FALSE (before.ok) << "the gain was asked for by a node that was removed since";
    // An empty name is fine too: it means that nothing was in the slot when the first load
    // answered. Only the gain's own name fails.
    EXPECT_NE (inSlotWhenBeforeAnswered, juce::String (fixture::gainName));
    ASSERT_TRUE (afterResult.ok) << afterResult.message;
    ASSERT_NE (f.instance (0), nullptr);
    EXPECT_EQ (f.instance (0)->getName(), fixture::monoName);
    EXPECT_EQ (findHostedPlugin (f.rig->model(), f.key (0))->identifier, f.monoId);
}

TEST (HostedPluginFixtures, OnlyTheSamePluginGetsTheStateItSaved)
{
    struct Case
    {
        const char* name;
        bool reloadSamePlugin;
        float expectedGain;
    };
    const Case cases[] = {
        { "the same plug-in again gets its state", true, 0.9f },
        { "another plug-in starts from its defaults", false, fixture::gainDefaultNorm },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FixtureRig f;
        buildPluginChain (f.rig, 1);
        ASSERT_TRUE (f.load (0, f.gainId).ok);
        setHostedPluginParam (f.rig->model(), f.key (0), fixture::gainParamIndex, 0.9f);
        setHostedParamExposed (f.rig->model(), f.key (0), fixture::gainParamIndex, false);
        // A modulation on the gain parameter joins the changed value and the hidden flag, so three
        // kinds of per-plug-in data are in place before the second load.
        PluginParamModRecord userMod;
        userMod.settings.enabled = true;
        findHostedPlugin (f.rig->model(), f.key (0))->paramMods[fixture::gainParamIndex] = userMod;
        refreshHostedPluginStates (f.rig->model());   // what saving the state does first
        // Without a stored state the case with the other plug-in would pass for the wrong reason,
        // since there would be nothing to hand over.
        ASSERT_FALSE (findHostedPlugin (f.rig->model(), f.key (0))->pendingState.isEmpty());

        const auto r = f.load (0, c.reloadSamePlugin ? f.gainId : f.monoId);
        ASSERT_TRUE (r.ok) << r.message;
        auto* instance = f.instance (0);
        ASSERT_NE (instance, nullptr);
        // Both fixtures are read at the same index. The gain must come back at the saved 0.9,
        // while the other plug-in must show the default and not a value left over from the gain.
        EXPECT_NEAR (instance->getParameters()[fixture::gainParamIndex]->getValue(), c.expectedGain, 1e-3);

        // Exposed flags and knob modulations name parameter indices of the plug-in they were set on.
        const auto* entry = findHostedPlugin (f.rig->model(), f.key (0));
        ASSERT_GT (entry->params.size(), (size_t) fixture::gainParamIndex);
        // The flag was switched off before the reload. The same plug-in keeps it off, and the
        // other one returns to the default, which is exposed for this index.
        EXPECT_EQ (entry->params[fixture::gainParamIndex].exposed, ! c.reloadSamePlugin);
        EXPECT_EQ (entry->paramMods.size(), c.reloadSamePlugin ? 1u : 0u);
    }
}

TEST (HostedPluginFixtures, ARestoredPluginIsFoundOnlyInTheKnownList)
{
    // Declared outside the blocks because it has to outlive the first processor; the second one
    // shares nothing with the first but these bytes and the scanned fixtures.
    juce::MemoryBlock saved;
    {
        FixtureRig f;
        buildPluginChain (f.rig, 1);
        ASSERT_TRUE (f.load (0, f.gainId).ok);
        setHostedPluginParam (f.rig->model(), f.key (0), fixture::gainParamIndex, 0.8f);
        setHostedParamExposed (f.rig->model(), f.key (0), 1, false);
        f.rig->getStateInformation (saved);
    }

    {
        FixtureRig f;
        f.rig->setStateInformation (saved.getData(), (int) saved.getSize());
        // The rig built no chain of its own, so the node, and with it the key, comes from the
        // restored state.
        const auto key = f.key (0);
        // A restore only asks for the plug-in, which arrives later. The wait's result is not used,
        // because the assertions after it fail anyway if the entry is missing or not ready.
        test::pumpMessagesUntil ([&f, &key]
        {
            const auto* e = findHostedPlugin (f.rig->model(), key);
            return e != nullptr && e->ready;
        });
        const auto* entry = findHostedPlugin (f.rig->model(), f.key (0));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->ready);
        EXPECT_FALSE (entry->params[1].exposed);
        ASSERT_NE (f.instance (0), nullptr);
        EXPECT_NEAR (f.instance (0)->getParameters()[fixture::gainParamIndex]->getValue(), 0.8f, 1e-3);
    }

    // The same state naming the plug-in by its file instead of its identifier loads nothing.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    int renamed = 0;
    // Walks the whole tree, since the attribute may sit at any depth. It is a std::function so
    // that the lambda can call itself.
    std::function<void (juce::XmlElement&)> rename = [&] (juce::XmlElement& e)
    {
        if (e.hasAttribute ("pluginIdentifier"))
        {
            e.setAttribute ("pluginIdentifier", LUMIVAREX_FIXTURE_GAIN_VST3);
            ++renamed;
        }
        for (auto* child : e.getChildIterator())
            rename (*child);
    };
    rename (*xml);
    // Exactly one attribute may change, so that the second state differs from the first in nothing
    // but how it names the plug-in.
    ASSERT_EQ (renamed, 1);
    juce::MemoryBlock byPath;
    juce::AudioProcessor::copyXmlToBinary (*xml, byPath);

    FixtureRig f;
    const auto noticesBefore = f.rig->model().latestNotice().number;
    f.rig->setStateInformation (byPath.getData(), (int) byPath.getSize());
    // A fixed wait, because the expected outcome is that nothing arrives and there is no event to
    // wait for.
    test::pumpMessagesFor (200);
    // The entry survives without an instance. It is what keeps the identifier, so that the state
    // saved again below can still name the plug-in.
    const auto* entry = findHostedPlugin (f.rig->model(), f.key (0));
    ASSERT_NE (entry, nullptr);
    EXPECT_FALSE (entry->ready);
    EXPECT_EQ (f.rig->model().chains[0].nodes[0].pluginSlot, -1);
    for (int s = 0; s < PluginPool::numSlots; ++s)
        EXPECT_EQ (f.rig->model().pluginPool.getInstance (s), nullptr);

    // Said once, on the error output and in the editor's status line; the node and the identifier
    // it names stay in the state for a later load.
    const auto notice = f.rig->model().latestNotice();
    EXPECT_EQ (notice.number, noticesBefore + 1);
    EXPECT_TRUE (notice.text.contains ("could not be loaded") && notice.text.contains (LUMIVAREX_FIXTURE_GAIN_VST3)) << notice.text;
    juce::MemoryBlock resaved;
    f.rig->getStateInformation (resaved);
    const auto again = juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->toString().contains ("pluginIdentifier=\"" + juce::String (LUMIVAREX_FIXTURE_GAIN_VST3) + "\""));
}

TEST (HostedPluginFixtures, LoadingAndRemovingWhileAudioRunsIsSafe)
{
    FixtureRig f;
    buildPluginChain (f.rig, 3);
    auto& p = *f.rig;

    test::BackgroundAudio audio (p, f.rig.block);

    // A plain int is enough: the completions run while this thread pumps messages, not on the
    // audio thread.
    int completions = 0;
    for (int round = 0; round < 6; ++round)
    {
        // The parity of round + node alternates the plug-ins. Round 0 loads gain, mono, gain and
        // round 1 mono, gain, mono, so each node is asked for a different plug-in every time.
        for (int node = 0; node < 3; ++node)
            loadHostedPluginIntoNode (p.model(), 0, node, (round + node) % 2 == 0 ? f.gainId : f.monoId,
                                      [&completions] (bool, const juce::String&) { ++completions; });
        // The short pump does not wait for the loads, so the parameter change, the poll and the
        // removal may meet nodes with or without their instance.
        test::pumpMessagesFor (30);
        setHostedPluginParam (p.model(), f.key (1), 0, 0.3f);
        pollHostedPluginParams (p.model());
        removeHostedPluginFromNode (p.model(), 0, round % 3);
        // Each round asks for three loads and waits until all of them have answered, the one cut
        // short by the removal included. Six rounds therefore give the 18 completions expected at
        // the end.
        test::pumpMessagesUntil ([&completions, round] { return completions >= (round + 1) * 3; }, 10000);
    }
    // The audio is stopped first, so the count of bad blocks is final when it is read.
    audio.stop();
    EXPECT_EQ (audio.badBlocks.load(), 0);
    EXPECT_EQ (completions, 18);
}

// The message thread's part while a host's thread calls: the edit lock taken once per tick (the
// bridge's timer, the learn timer, edits).
std::function<void()> takingTheEditLock (SynthProcessor& p)
{
    // The lock is released as soon as it is taken. If another thread held it while waiting for the
    // message thread, this call would block the message thread and neither could go on. The
    // processor must outlive the returned function, which refers to it.
    return [&p] { const juce::ScopedLock lock (p.model().getEditLock()); };
}

// A host that loads one project after another restores on a thread of its own while the message
// thread keeps taking the edit lock. Each restore lets go the instance the one before loaded; a
// VST3 instance's destructor waits for the message thread, so deleting it inside the restore would
// freeze both threads.
TEST (HostedPluginFixtures, RestoresOnAHostThreadWithAPluginLoadedNeverFreeze)
{
    if (! test::inAFreshProcess())
        return;

    constexpr int restores = 5;
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    ASSERT_TRUE (f.load (0, f.gainId).ok);
    auto& p = *f.rig;
    const auto key = f.key (0);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // Called from the host's thread as well as from the message thread, so it reads the entry
    // under the edit lock.
    const auto loaded = [&p, &key]
    {
        const juce::ScopedLock lock (p.model().getEditLock());
        const auto* entry = findHostedPlugin (p.model(), key);
        return entry != nullptr && entry->ready;
    };

    test::BackgroundAudio audio (p, f.rig.block);
    test::callOnAHostThread ("restore", restores, [&] (int)
    {
        // Each restore finds the instance the previous one asked for.
        for (int wait = 0; wait < 2000 && ! loaded(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        p.setStateInformation (state.getData(), (int) state.getSize());
    }, takingTheEditLock (p), 1);

    // The last restore has returned by now, but the plug-in it asked for arrives only while
    // messages are pumped.
    EXPECT_TRUE (test::pumpMessagesUntil (loaded, 20000)) << "the last restore's plug-in never arrived";
    audio.stop();
    EXPECT_EQ (audio.badBlocks.load(), 0);
    // More than 20 finished passes for the five restores show that audio was really running
    // alongside them.
    EXPECT_GT (p.model().pluginPool.getPassCounter(), 4 * restores);
}

// The stored state of the first hosted plug-in in a saved state block; empty when there is none.
juce::MemoryBlock savedPluginState (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    // Searches depth first and stops at the first element that carries a stored state, so with
    // several plug-ins only the first is returned.
    const std::function<const juce::XmlElement*(const juce::XmlElement&)> find = [&find] (const juce::XmlElement& e)
    {
        if (e.hasAttribute ("pluginStateB64"))
            return &e;
        for (const auto* child : e.getChildIterator())
            if (const auto* found = find (*child))
                return found;
        // The cast gives all the returns one type, which the lambda's deduced return type
        // requires.
        return (const juce::XmlElement*) nullptr;
    };
    juce::MemoryBlock stored;
    if (const auto* e = xml != nullptr ? find (*xml) : nullptr)
        stored.fromBase64Encoding (e->getStringAttribute ("pluginStateB64"));
    return stored;
}

// A host saves and prepares on a thread of its own too. A VST3 instance gives its state and takes
// its preparation only with the message thread's lock, while the bridge's timer takes the edit
// lock every 33 ms: neither call may wait for the message thread with the edit lock held. The save
// still holds what the plug-in was set to, and after the preparation the plug-in plays at the new
// rate.
TEST (HostedPluginFixtures, SavesAndPreparesOnAHostThreadWithAPluginLoadedNeverFreeze)
{
    if (! test::inAFreshProcess())
        return;

    constexpr int bridgeTickMs = 33;
    FixtureRig f;
    buildPluginChain (f.rig, 1);
    ASSERT_TRUE (f.load (0, f.gainId).ok);
    auto& p = *f.rig;
    setHostedPluginParam (p.model(), f.key (0), fixture::gainParamIndex, 0.25f);   // x 0.5

    {
        test::BackgroundAudio audio (p, f.rig.block);
        juce::MemoryBlock saved;
        // Forty saves in a row overwrite the same block, and the last one is compared with the
        // plug-in's own state below.
        test::callOnAHostThread ("save", 40, [&] (int) { p.getStateInformation (saved); }, takingTheEditLock (p), bridgeTickMs);
        audio.stop();
        juce::MemoryBlock current;
        // Asked of the instance directly, on the message thread and after the audio has stopped,
        // to have something independent of the save to compare with.
        f.instance (0)->getStateInformation (current);
        EXPECT_EQ (savedPluginState (saved), current) << "the save holds the plug-in's state as it is";
    }

    // The host runs blocks on the same thread between preparations, as hosts do.
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 44100.0 };
    // Every rate differs from the one before it, and the first differs from the rig's 48000, so
    // each preparation is a real change of rate.
    test::callOnAHostThread ("prepare", (int) std::size (rates), [&] (int i)
    {
        p.prepareToPlay (rates[i], f.rig.block);
        for (int b = 0; b < 4; ++b)
            f.rig.render();
    }, takingTheEditLock (p), bridgeTickMs);

    const double rate = rates[std::size (rates) - 1];
    // The instance may be prepared only after prepareToPlay has returned, so messages are pumped
    // until it reports the last rate, 44100.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return f.instance (0)->getSampleRate() == rate; }, 20000))
        << "the plug-in was prepared at the host's rate";
    // The processor was prepared directly, behind the rig's back, so the rig's own figure has to
    // be brought into line by hand.
    f.rig.rate = rate;
    // The reference runs at the same final rate, so the ratio again shows nothing but the
    // plug-in's gain of about 0.5.
    test::ProcessorRig direct (rate, f.rig.block, true);
    EXPECT_NEAR (heldNoteRms (f.rig) / heldNoteRms (direct), fixture::linearGainForNorm (0.25f), 0.03);
}
// A host that saves with the editor open holds its message thread for the whole save (a VST3
// instance gives its state only with that thread's lock). The save waits for nothing there and
// still holds the plug-in's state as the latest change left it, whichever thread changed it.
TEST (HostedPluginFixtures, ASaveWithTheMessageThreadHeldHoldsThePluginsLatestState)
{
    // Set before the first editor is created and kept until the test ends, so it holds for every
    // case.
    const test::ScopedEnvironment nativeEditor ("LUMIVAREX_LEGACY_UI", "1");
    struct Case
    {
        const char* what;
        std::function<void (FixtureRig&, float)> change;
    };
    // Fetches the parameter from the instance in the slot at each call, because every case builds
    // a new rig.
    const auto gainOf = [] (FixtureRig& f) { return f.instance (0)->getParameters()[fixture::gainParamIndex]; };
    const Case cases[] = {
        { "set by the page on the message thread",
          [] (FixtureRig& f, float v) { setHostedPluginParam (f.rig->model(), f.key (0), fixture::gainParamIndex, v); } },
        { "moved with a gesture on the message thread", [gainOf] (FixtureRig& f, float v)
          {
              auto* gain = gainOf (f);
              gain->beginChangeGesture();
              gain->setValueNotifyingHost (v);
              gain->endChangeGesture();
          } },
        { "moved on a thread of the plug-in's own",
          [gainOf] (FixtureRig& f, float v) { std::thread ([gain = gainOf (f), v] { gain->setValueNotifyingHost (v); }).join(); } },
        { "changed without a parameter's notice, the plug-in telling its host its state is dirty", [gainOf] (FixtureRig& f, float v)
          {
              const auto stateNow = [&f]
              {
                  juce::MemoryBlock state;
                  f.instance (0)->getStateInformation (state);
                  return state;
              };
              const auto before = stateNow();
              gainOf (f)->setValue (v);
              // In JUCE setValue does not notify listeners, so nothing announces this change. The
              // wait makes sure that the plug-in's state really differs before the next line
              // reports it dirty; an earlier report could lead to the old state being fetched.
              EXPECT_TRUE (test::pumpMessagesUntil ([&] { return stateNow() != before; }));
              f.instance (0)->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FixtureRig f;
        buildPluginChain (f.rig, 1);
        ASSERT_TRUE (f.load (0, f.gainId).ok);
        auto& p = *f.rig;
        // Declared after the rig, so it is destroyed before the processor it belongs to.
        const std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (editor, nullptr);

        const auto current = [&f]
        {
            juce::MemoryBlock state;
            f.instance (0)->getStateInformation (state);
            return state;
        };
        // Reads the copy of the state that the entry keeps, under the edit lock. `current` asks
        // the instance itself, and the two agree once the latest change has been taken over.
        const auto kept = [&p, &f]
        {
            const juce::ScopedLock lock (p.model().getEditLock());
            return findHostedPlugin (p.model(), f.key (0))->pendingState;
        };
        // Two values in a row, because a copy refreshed only once would pass with 0.3 and then
        // still hold 0.3 when 0.85 is expected.
        for (const float value : { 0.3f, 0.85f })
        {
            c.change (f, value);
            // The host comes round to its save later, after its message thread ran a while.
            test::pumpMessagesUntil ([&] { return kept() == current(); }, 10000);

            juce::MemoryBlock saved;
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // The join keeps this thread, which is the message thread, from handling anything
            // until the save is done. A save that needed it would never return, so it has to
            // manage with the state already kept.
            std::thread ([&] { p.getStateInformation (saved); }).join();   // this thread held meanwhile
            // The time is printed for information only; no limit is checked.
            std::printf ("[ save     ] with the message thread held: %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - started);
            EXPECT_EQ (savedPluginState (saved), current()) << "gain " << value;
        }
    }
}
#endif
} // namespace
} // namespace lumivarex
