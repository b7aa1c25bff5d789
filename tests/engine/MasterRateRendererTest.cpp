/*
 * Runs the master-rate part of a compiled plan and compares its port buffers with values worked
 * out by hand or by a second engine. The fixture owns the context, chains, plan and ports, and the
 * context points at the fixture's ports and step grid. A test builds a graph, compiles it, sizes
 * the ports from the plan and then finds its steps by oscillator and node. A typical block clears
 * the buffers, adds what voices would add to an input port, renders, and reads the output ports.
 * The last tests also check buffer shapes, heap use, held notes and a node with several outputs.
 */
#include "engine/MasterRateRenderer.h"

#include "graph/GraphModel.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct MasterRateFixture : ::testing::Test
{
    std::unique_ptr<MasterRateContext> ctx = std::make_unique<MasterRateContext>();
    std::unique_ptr<std::array<NodeChain, numOscillators>> chains = std::make_unique<std::array<NodeChain, numOscillators>>();
    std::unique_ptr<GraphPlan> plan = std::make_unique<GraphPlan>();
    std::unique_ptr<MasterRatePorts> ports = std::make_unique<MasterRatePorts>();
    GraphModel model;
    StepGrid grid { StepGrid::Spacing::voices };

    // The context gets plain pointers to the ports and the grid, so both must stay in place while
    // it renders. Every chain starts empty, so a test only fills the one it needs.
    void SetUp() override
    {
        for (auto& c : *chains)
            c = getEmptyNodeChain();
        prepareNodeBuffers (*ctx, rate);
        ctx->ports = ports.get();
        grid.prepare (rate);
        ctx->grid = &grid;
    }

    void connect (const juce::String& from, const juce::String& to, int fromPort = 0)
    {
        GraphEdge e;
        e.fromId = from;
        e.toId = to;
        e.fromPort = fromPort;
        model.addEdge (e);
    }

    // osc-0 -> chain-0-0 .. chain-0-(n-1) -> master-out with the given records.
    void buildChain (std::initializer_list<NodeRecord> records)
    {
        // Only chain 0 is filled. Edges are added to the model without removing earlier ones, so a
        // second call in the same test needs a fresh GraphModel first, or the old edges stay in
        // the graph.
        auto& chain = (*chains)[0];
        int i = 0;
        juce::String previous = makeOscNodeId (0);
        for (const auto& r : records)
        {
            chain.nodes[i] = r;
            connect (previous, makeChainNodeId (0, i));
            previous = makeChainNodeId (0, i);
            ++i;
        }
        chain.nodeCount = i;
        connect (previous, masterOutNodeId);
        // The plan must be compiled after the last edge and the node count are set, and before the
        // ports are built, because the port buffers are laid out from the plan.
        compileRoutingPlan (model, *chains, *plan);
        ports->build (*plan, blockSize);
    }

    // Searches the compiled steps, since a step's index in the plan need not equal its node's slot
    // in the chain. Returns -1 when the node has no step, which must not be used as an index.
    int stepOf (int osc, int node) const
    {
        for (int s = 0; s < plan->stepCount; ++s)
            if (plan->steps[s].kind == PlanStep::chainNode && plan->steps[s].osc == osc && plan->steps[s].node == node)
                return s;
        return -1;
    }

    // The pointers refer to the fixture's own chains, so an edit such as disabling a node is seen
    // by the next render without compiling the plan again.
    std::array<const NodeChain*, numOscillators> chainPointers() const
    {
        std::array<const NodeChain*, numOscillators> p {};
        for (int o = 0; o < numOscillators; ++o)
            p[(size_t) o] = &(*chains)[(size_t) o];
        return p;
    }

    // What a voice does: add one sample pair into a master-rate input port.
    void addVoiceInput (int step, float (*left) (int), float (*right) (int))
    {
        // Adding rather than assigning lets two calls for one step sum like two voices. It also
        // means the port must be zeroed between blocks, or the previous block would remain in the
        // sum. The step must have an input 0 buffer, as the pointer is not checked.
        auto& b = *ctx->input (step, 0);
        for (int i = 0; i < blockSize; ++i)
        {
            b.getWritePointer (0)[i] += left (i);
            b.getWritePointer (1)[i] += right (i);
        }
    }

    void render()
    {
        const auto p = chainPointers();
        renderMasterRate (*ctx, *plan, p, blockSize);
        // The grid moves on after the render, so each block is rendered at the position where it
        // begins.
        grid.advance (blockSize);
    }
};

NodeRecord makeRecord (int type, float p0, bool mixPoint = false)
{
    NodeRecord r;
    r.type = type;
    r.p[0] = p0;
    r.useMixPoint = mixPoint;
    return r;
}

// The three signals differ in frequency and level, so a lost voice or swapped channels changes the
// expected sums.
float voiceA (int i) { return 0.3f * std::sin (0.05f * (float) i); }
float voiceB (int i) { return 0.2f * std::cos (0.013f * (float) i); }
float voiceAR (int i) { return -0.1f * std::sin (0.07f * (float) i); }

TEST_F (MasterRateFixture, MixPointGainRunsOnceOnTheSumOfTheVoices)
{
    buildChain ({ makeRecord (NodeType::Gain, 0.5f, true) });
    const int gainStep = stepOf (0, 0);
    ASSERT_GE (gainStep, 0);
    // The mix point turns its own step to master rate, and the master output behind it follows.
    ASSERT_TRUE (plan->stepMasterRate[gainStep]);
    ASSERT_TRUE (plan->stepMasterRate[plan->masterOutStep]);

    // Several blocks so the parameter smoothing has settled; the voices refill the inputs each block.
    for (int block = 0; block < 20; ++block)
    {
        clearNodeOutputs (*ctx, blockSize);
        addVoiceInput (gainStep, voiceA, voiceAR);
        addVoiceInput (gainStep, voiceB, voiceB);
        render();
    }

    const auto& out = *ctx->output (plan->masterOutStep, 0);
    // The buffer's cleared flag would still be set if nothing had been written to the master
    // output.
    ASSERT_FALSE (out.hasBeenCleared());
    for (int i = 0; i < blockSize; ++i)
    {
        // At sample 0, voiceA is 0 and voiceB is 0.2, so the left output should be 0.5 * 0.2 =
        // 0.1. The tolerance leaves room for what remains of the gain smoothing.
        EXPECT_NEAR (out.getSample (0, i), 0.5f * (voiceA (i) + voiceB (i)), 1.0e-5f) << i;
        EXPECT_NEAR (out.getSample (1, i), 0.5f * (voiceAR (i) + voiceB (i)), 1.0e-5f) << i;
    }
}

TEST_F (MasterRateFixture, DownstreamStepTakesItsMasterRateSourceOnce)
{
    // The gains multiply to 2.0 * 0.25 = 0.5. If the second step took its source twice, the result
    // would be 1.0 times the voice. The second node is no mix point itself and is at master rate
    // because of the one before it.
    buildChain ({ makeRecord (NodeType::Gain, 2.0f, true), makeRecord (NodeType::Gain, 0.25f) });
    const int first = stepOf (0, 0);
    const int second = stepOf (0, 1);
    ASSERT_TRUE (plan->stepMasterRate[second]);
    for (int block = 0; block < 20; ++block)
    {
        clearNodeOutputs (*ctx, blockSize);
        addVoiceInput (first, voiceA, voiceA);
        render();
    }
    const auto& out = *ctx->output (plan->masterOutStep, 0);
    for (int i = 0; i < blockSize; i += 17)
        EXPECT_NEAR (out.getSample (0, i), 0.5f * voiceA (i), 1.0e-5f);
}

TEST_F (MasterRateFixture, DisabledMasterRateNodePassesItsInputUnchanged)
{
    // A disabled shaper downstream of a mix point.
    auto record = makeRecord (NodeType::WaveShaper, 8.0f);
    record.enabled = false;
    buildChain ({ makeRecord (NodeType::Gain, 1.0f, true), record });
    const int step = stepOf (0, 1);
    ASSERT_TRUE (plan->stepMasterRate[step]);

    clearNodeOutputs (*ctx, blockSize);
    addVoiceInput (stepOf (0, 0), voiceA, voiceB);
    render();
    // Comparing with the step's own input, not with the voices, allows an exact match after a
    // single block, whatever the first gain's smoothing is doing.
    const auto& in = *ctx->input (step, 0);
    const auto& out = *ctx->output (step, 0);
    for (int i = 0; i < blockSize; ++i)
    {
        EXPECT_EQ (out.getSample (0, i), in.getSample (0, i));
        EXPECT_EQ (out.getSample (1, i), in.getSample (1, i));
    }
}

TEST_F (MasterRateFixture, MonoSidechainThroughAudioInReachesBothChannels)
{
    // No mix point is set here: the AudioIn node is expected to be at master rate on its own
    // account.
    buildChain ({ makeRecord (NodeType::AudioIn, 0.5f) });
    const int step = stepOf (0, 0);
    ASSERT_TRUE (plan->stepMasterRate[step]);

    juce::AudioBuffer<float> sidechain (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        sidechain.setSample (0, i, voiceA (i));
    // The context keeps the address of this local buffer, so it has to outlive both renders below.
    ctx->sidechain = &sidechain;

    clearNodeOutputs (*ctx, blockSize);
    render();
    const auto& out = *ctx->output (plan->masterOutStep, 0);
    for (int i = 0; i < blockSize; ++i)
    {
        EXPECT_FLOAT_EQ (out.getSample (0, i), 0.5f * voiceA (i));
        EXPECT_FLOAT_EQ (out.getSample (1, i), 0.5f * voiceA (i));
    }

    (*chains)[0].nodes[0].enabled = false;
    // No voice feeds the input in this test, so the zeros below show that the disabled node no
    // longer lets the sidechain through.
    clearNodeOutputs (*ctx, blockSize);
    render();
    for (int i = 0; i < blockSize; ++i)
    {
        EXPECT_EQ (out.getSample (0, i), 0.0f);
        EXPECT_EQ (out.getSample (1, i), 0.0f);
    }
}

TEST_F (MasterRateFixture, ChainShorterThanThePlanPassesThrough)
{
    // With a gain of 0 a node that still ran would silence the output, so hearing the voice proves
    // that the step was bypassed.
    buildChain ({ makeRecord (NodeType::Gain, 0.0f, true) });
    const int step = stepOf (0, 0);
    (*chains)[0].nodeCount = 0;   // the audio thread may hold a chain one edit behind the plan
    clearNodeOutputs (*ctx, blockSize);
    addVoiceInput (step, voiceA, voiceA);
    render();
    EXPECT_FLOAT_EQ (ctx->output (plan->masterOutStep, 0)->getSample (0, 10), voiceA (10));
}

TEST_F (MasterRateFixture, RenderingAndClearingAllocateNothing)
{
    buildChain ({ makeRecord (NodeType::Gain, 0.5f, true), makeRecord (NodeType::Filter, 1000.0f) });
    const int step = stepOf (0, 0);
    const auto p = chainPointers();
    addVoiceInput (step, voiceA, voiceB);
    renderMasterRate (*ctx, *plan, p, blockSize);   // first use outside the count

    // Created after the graph is built and the first block is rendered, so that their allocations
    // are not counted.
    test::ScopedAllocationCounter counter;
    for (int block = 0; block < 4; ++block)
    {
        clearNodeOutputs (*ctx, blockSize);
        renderMasterRate (*ctx, *plan, p, blockSize);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (MasterRateFixture, PortBuffersFollowThePlanNotItsCapacity)
{
    // No master-rate step: no buffer at all, whatever the block size.
    buildChain ({ makeRecord (NodeType::Gain, 0.5f) });
    EXPECT_EQ (ports->getNumBuffers(), 0);
    // A step that is not at master rate yields a null port, so only ports known to exist may be
    // dereferenced.
    EXPECT_EQ (ctx->input (stepOf (0, 0), 0), nullptr);

    // A mix point and the master output behind it: input 0 and output 0 of each of the two.
    model = GraphModel();
    // The model was emptied just above because buildChain only adds edges, while the record in
    // slot 0 is simply overwritten.
    buildChain ({ makeRecord (NodeType::Gain, 0.5f, true) });
    EXPECT_EQ (ports->getNumBuffers(), 4);
    const int step = stepOf (0, 0);
    for (auto* b : { ctx->input (step, 0), ctx->output (step, 0), ctx->input (plan->masterOutStep, 0),
                     ctx->output (plan->masterOutStep, 0) })
    {
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getNumChannels(), 2);
        EXPECT_EQ (b->getNumSamples(), blockSize);
    }
    EXPECT_EQ (ctx->input (step, 1), nullptr);
    EXPECT_EQ (ctx->output (step, 1), nullptr);
    for (int s = 0; s < plan->stepCount; ++s)
    {
        if (plan->steps[s].kind == PlanStep::oscillator)
        {
            EXPECT_EQ (ctx->output (s, 0), nullptr);   // per-voice steps have no buffers
        }
    }
}

TEST_F (MasterRateFixture, ClearingZeroesUsedBuffersAndResizingKeepsStorageOfTheRightShape)
{
    buildChain ({ makeRecord (NodeType::Gain, 0.5f, true) });
    auto& b = *ctx->output (stepOf (0, 0), 0);
    // Kept to tell later whether resizing moved the samples to other memory.
    const float* storage = b.getReadPointer (0);
    b.setSample (1, 5, 1.0f);
    clearNodeOutputs (*ctx, blockSize);
    EXPECT_EQ (b.getSample (1, 5), 0.0f);

    b.setSample (0, 7, 0.25f);
    ports->setBlockSize (blockSize);
    EXPECT_EQ (b.getReadPointer (0), storage);
    EXPECT_EQ (b.getSample (0, 7), 0.25f);   // same shape: contents kept

    // The reference b stays usable here because the buffer object is resized in place; only its
    // sample memory may change, so the storage pointer must not be used from now on.
    ports->setBlockSize (blockSize * 2);
    EXPECT_EQ (b.getNumSamples(), blockSize * 2);
    EXPECT_EQ (ctx->input (plan->masterOutStep, 0)->getNumSamples(), blockSize * 2);
}

TEST_F (MasterRateFixture, HeldNotesFollowTheNodeSourceMask)
{
    NodeProcessor processor;
    // Host (source 0) holds 40, 60, 72; MIDI node slot 0 (source 1) holds 90.
    for (int n : { 40, 60, 72 })
        ctx->heldBySource[0][n] = true;
    ctx->heldBySource[1][90] = true;
    // This list deliberately differs from the per-source table, which holds four notes, so the
    // count shows which of the two was read.
    ctx->heldNoteList[0] = 60;
    ctx->heldNoteList[1] = 90;
    ctx->heldNoteCount = 2;

    setHeldNotesForNode (*ctx, processor, 2, 5);   // mask 0: the block's list
    EXPECT_EQ (processor.heldNoteCount, 2);
    EXPECT_EQ (processor.heldNotes[1], 90);

    // Bit s of the mask selects source s, so 1 stands for source 0 alone.
    ctx->nodeSourceMasks[2][5] = 1;   // host only: highest first
    setHeldNotesForNode (*ctx, processor, 2, 5);
    ASSERT_EQ (processor.heldNoteCount, 3);
    EXPECT_EQ (processor.heldNotes[0], 72);
    EXPECT_EQ (processor.heldNotes[2], 40);
    EXPECT_EQ (processor.firstHeldNote, 72);

    // A mask that selects an empty source gives no notes and a first note of -1; it does not fall
    // back to the block's list.
    ctx->nodeSourceMasks[2][5] = 1 << 5;   // a source holding nothing
    setHeldNotesForNode (*ctx, processor, 2, 5);
    EXPECT_EQ (processor.heldNoteCount, 0);
    EXPECT_FALSE (processor.hasHeldNotes);
    EXPECT_EQ (processor.firstHeldNote, -1);

    for (int n = 0; n < 30; ++n)
        ctx->heldBySource[0][n] = true;
    // Bits 0 and 1 merge both sources. Together they hold 34 notes: 0 to 29, then 40, 60, 72 and
    // 90. The list stops at 16, so the four high notes leave room for twelve more, 29 down to 18.
    ctx->nodeSourceMasks[2][5] = 0b11;
    setHeldNotesForNode (*ctx, processor, 2, 5);
    EXPECT_EQ (processor.heldNoteCount, 16);
    EXPECT_EQ (processor.heldNotes[0], 90);
    EXPECT_EQ (processor.heldNotes[15], 18);   // 90, 72, 60, 40, then 29 down to 18
}
// A sung-like 220 Hz tone, continuous across blocks.
float sungSample (int64_t n)
{
    // Six harmonics, each weaker by its number. The phase comes from the absolute sample index, so
    // block edges cause no jump.
    double v = 0.0;
    for (int k = 1; k <= 6; ++k)
        v += std::sin (2.0 * M_PI * k * 220.0 * (double) n / rate) / k;
    return (float) (0.25 * v);
}

TEST_F (MasterRateFixture, HumanHarmonySendsTheMixToItsMainOutputAndEachVoiceToOneMore)
{
    // Two voice outputs for three held notes: the highest shares the last output.
    auto record = makeHumanHarmonyNode();
    record.hh_addOutputs = 2;
    buildChain ({ record });
    const int step = stepOf (0, 0);
    ASSERT_EQ (plan->steps[step].outputCount, 3);
    // Prepared ahead of the loop because even the first render below is inside the allocation
    // count.
    ctx->processorFor (0, 0)->prepareForRecord (record, rate, blockSize);
    const int32_t held[] { 67, 64, 60 };
    std::copy (std::begin (held), std::end (held), ctx->heldNoteList);
    ctx->heldNoteCount = 3;

    // The same engine on its own, fed the same input, gives the reference.
    HumanHarmonyEngine reference;
    reference.prepare (rate);
    // The reference gets the same notes in the same order as the context, so that its voices line
    // up with the node's outputs.
    reference.setTargetNotes (held, 3);

    int64_t n = 0;
    double worst = 0.0, voiceLevel[2] {};
    size_t heapCalls = 0;
    for (int block = 0; block < 200; ++block)
    {
        clearNodeOutputs (*ctx, blockSize);
        auto& in = *ctx->input (step, 0);
        for (int i = 0; i < blockSize; ++i)
            in.setSample (0, i, sungSample (n + i)), in.setSample (1, i, sungSample (n + i));
        in.setNotClear();
        {
            // The inner scope limits the count to the render, leaving out the reference engine and
            // the checks.
            test::ScopedAllocationCounter counter;
            render();
            heapCalls += counter.count();
        }
        // n advances here sample by sample, after the input loop used n + i for the whole block,
        // so node and reference receive identical samples.
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            float l, r, vl[2], vr[2];
            const float x = sungSample (n);
            reference.processSample (x, x, l, r, vl, vr, 2);
            worst = std::max ({ worst, (double) std::fabs (ctx->output (step, 0)->getSample (0, i) - l),
                                (double) std::fabs (ctx->output (step, 0)->getSample (1, i) - r),
                                (double) std::fabs (ctx->output (step, 1)->getSample (0, i) - vl[0]),
                                (double) std::fabs (ctx->output (step, 2)->getSample (1, i) - vr[1]) });
            // Levels are summed over the second half of the run only, from sample 25600 on, once
            // the voices have had time to start.
            if (block >= 100)
                for (int v = 0; v < 2; ++v)
                    voiceLevel[v] += vl[v] * vl[v];
        }
    }
    EXPECT_LT (worst, 1e-6);
    // Two silent outputs would also agree with each other, so the level has to show that each
    // voice really sounded.
    EXPECT_GT (voiceLevel[0], 1.0);
    EXPECT_GT (voiceLevel[1], 1.0);
    EXPECT_EQ (heapCalls, 0u);
    EXPECT_FALSE (ctx->output (plan->masterOutStep, 0)->hasBeenCleared());

    // Disabled: the input passes to the main output and the voice outputs are silent.
    (*chains)[0].nodes[0].enabled = false;
    clearNodeOutputs (*ctx, blockSize);
    auto& in = *ctx->input (step, 0);
    // Opposite signs on the two channels would expose a swap or a mono sum in the pass-through.
    for (int i = 0; i < blockSize; ++i)
        in.setSample (0, i, 0.5f), in.setSample (1, i, -0.5f);
    in.setNotClear();
    render();
    EXPECT_EQ (ctx->output (step, 0)->getSample (1, 10), -0.5f);
    EXPECT_EQ (ctx->output (step, 1)->getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (ctx->output (step, 2)->getMagnitude (0, blockSize), 0.0f);
}
} // namespace
} // namespace lumivarex
