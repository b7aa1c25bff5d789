/*
 * Routes a stereo pair by mode, scales its side signal by the width, then applies the balance
 * gains. process glides width and balance towards their targets on each sample, except that the
 * first sample after prepare or reset starts right at them.
 */
#include "dsp/StereoUtility.h"

#include "dsp/blocks/RestHash.h"

#include <cmath>

namespace lumivarex
{
namespace
{
constexpr float halfPi = 1.57079632679f;
constexpr float invSqrt2 = 0.70710677f;
constexpr float sqrt2 = 1.41421356f;
} // namespace

void StereoUtility::prepare (double sr) noexcept
{
    sampleRate = sr;
    // The share of the remaining distance covered per sample: at 48 kHz, 5 ms is 240 samples,
    // which gives about 0.0042.
    smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * sr)));
    widthTarget = widthSmoothed = 1.0f;
    balanceTarget = balanceSmoothed = 0.0f;
    mode = 0;
    widthParam = 0.5f;
    balanceParam = 0.0f;
    smoothingStarted = false;
}

void StereoUtility::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (! smoothingStarted)
    {
        // The settings applied since the last reset are where it starts, not where it glides to.
        widthSmoothed = widthTarget;
        balanceSmoothed = balanceTarget;
        smoothingStarted = true;
    }
    widthSmoothed += (widthTarget - widthSmoothed) * smoothing;
    balanceSmoothed += (balanceTarget - balanceSmoothed) * smoothing;

    float l = inL, r = inR;
    switch (mode)
    {
        case 1: r = inL; break;
        case 2: l = inR; break;
        // Mid on the left and side on the right; with this scaling the same step applied twice
        // gives the input back.
        case 3: l = (inL + inR) * invSqrt2; r = (inL - inR) * invSqrt2; break;
        case 4: l = r = (inL + inR) * invSqrt2; break;
        case 5: l = (inL - inR) * invSqrt2; r = -l; break;
        default: break;
    }

    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f * widthSmoothed;
    const float angle = (balanceSmoothed + 1.0f) * (halfPi * 0.5f);
    // Balance 0 gives an angle of 45 degrees, where both gains are 1. At -1 the left gain is 1.414
    // and the right 0.
    outL = std::cos (angle) * sqrt2 * (mid + side);
    outR = std::sin (angle) * sqrt2 * (mid - side);
}

void StereoUtility::reset() noexcept
{
    widthSmoothed = widthTarget;
    balanceSmoothed = balanceTarget;
    smoothingStarted = false;
}

// Everything it holds: no line, and nothing that moves on its own.
uint64_t StereoUtility::restSignature() const noexcept
{
    RestHash h;
    h.addAll (widthTarget, widthSmoothed, balanceTarget, balanceSmoothed, mode, widthParam, balanceParam, sampleRate);
    h.addAll (smoothing, smoothingStarted);
    return h.value();
}

bool StereoUtility::linesSilent() const noexcept { return true; }

void StereoUtility::skipSilentSamples (int) noexcept {}
} // namespace lumivarex
