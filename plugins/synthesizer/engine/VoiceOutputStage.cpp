#include "engine/VoiceOutputStage.h"

#include "dsp/blocks/FloatLanes.h"
#include "dsp/StepGrid.h"
#include "dsp/blocks/SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace lumivarex
{
using lanes::Float4;

void VoiceOutputStage::resetFilters() noexcept   // audio thread
{
    for (auto& f : filters)
        f.reset();
    stagesInStep = true;
    clearFeeds();
}

VoiceOutputStage::Feed* VoiceOutputStage::feedFor (int step, int port, bool make) noexcept   // audio thread
{
    for (int i = 0; i < feedCount; ++i)
        if (feeds[(size_t) i].step == step && feeds[(size_t) i].port == port)
            return &feeds[(size_t) i];
    if (! make || feedCount >= maxFeeds)
        return nullptr;
    Feed& f = feeds[(size_t) feedCount++];
    f = Feed {};
    f.step = (int16_t) step;
    f.port = (int8_t) port;
    return &f;
}

StereoSample VoiceOutputStage::filterFeed (Feed& feed, StereoSample in) const noexcept   // audio thread
{
    const auto stage = [this, &feed] (float x, size_t k) noexcept
    {
        const VoiceFilter& f = filters[k];
        float& s1 = feed.states[k][0];
        float& s2 = feed.states[k][1];
        const float y = lowPassStep (x, s1, s2, f.getG(), f.getKPlusG(), f.getInverseDenominator());
        if (f.getStateLimit() < std::numeric_limits<float>::infinity())
            s1 = limitedState (s1, f.getStateLimit());
        return y;
    };
    return { stage (stage (in.left, 0), 1), stage (stage (in.right, 2), 3) };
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

// Every step ends where the states settle.
static_assert (StepGrid::voiceStepLength % VoiceOutputStage::settleInterval == 0);

StereoSample VoiceOutputStage::filter (StereoSample in, int position) noexcept   // audio thread
{
    const bool settle = settlesAfter (position);
    const auto channel = [this, settle] (float x, size_t first)
    {
        auto& a = filters[first];
        auto& b = filters[first + 1];
        const float y = b.processLowPassUnchecked (a.processLowPassUnchecked (x));
        if (settle)
        {
            a.sanitizeStates();
            b.sanitizeStates();
        }
        return finiteOrZero (y);
    };
    return { channel (in.left, 0), channel (in.right, 2) };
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
using lanes::widthOf;

// The de-click of one voice: the fading residual added a sample at a time as it decays.
void declickVoice (VoiceOutputStage& o, float* left, float* right, int n) noexcept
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

#include "engine/VoiceOutputLanes.inc"
} // namespace

#define LUMIVAREX_WIDE_CODE "engine/VoiceFilterStep.inc"
#define LUMIVAREX_WIDE_CODE_2 "engine/VoiceOutputLanes.inc"
#include "dsp/blocks/WidePaths.inc"

void VoiceOutputStage::processVoices (VoiceOutputStage* const* stages, int count, const float* const* inLeft,
                                      const float* const* inRight, float* const* outLeft, float* const* outRight,
                                      int n, float* peaks, int position) noexcept   // audio thread
{
    count = std::min (count, maxVoicesAtOnce);
    n = std::min (n, maxSamplesAtOnce);
    if (count <= 0 || n <= 0)
        return;
    LUMIVAREX_BY_LEVEL (filterVoices, stages, count, inLeft, inRight, outLeft, outRight, n, peaks, std::max (0, position))
    for (int v = 0; v < count; ++v)
    {
        // The residual only fades: the filter's peak and its size at the start bound the sum.
        if (peaks != nullptr)
            peaks[v] += std::max (std::abs (stages[v]->declickResidual[0]), std::abs (stages[v]->declickResidual[1]));
        declickVoice (*stages[v], outLeft[v], outRight[v], n);
    }
}
} // namespace lumivarex

