/*
 * Compiles small graphs and checks the three tables built from them: the ordered step plan for
 * audio, the sources and order per oscillator, and the warp sources. The plan tests are
 * table-driven, each case pairing a function that builds a graph with one that inspects the
 * result, after rules common to all plans have been checked. A plan lists sources before the steps
 * that read them and stays empty when nothing can reach the master output. Steps that must run at
 * master rate are flagged and also listed separately.
 */
#include "graph/GraphPlanCompiler.h"

#include "graph/NodeType.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{

using Chains = std::array<NodeChain, numOscillators>;

// Holds the two inputs of the compiler, edges and chain records. They are independent, so a test
// can add edges to nodes that do not exist.
struct GraphFixture
{
    GraphModel model;
    std::unique_ptr<Chains> chains = std::make_unique<Chains>(); // ~9.5 MB, kept off the stack

    // The ports come before the parameter index, so an audio edge needs only its two ends. No id
    // is set, and addEdge then creates one.
    void edge (const juce::String& from, const juce::String& to, int fromPort = 0, int toPort = 0,
               int toParamIdx = -1, const juce::String& toHandle = {})
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        e.fromPort = fromPort;
        e.toPort = toPort;
        e.toParamIdx = toParamIdx;
        e.toHandle = toHandle;
        model.addEdge (e);
    }

    // Raises the count to cover the index and never lowers it, so nodes can be added in any order.
    // Asking for node 1 alone gives a count of 2, which makes node 0 exist as well. The returned
    // reference points into the chain, so callers can set further fields on it.
    NodeRecord& node (int osc, int index, int type = NodeType::Gain)
    {
        auto& chain = (*chains)[static_cast<size_t> (osc)];
        chain.setNodeCount (std::max (chain.nodeCount, index + 1));
        chain.nodes[index].type = type;
        return chain.nodes[index];
    }

    // Starts from a new plan each time. The recompile test calls the compiler directly because it
    // needs to reuse one.
    GraphPlan compile() const
    {
        GraphPlan plan;
        compileRoutingPlan (model, *chains, plan);
        return plan;
    }
};

juce::String chainId (int osc, int node) { return makeChainNodeId (osc, node); }
juce::String oscId (int osc) { return makeOscNodeId (osc); }

// Returns the index of the first matching step, or -1 when there is none.
int findStep (const GraphPlan& plan, int kind, int osc = 0, int node = 0)
{
    for (int s = 0; s < plan.stepCount; ++s)
    {
        const auto& st = plan.steps[s];
        // The arguments count only where the kind uses them: the master output ignores both, and
        // an oscillator step ignores node.
        if (st.kind == kind && (kind == PlanStep::masterOutput || (st.osc == osc && (kind == PlanStep::oscillator || st.node == node))))
            return s;
    }
    return -1;
}

// Holds for every plan: inputs come from earlier steps, the master-rate list matches the flags.
void expectPlanInvariants (const GraphPlan& plan)
{
    // These stop the function early, because the loops below index arrays by these counts. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE (plan.stepCount, 0);
    ASSERT_LE (plan.stepCount, GraphPlan::maxSteps);
    EXPECT_EQ (plan.hasMasterOut, plan.masterOutStep >= 0);
    int listed = 0;
    for (int s = 0; s < plan.stepCount; ++s)
    {
        const auto& st = plan.steps[s];
        ASSERT_LE (st.inputCount, PlanStep::maxInputs);
        for (int i = 0; i < st.inputCount; ++i)
        {
            EXPECT_GE (st.inputs[i].sourceStep, 0);
            // Steps run in list order, so an input taken from a later step, or from the step
            // itself, would be read before it was produced.
            EXPECT_LT (st.inputs[i].sourceStep, s) << "step " << s << " reads a later step";
            EXPECT_LE (st.inputs[i].fromPort, 8);
            EXPECT_LE (st.inputs[i].toPort, 8);
        }
        // The separate list must hold exactly the flagged steps in ascending order. With flags on
        // steps 1 and 2 it reads 1, 2 with a count of 2; listed walks along it as flags turn up.
        if (plan.stepMasterRate[s])
        {
            ASSERT_LT (listed, plan.masterRateStepCount);
            EXPECT_EQ (plan.masterRateSteps[listed++], s);
        }
    }
    // Catches surplus entries at the end of the list, which the loop would not reach.
    EXPECT_EQ (listed, plan.masterRateStepCount);
}

// One row of the plan table. The name becomes the failure trace, build fills an empty fixture, and
// check reads the compiled plan.
struct PlanCase
{
    const char* name;
    std::function<void (GraphFixture&)> build;
    std::function<void (const GraphPlan&)> check;
};

// Builds two separate paths into master-out: oscillator 0 through Drums and a Gain, and oscillator
// 1 through a Gain of its own. That makes six steps, and only the first path may change with the
// Drums node's enabled flag.
void buildDrumsPath (GraphFixture& g, bool drumsEnabled)
{
    g.node (0, 0, NodeType::Drums).enabled = drumsEnabled;
    g.node (0, 1, NodeType::Gain);
    g.node (1, 0, NodeType::Gain);
    g.edge (oscId (0), chainId (0, 0));
    // Leaves Drums through output 3, so the check can tell that the source port survives
    // compilation.
    g.edge (chainId (0, 0), chainId (0, 1), 3, 0);
    g.edge (chainId (0, 1), masterOutNodeId);
    g.edge (oscId (1), chainId (1, 0));
    g.edge (chainId (1, 0), masterOutNodeId);
}

const std::vector<PlanCase>& planCases()
{
    // Built once, on the first call, and shared afterwards. The functions capture nothing from
    // outside, so the cases do not influence one another.
    static const std::vector<PlanCase> cases {
        { "oscillator, chain node and master output give three ordered steps",
          [] (GraphFixture& g)
          {
              g.node (0, 0, NodeType::Filter);
              g.edge (oscId (0), chainId (0, 0));
              g.edge (chainId (0, 0), masterOutNodeId);
          },
          [] (const GraphPlan& p)
          {
              ASSERT_EQ (p.stepCount, 3);
              // The steps follow the signal: oscillator at 0, filter at 1 reading step 0, master
              // output at 2 reading step 1.
              EXPECT_EQ (p.steps[0].kind, PlanStep::oscillator);
              EXPECT_EQ (p.steps[0].osc, 0);
              EXPECT_EQ (p.steps[0].inputCount, 0);
              EXPECT_EQ (p.steps[1].kind, PlanStep::chainNode);
              EXPECT_EQ (p.steps[1].node, 0);
              EXPECT_EQ (p.steps[1].nodeType, NodeType::Filter);
              EXPECT_EQ (p.steps[1].outputCount, 1);
              ASSERT_EQ (p.steps[1].inputCount, 1);
              EXPECT_EQ (p.steps[1].inputs[0].sourceStep, 0);
              EXPECT_EQ (p.steps[2].kind, PlanStep::masterOutput);
              EXPECT_EQ (p.masterOutStep, 2);
              EXPECT_TRUE (p.hasMasterOut);
              ASSERT_EQ (p.steps[2].inputCount, 1);
              EXPECT_EQ (p.steps[2].inputs[0].sourceStep, 1);
              EXPECT_EQ (p.masterRateStepCount, 0);
          } },
        { "duplicate edges give one input; another target port gives a second",
          [] (GraphFixture& g)
          {
              g.node (0, 0);
              g.edge (oscId (0), chainId (0, 0));
              g.edge (chainId (0, 0), masterOutNodeId);
              // An exact repeat of the edge before it, which must not add the signal twice. The
              // next edge differs only in its target port and therefore counts as an input of its
              // own.
              g.edge (chainId (0, 0), masterOutNodeId);
              g.edge (chainId (0, 0), masterOutNodeId, 0, 1);
          },
          [] (const GraphPlan& p)
          {
              ASSERT_EQ (p.stepCount, 3);
              const auto& out = p.steps[p.masterOutStep];
              ASSERT_EQ (out.inputCount, 2);
              EXPECT_EQ (out.inputs[0].toPort, 0);
              EXPECT_EQ (out.inputs[1].toPort, 1);
              EXPECT_EQ (out.inputs[0].sourceStep, out.inputs[1].sourceStep);
          } },
        { "a cycle feeding master-out leaves it and everything downstream without steps",
          [] (GraphFixture& g)
          {
              // Creating node 1 also brings node 0 into existence, so both ends of the cycle are
              // real nodes. Each waits for the other, neither can be placed, and master-out waits
              // for node 1.
              g.node (0, 1);
              g.edge (chainId (0, 0), chainId (0, 1));
              g.edge (chainId (0, 1), chainId (0, 0));
              g.edge (chainId (0, 1), masterOutNodeId);
          },
          [] (const GraphPlan& p)
          {
              EXPECT_EQ (p.stepCount, 0);
              EXPECT_FALSE (p.hasMasterOut);
              EXPECT_EQ (p.masterOutStep, -1);
          } },
        { "ten sources into one node keep the first eight in edge order",
          [] (GraphFixture& g)
          {
              g.node (0, 0);
              g.node (1, 0);
              g.node (2, 0);
              // Eight oscillators come first, then two chain nodes, ten sources for a step with
              // room for eight. Edge order decides which are kept, so the oscillators fill inputs
              // 0 to 7 and the chain nodes are dropped.
              for (int o = 0; o < numOscillators; ++o)
                  g.edge (oscId (o), chainId (0, 0));
              g.edge (chainId (1, 0), chainId (0, 0));
              g.edge (chainId (2, 0), chainId (0, 0));
              g.edge (chainId (0, 0), masterOutNodeId);
          },
          [] (const GraphPlan& p)
          {
              const int s = findStep (p, PlanStep::chainNode, 0, 0);
              ASSERT_GE (s, 0);
              ASSERT_EQ (p.steps[s].inputCount, 8);
              for (int i = 0; i < 8; ++i)
              {
                  const auto& src = p.steps[p.steps[s].inputs[i].sourceStep];
                  EXPECT_EQ (src.kind, PlanStep::oscillator) << "input " << i;
                  EXPECT_EQ (src.osc, i) << "input " << i;
              }
              EXPECT_GE (findStep (p, PlanStep::chainNode, 1, 0), 0); // dropped inputs still have steps
          } },
        { "an enabled Drums node makes itself and everything downstream master-rate",
          [] (GraphFixture& g) { buildDrumsPath (g, true); },
          [] (const GraphPlan& p)
          {
              ASSERT_EQ (p.stepCount, 6);
              const int drums = findStep (p, PlanStep::chainNode, 0, 0);
              const int after = findStep (p, PlanStep::chainNode, 0, 1);
              EXPECT_TRUE (p.stepMasterRate[drums]);
              EXPECT_TRUE (p.stepMasterRate[after]);
              EXPECT_TRUE (p.stepMasterRate[p.masterOutStep]);
              // The flag spreads downstream only. The oscillator feeding Drums is not flagged, and
              // neither is the other path until both meet at the master output.
              EXPECT_FALSE (p.stepMasterRate[findStep (p, PlanStep::oscillator, 0)]);
              EXPECT_FALSE (p.stepMasterRate[findStep (p, PlanStep::oscillator, 1)]);
              EXPECT_FALSE (p.stepMasterRate[findStep (p, PlanStep::chainNode, 1, 0)]);
              // Drums, the Gain after it and the master output.
              EXPECT_EQ (p.masterRateStepCount, 3);
              EXPECT_EQ (p.steps[drums].outputCount, 8);
              EXPECT_EQ (p.steps[after].inputs[0].fromPort, 3);
          } },
        { "a disabled Drums node makes nothing master-rate",
          [] (GraphFixture& g) { buildDrumsPath (g, false); },
          [] (const GraphPlan& p)
          {
              ASSERT_EQ (p.stepCount, 6);
              EXPECT_EQ (p.masterRateStepCount, 0);
              for (int s = 0; s < p.stepCount; ++s)
                  EXPECT_FALSE (p.stepMasterRate[s]);
          } },
        { "the mix-point flag marks an enabled node, not a disabled one",
          [] (GraphFixture& g)
          {
              g.node (0, 0).useMixPoint = true;
              // Disabled with the flag set, so the enabled state has to win. The master output is
              // still flagged, because the first node feeds it.
              auto& off = g.node (1, 0, NodeType::AudioIn);
              off.useMixPoint = true;
              off.enabled = false;
              g.edge (chainId (0, 0), masterOutNodeId);
              g.edge (chainId (1, 0), masterOutNodeId);
          },
          [] (const GraphPlan& p)
          {
              EXPECT_TRUE (p.stepMasterRate[findStep (p, PlanStep::chainNode, 0, 0)]);
              EXPECT_FALSE (p.stepMasterRate[findStep (p, PlanStep::chainNode, 1, 0)]);
              EXPECT_TRUE (p.stepMasterRate[p.masterOutStep]);
          } },
        { "a parameter edge alone into master-out still builds steps",
          [] (GraphFixture& g)
          {
              g.node (0, 0);
              g.edge (oscId (0), chainId (0, 0));
              // The parameter index turns this into a parameter edge. It is enough to make the
              // path count as reaching master-out, yet it carries no audio, so the master step has
              // no inputs.
              g.edge (chainId (0, 0), masterOutNodeId, 0, 0, 2);
              // The source is not a node the plan knows, and the edge targets a parameter, so the
              // chain step keeps its one input from the oscillator.
              g.edge ("mod-0123456789abcdef0123456789abcdef", chainId (0, 0), 0, 0, 1);
          },
          [] (const GraphPlan& p)
          {
              ASSERT_EQ (p.stepCount, 3);
              ASSERT_TRUE (p.hasMasterOut);
              EXPECT_EQ (p.steps[p.masterOutStep].inputCount, 0);
              const int chain = findStep (p, PlanStep::chainNode, 0, 0);
              ASSERT_GE (chain, 0);
              EXPECT_EQ (p.steps[chain].inputCount, 1);
          } },
        { "no edge into master-out gives the empty plan",
          [] (GraphFixture& g)
          {
              g.node (0, 0);
              // The oscillator and the node are connected, but nothing leads on to the master
              // output, so neither gets a step.
              g.edge (oscId (0), chainId (0, 0));
          },
          [] (const GraphPlan& p)
          {
              EXPECT_EQ (p.stepCount, 0);
              EXPECT_FALSE (p.hasMasterOut);
          } },
        { "missing chain nodes, self-loops and non-plan ids add no steps or inputs",
          [] (GraphFixture& g)
          {
              g.node (0, 0);
              g.edge (chainId (0, 5), masterOutNodeId);     // beyond the chain's count
              g.edge (chainId (0, 0), chainId (0, 0));      // self-loop
              g.edge (makeMasterFxNodeId (0), masterOutNodeId);
              g.edge (masterOutNodeId, chainId (0, 0));     // the master output is no source
              // The only edge here that yields an input. Ports are limited to 0 to 8, so 42
              // becomes 8 and -7 becomes 0.
              g.edge (chainId (0, 0), masterOutNodeId, 42, -7);
          },
          [] (const GraphPlan& p)
          {
              // Only the chain node and the master output remain. The self-loop must not keep the
              // node waiting for itself.
              ASSERT_EQ (p.stepCount, 2);
              const int chain = findStep (p, PlanStep::chainNode, 0, 0);
              EXPECT_EQ (p.steps[chain].inputCount, 0);
              ASSERT_EQ (p.steps[p.masterOutStep].inputCount, 1);
              EXPECT_EQ (p.steps[p.masterOutStep].inputs[0].fromPort, 8);
              EXPECT_EQ (p.steps[p.masterOutStep].inputs[0].toPort, 0);
          } },
        { "plug-in slots only for enabled VST3 nodes; output counts by type",
          [] (GraphFixture& g)
          {
              g.node (0, 0, NodeType::Vst3Plugin).pluginSlot = 3;
              auto& off = g.node (0, 1, NodeType::Vst3Plugin);
              // The slot number is set, but the node is disabled, so its step has to report -1.
              off.pluginSlot = 4;
              off.enabled = false;
              g.node (0, 2, NodeType::FxSplitV2).fxs_mode = 3;
              g.node (0, 3, NodeType::FxSplitV2).fxs_mode = 1;
              g.node (0, 4, NodeType::HumanHarmony).hh_addOutputs = 12;
              g.node (0, 5, NodeType::StereoSplitter);
              for (int n = 0; n < 6; ++n)
                  g.edge (chainId (0, n), masterOutNodeId);
          },
          [] (const GraphPlan& p)
          {
              const auto step = [&p] (int n) { return p.steps[findStep (p, PlanStep::chainNode, 0, n)]; };
              EXPECT_EQ (step (0).pluginSlot, 3);
              EXPECT_EQ (step (1).pluginSlot, -1);
              EXPECT_EQ (step (2).outputCount, 3);
              EXPECT_EQ (step (3).outputCount, 2);
              // The added outputs are limited to 8, and the main output makes 9. In the same way 4
              // added outputs would give 5.
              EXPECT_EQ (step (4).outputCount, 9);
              EXPECT_EQ (step (5).outputCount, 2);
              EXPECT_EQ (step (2).pluginSlot, -1);
          } },
    };
    return cases;
}

TEST (GraphPlanCompilerTest, PlanCases)
{
    // A new fixture per row keeps edges and nodes from leaking into the next. The general rules
    // are checked first, so a broken plan is reported there before the specific expectations.
    for (const auto& c : planCases())
    {
        SCOPED_TRACE (c.name);
        GraphFixture g;
        c.build (g);
        const auto plan = g.compile();
        expectPlanInvariants (plan);
        c.check (plan);
    }
}

// Compiles twice into the same object. The second result is empty, and nothing of the first may
// remain in it.
TEST (GraphPlanCompilerTest, RecompilingReplacesThePreviousPlan)
{
    GraphFixture g;
    g.node (0, 0, NodeType::Drums);
    g.edge (oscId (0), chainId (0, 0));
    g.edge (chainId (0, 0), masterOutNodeId);

    GraphPlan plan;
    compileRoutingPlan (g.model, *g.chains, plan);
    ASSERT_EQ (plan.stepCount, 3);
    ASSERT_GT (plan.masterRateStepCount, 0);

    // The edge into master-out was added last, so removing it cuts the only path to the output.
    g.model.edges.pop_back();
    compileRoutingPlan (g.model, *g.chains, plan);
    EXPECT_EQ (plan.stepCount, 0);
    EXPECT_EQ (plan.masterRateStepCount, 0);
    // Setting the counts to zero is not enough. The old entries have to be reset as well: step 1
    // was the Drums node, and step 2 was the master output with one input.
    EXPECT_FALSE (plan.stepMasterRate[1]);
    EXPECT_EQ (plan.steps[1].nodeType, -1);
    EXPECT_EQ (plan.steps[2].inputCount, 0);
}

// Fills the plan to its limit: 8 oscillators, 8 times 64 chain nodes and one master output give
// 521 steps, so the capacity has no spare room.
TEST (GraphPlanCompilerTest, FullGraphKeepsEveryNodeInTopologicalOrder)
{
    GraphFixture g;
    for (int o = 0; o < numOscillators; ++o)
    {
        g.edge (oscId (o), chainId (o, 0));
        for (int n = 0; n < maxChainNodes; ++n)
        {
            g.node (o, n);
            if (n > 0)
                g.edge (chainId (o, n - 1), chainId (o, n));
        }
        g.edge (chainId (o, maxChainNodes - 1), masterOutNodeId);
        // Runs from an earlier chain into a later one, so it adds a dependency between chains
        // without closing a cycle.
        if (o > 0)
            g.edge (chainId (o - 1, 10), chainId (o, 20)); // cross routes
    }

    const auto plan = g.compile();
    expectPlanInvariants (plan);
    EXPECT_EQ (plan.stepCount, GraphPlan::maxSteps);
    EXPECT_EQ (plan.masterOutStep, GraphPlan::maxSteps - 1);
    // The last node of each chain feeds the output, which fills the eight inputs exactly.
    EXPECT_EQ (plan.steps[plan.masterOutStep].inputCount, 8);
}

// Checks which sources feed each oscillator's chain, and the order in which the oscillators are
// handled. A source has kind 0 for an oscillator and 1 for a chain node, and its node number is
// not kept. Only chain sources create a dependency in the order.
TEST (GraphPlanCompilerTest, OscillatorSourcesAndOrder)
{
    GraphFixture g;
    g.edge (oscId (3), chainId (5, 0));           // {0, 3}, no dependency
    g.edge (chainId (3, 2), chainId (5, 0));      // {1, 3}
    g.edge (chainId (5, 1), chainId (5, 0));      // same oscillator: skipped
    g.edge (chainId (6, 0), chainId (2, 7));      // 2 after 6
    g.edge (chainId (1, 0), chainId (4, 0));      // 4 and 7 on a cycle
    g.edge (chainId (4, 0), chainId (7, 0));
    g.edge (chainId (7, 0), chainId (4, 9));
    g.edge (chainId (6, 0), masterOutNodeId);     // master-out is no oscillator target
    for (int o = 0; o < 7; ++o)                   // 6 sources kept for oscillator 0
        g.edge (oscId (o), chainId (0, 0));

    OscRoutingTable routing;
    compileOscRouting (g.model, routing);

    ASSERT_EQ (routing.sourceCount[5], 2);
    EXPECT_EQ (routing.sources[5][0].kind, 0);
    EXPECT_EQ (routing.sources[5][0].osc, 3);
    EXPECT_EQ (routing.sources[5][1].kind, 1);
    EXPECT_EQ (routing.sources[5][1].osc, 3);
    EXPECT_EQ (routing.sourceCount[6], 0);
    // Oscillators 1 and 7. The second comes from the edge that closes the cycle and is still
    // recorded as a source.
    EXPECT_EQ (routing.sourceCount[4], 2);
    ASSERT_EQ (routing.sourceCount[0], 6);
    // Seven edges arrive and six are kept, so the last one kept is oscillator 5 and 6 is dropped.
    // Oscillator 0 counts as a source of its own chain; the skip for the same oscillator concerns
    // chain nodes.
    EXPECT_EQ (routing.sources[0][5].osc, 5);

    // Oscillators come in ascending order unless they wait for another. 5 follows directly once 3
    // is placed, and 2 has to wait for 6. 4 and 7 wait for each other, so they go at the end in
    // index order and are not left out.
    const int expectedOrder[] { 0, 1, 3, 5, 6, 2, 4, 7 };
    for (int i = 0; i < numOscillators; ++i)
        EXPECT_EQ (routing.order[i], expectedOrder[i]) << "position " << i;
}

// The target handle selects the slot: "warp1-src-in" and "warp-src-in" mean slot 0, "warp2-src-in"
// means slot 1. The entry holds the number of the source oscillator, so chain nodes cannot be
// sources, and targets outside 0 to 7 are ignored.
TEST (GraphPlanCompilerTest, WarpSourcesFromHandles)
{
    GraphFixture g;
    g.edge (oscId (1), oscId (2), 0, 0, -1, "warp2-src-in");
    g.edge (oscId (4), oscId (2), 0, 0, -1, "warp1-src-in");
    g.edge (oscId (5), oscId (3), 0, 0, -1, "warp-src-in");
    g.edge (oscId (6), oscId (3), 0, 0, -1, "warp1-src-in"); // later edge, same slot
    g.edge (oscId (7), oscId (0), 0, 0, -1, "warp1-in");     // wrong ending
    g.edge (chainId (0, 0), oscId (1), 0, 0, -1, "warp1-src-in");
    g.edge (oscId (2), oscId (9), 0, 0, -1, "warp1-src-in");

    WarpSourceTable warp;
    compileWarpSources (g.model, warp);

    for (int o = 0; o < numOscillators; ++o)
    {
        // Oscillator 2 gets a source in both slots. Oscillator 3 has two edges for slot 0, and the
        // later one wins, giving 6 and not 5. The others stay without a source.
        const int slot0 = o == 2 ? 4 : (o == 3 ? 6 : noWarpSource);
        const int slot1 = o == 2 ? 1 : noWarpSource;
        EXPECT_EQ (warp[static_cast<size_t> (o)][0], slot0) << "oscillator " << o;
        EXPECT_EQ (warp[static_cast<size_t> (o)][1], slot1) << "oscillator " << o;
    }
}

// Compares two parsers on the same ids. The plan parser returns 0 for an oscillator, 1 for a chain
// node, 2 for the master output and 3 for anything else; the oscillator parser only needs to find
// a valid oscillator number.
TEST (GraphPlanCompilerTest, NodeRefParsing)
{
    struct Row { const char* id; int planKind; int osc; int node; bool oscFound; int oscKind; int oscOsc; };
    const Row rows[] {
        { "master-out", 2, 0, 0, false, 0, 0 },
        { "osc-7", 0, 7, 0, true, 0, 7 },
        { "osc-8", 3, 0, 0, false, 0, 0 },
        { "chain-2-63", 1, 2, 63, true, 1, 2 },
        { "chain-2-64", 3, 0, 0, true, 1, 2 }, // node part not read for oscillator refs
        { "chain-8-0", 3, 0, 0, false, 0, 0 },
        { "master-fx-0", 3, 0, 0, false, 0, 0 },
        { "mod-0123456789abcdef0123456789abcdef", 3, 0, 0, false, 0, 0 },
        { "", 3, 0, 0, false, 0, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        const auto ref = parsePlanNodeRef (r.id);
        EXPECT_EQ (ref.kind, r.planKind);
        // Oscillator and node numbers are compared only for the two kinds that carry them.
        if (ref.kind <= 1)
        {
            EXPECT_EQ (ref.osc, r.osc);
            EXPECT_EQ (ref.node, r.node);
        }
        const auto osc = parseOscillatorRef (r.id);
        EXPECT_EQ (osc.found, r.oscFound);
        // The kind and number are compared only when something was found; the zeros in the other
        // rows are fillers.
        if (osc.found)
        {
            EXPECT_EQ (osc.kind, r.oscKind);
            EXPECT_EQ (osc.osc, r.oscOsc);
        }
    }
}

// Runs all three compilers through one call on a graph that gives each of them something to
// record.
TEST (GraphPlanCompilerTest, CompileGraphPlanFillsAllThreeTables)
{
    GraphFixture g;
    g.node (0, 0);
    g.edge (oscId (0), chainId (0, 0));
    g.edge (chainId (0, 0), masterOutNodeId);
    g.edge (oscId (1), oscId (0), 0, 0, -1, "warp1-src-in");

    auto set = std::make_unique<GraphPlanSet>();
    // A new table must say "no source" explicitly, since zero would name oscillator 0.
    EXPECT_EQ (set->warpSources[0][0], noWarpSource);
    compileGraphPlan (g.model, *g.chains, *set);
    // A warp edge is an audio edge too: oscillator 1 gets a step that feeds oscillator 0's.
    EXPECT_EQ (set->plan.stepCount, 4);
    // The single source is oscillator 0 feeding its own chain. The warp edge ends at an
    // oscillator, not at a chain node, and adds none.
    EXPECT_EQ (set->routing.sourceCount[0], 1);
    EXPECT_EQ (set->warpSources[0][0], 1);
    // No chain feeds another here, so the order is simply ascending.
    EXPECT_EQ (set->routing.order[7], 7);
}

} // namespace
} // namespace lumivarex
