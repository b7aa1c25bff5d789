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
    const auto filterSample = [&] (Float4 inLeftNow, Float4 inRightNow, Float4& left, Float4& right) noexcept
    {
        left = step (step (inLeftNow, stage[0]), stage[1]);
        right = leftServesBoth ? left : step (step (inRightNow, stage[2]), stage[3]);
    };

    // Filter: four samples of the four voices at a time, turned so that a lane is a voice.
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 left[4], right[4];
        for (int v = 0; v < maxVoicesAtOnce; ++v)
            left[v] = lanes::load (inL[v] + i);
        lanes::transpose (left);
        if (! leftServesBoth)
        {
            for (int v = 0; v < maxVoicesAtOnce; ++v)
                right[v] = lanes::load (inR[v] + i);
            lanes::transpose (right);
        }
        for (int k = 0; k < 4; ++k)
            filterSample (left[k], right[k], left[k], right[k]);
        lanes::transpose (left);
        lanes::transpose (right);
        for (int v = 0; v < maxVoicesAtOnce; ++v)
        {
            lanes::store (outL[v] + i, left[v]);
            lanes::store (outR[v] + i, right[v]);
        }
    }
    for (; i < n; ++i)
    {
        Float4 left, right;
        filterSample (gather (inL, i), gather (inR, i), left, right);
        scatter (outL, i, left);
        scatter (outR, i, right);
    }

    // De-click: add the fading residual, a sample at a time as it decays (nothing to do once it
    // has faded to zero in every lane).
    bool fading = false;
    for (int c = 0; c < 2; ++c)
        for (int v = 0; v < maxVoicesAtOnce; ++v)
            fading = fading || residual[c][v] != 0.0f;
    if (fading)
    {
        for (int k = 0; k < n; ++k)
        {
            scatter (outL, k, gather (outL, k) + residual[0]);
            scatter (outR, k, gather (outR, k) + residual[1]);
            residual[0] = residual[0] * decay;
            residual[1] = residual[1] * decay;
        }
    }
    for (int v = 0; v < maxVoicesAtOnce; ++v)
    {
        previous[0][v] = n >= 2 ? outL[v][n - 2] : last[0][v];
        previous[1][v] = n >= 2 ? outR[v][n - 2] : last[1][v];
        last[0][v] = outL[v][n - 1];
        last[1][v] = outR[v][n - 1];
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
