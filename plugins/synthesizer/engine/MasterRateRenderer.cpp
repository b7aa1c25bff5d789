#include "engine/MasterRateRenderer.h"

#include "graph/NodeType.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
using Buffer = juce::AudioBuffer<float>;

// The node's work for the step of the voices' grid: where the step begins, or for the rest of it
// where the node first runs within it (a plan or chain that changed). The once-per-block
// consumers of its values (Audio In, Drums) move its modulations on by the same samples and read
// the slots for the step. Returns whether it began here.
bool beginStep (MasterRateContext& ctx, NodeProcessor& processor, int osc, int node, const NodeRecord& record,
                bool applyOnce = false) noexcept   // audio thread
{
    if (ctx.grid == nullptr)
        return false;
    auto& begun = ctx.begunStep[(size_t) (osc * maxChainNodes + node)];
    if (begun == ctx.grid->stepNumber())
        return false;
    begun = ctx.grid->stepNumber();
    const GridStep rest = ctx.grid->rest();
    processor.beginBlock (rest.samples(), record, ctx.sampleRate);
    if (applyOnce)
        processor.applyNodeParameters (record, (float) ctx.sampleRate, nullptr, true, rest.samples());
    return true;
}

int samplesOf (const Buffer& a, const Buffer& b, int numSamples) noexcept
{
    return std::min ({ numSamples, a.getNumSamples(), b.getNumSamples() });
}

// Sums a master-rate source's output into an input port: a clear or absent source adds nothing,
// a clear input takes a copy.
void addSourceInto (const Buffer* sourcePort, Buffer* inputPort, int numSamples) noexcept   // audio thread
{
    if (sourcePort == nullptr || inputPort == nullptr || sourcePort->hasBeenCleared())
        return;
    const Buffer& source = *sourcePort;
    Buffer& input = *inputPort;
    const int n = samplesOf (source, input, numSamples);
    const int channels = std::min (source.getNumChannels(), input.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;
    const bool inputClear = input.hasBeenCleared();
    for (int c = 0; c < channels; ++c)
    {
        if (inputClear)
            input.copyFrom (c, 0, source, c, 0, n);
        else
            input.addFrom (c, 0, source, c, 0, n);
    }
    input.setNotClear();
}

// output = input for the channels both have; a clear input zeroes the output unless it is clear,
// an absent one zeroes it.
void passThrough (const Buffer* inputPort, Buffer* outputPort, int numSamples) noexcept   // audio thread
{
    if (outputPort == nullptr)
        return;
    Buffer& output = *outputPort;
    if (inputPort == nullptr)
    {
        if (! output.hasBeenCleared())
            output.clear (0, std::min (numSamples, output.getNumSamples()));
        return;
    }
    const Buffer& input = *inputPort;
    const int n = samplesOf (input, output, numSamples);
    const int channels = std::min (input.getNumChannels(), output.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;
    if (input.hasBeenCleared())
    {
        if (! output.hasBeenCleared())
            for (int c = 0; c < channels; ++c)
                output.clear (c, 0, n);
        return;
    }
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, input, c, 0, n);
    output.setNotClear();
}

void renderAudioIn (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor* processor, int osc, int node,
                    Buffer* outputPort, int numSamples) noexcept   // audio thread
{
    if (outputPort == nullptr)
        return;
    Buffer& output = *outputPort;
    output.clear();
    const Buffer* sidechain = ctx.sidechain;
    if (! record.enabled || sidechain == nullptr || sidechain->getNumChannels() <= 0 || sidechain->hasBeenCleared())
        return;

    float gain = record.p[0];
    if (processor != nullptr)
    {
        beginStep (ctx, *processor, osc, node, record, true);
        gain = processor->getParams()[0];
    }
    const int n = samplesOf (*sidechain, output, numSamples);
    if (n <= 0)
        return;
    const int lastSource = sidechain->getNumChannels() - 1;
    // A mono sidechain feeds every output channel.
    for (int c = 0; c < output.getNumChannels(); ++c)
        output.copyFrom (c, 0, sidechain->getReadPointer (std::min (c, lastSource)), n, gain);
    output.setNotClear();
}

// Runs the node over input port 0 into output port 0, as processSample would sample by sample; a
// tail that has died away on silent input stops computing, as in the master rack.
void runNode (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor& processor, int osc, int node,
              const Buffer& input, Buffer& output, int numSamples) noexcept   // audio thread
{
    const int n = samplesOf (input, output, numSamples);
    beginStep (ctx, processor, osc, node, record);
    float* outL = output.getWritePointer (0);
    float* outR = output.getWritePointer (1);
    if (&input != &output)
    {
        std::copy_n (input.getReadPointer (0), n, outL);
        std::copy_n (input.getReadPointer (1), n, outR);
    }
    processor.processInPlace (outL, outR, n, record, ctx.sampleRate, nullptr, true);
    output.setNotClear();
}

// A node with several outputs: input port 0, sample by sample, into the first `outputs` output
// ports; perSample (input, outputs) fills one stereo value per port.
template <typename PerSample>
void runMultiOutputNode (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor& processor, const PlanStep& step,
                         int s, int outputs, int numSamples, PerSample&& perSample) noexcept   // audio thread
{
    const Buffer* inputPort = ctx.input (s, 0);
    if (inputPort == nullptr)
        return;
    const Buffer& input = *inputPort;
    int n = numSamples;
    for (int p = 0; p < outputs; ++p)
        if (const Buffer* out = ctx.output (s, p))
            n = samplesOf (input, *out, n);
    if (n <= 0 || input.getNumChannels() < 2)
        return;
    beginStep (ctx, processor, step.osc, step.node, record);
    // A port flagged clear is read as silence whatever its memory holds.
    const bool silent = input.hasBeenCleared();
    const float* inL = input.getReadPointer (0);
    const float* inR = input.getReadPointer (1);
    for (int i = 0; i < n; ++i)
    {
        const StereoSample x = silent ? StereoSample {} : StereoSample { inL[i], inR[i] };
        StereoSample y[GraphPlan::numPorts];
        perSample (x, y);
        for (int p = 0; p < outputs; ++p)
        {
            Buffer* out = ctx.output (s, p);
            if (out == nullptr || out->getNumChannels() < 2)
                continue;
            out->setSample (0, i, y[p].left);
            out->setSample (1, i, y[p].right);
        }
    }
    for (int p = 0; p < outputs; ++p)
        if (Buffer* out = ctx.output (s, p))
            out->setNotClear();
}

// FX Split v2 and Stereo Splitter: their bands or sides to the first `outputs` output ports.
void runSplitNode (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor& processor, const PlanStep& step, int s,
                   int outputs, int numSamples) noexcept   // audio thread
{
    runMultiOutputNode (ctx, record, processor, step, s, outputs, numSamples, [&] (StereoSample x, StereoSample* y)
    {
        StereoSample bands[3];
        if (record.type == NodeType::FxSplitV2)
            SplitJoinNodes::processFxSplitV2 (processor, x, record, ctx.sampleRate, nullptr, true, bands);
        else
            SplitJoinNodes::processStereoSplitter (processor, x, record, ctx.sampleRate, nullptr, true, bands);
        std::copy (std::begin (bands), std::end (bands), y);
    });
}

// FX Join: input ports 0..2 into output port 0.
void runJoinNode (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor& processor, const PlanStep& step, int s,
                  int numSamples) noexcept   // audio thread
{
    Buffer* outputPort = ctx.output (s, 0);
    const Buffer* inputs[3] { ctx.input (s, 0), ctx.input (s, 1), ctx.input (s, 2) };
    if (outputPort == nullptr || inputs[0] == nullptr || inputs[1] == nullptr || inputs[2] == nullptr)
        return;
    Buffer& output = *outputPort;
    int n = numSamples;
    for (const Buffer* in : inputs)
        n = samplesOf (*in, output, n);
    if (n <= 0 || output.getNumChannels() < 2)
        return;
    for (const Buffer* in : inputs)
        if (in->getNumChannels() < 2)
            return;
    beginStep (ctx, processor, step.osc, step.node, record);
    for (int i = 0; i < n; ++i)
    {
        StereoSample x[3];
        for (int k = 0; k < 3; ++k)
            if (! inputs[k]->hasBeenCleared())
                x[k] = { inputs[k]->getSample (0, i), inputs[k]->getSample (1, i) };
        const StereoSample y = SplitJoinNodes::processFxJoin (processor, x, record, ctx.sampleRate, nullptr, true);
        output.setSample (0, i, y.left);
        output.setSample (1, i, y.right);
    }
    output.setNotClear();
}

// Human Harmony with voice outputs: the mix to output port 0, voice i to port i + 1.
void runHumanHarmony (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor& processor, const PlanStep& step,
                      int s, int ports, int numSamples) noexcept   // audio thread
{
    runMultiOutputNode (ctx, record, processor, step, s, ports, numSamples, [&] (StereoSample x, StereoSample* y)
                        { y[0] = processor.processHumanHarmonyVoices (x, record, ctx.sampleRate, y + 1, ports - 1); });
}

// A hosted plug-in node adds the summed input into its slot's buffer; the plug-in runs on it
// once, after this renderer, with the other hosted plug-ins and the nodes that follow it.
// As in the voices, nothing passes on through the plan; without an instance the input does.
void feedPluginSlot (MasterRateContext& ctx, int slot, const Buffer* input, Buffer* output, int numSamples) noexcept   // audio thread
{
    auto& inputs = *ctx.pluginInputs;
    auto* target = inputs.buffers[(size_t) slot];
    if (! inputs.hasInstance[(size_t) slot] || target == nullptr)
    {
        passThrough (input, output, numSamples);
        return;
    }
    if (output != nullptr)
        output->clear();
    if (input == nullptr || input->hasBeenCleared())
        return;
    const int n = samplesOf (*input, *target, numSamples);
    const int channels = std::min (input->getNumChannels(), target->getNumChannels());
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::add (target->getWritePointer (c), input->getReadPointer (c), n);
}

// The kit's 8 pieces into output ports 0..7, each at its level in dB: the node's generic
// parameters after knob modulation.
void renderDrums (MasterRateContext& ctx, const NodeRecord& record, NodeProcessor* processor, const PlanStep& step, int s,
                  int numSamples) noexcept   // audio thread
{
    for (int p = 0; p < MasterRateContext::numPorts; ++p)
        if (Buffer* out = ctx.output (s, p))
            out->clear();
    // The engine takes the piece ports as one array: a step's output ports lie side by side.
    Buffer* pieces = ctx.output (s, 0);
    if (! record.enabled || ctx.drumKits == nullptr || ctx.drumEngine == nullptr || record.drumsSlot < 0
        || pieces == nullptr || ctx.output (s, DrumKitRenderer::numPieces - 1) != pieces + DrumKitRenderer::numPieces - 1)
        return;

    float levels[numNodeParams];
    std::copy (record.p, record.p + numNodeParams, levels);
    if (processor != nullptr)
    {
        beginStep (ctx, *processor, step.osc, step.node, record, true);
        std::copy (processor->getParams(), processor->getParams() + numNodeParams, levels);
    }
    static const juce::MidiBuffer noMidi;
    ctx.drumEngine->render (*ctx.drumKits, record.drumsSlot, ctx.midi != nullptr ? *ctx.midi : noMidi,
                            pieces, levels, numSamples);
}

void renderChainNode (MasterRateContext& ctx, const PlanStep& step, int s,
                      const std::array<const NodeChain*, numOscillators>& chains, int numSamples) noexcept   // audio thread
{
    const int osc = step.osc;
    const int node = step.node;
    constexpr int numPorts = MasterRateContext::numPorts;
    Buffer* in0 = ctx.input (s, 0);
    Buffer* out0 = ctx.output (s, 0);

    const NodeChain* chain = chains[(size_t) osc];
    if (chain == nullptr || node >= chain->usedNodeCount())
    {
        // The plan can be one edit ahead of the chains the audio thread holds: pass through.
        passThrough (in0, out0, numSamples);
        return;
    }
    const NodeRecord& record = chain->nodes[node];
    NodeProcessor* processor = ctx.processorFor (osc, node);
    if (processor != nullptr)
        processor->setHostTempo (ctx.tempo);

    // The step's slot, not the record's: a disabled plug-in node passes its input on below.
    if (step.pluginSlot >= 0 && step.pluginSlot < PluginInputs::numSlots && ctx.pluginInputs != nullptr)
    {
        feedPluginSlot (ctx, step.pluginSlot, in0, out0, numSamples);
        return;
    }

    switch (record.type)
    {
        case NodeType::AudioIn:
            renderAudioIn (ctx, record, processor, osc, node, out0, numSamples);
            return;

        case NodeType::FxSplitV2:
        case NodeType::StereoSplitter:
        {
            const int outputs = std::clamp (step.outputCount, 1, record.type == NodeType::FxSplitV2 ? 3 : 2);
            if (processor == nullptr)
            {
                for (int p = 0; p < outputs; ++p)
                    passThrough (in0, ctx.output (s, p), numSamples);
                return;
            }
            runSplitNode (ctx, record, *processor, step, s, outputs, numSamples);
            return;
        }

        case NodeType::FxJoin:
            if (processor == nullptr)
                passThrough (in0, out0, numSamples);
            else
                runJoinNode (ctx, record, *processor, step, s, numSamples);
            return;

        case NodeType::Drums:
            renderDrums (ctx, record, processor, step, s, numSamples);
            return;

        default:
            break;
    }

    if (record.type == NodeType::HumanHarmony && step.outputCount > 1)
    {
        if (processor != nullptr)
            setHeldNotesForNode (ctx, *processor, osc, node);
        const int p = std::clamp (step.outputCount, 1, numPorts);
        if (processor == nullptr || ! record.enabled || in0 == nullptr || in0->getNumChannels() < 2)
        {
            passThrough (in0, out0, numSamples);
            for (int i = 1; i < p; ++i)
                if (Buffer* out = ctx.output (s, i))
                    out->clear();
            return;
        }
        runHumanHarmony (ctx, record, *processor, step, s, p, numSamples);
        return;
    }

    if (processor == nullptr)
        return;
    // An FX Split hands the notes on to the harmony nodes in its branches.
    if (record.type == NodeType::Harmonizer || record.type == NodeType::HumanHarmony || record.type == NodeType::FxSplit)
        setHeldNotesForNode (ctx, *processor, osc, node);
    if (! record.enabled || in0 == nullptr || out0 == nullptr || in0->getNumChannels() < 2 || out0->getNumChannels() < 2)
    {
        passThrough (in0, out0, numSamples);
        return;
    }
    runNode (ctx, record, *processor, osc, node, *in0, *out0, numSamples);
}
} // namespace

void renderMasterRate (MasterRateContext& ctx, const GraphPlan& plan,
                       const std::array<const NodeChain*, numOscillators>& chains, int numSamples) noexcept   // audio thread
{
    if (numSamples <= 0 || ctx.ports == nullptr)
        return;
    constexpr int numPorts = MasterRateContext::numPorts;
    const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
    const int count = std::clamp (plan.masterRateStepCount, 0, GraphPlan::maxSteps);

    for (int m = 0; m < count; ++m)
    {
        const int s = plan.masterRateSteps[m];
        if (s < 0 || s >= stepCount)
            continue;
        const PlanStep& step = plan.steps[s];

        const int inputCount = std::clamp (step.inputCount, 0, PlanStep::maxInputs);
        for (int k = 0; k < inputCount; ++k)
        {
            const PlanInput& pi = step.inputs[k];
            // Inputs from per-voice steps arrived through the voices already.
            if (pi.sourceStep < 0 || pi.sourceStep >= stepCount || ! plan.stepMasterRate[pi.sourceStep]
                || pi.fromPort >= numPorts || pi.toPort >= numPorts)
                continue;
            addSourceInto (ctx.output (pi.sourceStep, pi.fromPort), ctx.input (s, pi.toPort), numSamples);
        }

        if (step.kind == PlanStep::masterOutput)
            passThrough (ctx.input (s, 0), ctx.output (s, 0), numSamples);
        else if (step.kind == PlanStep::chainNode && step.osc >= 0 && step.osc < numOscillators
                 && step.node >= 0 && step.node < maxChainNodes)
            renderChainNode (ctx, step, s, chains, numSamples);
    }
}

void setHeldNotesForNode (const MasterRateContext& ctx, NodeProcessor& processor, int osc, int node) noexcept   // audio thread
{
    const int32_t mask = (osc >= 0 && osc < numOscillators && node >= 0 && node < maxChainNodes)
                             ? ctx.nodeSourceMasks[osc][node]
                             : 0;
    if (mask == 0)
    {
        processor.setHeldNotes (ctx.heldNoteList, std::clamp (ctx.heldNoteCount, 0, MasterRateContext::maxHeldNotes));
        return;
    }
    int32_t notes[MasterRateContext::maxHeldNotes] {};
    int found = 0;
    for (int n = 127; n >= 0 && found < MasterRateContext::maxHeldNotes; --n)
        for (int source = 0; source < MasterRateContext::numMidiSources; ++source)
            if ((mask & (1 << source)) != 0 && ctx.heldBySource[source][n])
            {
                notes[found++] = n;
                break;
            }
    processor.setHeldNotes (notes, found);
}

void prepareNodeBuffers (MasterRateContext& ctx, double sampleRate)
{
    ctx.sampleRate = sampleRate;
    prepareNodeBuffers (ctx);
}

void prepareNodeBuffers (MasterRateContext& ctx)
{
    if (ctx.processors != nullptr)
        for (int i = 0; i < MasterRateContext::numProcessors; ++i)
            ctx.processors[(size_t) i].reset();
}

void clearNodeOutputs (MasterRateContext& ctx, int blockLength) noexcept   // audio thread
{
    if (ctx.ports != nullptr)
        ctx.ports->clear (blockLength);
}
} // namespace lumivarex
