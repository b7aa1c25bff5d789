/*
 * Checks hosted plug-ins from the routing table up to the finished sound. First,
 * buildPluginRoutingTable turns small graphs into a run order, a target for each output and the
 * followers, the plain nodes that process a plug-in's output. Next, SlotRig runs such tables on a
 * pool of fake plug-ins and covers the hand-over of tables from the publishing side to the audio
 * side. Last, PluginChainRig plays a note through the whole processor and compares its level with
 * that of an empty chain. The gains are known, so expected levels are plain products.
 */
#include "engine/PluginRouting.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "graph/PluginPool.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/FakeHostedPlugin.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace lumivarex
{
namespace
{
using Chains = std::array<NodeChain, numOscillators>;

// Builds a chain node that points at a slot of the plug-in pool. Each call draws a new id, so two
// nodes made with the same arguments still count as different nodes.
NodeRecord pluginNode (int slot, bool enabled = true)
{
    NodeRecord r;
    r.type = NodeType::Vst3Plugin;
    r.id = NodeUuid::generate();
    r.pluginSlot = slot;
    r.enabled = enabled;
    return r;
}

// The new id matters here: putting a second gain node of equal value in the same place is a
// replacement, which the follower checks below depend on.
NodeRecord gainNode (float gain, bool enabled = true)
{
    auto r = makeGainNode ({ gain });
    r.id = NodeUuid::generate();
    r.enabled = enabled;
    return r;
}

// With the default of -1 the edge carries audio. An index from 0 upwards makes it an edge to that
// parameter, which the routing does not follow as a sound path.
GraphEdge audioEdge (const juce::String& from, const juce::String& to, int toParamIdx = -1)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    e.toParamIdx = toParamIdx;
    return e;
}

//==============================================================================
// Tables built from a graph: oscillator 0's chain holds the nodes below, "P<slot>" a plug-in
// node, "P<slot>-" a disabled one, "G" an enabled gain node, "G-" a disabled one.
struct RoutingCase
{
    const char* name;
    std::vector<const char*> nodes;
    std::vector<std::pair<int, int>> edges;   // node indices; -1 = osc-0, 99 = master-out, (a, b+1000) = parameter edge
    std::vector<int> order;                   // slots
    // Compared as far as the list goes. A target of -1 must come with the output-mix mode, any
    // other with the to-slot mode.
    std::vector<int> routeTargets;            // per position: -1 = output mix
    // Slots not listed are not checked.
    std::vector<std::pair<int, int>> followerCounts;   // {slot, count}
};

// Translates a case's node number into an id: -1 gives osc-0, 99 gives master-out and 4 gives
// chain-0-4.
juce::String idOf (int i)
{
    if (i < 0)
        return "osc-0";
    if (i == 99)
        return "master-out";
    return makeChainNodeId (0, i);
}

TEST (PluginRoutingTable, OrderRoutesAndFollowersComeFromTheGraph)
{
    // In the plain-node case slot 1 has the gain as its follower and still feeds slot 2, so
    // followers and a route to a slot go together. In the cycle case the edge to master-out does
    // not help, because neither plug-in can come first. In the parameter case slot 5 is listed
    // before slot 4: the edge between them sets no order, and both go to the mix. The last case
    // has nine gain nodes, of which eight are taken.
    const RoutingCase cases[] = {
        { "A into B: A first, its output feeds B", { "P3", "P7" }, { { -1, 0 }, { 0, 1 }, { 1, 99 } }, { 3, 7 }, { 7, -1 }, { { 3, 0 }, { 7, 0 } } },
        { "A and B into each other: neither runs", { "P3", "P7" }, { { -1, 0 }, { 0, 1 }, { 1, 0 }, { 1, 99 } }, {}, {}, {} },
        { "a disabled node is passed over", { "P0", "G-", "G" }, { { -1, 0 }, { 0, 1 }, { 1, 2 }, { 2, 99 } }, { 0 }, { -1 }, { { 0, 1 } } },
        { "two edges leaving: no followers", { "P0", "G" }, { { -1, 0 }, { 0, 1 }, { 0, 99 }, { 1, 99 } }, { 0 }, { -1 }, { { 0, 0 } } },
        { "a plain node before another plug-in", { "P1", "G", "P2" }, { { -1, 0 }, { 0, 1 }, { 1, 2 }, { 2, 99 } }, { 1, 2 }, { 2, -1 }, { { 1, 1 }, { 2, 0 } } },
        { "not reaching master-out: not run", { "P0" }, { { -1, 0 } }, {}, {}, {} },
        { "a disabled plug-in node is not run", { "P0-" }, { { -1, 0 }, { 0, 99 } }, {}, {}, {} },
        { "a parameter edge is no route", { "P4", "P5" }, { { -1, 0 }, { -1, 1 }, { 0, 1001 }, { 0, 99 }, { 1, 99 } }, { 5, 4 }, { -1, -1 }, {} },
        { "followers stop at eight", { "P0", "G", "G", "G", "G", "G", "G", "G", "G", "G" },
          { { -1, 0 }, { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 }, { 6, 7 }, { 7, 8 }, { 8, 9 }, { 9, 99 } }, { 0 }, { -1 }, { { 0, 8 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto chains = std::make_unique<Chains>();
        auto& chain = (*chains)[0];
        chain.nodeCount = (int) c.nodes.size();
        for (size_t i = 0; i < c.nodes.size(); ++i)
        {
            const juce::String text (c.nodes[i]);
            const bool enabled = ! text.endsWithChar ('-');
            // The trailing dash needs no removal: for "P0-" the number is read from "0-" and
            // reading stops at the dash, giving slot 0.
            chain.nodes[i] = text.startsWithChar ('P') ? pluginNode (text.substring (1).getIntValue(), enabled) : gainNode (1.0f, enabled);
        }
        GraphModel model;
        // A target of 1000 or more stands for a parameter edge, so 1001 becomes an edge to
        // parameter 0 of node 1.
        for (const auto& [from, to] : c.edges)
            model.edges.push_back (to >= 1000 ? audioEdge (idOf (from), idOf (to - 1000), 0) : audioEdge (idOf (from), idOf (to)));

        const auto table = buildPluginRoutingTable (model, *chains);
        // A wrong count ends the test here, since the positions compared below would no longer
        // line up.
        ASSERT_EQ (table.activeCount, (int) c.order.size());
        for (size_t k = 0; k < c.order.size(); ++k)
        {
            EXPECT_EQ (table.slotOrder[k], c.order[k]) << "position " << k;
            if (k < c.routeTargets.size())
            {
                const bool toSlot = c.routeTargets[k] >= 0;
                EXPECT_EQ (table.routes[k].mode, toSlot ? PluginSlotRoute::toSlot : PluginSlotRoute::toOutputMix);
                EXPECT_EQ (table.routes[k].targetSlot, c.routeTargets[k]);
            }
        }
        for (const auto& [slot, count] : c.followerCounts)
            EXPECT_EQ (table.followerCount[(size_t) slot], count) << "slot " << slot;
    }
}

TEST (PluginRoutingTable, FollowerIsTheEnabledNodeBehindTheDisabledOne)
{
    auto chains = std::make_unique<Chains>();
    // Using oscillator 2 shows that the entry records the real oscillator and not simply the
    // first.
    auto& chain = (*chains)[2];
    chain.nodeCount = 3;
    chain.nodes[0] = pluginNode (6);
    chain.nodes[1] = gainNode (1.0f, false);
    chain.nodes[2] = gainNode (0.5f);
    GraphModel model;
    model.edges = { audioEdge ("osc-2", "chain-2-0"), audioEdge ("chain-2-0", "chain-2-1"), audioEdge ("chain-2-1", "chain-2-2"),
                    audioEdge ("chain-2-2", "master-out") };

    const auto table = buildPluginRoutingTable (model, *chains);
    ASSERT_EQ (table.followerCount[6], 1);
    // The entry names a place, oscillator 2 and node 2, along with the id of the node found there.
    // The place alone would not do, because another node may be put into it later.
    const auto& f = table.followers[6].entries[0];
    EXPECT_EQ (f.oscillator, 2);
    EXPECT_EQ (f.node, 2);
    EXPECT_TRUE (f.nodeId == chain.nodes[2].id);
}

//==============================================================================
// The audio path on the pool with stand-in instances.
struct SlotRig
{
    static constexpr double rate = 48000.0;
    // 480 samples at 48 kHz last 10 ms. The phases expected in the modulation cases are derived
    // from this length and rate, so changing either means working those numbers out again.
    static constexpr int block = 480;

    PluginPool pool;
    PluginRouting routing;
    std::vector<int> log;
    // The chains as the audio side sees them. A test can change them apart from the table to
    // imitate an edit that arrives between the two.
    std::unique_ptr<ChainSnapshot> snapshot = std::make_unique<ChainSnapshot>();
    AudioGraphFrame frame;
    // Where the followers' steps fall: each block here begins one, as the engine's runs lie within one.
    StepGrid grid { StepGrid::Spacing::voices };
    PluginRouting::FollowerSteps steps {};

    SlotRig()
    {
        // The pool and the step grid are set to the same rate before a test adds plug-ins or fills
        // a slot.
        pool.prepare (rate, block);
        grid.prepare (rate);
        // The frame keeps a bare pointer, so the snapshot has to stay alive for as long as blocks
        // are run.
        frame.chains[0] = snapshot.get();
    }

    // Runs one block on a table passed in directly, without publishing it. The grid is restarted
    // first so that the followers' steps count from the start of the block.
    void process (const PluginRoutingTable& table, juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi)
    {
        grid.restart();
        processPluginSlots (table, frame, out, midi, pool, rate, grid, steps);
    }

    // Runs one block with the routing's own table. A newly published table is picked up on the way
    // if the lock can be had.
    void runHosted (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi)
    {
        grid.restart();
        runHostedPlugins (routing, pool, frame, out, midi, rate, grid);
    }

    // Claims the next free slot and hands the pool ownership of a fake plug-in. The returned
    // pointer is good just as long as the pool keeps that instance. Plug-ins must be added in the
    // order 0, 1 and so on, because the tag that lands in the log is expected to equal the slot.
    // The factor applied is twice gainNorm: 0.25 halves the signal, 0.5 leaves it alone and 0.75
    // multiplies it by 1.5.
    test::FakeHostedPlugin* add (int inputs, int outputs, float gainNorm, int tag)
    {
        const int slot = pool.claimFreeSlot();
        auto instance = std::make_unique<test::FakeHostedPlugin> (inputs, outputs, 1, tag, &log);
        instance->setGainNorm (gainNorm);
        auto* raw = instance.get();
        EXPECT_TRUE (pool.setInstance (slot, std::move (instance)));
        EXPECT_EQ (slot, tag);
        return raw;
    }

    // Writes the slot's input for one block, with channel 0 at full amplitude and the others at
    // half, so that swapped or merged channels show up in the levels. The phase starts at 0 on
    // each call. At 300 Hz a block holds exactly 3 cycles, so repeated blocks join without a step.
    void feedSine (int slot, float amplitude, double hz)
    {
        auto& b = pool.getBuffer (slot);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < block; ++i)
                b.getWritePointer (c)[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate) * (c == 0 ? 1.0f : 0.5f);
    }

    void run (const PluginRoutingTable& table, juce::AudioBuffer<float>& out)
    {
        juce::MidiBuffer midi;
        process (table, out, midi);
    }
};

// Builds a table by hand from pairs of slot and target, listed in running order. A target of -1
// leaves the route at its default, which goes to the output mix. Such a table names no followers.
PluginRoutingTable orderOf (std::initializer_list<std::pair<int, int>> slotAndTarget)
{
    PluginRoutingTable t;
    int k = 0;
    for (const auto& [slot, target] : slotAndTarget)
    {
        t.slotOrder[(size_t) k] = slot;
        if (target >= 0)
            t.routes[(size_t) k] = { PluginSlotRoute::toSlot, target };
        ++k;
    }
    t.activeCount = k;
    return t;
}

// Without n the whole buffer is measured. For a slot buffer the block length is passed, so that
// samples beyond the filled part do not enter the level.
double channelRms (const juce::AudioBuffer<float>& b, int c, int n = -1)
{
    return test::rms (b.getReadPointer (c), (size_t) (n < 0 ? b.getNumSamples() : n));
}

TEST (PluginAudioPath, ARoutedIntoBRunsAFirstAndOnlyBReachesTheMix)
{
    SlotRig rig;
    rig.add (2, 2, 0.25f, 0);   // × 0.5
    rig.add (2, 2, 0.75f, 1);   // × 1.5
    rig.feedSine (0, 0.8f, 440.0);
    // Slot 1 starts silent, so whatever it puts out must have come from slot 0.
    rig.pool.getBuffer (1).clear();
    // Measured before the run, because the slot's buffer is then handed over to processing.
    const double in = channelRms (rig.pool.getBuffer (0), 0, SlotRig::block);

    juce::AudioBuffer<float> out (2, SlotRig::block);
    out.clear();
    rig.run (orderOf ({ { 0, 1 }, { 1, -1 } }), out);

    EXPECT_EQ (rig.log, (std::vector<int> { 0, 1 }));
    // The left level is 0.75 of the input. If slot 0 reached the mix as well, the two would add up
    // to 1.25.
    EXPECT_NEAR (channelRms (out, 0), in * 0.5 * 1.5, 1e-3);
    EXPECT_NEAR (channelRms (out, 1), in * 0.5 * 0.5 * 1.5, 1e-3);
    // The pass counter advances once for the block, not once for each of the two plug-ins.
    EXPECT_EQ (rig.pool.getPassCounter(), 1);
}

TEST (PluginAudioPath, ChannelCountsOfPlugInAndOutputMeet)
{
    struct Case
    {
        const char* name;
        int pluginOutputs;
        int outputChannels;
        double expectedLeft, expectedRight;   // multiples of the input's left RMS
    };
    // Input: left a sine, right the same at half level; the plug-in is at unity.
    const Case cases[] = {
        { "stereo plug-in into stereo output", 2, 2, 1.0, 0.5 },
        { "stereo plug-in into a one-channel output adds channel 0 only", 2, 1, 1.0, -1.0 },
        { "one-channel plug-in feeds both output channels", 1, 2, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlotRig rig;
        rig.add (c.pluginOutputs, c.pluginOutputs, 0.5f, 0);
        rig.feedSine (0, 0.5f, 300.0);
        // The RMS of a sine is its amplitude divided by the square root of 2, here about 0.354.
        // Three whole cycles fit into the block, so no partial cycle shifts the result.
        const double in = 0.5 / std::sqrt (2.0);

        juce::AudioBuffer<float> out (c.outputChannels, SlotRig::block);
        out.clear();
        rig.run (orderOf ({ { 0, -1 } }), out);
        EXPECT_NEAR (channelRms (out, 0), in * c.expectedLeft, 1e-3);
        // The one-channel row has no right side to measure, so its -1 is not compared. Its left
        // level of 1.0 also shows that the plug-in's second channel is not added in, which would
        // have raised the level.
        if (c.outputChannels > 1)
        {
            EXPECT_NEAR (channelRms (out, 1), in * c.expectedRight, 1e-3);
        }
    }
}

// However busy the block's MIDI, an instrument gets it without the audio thread allocating:
// the first events that fit the slot's fixed room, the rest counted as dropped.
TEST (PluginAudioPath, ABlockFullOfMidiReachesAnInstrumentWithoutAllocating)
{
    constexpr int capacity = PluginPool::maxMidiEvents;
    struct Case
    {
        int events;
        int expectedReceived;
    };
    // One count below the limit, one exactly on it, one just past it and one far past it.
    const Case cases[] = { { 100, 100 }, { capacity, capacity }, { capacity + 1, capacity }, { 5000, capacity } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.events);
        SlotRig rig;
        auto* instrument = rig.add (0, 2, 0.5f, 0);
        rig.pool.setWantsMidi (0, true);
        juce::MidiBuffer midi;
        for (int i = 0; i < c.events; ++i)
        {
            const int note = 36 + i % 48;
            const auto message = i % 2 == 0 ? juce::MidiMessage::noteOn (1, note, 0.8f) : juce::MidiMessage::noteOff (1, note);
            // Spreads the events evenly in rising time order. With 5000 events the last one,
            // number 4999, lands on sample 479, so none falls outside the block.
            midi.addEvent (message, (int) ((int64_t) i * SlotRig::block / c.events));
        }
        rig.log.reserve (4);   // the stand-in's own call log is no part of the path
        // Drops are checked as a difference, so the count does not need to start at 0.
        const auto droppedBefore = rig.pool.getDroppedMidiEventCount();
        juce::AudioBuffer<float> out (2, SlotRig::block);
        out.clear();
        const auto table = orderOf ({ { 0, -1 } });

        // The counter covers the processing call alone. The table, the output and the MIDI buffer
        // are prepared beforehand, since building them may allocate.
        size_t heapCalls = 0;
        {
            test::ScopedAllocationCounter allocations;
            rig.process (table, out, midi);
            heapCalls = allocations.count();
        }
        EXPECT_EQ (heapCalls, 0u);
        EXPECT_EQ (instrument->lastMidiEventCount.load(), c.expectedReceived);
        EXPECT_EQ (rig.pool.getDroppedMidiEventCount() - droppedBefore, (uint64_t) (c.events - c.expectedReceived));
    }
}

TEST (PluginAudioPath, FollowersRunOnThePlugInOutputOnlyWhileTheirPlaceHoldsTheirNode)
{
    SlotRig rig;
    rig.add (2, 2, 0.5f, 0);
    auto& chain = rig.snapshot->chain;
    chain.nodeCount = 2;
    chain.nodes[0] = pluginNode (0);
    chain.nodes[1] = gainNode (0.25f);

    // The table is built from a copy of the snapshot's chain. A copied node keeps its id, so at
    // first the ids in the table and in the snapshot agree.
    GraphModel model;
    model.edges = { audioEdge ("osc-0", "chain-0-0"), audioEdge ("chain-0-0", "chain-0-1"), audioEdge ("chain-0-1", "master-out") };
    auto chains = std::make_unique<Chains>();
    (*chains)[0] = chain;
    auto table = buildPluginRoutingTable (model, *chains);
    // Fills in the processor of each follower entry, so it has to come after the table is built
    // and before the table is run.
    rig.routing.bindFollowers (table, *chains, SlotRig::rate, SlotRig::block);
    ASSERT_EQ (table.followerCount[0], 1);
    ASSERT_NE (table.followers[0].entries[0].processor, nullptr);

    // Runs eight blocks with fresh input and returns the level of the last one. The captured table
    // is a reference, so both calls below use the same bound processor.
    const auto level = [&rig, &table]
    {
        juce::AudioBuffer<float> out (2, SlotRig::block);
        double last = 0.0;
        for (int b = 0; b < 8; ++b)   // past the gain's smoothing
        {
            rig.feedSine (0, 0.5f, 300.0);
            out.clear();
            rig.run (table, out);
            last = channelRms (out, 0);
            EXPECT_TRUE (test::checkSamples (out.getReadPointer (0), (size_t) SlotRig::block).allFinite());
        }
        return last;
    };
    const double in = 0.5 / std::sqrt (2.0);
    EXPECT_NEAR (level(), in * 0.25, 2e-3);

    // Another node now sits in that place (the chains moved on before the table did).
    rig.snapshot->chain.nodes[1] = gainNode (0.25f);
    // The new node's id does not match the one in the table, so the follower is left out. The
    // plug-in is at unity, hence the full input level comes through and not a quarter of it,
    // although the new node has the same gain.
    EXPECT_NEAR (level(), in, 2e-3);
}

TEST (PluginAudioPath, ModulationMovesTheParameterByItsCurve)
{
    struct Case
    {
        const char* name;
        int32_t type;
        float weight;
        KnobModPoint first, last;
        int blocks;
        float expectedPhase;
        float expectedValue;
    };
    // 500 ms at 48 kHz with 480-sample blocks: 0.02 of a cycle per block; base 0.8.
    const Case cases[] = {
        { "LFO after 1 block", KnobModSettings::typeLfo, 1.0f, { 0, 0 }, { 100, 100 }, 1, 0.02f, 0.02f * 0.8f },
        { "LFO halfway", KnobModSettings::typeLfo, 1.0f, { 0, 0 }, { 100, 100 }, 25, 0.5f, 0.4f },
        { "LFO wraps after 50 blocks", KnobModSettings::typeLfo, 1.0f, { 0, 0 }, { 100, 100 }, 51, 0.02f, 0.02f * 0.8f },
        { "envelope stops at 1 on the last point", KnobModSettings::typeEnvelope, 1.0f, { 0, 100 }, { 100, 30 }, 80, 1.0f, 0.3f * 0.8f },
        { "weight 0 holds the base", KnobModSettings::typeLfo, 0.0f, { 0, 0 }, { 100, 100 }, 10, 0.2f, 0.8f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlotRig rig;
        auto* plugin = rig.add (2, 2, 0.5f, 0);

        PluginParamModLists mods;
        PluginParamModEntry e;
        e.paramIdx = 0;
        e.mod.baseNorm = 0.8f;
        e.mod.settings.enabled = true;
        e.mod.settings.type = c.type;
        e.mod.settings.weight = c.weight;
        e.mod.settings.intervalMs = 500.0f;
        e.mod.settings.points[0] = c.first;
        e.mod.settings.points[1] = c.last;
        mods[0].push_back (e);
        // An index the plug-in does not have is skipped.
        PluginParamModEntry outside = e;
        outside.paramIdx = 5;
        mods[0].push_back (outside);

        const auto table = orderOf ({ { 0, -1 } });
        // The phase is kept in the lists themselves, so the same lists have to be passed for each
        // block or the modulation would start over.
        for (int b = 0; b < c.blocks; ++b)
            applyPluginParamModulation (table, rig.pool, mods, SlotRig::block, SlotRig::rate);
        EXPECT_NEAR (mods[0][0].mod.phase, c.expectedPhase, 1e-4);
        EXPECT_NEAR (plugin->getParamValue (0), c.expectedValue, 1e-4);
        // The skipped entry is not advanced either.
        EXPECT_EQ (mods[0][1].mod.phase, 0.0f);
    }
}

TEST (PluginAudioPath, ABusyLockKeepsTheLastTableUntilTheNextBlockTakesIt)
{
    SlotRig rig;
    auto* plugin = rig.add (2, 2, 0.5f, 0);
    PluginParamModLists none;
    // Publishing and taking normally happen on different sides. Here one thread plays both, which
    // makes the order of events exact.
    rig.routing.publish (orderOf ({ { 0, -1 } }), none);
    rig.routing.takeTable();
    ASSERT_EQ (rig.routing.getAudioTable().activeCount, 1);

    juce::AudioBuffer<float> out (2, SlotRig::block);
    juce::MidiBuffer midi;
    {
        // A publication in progress: the block runs with the table it had.
        const juce::SpinLock::ScopedLockType busy (rig.routing.getPublicationLock());
        // This thread already holds the lock, and a spin lock is not re-entrant. A block that
        // waited for it would hang here, so the audio side can merely try the lock and carry on.
        rig.runHosted (out, midi);
    }
    EXPECT_EQ (plugin->processCalls.load(), 1);

    rig.routing.publish (PluginRoutingTable(), none);
    {
        const juce::SpinLock::ScopedLockType busy (rig.routing.getPublicationLock());
        rig.runHosted (out, midi);
    }
    // The empty table is already published, but the busy lock kept it out, so the plug-in ran a
    // second time.
    EXPECT_EQ (plugin->processCalls.load(), 2);

    // The version change missed above arrives with the next block that takes the lock.
    rig.runHosted (out, midi);
    EXPECT_EQ (rig.routing.getAudioTable().activeCount, 0);
    // Still 2, because the empty table took effect before this block was processed and not after
    // it.
    EXPECT_EQ (plugin->processCalls.load(), 2);
}

TEST (PluginAudioPath, NewModulationListsReachTheAudioThreadWithoutAllocating)
{
    SlotRig rig;
    rig.add (2, 2, 0.5f, 0);
    for (int round = 1; round <= 3; ++round)
    {
        // Longer lists each round: a copy into the audio side's lists would have to grow them.
        PluginParamModLists mods;
        for (int i = 0; i < round * 40; ++i)
        {
            PluginParamModEntry e;
            e.paramIdx = i;
            e.mod.settings.enabled = true;
            // Odd rounds fill slot 1 and even rounds slot 0. Entries left over from the round
            // before would therefore show up in the slot that should be empty.
            mods[(size_t) (round % 2)].push_back (e);
        }
        rig.routing.publish (orderOf ({ { 0, -1 } }), mods);

        // Counting starts after publishing, which may allocate. Taking the lists must not, even
        // though they grow from 40 to 80 to 120 entries.
        test::ScopedAllocationCounter allocations;
        rig.routing.takeTable();
        EXPECT_EQ (allocations.count(), 0u) << round;
        EXPECT_EQ (rig.routing.getAudioParamMods()[(size_t) (round % 2)].size(), (size_t) round * 40);
        EXPECT_TRUE (rig.routing.getAudioParamMods()[(size_t) ((round + 1) % 2)].empty());
    }
}

TEST (PluginAudioPath, RetiredFollowerProcessorsWaitForTheAudioThreadsNextTable)
{
    SlotRig rig;
    auto chains = std::make_unique<Chains>();
    auto& chain = (*chains)[0];
    chain.nodeCount = 2;
    chain.nodes[0] = pluginNode (0);
    chain.nodes[1] = gainNode (0.5f);
    GraphModel model;
    model.edges = { audioEdge ("osc-0", "chain-0-0"), audioEdge ("chain-0-0", "chain-0-1"), audioEdge ("chain-0-1", "master-out") };

    auto table = buildPluginRoutingTable (model, *chains);
    rig.routing.bindFollowers (table, *chains, SlotRig::rate, SlotRig::block);
    rig.routing.publish (table, {});
    rig.routing.takeTable();   // the audio thread now runs that processor

    // Another node in the follower's place needs a processor of its own.
    chain.nodes[1] = gainNode (0.5f);
    table = buildPluginRoutingTable (model, *chains);
    // The follower's id has changed, so it is bound to a new processor. The old one is retired and
    // not destroyed, because the table last taken by the audio side still points to it.
    rig.routing.bindFollowers (table, *chains, SlotRig::rate, SlotRig::block);
    rig.routing.publish (table, {});
    rig.routing.collectRetiredFollowers();
    // Collecting at this moment must free nothing, since the new table has been published but not
    // yet taken.
    EXPECT_EQ (rig.routing.getRetiredFollowerCount(), 1);

    // Taking the new table ends the last use of the old processor, and the next collection can let
    // it go.
    rig.routing.takeTable();
    rig.routing.collectRetiredFollowers();
    EXPECT_EQ (rig.routing.getRetiredFollowerCount(), 0);
}

//==============================================================================
// Through the whole processor: voices feed the slot, the plug-in's output joins the mix.
struct PluginChainRig
{
    explicit PluginChainRig (int blockSize = 512) : rig (48000.0, blockSize, false) {}

    test::ProcessorRig rig;

    /** osc-0 → the chain's nodes in a row → master-out, with extra edges after. */
    void build (std::vector<NodeRecord> nodes, std::vector<GraphEdge> extraEdges = {}, bool inRow = true)
    {
        auto& p = *rig;
        auto& chain = getChainForEdit (p.model(), 0);
        chain.setNodeCount ((int) nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            chain.nodes[i] = nodes[i];
        p.model().graphModel.edges.clear();
        // An empty chain connects the oscillator straight to master-out, which gives the reference
        // level. Passing false for inRow leaves the wiring entirely to the extra edges.
        if (inRow)
        {
            rig.edge ("osc-0", nodes.empty() ? "master-out" : "chain-0-0");
            // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an
            // empty list.
            for (size_t i = 0; i + 1 < nodes.size(); ++i)
                rig.edge (makeChainNodeId (0, (int) i), makeChainNodeId (0, (int) i + 1));
            if (! nodes.empty())
                rig.edge (makeChainNodeId (0, (int) nodes.size() - 1), "master-out");
        }
        for (auto& e : extraEdges)
            p.model().graphModel.addEdge (e);
        // The commit comes last, once the nodes and the edges are both in place.
        commitChainEdit (p.model(), 0, chain);
    }

    // The counterpart of SlotRig::add for the processor's own pool, with the same rule that tags
    // follow the order of the slots.
    test::FakeHostedPlugin* insert (float gainNorm, int tag, std::vector<int>* log = nullptr)
    {
        const int slot = rig->model().pluginPool.claimFreeSlot();
        auto instance = std::make_unique<test::FakeHostedPlugin> (2, 2, 1, tag, log);
        instance->setGainNorm (gainNorm);
        auto* raw = instance.get();
        rig->model().pluginPool.setInstance (slot, std::move (instance));
        EXPECT_EQ (slot, tag);
        return raw;
    }

    // Starts a note, leaves it held and returns its level once it has settled. The block with the
    // note's start is thrown away, as is the first half of what is collected after it, so attack
    // and smoothing do not count. Callers divide by the result of an empty chain, which cancels
    // the oscillator's own level.
    double heldNoteRms()
    {
        std::vector<float> out;
        rig.render (juce::MidiMessage::noteOn (1, 69, 1.0f), &out);
        out.clear();
        for (int i = 0; i < 40; ++i)
            rig.render (&out);
        out.erase (out.begin(), out.begin() + (long) out.size() / 2);
        EXPECT_TRUE (test::checkSamples (out).allFinite());
        return test::rms (out);
    }
};

TEST (PluginAudioPath, AHostedGainInTheChainScalesTheNote)
{
    // Host blocks of the usual size, of the slot buffers' size and longer than those buffers.
    for (const int block : { 512, PluginPool::maxBlockSize, 2 * PluginPool::maxBlockSize })
    {
        SCOPED_TRACE (block);
        PluginChainRig direct (block);
        direct.build ({});
        const double reference = direct.heldNoteRms();
        // Stops before the divisions below if the reference is practically silent, since the
        // ratios would then mean nothing.
        ASSERT_GT (reference, 0.01);

        PluginChainRig hosted (block);
        hosted.insert (0.25f, 0);   // × 0.5
        hosted.build ({ pluginNode (0) });
        EXPECT_NEAR (hosted.heldNoteRms() / reference, 0.5, 0.03);

        // Switched off, the node passes the note on untouched instead of feeding its instance.
        PluginChainRig disabled (block);
        disabled.insert (0.25f, 0);
        disabled.build ({ pluginNode (0, false) });
        EXPECT_NEAR (disabled.heldNoteRms() / reference, 1.0, 0.03);
    }
}

TEST (PluginAudioPath, RoutesBetweenPlugInsAreHeardAndCyclesAreSilent)
{
    PluginChainRig direct;
    direct.build ({});
    const double reference = direct.heldNoteRms();

    // A (× 0.5) → B (× 1.5) → master-out
    PluginChainRig chained;
    std::vector<int> log;
    chained.insert (0.25f, 0, &log);
    chained.insert (0.75f, 1, &log);
    chained.build ({ pluginNode (0), pluginNode (1) });
    EXPECT_NEAR (chained.heldNoteRms() / reference, 0.75, 0.04);
    // Checked first because the next lines read two entries. The log grows with every block, and
    // its start is enough to show the order.
    ASSERT_GE (log.size(), 2u);
    EXPECT_EQ (log[0], 0);
    EXPECT_EQ (log[1], 1);

    // A ↔ B with B → master-out: neither runs, nothing passes through either node.
    PluginChainRig cycle;
    cycle.insert (0.5f, 0);
    cycle.insert (0.5f, 1);
    // build already connects node 0 to node 1 and node 1 to master-out, and the extra edge back to
    // node 0 closes the loop.
    cycle.build ({ pluginNode (0), pluginNode (1) }, { audioEdge ("chain-0-1", "chain-0-0") });
    EXPECT_LT (cycle.heldNoteRms(), 1e-6);
}

TEST (PluginAudioPath, AFollowerAfterThePlugInShapesItsOutput)
{
    PluginChainRig direct;
    direct.build ({});
    const double reference = direct.heldNoteRms();

    PluginChainRig followed;
    followed.insert (0.5f, 0);
    followed.build ({ pluginNode (0), gainNode (0.25f) });
    // The plug-in is at unity, so the whole drop to a quarter comes from the gain node behind it.
    EXPECT_NEAR (followed.heldNoteRms() / reference, 0.25, 0.02);
}

// Behind a mix point a plug-in node runs once on the sum of the voices, and the nodes after it
// run once, on its output, like every other node there.
TEST (PluginAudioPath, APlugInBehindAMixPointRunsOnceOnTheSummedInput)
{
    PluginChainRig direct;
    direct.build ({});
    const double reference = direct.heldNoteRms();
    ASSERT_GT (reference, 0.01);

    // A mix point is a flag on an ordinary node. Setting it on a gain of 1 changes where the
    // voices are summed but not the level.
    const auto mixPoint = []
    {
        auto r = gainNode (1.0f);
        r.useMixPoint = true;
        return r;
    };
    struct Case
    {
        const char* name;
        std::vector<NodeRecord> nodes;
        bool withInstance;
        double expectedRatio;
    };
    // The plug-in halves the signal, and the gain behind it takes a quarter of that: 0.5 * 0.25 =
    // 0.125. Without an instance the node lets the sum through unchanged.
    const Case cases[] = {
        { "mix point, then the plug-in (x 0.5)", { mixPoint(), pluginNode (0) }, true, 0.5 },
        { "mix point, the plug-in, a gain of 0.25", { mixPoint(), pluginNode (0), gainNode (0.25f) }, true, 0.125 },
        { "the plug-in, then a mix point", { pluginNode (0), mixPoint() }, true, 0.5 },
        { "mix point, then a plug-in node without instance", { mixPoint(), pluginNode (0) }, false, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginChainRig r;
        test::FakeHostedPlugin* plugin = nullptr;
        // The slot is claimed in either case, so in the last row the node refers to a slot that is
        // taken but holds no plug-in.
        if (c.withInstance)
            plugin = r.insert (0.25f, 0);
        else
            r.rig->model().pluginPool.claimFreeSlot();
        r.build (c.nodes);
        EXPECT_NEAR (r.heldNoteRms() / reference, c.expectedRatio, 0.03);
        if (plugin != nullptr)
        {
            const int calls = plugin->processCalls.load();
            r.rig.render();
            EXPECT_EQ (plugin->processCalls.load(), calls + 1) << "once per block";
        }
    }
}

TEST (PluginAudioPath, EditsAndInstanceSwapsWhileAudioRunsNeverCrash)
{
    PluginChainRig r;
    r.insert (0.5f, 0);
    r.build ({ pluginNode (0), gainNode (0.5f), gainNode (0.8f) });
    auto& p = *r.rig;

    // Renders blocks on a thread of its own while this thread edits the chain and swaps plug-ins.
    test::BackgroundAudio audio (p, r.rig.block);

    for (int i = 0; i < 300; ++i)
    {
        auto& chain = getChainForEdit (p.model(), 0);
        // New follower nodes in the same places, a disabled one now and then, a new instance.
        chain.nodes[1] = gainNode (0.5f, i % 3 != 0);
        chain.nodes[2] = gainNode (0.8f);
        commitChainEdit (p.model(), 0, chain);
        // Every tenth round replaces the plug-in in slot 0 while it may be in use, 30 times in
        // all.
        if (i % 10 == 0)
        {
            auto instance = test::FakeHostedPlugin::stereo (0);
            p.model().pluginPool.setInstance (0, std::move (instance));
        }
        // The pauses add up to at least 60 ms, which leaves the audio thread time to run blocks
        // between the edits.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    // Stopped before the counters are read, so they are final.
    audio.stop();

    // Shows that audio really ran alongside the edits. Without it, zero bad blocks would prove
    // nothing.
    EXPECT_GT (audio.blocks.load(), 10);
    EXPECT_EQ (audio.badBlocks.load(), 0);
}
} // namespace
} // namespace lumivarex
