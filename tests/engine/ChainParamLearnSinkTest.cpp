// The sink through which a learned controller moves a chain node's generic parameter: which ids
// get one, the value it stores, and its hand-over from the audio thread to the chain commit.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "model/ChainParamLearnSink.h"
#include "support/AllocationCounter.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

// Stands in `minimum` or `maximum` for a limit the id does not give, and in one row for the mapped
// value itself. NaN equals nothing, itself included, so it has to be detected with isnan rather
// than ==.
constexpr float none = std::numeric_limits<float>::quiet_NaN();

// Oscillator chain `osc` holds `count` gain nodes with every parameter at 0.5.
void fillChain (SynthProcessor& processor, int osc, int count)
{
    // The edit is made on a heap copy, so the stored chain stays as it was until commitChainEdit
    // hands over the finished one.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), osc));
    chain->setNodeCount (count);
    for (int n = 0; n < count; ++n)
    {
        chain->nodes[n] = makeGainNode();
        for (auto& p : chain->nodes[n].p)
            p = 0.5f;
    }
    commitChainEdit (processor.model(), osc, *chain);
}

// Reads the generic slot `p` of the chain the message thread edits. A node type that keeps a value
// in its own field has to be checked through that field instead.
float param (SynthProcessor& processor, int osc, int node, int index)
{
    return getChainForEdit (processor.model(), osc).nodes[node].p[index];
}

struct SinkCase
{
    const char* label;
    // Oscillator, node and parameter, each counted from zero; the highest the rows accept are 7,
    // 63 and 7.
    const char* id;
    // A missing limit is NaN: a missing minimum counts as 0 and a missing maximum as 1.
    float minimum;
    float maximum;
    // The controller's position before it is limited to 0..1 and scaled onto the range.
    float mapped;
    bool sink;          // the id gets one
    float stored;       // what the node's parameter then holds
};

// By its label: printed as raw bytes, the padding after `sink` would be read uninitialised, and
// valgrind's reports of that would bury real ones.
void PrintTo (const SinkCase& c, std::ostream* os)
{
    *os << c.label;
}

// Holds no state; the test body builds a rig of its own for every row.
class ChainParamLearnSinkValues : public ::testing::TestWithParam<SinkCase>
{
};

// Rows whose id gets no sink end after the first check. The others write through the sink, see the
// chain still unchanged, then apply the mailbox and see the scaled value.
TEST_P (ChainParamLearnSinkValues, StoresTheMappedValueOnItsRangeAtTheNextApply)
{
    const auto& c = GetParam();
    ProcessorRig rig;
    auto sink = makeChainParamLearnSink (rig->model(), c.id, c.minimum, c.maximum);
    // Has to be an ASSERT: the sink is dereferenced below, which an empty optional does not allow.
    ASSERT_EQ (sink.has_value(), c.sink);
    if (! c.sink)
        return;

    // The slot to check comes from parsing the same id, so a row like "chain/x/y/z" is looked up
    // at 0/0/0 without spelling that out.
    const auto target = parseChainLearnId (c.id);
    ASSERT_TRUE (target.has_value());
    // Every node has to exist, as the row for node 63 would otherwise have its value dropped at
    // the apply.
    fillChain (*rig, target->oscillator, maxChainNodes);
    (*sink) (c.mapped);
    EXPECT_EQ (param (*rig, target->oscillator, target->node, target->parameter), 0.5f) << "only the message thread edits the chain";
    rig->model().chainLearnMailbox.applyPending();
    EXPECT_FLOAT_EQ (param (*rig, target->oscillator, target->node, target->parameter), c.stored);
}

// The stored value is minimum + x * (maximum - minimum), with x limited to 0..1 and NaN taken as
// 0: 100 + 0.5 * 100 = 150, and for the inverted range 1 + 0.25 * (-2) = 0.5. The labels become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Ids,
    ChainParamLearnSinkValues,
    ::testing::Values (SinkCase { "NoLimitsGiveZeroToOne", "chain/2/5/3", none, none, 0.25f, true, 0.25f },
                       SinkCase { "RangeIsScaled", "chain/2/5/3", 100.0f, 200.0f, 0.5f, true, 150.0f },
                       SinkCase { "OnlyTheMaximumGiven", "chain/0/0/0", none, 4.0f, 0.5f, true, 2.0f },
                       SinkCase { "AboveOneIsLimited", "chain/7/63/7", 0.0f, 1.0f, 1.5f, true, 1.0f },
                       SinkCase { "BelowZeroIsLimited", "chain/1/1/1", 10.0f, 20.0f, -3.0f, true, 10.0f },
                       SinkCase { "NotANumberIsZero", "chain/1/1/1", 10.0f, 20.0f, none, true, 10.0f },
                       SinkCase { "InvertedRange", "chain/3/0/2", 1.0f, -1.0f, 0.25f, true, 0.5f },
                       SinkCase { "NoDigitsReadZero", "chain/x/y/z", none, none, 1.0f, true, 1.0f },
                       SinkCase { "OscillatorOutOfRange", "chain/8/0/0", none, none, 1.0f, false, 0.0f },
                       SinkCase { "NodeOutOfRange", "chain/1/64/0", none, none, 1.0f, false, 0.0f },
                       SinkCase { "ParameterOutOfRange", "chain/1/2/8", none, none, 1.0f, false, 0.0f },
                       SinkCase { "NegativeNumber", "chain/-1/2/3", none, none, 1.0f, false, 0.0f },
                       SinkCase { "TwoParts", "chain/1/2", none, none, 1.0f, false, 0.0f },
                       SinkCase { "FourParts", "chain/1/2/3/4", none, none, 1.0f, false, 0.0f },
                       SinkCase { "TreeParameter", "flt_1_cutoff", none, none, 1.0f, false, 0.0f },
                       SinkCase { "CaseMatters", "Chain/1/2/3", none, none, 1.0f, false, 0.0f }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (ChainLearnMailbox, ValuesArrivingFasterThanTheyAreAppliedMergeIntoOneCommitOfTheLast)
{
    ProcessorRig rig;
    fillChain (*rig, 4, 3);
    // Read after fillChain, so that the commit made there is not counted.
    const int revision = rig->model().oscData.getChainRevision (4);

    auto first = makeChainParamLearnSink (rig->model(), "chain/4/2/6", 0.0f, 1.0f);
    auto second = makeChainParamLearnSink (rig->model(), "chain/4/0/1", 0.0f, 10.0f);
    for (float x : { 0.1f, 0.7f, 0.3f })
        (*first) (x);
    (*second) (0.9f);
    // Four writes are waiting here, three for one parameter and one for another node of the same
    // chain.
    rig->model().chainLearnMailbox.applyPending();

    EXPECT_EQ (rig->model().oscData.getChainRevision (4), revision + 1);
    EXPECT_FLOAT_EQ (param (*rig, 4, 2, 6), 0.3f);
    // 0.9 on the range 0 to 10; the second sink's value shares the commit with the first's.
    EXPECT_FLOAT_EQ (param (*rig, 4, 0, 1), 9.0f);

    // Nothing new: no commit.
    rig->model().chainLearnMailbox.applyPending();
    EXPECT_EQ (rig->model().oscData.getChainRevision (4), revision + 1);
}

// A type whose engine reads its values from settings fields gets the learned value there, as its
// knob and its modulation use it, not in a generic slot the engine never reads.
TEST (ChainLearnMailbox, AValueGoesWhereTheNodesTypeKeepsIt)
{
    ProcessorRig rig;
    {
        auto chain = std::make_unique<NodeChain> (getChainForEdit (rig->model(), 1));
        chain->setNodeCount (2);
        chain->nodes[0] = makeTapeEchoGNode();
        chain->nodes[1] = makeGainNode();
        commitChainEdit (rig->model(), 1, *chain);
    }
    // The generic slot with the same index as the learned parameter, which has to come through the
    // apply untouched.
    const float genericBefore = param (*rig, 1, 0, 1);

    (*makeChainParamLearnSink (rig->model(), "chain/1/0/1", 0.0f, 0.95f)) (0.5f);   // Tape Echo - G feedback
    (*makeChainParamLearnSink (rig->model(), "chain/1/1/0", 0.0f, 2.0f)) (0.25f);   // Gain's own generic value
    rig->model().chainLearnMailbox.applyPending();

    const auto& chain = getChainForEdit (rig->model(), 1);
    // 0.5 on the range 0 to 0.95.
    EXPECT_FLOAT_EQ (chain.nodes[0].tpg_feedback, 0.475f);
    EXPECT_EQ (chain.nodes[0].p[1], genericBefore);
    EXPECT_FLOAT_EQ (chain.nodes[1].p[0], 0.5f);
}

TEST (ChainLearnMailbox, AValueForANodeThatHasGoneChangesNothing)
{
    ProcessorRig rig;
    fillChain (*rig, 2, 3);
    const int revision = rig->model().oscData.getChainRevision (2);
    // Node 5 lies past the chain's three nodes but its slot still has storage, so a stray write
    // there would show.
    const auto before = getChainForEdit (rig->model(), 2).nodes[5].p[3];

    (*makeChainParamLearnSink (rig->model(), "chain/2/5/3", none, none)) (0.25f);
    rig->model().chainLearnMailbox.applyPending();
    EXPECT_EQ (rig->model().oscData.getChainRevision (2), revision);
    EXPECT_EQ (getChainForEdit (rig->model(), 2).nodes[5].p[3], before);

    // A node added later does not receive the old value either.
    fillChain (*rig, 2, 6);
    rig->model().chainLearnMailbox.applyPending();
    // The fill value 0.5, not the learned 0.25: the earlier apply discarded the value rather than
    // keeping it until the node appeared.
    EXPECT_FLOAT_EQ (param (*rig, 2, 5, 3), 0.5f);
}

TEST (ChainLearnMailbox, TheAudioThreadSideAllocatesNothing)
{
    ProcessorRig rig;
    fillChain (*rig, 0, 2);
    // Made before the counter starts, so only the calls to the sink are measured.
    auto sink = makeChainParamLearnSink (rig->model(), "chain/0/1/2", -5.0f, 5.0f);

    test::ScopedAllocationCounter allocations;
    // One call for each of the 128 values a MIDI controller can send, ending exactly at 1.
    for (int i = 0; i <= 127; ++i)
        (*sink) ((float) i / 127.0f);
    EXPECT_EQ (allocations.count(), 0u);

    rig->model().chainLearnMailbox.applyPending();
    // The last write, -5 + 1 * 10, did arrive, so the count of zero is not that of a sink that
    // does nothing.
    EXPECT_FLOAT_EQ (param (*rig, 0, 1, 2), 5.0f);
}

TEST (ChainLearnMailbox, ATimerAppliesOnceStarted)
{
    ProcessorRig rig;
    fillChain (*rig, 6, 1);
    rig->model().chainLearnMailbox.startApplying();
    (*makeChainParamLearnSink (rig->model(), "chain/6/0/4", 0.0f, 2.0f)) (0.5f);

    // Nothing here calls applyPending: only the running message loop can bring the value in. The
    // exact comparison holds because 0.5 * 2 has no rounding.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return param (*rig, 6, 0, 4) == 1.0f; }, 2000));
}
} // namespace
} // namespace lumivarex
