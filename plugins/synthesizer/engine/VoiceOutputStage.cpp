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
struct StageLanes
{
    Float4 g, kPlusG, inverse, state1, state2;
};

Float4 gather (const float* const* rows, int i) noexcept
{
    return Float4 { rows[0][i], rows[1][i], rows[2][i], rows[3][i] };
}

void scatter (float* const* rows, int i, Float4 v) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
        rows[lane][i] = v[lane];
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

    // Lanes without a voice run a spare stage on silence.
    static const float silence[maxSamplesAtOnce] {};
    VoiceOutputStage spare;
    float spareOut[2][maxSamplesAtOnce];
    VoiceOutputStage* voice[maxVoicesAtOnce];
    const float* inL[maxVoicesAtOnce];
    const float* inR[maxVoicesAtOnce];
    float* outL[maxVoicesAtOnce];
    float* outR[maxVoicesAtOnce];
    bool leftServesBoth = true;
    for (int v = 0; v < maxVoicesAtOnce; ++v)
    {
        const bool used = v < count;
        voice[v] = used ? stages[v] : &spare;
        inL[v] = used ? inLeft[v] : silence;
        inR[v] = used ? inRight[v] : silence;
        outL[v] = used ? outLeft[v] : spareOut[0];
        outR[v] = used ? outRight[v] : spareOut[1];
        leftServesBoth = leftServesBoth && inL[v] == inR[v] && voice[v]->stagesInStep;
    }

    StageLanes stage[numStages];
    for (int s = 0; s < numStages; ++s)
        for (int v = 0; v < maxVoicesAtOnce; ++v)
        {
            auto& f = voice[v]->filters[(size_t) s];
            stage[s].g[v] = f.getG();
            stage[s].kPlusG[v] = f.getKPlusG();
            stage[s].inverse[v] = f.getInverseDenominator();
            stage[s].state1[v] = f.state1();
            stage[s].state2[v] = f.state2();
        }
    Float4 residual[2], last[2], previous[2], decay;
    for (int v = 0; v < maxVoicesAtOnce; ++v)
    {
        for (int c = 0; c < 2; ++c)
        {
            residual[c][v] = voice[v]->declickResidual[c];
            last[c][v] = voice[v]->lastOut[c];
            previous[c][v] = voice[v]->prevOut[c];
        }
        decay[v] = voice[v]->declickDecay;
    }

    const auto step = [] (Float4 x, StageLanes& st) noexcept
    { return VoiceFilter::lowPassStep (x, st.state1, st.state2, st.g, st.kPlusG, st.inverse); };

    for (int i = 0; i < n; ++i)
    {
        const Float4 left = step (step (gather (inL, i), stage[0]), stage[1]);
        const Float4 right = leftServesBoth ? left : step (step (gather (inR, i), stage[2]), stage[3]);
        const Float4 outLeftNow = left + residual[0];
        const Float4 outRightNow = right + residual[1];
        previous[0] = last[0];
        previous[1] = last[1];
        last[0] = outLeftNow;
        last[1] = outRightNow;
        residual[0] = residual[0] * decay;
        residual[1] = residual[1] * decay;
        scatter (outL, i, outLeftNow);
        scatter (outR, i, outRightNow);
    }

    for (int v = 0; v < count; ++v)
    {
        auto* o = voice[v];
        for (int s = 0; s < numStages; ++s)
        {
            // With the left stages serving both, the right ones take their state, as running them
            // on the same input would have given.
            const int from = leftServesBoth ? s % 2 : s;
            o->filters[(size_t) s].state1() = stage[from].state1[v];
            o->filters[(size_t) s].state2() = stage[from].state2[v];
        }
        o->stagesInStep = o->stagesInStep && inL[v] == inR[v];
        for (int c = 0; c < 2; ++c)
        {
            o->declickResidual[c] = residual[c][v];
            o->lastOut[c] = last[c][v];
            o->prevOut[c] = previous[c][v];
        }
    }
}
} // namespace lumivarex
