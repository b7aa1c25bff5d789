#include "engine/VoiceOutputStage.h"

#include "dsp/blocks/FloatLanes.h"

#include <algorithm>

namespace lumivarex
{
using lanes::Float4;

void VoiceOutputStage::resetFilters() noexcept   // audio thread
{
    for (auto& f : filters)
        f.reset();
    stagesInStep = true;
}

void VoiceOutputStage::clearDeclick() noexcept   // audio thread
{
    for (int c = 0; c < 2; ++c)
        declickResidual[c] = declickSlope[c] = lastOut[c] = prevOut[c] = 0.0f;
}

void VoiceOutputStage::startDeclick() noexcept   // audio thread
{
    for (int c = 0; c < 2; ++c)
    {
        declickSlope[c] = lastOut[c] - prevOut[c];
        declickResidual[c] = lastOut[c] + declickSlope[c];
    }
}

StereoSample VoiceOutputStage::filter (StereoSample in) noexcept   // audio thread
{
    return { filters[1].process (filters[0].process (in.left)), filters[3].process (filters[2].process (in.right)) };
}

StereoSample VoiceOutputStage::declick (StereoSample out) noexcept   // audio thread
{
    out.left += declickResidual[0];
    out.right += declickResidual[1];
    prevOut[0] = lastOut[0];
    prevOut[1] = lastOut[1];
    lastOut[0] = out.left;
    lastOut[1] = out.right;
    // The residual fades from the old waveform's next value. Integrating the slope as well would
    // extrapolate the old wave linearly for 15 ms and build up a thump of hundreds of times the
    // slope, the opposite of a de-click.
    for (int c = 0; c < 2; ++c)
        declickResidual[c] *= declickDecay;
    return out;
}

namespace
{
constexpr size_t laneCount = 4;

struct StageLanes
{
    Float4 g, kPlusG, inverse, state1, state2;
};

// Up to `groups` x 4 voices side by side: the filter of each group's lanes runs interleaved with
// the other groups', so that one group's feedback latency overlaps another's work.
template <size_t groups>
struct VoiceLanes
{
    VoiceOutputStage* voice[groups * laneCount];
    const float* inL[groups * laneCount];
    const float* inR[groups * laneCount];
    float* outL[groups * laneCount];
    float* outR[groups * laneCount];
    StageLanes stage[groups][VoiceOutputStage::numStages];
    bool leftServesBoth = true;

    static Float4 gather (const float* const* rows, int i) noexcept
    {
        return Float4 { rows[0][i], rows[1][i], rows[2][i], rows[3][i] };
    }

    static void scatter (float* const* rows, int i, Float4 v) noexcept
    {
        for (size_t lane = 0; lane < laneCount; ++lane)
            rows[lane][i] = v[lane];
    }

    static Float4 step (Float4 x, StageLanes& st) noexcept
    {
        return VoiceFilter::lowPassStep (x, st.state1, st.state2, st.g, st.kPlusG, st.inverse);
    }

    void load() noexcept
    {
        for (size_t g = 0; g < groups; ++g)
            for (size_t s = 0; s < (size_t) VoiceOutputStage::numStages; ++s)
                for (size_t lane = 0; lane < laneCount; ++lane)
                {
                    auto& f = voice[g * laneCount + lane]->filters[s];
                    auto& st = stage[g][s];
                    st.g[lane] = f.getG();
                    st.kPlusG[lane] = f.getKPlusG();
                    st.inverse[lane] = f.getInverseDenominator();
                    st.state1[lane] = f.state1();
                    st.state2[lane] = f.state2();
                }
    }

    void filter (int n) noexcept
    {
        int i = 0;
        // Four samples of each group's voices at a time, turned so that a lane is a voice.
        for (; i + 4 <= n; i += 4)
        {
            Float4 left[groups][4], right[groups][4];
            for (size_t g = 0; g < groups; ++g)
            {
                for (size_t lane = 0; lane < laneCount; ++lane)
                    left[g][lane] = lanes::load (inL[g * laneCount + lane] + i);
                lanes::transpose (left[g]);
                if (! leftServesBoth)
                {
                    for (size_t lane = 0; lane < laneCount; ++lane)
                        right[g][lane] = lanes::load (inR[g * laneCount + lane] + i);
                    lanes::transpose (right[g]);
                }
            }
            for (size_t k = 0; k < 4; ++k)
                for (size_t g = 0; g < groups; ++g)
                {
                    left[g][k] = step (step (left[g][k], stage[g][0]), stage[g][1]);
                    if (! leftServesBoth)
                        right[g][k] = step (step (right[g][k], stage[g][2]), stage[g][3]);
                }
            for (size_t g = 0; g < groups; ++g)
            {
                lanes::transpose (left[g]);
                if (! leftServesBoth)
                    lanes::transpose (right[g]);
                for (size_t lane = 0; lane < laneCount; ++lane)
                {
                    const int v = g * laneCount + lane;
                    lanes::store (outL[v] + i, left[g][lane]);
                    lanes::store (outR[v] + i, leftServesBoth ? left[g][lane] : right[g][lane]);
                }
            }
        }
        for (; i < n; ++i)
            for (size_t g = 0; g < groups; ++g)
            {
                const Float4 left = step (step (gather (inL + g * laneCount, i), stage[g][0]), stage[g][1]);
                const Float4 right = leftServesBoth ? left : step (step (gather (inR + g * laneCount, i), stage[g][2]), stage[g][3]);
                scatter (outL + g * laneCount, i, left);
                scatter (outR + g * laneCount, i, right);
            }
    }

    void store (int count) noexcept
    {
        for (size_t v = 0; v < (size_t) count; ++v)
        {
            auto* o = voice[v];
            const size_t g = v / laneCount, lane = v % laneCount;
            for (size_t s = 0; s < (size_t) VoiceOutputStage::numStages; ++s)
            {
                // With the left stages serving both, the right ones take their state, as running
                // them on the same input would have given.
                const size_t from = leftServesBoth ? s % 2 : s;
                o->filters[s].state1() = stage[g][from].state1[lane];
                o->filters[s].state2() = stage[g][from].state2[lane];
            }
            o->stagesInStep = o->stagesInStep && inL[v] == inR[v];
        }
    }
};

// The de-click of one voice: the fading residual added a sample at a time as it decays.
void declick (VoiceOutputStage& o, float* left, float* right, int n) noexcept
{
    if (o.declickResidual[0] != 0.0f || o.declickResidual[1] != 0.0f)
        for (int i = 0; i < n; ++i)
        {
            left[i] += o.declickResidual[0];
            right[i] += o.declickResidual[1];
            o.declickResidual[0] *= o.declickDecay;
            o.declickResidual[1] *= o.declickDecay;
        }
    o.prevOut[0] = n >= 2 ? left[n - 2] : o.lastOut[0];
    o.prevOut[1] = n >= 2 ? right[n - 2] : o.lastOut[1];
    o.lastOut[0] = left[n - 1];
    o.lastOut[1] = right[n - 1];
}

template <size_t groups>
void processGroups (VoiceOutputStage* const* stages, int count, const float* const* inLeft, const float* const* inRight,
                    float* const* outLeft, float* const* outRight, int n) noexcept   // audio thread
{
    // Lanes without a voice run a spare stage on silence.
    static const float silence[VoiceOutputStage::maxSamplesAtOnce] {};
    VoiceOutputStage spare;
    float spareOut[2][VoiceOutputStage::maxSamplesAtOnce];
    VoiceLanes<groups> lanesOf;
    for (size_t v = 0; v < groups * laneCount; ++v)
    {
        const bool used = v < (size_t) count;
        lanesOf.voice[v] = used ? stages[v] : &spare;
        lanesOf.inL[v] = used ? inLeft[v] : silence;
        lanesOf.inR[v] = used ? inRight[v] : silence;
        lanesOf.outL[v] = used ? outLeft[v] : spareOut[0];
        lanesOf.outR[v] = used ? outRight[v] : spareOut[1];
        lanesOf.leftServesBoth = lanesOf.leftServesBoth && lanesOf.inL[v] == lanesOf.inR[v] && lanesOf.voice[v]->stagesInStep;
    }
    lanesOf.load();
    lanesOf.filter (n);
    lanesOf.store (count);
    for (size_t v = 0; v < (size_t) count; ++v)
        declick (*stages[v], outLeft[v], outRight[v], n);
}
} // namespace

void VoiceOutputStage::processVoices (VoiceOutputStage* const* stages, int count, const float* const* inLeft,
                                      const float* const* inRight, float* const* outLeft, float* const* outRight,
                                      int n) noexcept   // audio thread
{
    count = std::min (count, maxVoicesAtOnce);
    n = std::min (n, maxSamplesAtOnce);
    if (count <= 0 || n <= 0)
        return;
    switch ((count + (int) laneCount - 1) / (int) laneCount)
    {
        case 1:  processGroups<1> (stages, count, inLeft, inRight, outLeft, outRight, n); break;
        case 2:  processGroups<2> (stages, count, inLeft, inRight, outLeft, outRight, n); break;
        case 3:  processGroups<3> (stages, count, inLeft, inRight, outLeft, outRight, n); break;
        default: processGroups<4> (stages, count, inLeft, inRight, outLeft, outRight, n); break;
    }
}
} // namespace lumivarex
