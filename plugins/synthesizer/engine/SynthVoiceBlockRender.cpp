// The voice's block render: the routing plan run one step at a time over a chunk of samples
// instead of one sample at a time over all steps. The plan is acyclic and every step reads only
// steps before it, so the samples are those of the per-sample walk (walkPlan); only oscillators
// that feed each other's warp inputs in a cycle are interleaved sample by sample.

#include "engine/SynthVoice.h"

#include "engine/BlockRows.h"
#include "graph/NodeType.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
using Port = VoiceRenderScratch::Port;
using Buffer = VoiceRenderScratch::Buffer;

const float silentChunk[VoiceRenderScratch::chunk] {};

Port monoPort (const float* samples) noexcept { return { samples, samples }; }

// The sum of the sources, added in the order they are listed (as one sample at a time adds
// them), a source at a time. One source is taken as it is; the sum goes into `buffer`.
Port sumOf (const Port* const* sources, int count, Buffer& buffer, int n) noexcept   // audio thread
{
    if (count == 0)
        return {};
    if (count == 1)
        return *sources[0];
    bool mono = true;
    for (int k = 0; k < count; ++k)
        mono = mono && sources[k]->left == sources[k]->right;
    const float* left[PlanStep::maxInputs];
    const float* right[PlanStep::maxInputs];
    for (int k = 0; k < count; ++k)
    {
        left[k] = sources[k]->left;
        right[k] = sources[k]->right;
    }
    blockrows::addInOrder (buffer.left, left[0], left + 1, count - 1, n);
    if (mono)
        return { buffer.left, buffer.left };
    blockrows::addInOrder (buffer.right, right[0], right + 1, count - 1, n);
    return { buffer.left, buffer.right };
}

// A step that passes its input on: a sum of several sources lies in an input buffer, which the
// next step that sums its own sources overwrites, so the step keeps a copy of it in `own`.
Port passOn (const Port& in, const VoiceRenderScratch& scratch, Buffer& own, int n) noexcept   // audio thread
{
    bool summed = false;
    for (const auto& b : scratch.inputBuffers)
        summed = summed || in.left == b.left;
    if (! summed)
        return in;
    std::copy (in.left, in.left + n, own.left);
    if (in.right == in.left)
        return { own.left, own.left };
    std::copy (in.right, in.right + n, own.right);
    return { own.left, own.right };
}

StereoSample sampleOf (const Port& p, int i) noexcept
{
    return p.silent() ? StereoSample {} : StereoSample { p.left[i], p.right[i] };
}

// Adds a port's samples into a shared buffer at [start, start + n), as every voice does in turn.
void addToShared (juce::AudioBuffer<float>& b, const Port& p, int start, int n) noexcept   // audio thread
{
    if (p.silent() || b.getNumChannels() < 1)
        return;
    const int from = std::max (0, start);
    const int to = std::min (b.getNumSamples(), start + n);
    if (to <= from)
        return;
    float* left = b.getWritePointer (0);
    for (int i = from; i < to; ++i)
        left[i] += p.left[i - start];
    if (b.getNumChannels() > 1)
    {
        float* right = b.getWritePointer (1);
        for (int i = from; i < to; ++i)
            right[i] += p.right[i - start];
    }
}
} // namespace

bool SynthVoice::renderChunk (int startSample, int n, VoiceRenderScratch& scratch, const float*& left,
                              const float*& right) noexcept   // audio thread
{
    n = std::min (n, VoiceRenderScratch::chunk);
    if (! beginChunk (n, scratch))
        return false;
    renderSteps (startSample, n, scratch);
    chunkOutput (scratch, left, right);
    return true;
}

bool SynthVoice::beginChunk (int n, VoiceRenderScratch& scratch) noexcept   // audio thread
{
    if (! planHasMasterOut())
    {
        runWithoutOutput (n);
        return false;
    }

    // A held envelope and a still note gain give one factor for the whole chunk: the product the
    // rows below would give at every sample, without writing and reading them.
    const int stage = envelopes[0].getStage();
    if (! gainSmoother.isRamping() && (stage == VoiceEnvelope::sustainStage || stage == VoiceEnvelope::idle))
    {
        const float held = envelopes[0].next();   // what render would fill the chunk with
        std::fill (scratch.amp, scratch.amp + n, float { gainSmoother.current } * ampLevel * held);
        renderOscillators (n, scratch);
        return true;
    }

    envelopes[0].render (scratch.envelope, n);
    // Values in locals: the compiler cannot tell the scratch rows from the voice's members, and
    // would read those again after every store.
    if (gainSmoother.isRamping())
        for (int i = 0; i < n; ++i)
            scratch.gain[i] = gainSmoother.next();
    else
        std::fill (scratch.gain, scratch.gain + n, float { gainSmoother.current });

    // The note gain, amp level and envelope: one factor for every oscillator of the voice.
    const float level = ampLevel;
    const float* gain = scratch.gain;
    const float* envelope = scratch.envelope;
    float* __restrict amp = scratch.amp;
    for (int i = 0; i < n; ++i)
        amp[i] = gain[i] * level * envelope[i];

    renderOscillators (n, scratch);
    return true;
}

void SynthVoice::chunkOutput (VoiceRenderScratch& scratch, const float*& left, const float*& right) const noexcept   // audio thread
{
    const GraphPlan& plan = blockContext->planSet->plan;
    const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
    const int m = plan.masterOutStep;
    const Port out = m >= 0 && m < stepCount && ! plan.stepMasterRate[m] ? scratch.stepPort (m, 0) : Port {};
    left = out.silent() ? silentChunk : out.left;
    right = out.silent() ? silentChunk : out.right;
}

void SynthVoice::renderChunks (SynthVoice* const* voices, int count, int startSample, int n,
                               VoiceRenderScratch* const* scratches, const float** left, const float** right,
                               bool* rendered) noexcept   // audio thread
{
    n = std::min (n, VoiceRenderScratch::chunk);
    constexpr int maxVoices = 64;
    count = std::min (count, maxVoices);
    SynthVoice* live[maxVoices];
    VoiceRenderScratch* liveScratch[maxVoices];
    int liveCount = 0;
    for (int v = 0; v < count; ++v)
    {
        rendered[v] = voices[v]->beginChunk (n, *scratches[v]);
        if (rendered[v])
        {
            live[liveCount] = voices[v];
            liveScratch[liveCount++] = scratches[v];
        }
    }

    if (liveCount > 0)
    {
        const GraphPlan& plan = live[0]->blockContext->planSet->plan;
        const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);

        // A chain node whose type runs several voices in lanes, and whose processor in every voice
        // would run it a whole block at a time: one call for all of them.
        const auto runAcrossVoices = [&] (int s) noexcept
        {
            const PlanStep& step = plan.steps[s];
            if (liveCount < 2 || plan.stepMasterRate[s] || step.kind != PlanStep::chainNode || step.osc < 0
                || step.osc >= numOscillators || step.pluginSlot >= 0)
                return false;
            NodeProcessor* processors[maxVoices];
            const float* inL[maxVoices];
            const float* inR[maxVoices];
            float* outL[maxVoices];
            float* outR[maxVoices];
            const NodeRecord* record = nullptr;
            const double rate = live[0]->sampleRate;
            for (int v = 0; v < liveCount; ++v)
            {
                const ChainNodeStep node = live[v]->chainNodeStep (step);
                if (node.processor == nullptr || (record != nullptr && node.record != record) || live[v]->sampleRate != rate
                    || ! node.processor->runsWholeBlocks (*node.record, rate))
                    return false;
                record = node.record;
                processors[v] = node.processor;
                const Port& in0 = liveScratch[v]->inputs[0];
                inL[v] = in0.silent() ? silentChunk : in0.left;
                inR[v] = in0.silent() ? silentChunk : in0.right;
                auto& y = liveScratch[v]->stepBuffer (s, 0);
                outL[v] = y.left;
                outR[v] = y.right;
            }
            const auto processVoices = getNodeTypeHooks (record->type).processVoices;
            if (processVoices == nullptr)
                return false;
            processVoices (processors, liveCount, inL, inR, outL, outR, n, *record, rate);
            for (int v = 0; v < liveCount; ++v)
                liveScratch[v]->stepPort (s, 0) = { outL[v], outR[v] };
            return true;
        };

        for (int s = 0; s < stepCount; ++s)
        {
            for (int v = 0; v < liveCount; ++v)
                live[v]->gatherStepInputs (s, n, *liveScratch[v]);
            if (! runAcrossVoices (s))
                for (int v = 0; v < liveCount; ++v)
                    live[v]->runStep (s, startSample, n, *liveScratch[v]);
        }
    }

    for (int v = 0; v < count; ++v)
        if (rendered[v])
            voices[v]->chunkOutput (*scratches[v], left[v], right[v]);
}

void SynthVoice::renderOscillators (int n, VoiceRenderScratch& scratch) noexcept   // audio thread
{
    const auto gated = [this] (int i) { return oscSilencedBySource (i) && ! warpCrossRange[(size_t) i]; };
    const auto rendered = [this, &scratch, &gated] (int i)
    {
        scratch.oscRaw[i] = scratch.oscSamples[i];
        scratch.oscGated[i] = gated (i) ? scratch.silence : scratch.oscSamples[i];
    };

    unsigned done = 0;
    for (int i = 0; i < numOscillators; ++i)
        if (! oscNeeded[(size_t) i])
        {
            scratch.oscRaw[i] = scratch.oscGated[i] = scratch.silence;
            done |= 1u << i;
        }

    if (! hasPhaseWarp)
    {
        for (int i = 0; i < numOscillators; ++i)
            if ((done & (1u << i)) == 0)
            {
                oscillators[(size_t) i].renderBlock (scratch.oscSamples[i], n);
                rendered (i);
            }
    }
    else
    {
        // Which oscillators each one reads through its modulator slots, as they stood one sample
        // earlier: another oscillator's gated output, or its own (raw or gated) output.
        unsigned reads[numOscillators] {};
        bool readsItself[numOscillators] {};
        for (int i = 0; i < numOscillators; ++i)
            for (int w = 0; w < Oscillator::numWarpSlots; ++w)
            {
                if (! Oscillator::warpModeTakesModulator (warpMode[(size_t) i][(size_t) w]))
                    continue;
                const int src = warpSource[(size_t) i][(size_t) w];
                if (src >= 0 && src < numOscillators && src != i)
                    reads[i] |= oscNeeded[(size_t) src] ? 1u << src : 0u;
                else
                    readsItself[i] = true;
            }
        // Everything each oscillator depends on, directly or not.
        unsigned reach[numOscillators];
        for (int i = 0; i < numOscillators; ++i)
            reach[i] = reads[i];
        for (int k = 0; k < numOscillators; ++k)
            for (int i = 0; i < numOscillators; ++i)
                if ((reach[i] & (1u << k)) != 0)
                    reach[i] |= reach[k];

        // The input a modulator slot reads at sample t.
        const auto inputAt = [this, &scratch] (int i, int w, int t) noexcept
        {
            const int src = warpSource[(size_t) i][(size_t) w];
            if (src >= 0 && src < numOscillators)
                return t == 0 ? oscWarpOut[(size_t) src] : scratch.oscGated[src][t - 1];
            return t == 0 ? oscillators[(size_t) i].getLastOutput() : scratch.oscRaw[i][t - 1];
        };

        while (done != (1u << numOscillators) - 1u)
        {
            // The next group in dependency order: an oscillator whose sources outside its own
            // cycle have all been rendered, with the oscillators of that cycle.
            int first = -1;
            unsigned group = 0;
            for (int i = 0; i < numOscillators && first < 0; ++i)
            {
                if ((done & (1u << i)) != 0)
                    continue;
                unsigned cycle = 1u << i;
                for (int j = 0; j < numOscillators; ++j)
                    if ((reach[i] & (1u << j)) != 0 && (reach[j] & (1u << i)) != 0)
                        cycle |= 1u << j;
                unsigned outside = 0;
                for (int j = 0; j < numOscillators; ++j)
                    if ((cycle & (1u << j)) != 0)
                        outside |= reads[j] & ~cycle;
                if ((outside & ~done) == 0)
                {
                    first = i;
                    group = cycle;
                }
            }
            if (first < 0)
                break;   // cannot happen: the cycles of a finite graph order themselves

            if (group == (1u << first) && ! readsItself[first])
            {
                // Its inputs are all known for the whole chunk: a block at a time.
                const float* rows[Oscillator::numWarpSlots] {};
                for (int w = 0; w < Oscillator::numWarpSlots; ++w)
                {
                    if (! Oscillator::warpModeTakesModulator (warpMode[(size_t) first][(size_t) w]))
                        continue;
                    for (int t = 0; t < n; ++t)
                        scratch.modulator[w][t] = inputAt (first, w, t);
                    rows[w] = scratch.modulator[w];
                }
                oscillators[(size_t) first].renderBlock (scratch.oscSamples[first], n, rows);
                rendered (first);
            }
            else
            {
                // Each reads another's (or its own) previous sample: one sample at a time.
                for (int i = 0; i < numOscillators; ++i)
                    if ((group & (1u << i)) != 0)
                        rendered (i);
                for (int t = 0; t < n; ++t)
                {
                    for (int i = 0; i < numOscillators; ++i)
                        if ((group & (1u << i)) != 0)
                            for (int w = 0; w < Oscillator::numWarpSlots; ++w)
                                if (Oscillator::warpModeTakesModulator (warpMode[(size_t) i][(size_t) w]))
                                    oscillators[(size_t) i].setWarpInput (w, inputAt (i, w, t));
                    for (int i = 0; i < numOscillators; ++i)
                        if ((group & (1u << i)) != 0)
                            scratch.oscSamples[i][t] = oscillators[(size_t) i].nextSample();
                }
            }
            done |= group;
        }
    }

    for (int i = 0; i < numOscillators; ++i)
    {
        oscOut[(size_t) i] = scratch.oscRaw[i][n - 1];
        oscWarpOut[(size_t) i] = scratch.oscGated[i][n - 1];
    }
}

void SynthVoice::renderSteps (int startSample, int n, VoiceRenderScratch& scratch) noexcept   // audio thread
{
    const int stepCount = std::clamp (blockContext->planSet->plan.stepCount, 0, GraphPlan::maxSteps);
    for (int s = 0; s < stepCount; ++s)
    {
        gatherStepInputs (s, n, scratch);
        runStep (s, startSample, n, scratch);
    }
}

void SynthVoice::gatherStepInputs (int s, int n, VoiceRenderScratch& scratch) noexcept   // audio thread
{
    const GraphPlan& plan = blockContext->planSet->plan;
    const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
    constexpr int portsPerStep = VoiceRenderScratch::portsPerStep;
    const PlanStep& step = plan.steps[s];
    for (int p = 0; p < portsPerStep; ++p)
        scratch.stepPort (s, p) = {};

    // Each input port's sources in list order; silent ones add nothing.
    const Port* sources[numPorts][PlanStep::maxInputs];
    int sourceCount[numPorts] {};
    unsigned fed = 0;
    const int inputCount = std::clamp (step.inputCount, 0, PlanStep::maxInputs);
    for (int k = 0; k < inputCount; ++k)
    {
        const PlanInput& pi = step.inputs[k];
        if (pi.sourceStep < 0 || pi.sourceStep >= stepCount || plan.stepMasterRate[pi.sourceStep]
            || pi.fromPort >= numPorts || pi.toPort >= numPorts || pi.fromPort >= portsPerStep)
            continue;
        const Port& source = scratch.stepPort (pi.sourceStep, pi.fromPort);
        if (! source.silent())
        {
            sources[pi.toPort][sourceCount[pi.toPort]++] = &source;
            fed |= 1u << pi.toPort;
        }
    }
    // Most steps read one port or none: the others only need to be silent, and most already are.
    const bool toOutputRows = scratch.outputRows != nullptr && step.kind == PlanStep::masterOutput && s == plan.masterOutStep;
    for (int p = 0; p < numPorts; ++p)
        if (((fed | scratch.fedInputs) & (1u << p)) != 0)
            scratch.inputs[p] = sumOf (sources[p], sourceCount[p],
                                       toOutputRows && p == 0 ? *scratch.outputRows : scratch.inputBuffers[p], n);
    scratch.fedInputs = fed;
}

void SynthVoice::runStep (int s, int startSample, int n, VoiceRenderScratch& scratch) noexcept   // audio thread
{
    const VoiceBlockContext& ctx = *blockContext;
    const GraphPlan& plan = ctx.planSet->plan;
    const bool noteHeld = currentlyPlayingNote.keyState != juce::MPENote::off;
    constexpr int portsPerStep = VoiceRenderScratch::portsPerStep;
    const PlanStep& step = plan.steps[s];
    const Port& in0 = scratch.inputs[0];

    if (plan.stepMasterRate[s])
    {
        // Summed over the voices into the step's shared inputs, through the voice filter as the
        // voice's own output; the step's own ports stay silent here.
        if (ctx.masterRatePorts != nullptr)
            for (int p = 0; p < numPorts; ++p)
                if (auto* b = ctx.masterRatePorts->input (s, p))
                {
                    const Port& in = scratch.inputs[p];
                    if (auto* feed = output.feedFor (s, p, ! in.silent()))
                    {
                        Buffer filtered;
                        for (int i = 0; i < n; ++i)
                        {
                            const StereoSample y = output.filterFeed (*feed, sampleOf (in, i));
                            filtered.left[i] = y.left;
                            filtered.right[i] = y.right;
                        }
                        addToShared (*b, { filtered.left, filtered.right }, startSample, n);
                    }
                    else
                    {
                        addToShared (*b, in, startSample, n);
                    }
                    b->setNotClear();
                }
        return;
    }

    const int osc = step.osc;
    Port& out0 = scratch.stepPort (s, 0);
    if (step.kind == PlanStep::oscillator && osc >= 0 && osc < numOscillators)
    {
        auto& smoother = oscLevelSmoother[(size_t) osc];
        const bool ramping = smoother.isRamping();
        if (ramping)
            for (int i = 0; i < n; ++i)
                scratch.level[i] = smoother.next();
        if (! oscSilencedBySource (osc))
        {
            float* __restrict y = s == scratch.outputStep && scratch.outputRows != nullptr ? scratch.outputRows->left
                                                                                          : scratch.stepBuffer (s, 0).left;
            const float* x = scratch.oscRaw[osc];
            const float* amp = scratch.amp;
            if (ramping)
                blockrows::scaleEach (y, x, scratch.level, amp, n);
            else
                blockrows::scale (y, x, smoother.current, amp, n);
            out0 = monoPort (y);
        }
    }
    else if (step.kind == PlanStep::chainNode && osc >= 0 && osc < numOscillators)
    {
        const ChainNodeStep node = chainNodeStep (step);
        if (node.processor == nullptr)
        {
            out0 = passOn (in0, scratch, scratch.stepBuffer (s, 0), n);
            if (step.nodeType == NodeType::FxSplitV2 || step.nodeType == NodeType::StereoSplitter)
                scratch.stepPort (s, 1) = out0;
            return;
        }
        NodeProcessor* p = node.processor;
        const NodeRecord& record = *node.record;
        const float* phases = node.phases;
        const int type = record.type;
        if (type == NodeType::FxSplitV2 || type == NodeType::StereoSplitter)
        {
            for (int i = 0; i < n; ++i)
            {
                StereoSample outs[portsPerStep] {};
                if (type == NodeType::FxSplitV2)
                    SplitJoinNodes::processFxSplitV2 (*p, sampleOf (in0, i), record, sampleRate, phases, noteHeld, outs);
                else
                    SplitJoinNodes::processStereoSplitter (*p, sampleOf (in0, i), record, sampleRate, phases, noteHeld, outs);
                for (int k = 0; k < portsPerStep; ++k)
                {
                    scratch.stepBuffer (s, k).left[i] = outs[k].left;
                    scratch.stepBuffer (s, k).right[i] = outs[k].right;
                }
            }
            for (int k = 0; k < portsPerStep; ++k)
                scratch.stepPort (s, k) = { scratch.stepBuffer (s, k).left, scratch.stepBuffer (s, k).right };
        }
        else if (type == NodeType::FxJoin)
        {
            auto& y = scratch.stepBuffer (s, 0);
            for (int i = 0; i < n; ++i)
            {
                const StereoSample joined[3] { sampleOf (scratch.inputs[0], i), sampleOf (scratch.inputs[1], i),
                                               sampleOf (scratch.inputs[2], i) };
                const StereoSample v = SplitJoinNodes::processFxJoin (*p, joined, record, sampleRate, phases, noteHeld);
                y.left[i] = v.left;
                y.right[i] = v.right;
            }
            out0 = { y.left, y.right };
        }
        else if (step.pluginSlot >= 0 && step.pluginSlot < PluginInputs::numSlots && ctx.pluginInputs != nullptr)
        {
            // The step's slot, not the record's: a disabled plug-in node passes its input on.
            const auto slot = (size_t) step.pluginSlot;
            if (ctx.pluginInputs->hasInstance[slot] && ctx.pluginInputs->buffers[slot] != nullptr)
            {
                addToShared (*ctx.pluginInputs->buffers[slot], in0, startSample, n);
                ctx.pluginInputs->buffers[slot]->setNotClear();
            }
            else
            {
                out0 = passOn (in0, scratch, scratch.stepBuffer (s, 0), n);
            }
        }
        else
        {
            auto& y = scratch.stepBuffer (s, 0);
            const float* inLeft = in0.silent() ? silentChunk : in0.left;
            const float* inRight = in0.silent() ? silentChunk : in0.right;
            p->processSamples (inLeft, inRight, y.left, y.right, n, record, sampleRate, phases, noteHeld);
            out0 = { y.left, y.right };
        }
    }
    else if (step.kind == PlanStep::masterOutput)
    {
        // As the plan's last step nothing gathers inputs after it: its input stays as it is.
        out0 = s + 1 >= std::clamp (plan.stepCount, 0, GraphPlan::maxSteps) ? in0 : passOn (in0, scratch, scratch.stepBuffer (s, 0), n);
    }
}
} // namespace lumivarex
