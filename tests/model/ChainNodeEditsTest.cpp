// Removing a chain node as both editors do: the signal path closes around it, only sound is
// bridged (never a modulation or a MIDI node's notes), and the later nodes keep their wiring.

#include "model/ChainNodeEdits.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// A wire names chain nodes by position: chain-0-1 is the second node of oscillator 0's chain, so
// the same node goes by another name once an earlier one is removed.
struct Wire
{
    const char* from;
    int fromPort;
    const char* to;
    int toPort;
    // A value of 0 or more makes the wire a modulation of that parameter; sound and note wires
    // keep -1.
    int toParam = -1;
};

// `removed` counts from 0 within `types`. The names in `before` use the positions held before the
// removal, those in `after` the positions held once the chain has closed up.
struct RemovalCase
{
    const char* what;
    std::vector<int> types;     // oscillator 0's chain
    std::vector<Wire> before;
    int removed;
    std::vector<const char*> after;   // "from:port>to:port", parameter edges with "@param"
};

// The text has to match the notation of RemovalCase::after exactly, since the test compares
// strings: a modulation of parameter 1 ends in "@1", other edges end at the port.
juce::String describe (const GraphEdge& e)
{
    return e.fromId + ":" + juce::String (e.fromPort) + ">" + e.toId + ":" + juce::String (e.toPort)
           + (e.toParamIdx >= 0 ? "@" + juce::String (e.toParamIdx) : juce::String());
}

// The modulation case spells this id out again in its expected edge, so the two must change
// together.
const char* const someModNode = "mod-0123456789abcdef0123456789abcdef";
const char* const someMidiNode = "midi-0123456789abcdef0123456789abcdef";

// The order in `after` matters: surviving edges come first, in their old order, and bridges
// follow. In the first case chain-0-1 moves into slot 0, so its wire to the output now reads
// "chain-0-0:0>master-out:0", and the bridge "osc-0:0>chain-0-0:0" comes last.
const std::vector<RemovalCase> removalCases {
    { "a node in a series",
      { NodeType::Gain, NodeType::Filter },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-0", 0, "chain-0-1", 0 }, { "chain-0-1", 0, "master-out", 0 } },
      0,
      { "chain-0-0:0>master-out:0", "osc-0:0>chain-0-0:0" } },
    { "the last node, straight to the output",
      { NodeType::Gain, NodeType::Filter },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-0", 0, "chain-0-1", 0 }, { "chain-0-1", 0, "master-out", 0 } },
      1,
      { "osc-0:0>chain-0-0:0", "chain-0-0:0>master-out:0" } },
    { "a branch between a splitter's output and a join's input keeps both ports",
      { NodeType::FxSplitV2, NodeType::Gain, NodeType::FxJoin },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-0", 2, "chain-0-1", 0 }, { "chain-0-1", 0, "chain-0-2", 1 },
        { "chain-0-2", 0, "master-out", 0 } },
      1,
      { "osc-0:0>chain-0-0:0", "chain-0-1:0>master-out:0", "chain-0-0:2>chain-0-1:1" } },
    { "a node fed twice feeds each source on",
      { NodeType::Gain },
      { { "osc-0", 0, "chain-0-0", 0 }, { "osc-1", 0, "chain-0-0", 0 }, { "chain-0-0", 0, "master-out", 0 } },
      0,
      { "osc-0:0>master-out:0", "osc-1:0>master-out:0" } },
    { "only the first output is bridged",
      { NodeType::StereoSplitter, NodeType::Gain, NodeType::Filter },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-0", 0, "chain-0-1", 0 }, { "chain-0-0", 1, "chain-0-2", 0 } },
      0,
      { "osc-0:0>chain-0-0:0" } },
    { "a connection already there is not made twice",
      { NodeType::Gain },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-0", 0, "master-out", 0 }, { "osc-0", 0, "master-out", 0 } },
      0,
      { "osc-0:0>master-out:0" } },
    { "modulation and MIDI notes into the node go with it",
      { NodeType::Gain, NodeType::Filter },
      { { someModNode, 0, "chain-0-0", 0, 0 }, { someMidiNode, 0, "chain-0-0", 0 }, { "chain-0-0", 0, "chain-0-1", 0 },
        { someModNode, 0, "chain-0-1", 0, 1 } },
      0,
      { "mod-0123456789abcdef0123456789abcdef:0>chain-0-0:0@1" } },
    { "a node that fed nothing leaves its source unwired",
      { NodeType::Gain, NodeType::Filter },
      { { "osc-0", 0, "chain-0-0", 0 }, { "chain-0-1", 0, "master-out", 0 } },
      0,
      { "chain-0-0:0>master-out:0" } },
};

class ChainNodeEdits : public ::testing::TestWithParam<RemovalCase>
{
protected:
    std::unique_ptr<SynthProcessor> processor;

    void SetUp() override
    {
        // The variable is set only while the processor is constructed; the guard ends with SetUp,
        // before the test body runs.
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
    }

    SynthModel& model() { return processor->model(); }
};

TEST_P (ChainNodeEdits, RemovingANodeClosesThePathAroundIt)
{
    const auto& c = GetParam();
    {
        // The block ends this session before the removal opens its own.
        const ChainEditSession session (model());
        auto chain = std::make_unique<NodeChain> (getEmptyNodeChain());
        for (int type : c.types)
            chain->nodes[chain->nodeCount++] = makeNewChainNode (type);
        commitChainEdit (model(), 0, *chain);
        // Cleared after the commit, so that the graph holds just the wires of the case, whatever
        // edges were there before.
        model().graphModel.edges.clear();
        for (const auto& w : c.before)
            model().graphModel.addEdge ({ {}, w.from, w.fromPort, w.to, w.toPort, w.toParam, {} });
    }
    // Read before the removal, which moves this node into the slot `removed`. When the last node
    // is removed there is no follower, and the value goes unused.
    const auto kept = model().chains[0].nodes[c.removed + 1].id;

    {
        const ChainEditSession session (model());
        ASSERT_TRUE (removeChainNode (model(), 0, c.removed));
    }

    EXPECT_EQ (model().chains[0].usedNodeCount(), (int) c.types.size() - 1);
    // The node's own id has to travel with it, although its positional name in the graph changes.
    if (c.removed + 1 < (int) c.types.size())
        EXPECT_EQ (model().chains[0].nodes[c.removed].id, kept);
    juce::StringArray edges, expected;
    for (const auto& e : model().graphModel.edges)
        edges.add (describe (e));
    for (const auto* e : c.after)
        expected.add (e);
    // StringArray compares element by element, so a missing, extra or reordered edge fails the
    // case.
    EXPECT_EQ (edges, expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, ChainNodeEdits, ::testing::ValuesIn (removalCases),
                          [] (const auto& info)
                          {
                              // Test names cannot hold spaces or punctuation: "the last node,
                              // straight to the output" becomes
                              // "the_last_node_straight_to_the_output". Digits are dropped too, so
                              // two cases must differ in their letters, as names have to be
                              // unique.
                              auto name = juce::String (info.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ");
                              return juce::StringArray::fromTokens (name, " ", "").joinIntoString ("_").toStdString();
                          });

TEST (ChainNodeEditsRefusals, NoSuchNodeChangesNothing)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto processor = std::make_unique<SynthProcessor>();
    auto& model = processor->model();
    model.graphModel.edges.clear();
    model.graphModel.addEdge ({ {}, "osc-0", 0, "master-out", 0, -1, {} });
    const auto revision = model.oscData.getChainRevision (0);
    // Node 0 of a chain without nodes, a negative node, a negative oscillator and oscillator 8.
    // The first entry spells out std::pair because the list's element type is deduced from it.
    for (const auto& [osc, node] : { std::pair { 0, 0 }, { 0, -1 }, { -1, 0 }, { 8, 0 } })
        EXPECT_FALSE (removeChainNode (model, osc, node));
    // An unchanged revision shows that a refusal commits nothing to the chain, not even an
    // identical copy.
    EXPECT_EQ (model.oscData.getChainRevision (0), revision);
    EXPECT_EQ (model.graphModel.edges.size(), 1u);
}
} // namespace
} // namespace lumivarex
