/*
 * Scales both channels by one gain that follows their joint short-term level. prepare() must come
 * first, as process() copies input to output until the ring exists. Threshold, ratio, amount, knee
 * and time settings take effect through updateBlock(), which rebuilds the table or the
 * coefficients when they move; input gain, output gain and mix are read on each sample. process()
 * runs from the window sum to a dB level, a table gain and then a smoothed gain.
 */
#include "dsp/KneeDynamics.h"

#include "dsp/blocks/RestHash.h"

#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr float unsetCache = -1.0e30f;
constexpr float levelFloor = 9.54e-7f;
} // namespace

// Adds the offsets of two separate curves from x, f for the upper threshold and l for the lower.
// With amount 0.5, upper threshold -6 and knee 6, an input of 0 dB gives f = -3, so -3 dB; at -6,
// mid-knee, the offset is -0.5 * 9 / 12 = -0.375 dB.
float KneeDynamics::curveGainDb (float x) const noexcept
{
    const float k = kneeDb, c = k * 0.5f;

    const float e = x - highThresholdDb;
    float f = highThresholdDb + e * compressAmount;
    if (k > 1.0e-4f && -c < e && e < c)
    {
        // Quadratic knee: meets both straight parts with their slopes, so the curve stays monotonic.
        const float u = e + c;
        f = x + (compressAmount - 1.0f) * u * u / (2.0f * k);
    }
    else if (e < c)
    {
        f = x;
    }

    const float d = x - lowThresholdDb;
    // A ratio of 0.5 gives slope 2, so 10 dB below the threshold becomes 20 dB below; a ratio of 2
    // gives slope 0.5 and lifts the level. Ratios near 0 use a fixed steep slope to avoid dividing
    // by zero.
    float l = lowThresholdDb + d * (lowRatio <= 1.0e-4f ? 1.0e6f : 1.0f / lowRatio);
    if (k > 1.0e-4f && -c < d && d < c)
    {
        const float v = c - d;
        const float slope = lowRatio <= 1.0e-4f ? 1.0e6f : 1.0f / lowRatio;
        l = x - (slope - 1.0f) * v * v / (2.0f * k);
    }
    else if (d > -c)
    {
        l = x;
    }

    return std::clamp ((l - x) + (f - x), -200.0f, 24.0f);
}

void KneeDynamics::buildTable() noexcept
{
    for (int i = 0; i < tableSize; ++i)
    {
        // Index 0 is -90 dB and index 1023 is 24 dB, the limits tableGain() tests.
        const float x = static_cast<float> (i) / tableScale - 90.0f;
        gainTable[static_cast<size_t> (i)] = std::pow (10.0f, curveGainDb (x) / 20.0f);
    }
}

float KneeDynamics::tableGain (float dB) const noexcept
{
    float target;
    if (dB <= -90.0f)
        target = gainTable[0];
    else if (dB >= 24.0f)
        target = gainTable[tableSize - 1];
    else
    {
        const float t = (dB + 90.0f) * tableScale;
        const int i = std::min (static_cast<int> (t), tableSize - 1);
        const float a = gainTable[static_cast<size_t> (i)];
        const float b = gainTable[static_cast<size_t> (std::min (i + 1, tableSize - 1))];
        target = a + (b - a) * (t - static_cast<float> (i));
    }
    // The curve may ask for 24 dB, but the linear gain stops at 4, about 12 dB.
    return std::clamp (target, 0.0f, 4.0f);
}

void KneeDynamics::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
    {
        attackCoeff = releaseCoeff = 0.0f;
        return;
    }
    const auto coeff = [this] (float ms) {
        // Times under 0.1 ms count as 0.1 ms. At 48000 Hz, 5 ms is 240 samples, which gives 0.875
        // * 0.00416 = 0.00364 per sample.
        return std::clamp (static_cast<float> (0.875 * (1.0 - std::exp (-1.0 / (std::max (ms * 0.001, 1.0e-4) * sampleRate)))), 0.0f, 1.0f);
    };
    attackCoeff = coeff (attackMs);
    releaseCoeff = coeff (releaseMs);
}

void KneeDynamics::prepare (double sr)
{
    sampleRate = sr;
    if (ring.empty())
    {
        zeroSamples (ring, maxWindow);
        gainTable.assign (tableSize, 1.0f);
    }
    reset();
    windowLength = sr > 0.0 ? std::clamp (static_cast<int> (std::lround (0.005 * sr)), 8, maxWindow) : 256;
    // Makes the next updateBlock() see all settings as changed.
    std::fill (std::begin (cache), std::end (cache), unsetCache);
    updateCoefficients();
    buildTable();
}

void KneeDynamics::updateBlock() noexcept
{
    if (gainTable.empty())
        return;
    const float curve[5] = { lowThresholdDb, highThresholdDb, lowRatio, compressAmount, kneeDb };
    bool curveMoved = false;
    for (int i = 0; i < 5; ++i)
        curveMoved = curveMoved || std::fabs (curve[i] - cache[i]) > 1.0e-5f;
    if (curveMoved)
    {
        std::copy (curve, curve + 5, cache);
        buildTable();
    }
    if (std::fabs (attackMs - cache[5]) > 1.0e-5f || std::fabs (releaseMs - cache[6]) > 1.0e-5f)
    {
        cache[5] = attackMs;
        cache[6] = releaseMs;
        updateCoefficients();
    }
}

void KneeDynamics::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || ring.empty())
    {
        outL = inL;
        outR = inR;
        return;
    }

    const float gi = std::pow (10.0f, inputGainDb / 20.0f);
    const float go = std::pow (10.0f, outputGainDb / 20.0f);
    const float xL = gi * inL, xR = gi * inR;

    float ms = flushTiny ((xL * xL + xR * xR) * 0.5f);
    // A NaN or infinity added to ringSum could not be subtracted out again later.
    if (! std::isfinite (ms))
        ms = 0.0f;
    // The value leaving the window is subtracted before its slot is overwritten; the max removes a
    // negative rounding remainder.
    ringSum = std::max (ringSum + ms - ring[static_cast<size_t> (ringIndex)], 0.0);
    ring[static_cast<size_t> (ringIndex)] = ms;
    if (++ringIndex >= windowLength)
        ringIndex = 0;

    const float level = std::sqrt (std::max (static_cast<float> (ringSum / windowLength), levelFloor));
    const float dB = 20.0f * std::log10 (std::max (level, levelFloor));
    const float target = tableGain (dB);
    gain += (target - gain) * (target < gain ? attackCoeff : releaseCoeff);
    if (! std::isfinite (gain))
        gain = 1.0f;

    outL = inL + (gain * gi * inL * go - inL) * mix;
    outR = inR + (gain * gi * inR * go - inR) * mix;
}

void KneeDynamics::reset() noexcept
{
    clearSamples (ring);
    ringIndex = 0;
    ringSum = 0.0;
    gain = 1.0f;
}

uint64_t KneeDynamics::restSignature() const noexcept
{
    // Everything but the window's place.
    RestHash h;
    h.addAll (inputGainDb, outputGainDb, lowThresholdDb, highThresholdDb, lowRatio, compressAmount, kneeDb, attackMs);
    h.addAll (releaseMs, mix, sampleRate, windowLength, cache, ringSum, gain, attackCoeff, releaseCoeff);
    return h.value();
}

// Being const, this reads through the const data(), so the check does not mark the ring as
// written.
bool KneeDynamics::linesSilent() const noexcept { return holdsOnlyZeros (ring.data(), ring.size()); }

void KneeDynamics::skipSilentSamples (int n) noexcept   // audio thread
{
    if (sampleRate <= 0.0 || ring.empty() || n <= 0 || windowLength < 1)
        return;
    // The first step wraps as process() does, the modulo covers the rest: window 240, index 238
    // and n = 3 give 239, then 241 % 240 = 1.
    ringIndex = ringIndex + 1 >= windowLength ? 0 : ringIndex + 1;
    ringIndex = static_cast<int> ((ringIndex + static_cast<int64_t> (n - 1)) % windowLength);
}
} // namespace lumivarex
