#include "dsp/OversampledDistortion.h"

#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr float pi = 3.14159265f;
constexpr float twoOverPi = 0.63661975f;
constexpr float envelopeFloor = 1.0f / 1048576.0f;   // 2^-20
} // namespace

void OversampledDistortion::prepare (double sr) noexcept
{
    sampleRate = sr;
    attackCoeff = sr > 0.0 ? static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * sr))) : 0.0f;
    releaseCoeff = sr > 0.0 ? static_cast<float> (1.0 - std::exp (-1.0 / (0.05 * sr))) : 0.0f;
    reset();
}

float OversampledDistortion::shape (float x, bool dither) noexcept
{
    switch (curve)
    {
        case 0: return std::tanh (x);
        case 1:
        {
            const float t = std::clamp (x, -1.0f, 1.0f) * 0.5f + 0.5f;
            return 2.0f * (t * t * t * (t * (6.0f * t - 15.0f) + 10.0f)) - 1.0f;
        }
        case 2: return 2.0f * x / (x * x + 1.0f);
        case 3: return std::sin ((x - std::round (x)) * pi) * twoOverPi;
        case 4: return std::fabs (x) > 1.0f ? std::copysign (twoOverPi, x) : std::sin ((x - std::round (x)) * pi) * twoOverPi;
        case 5:
        {
            const float s = std::max (drive, 0.001f) * 0.125f;
            const float u = dither ? std::min (random.nextFloat(), 0.9999999f) : 0.5f;
            // Steps wider than 1 (drive below 8) would widen the dither with them, to thousands
            // at drive 0: it stays as wide as at drive 8, where a step is the curve's own range.
            const float stepped = s >= 1.0f ? (std::round (s * x) + (2.0f * u - 1.0f) * asymmetry * 0.5f) / s
                                            : std::round (s * x) / s + (2.0f * u - 1.0f) * asymmetry * 0.5f;
            // The steps follow the drive, and so would the level: drive 15 would be a gain of
            // +23 dB. Held within the range every other curve keeps, it crushes instead.
            return std::clamp (stepped, -1.0f, 1.0f);
        }
        default: return x;
    }
}

void OversampledDistortion::updateBlock() noexcept
{
    // Exactly equal, not near: the compensation cancels the curve's offset only when taken from
    // the very values the curve sees. A knob LFO moves bias by less than any tolerance from one
    // sample to the next, and a compensation left behind by it would sound where the settings
    // are silent (Drive 0 at Mix 1). NaN caches never match, so the first sample computes it.
    if (bias == cachedBias && asymmetry == cachedAsymmetry && drive == cachedDrive && curve == cachedCurve)
        return;
    cachedBias = bias;
    cachedAsymmetry = asymmetry;
    cachedDrive = drive;
    cachedCurve = curve;
    const float v = curve == 5 ? asymmetry * 0.5f : asymmetry;
    dcL = -shape (bias + v, false);
    dcR = -shape (bias - v, false);
}

void OversampledDistortion::process (float& left, float& right) noexcept
{
    // A knob LFO moves the curve, drive, bias or asymmetry from one sample to the next: the DC
    // compensation follows at once, or a curve changed within a block would keep the last one's
    // offset (a step, and sound where the settings it moves between are silent).
    updateBlock();
    const float L = left, R = right;
    const float eL = std::max (std::fabs (L), envelopeFloor);
    const float eR = std::max (std::fabs (R), envelopeFloor);
    envL += (eL - envL) * (envL < eL ? attackCoeff : releaseCoeff);
    envR += (eR - envR) * (envR < eR ? attackCoeff : releaseCoeff);
    if (! std::isfinite (envL))
        envL = 0.0f;
    if (! std::isfinite (envR))
        envR = 0.0f;

    const float gL = (envL - 1.0f) * envelopeAmount + 1.0f;
    const float gR = (envR - 1.0f) * envelopeAmount + 1.0f;
    const float nL = std::fabs (gL) < 1.0e-6f ? 1.0e6f : 1.0f / gL;
    const float nR = std::fabs (gR) < 1.0e-6f ? 1.0e6f : 1.0f / gR;
    const float v = curve == 5 ? asymmetry * 0.5f : asymmetry;

    const float yL = shape (bias + v + drive * L * nL, true);
    const float yR = shape (bias - v + drive * R * nR, true);
    float outL = L + ((yL + dcL) * gL - L) * mix;
    float outR = R + ((yR + dcR) * gR - R) * mix;
    left = std::isfinite (outL) ? outL : 0.0f;
    right = std::isfinite (outR) ? outR : 0.0f;
}

void OversampledDistortion::reset() noexcept
{
    envL = envR = 0.0f;
    cachedBias = cachedAsymmetry = cachedDrive = std::numeric_limits<float>::quiet_NaN();
    cachedCurve = numCurves;
    dcL = dcR = 0.0f;
    random.setSeed (ditherSeed);
}

// Everything it holds: no line, and nothing that moves on its own.
uint64_t OversampledDistortion::restSignature() const noexcept
{
    RestHash h;
    h.addAll (drive, bias, asymmetry, envelopeAmount, mix, curve, sampleRate, cachedBias, cachedAsymmetry, cachedDrive);
    h.addAll (cachedCurve, dcL, dcR, envL, envR, attackCoeff, releaseCoeff, random.getSeed());
    return h.value();
}

bool OversampledDistortion::linesSilent() const noexcept { return true; }

void OversampledDistortion::skipSilentSamples (int) noexcept {}
} // namespace lumivarex
