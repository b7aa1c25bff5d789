/*
 * Writes the stereo input into a ring, reads it back at delays swept by a sine and mixes the
 * result with the input. After prepare has sized the ring, updateBlock aims the ramps at the
 * current settings for a block, and process then advances them once per sample. All voices derive
 * their angle from one shared phase. skipSilentSamples stands in for process on silence by moving
 * only the write place and that phase.
 */
#include "dsp/ModulatedChorus.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float twoPi = static_cast<float> (2.0 * pi);
} // namespace

int ModulatedChorus::capacityFor (double sr) noexcept
{
    const int a = static_cast<int> (std::ceil (0.065 * sr));
    // The size is a power of two so that indices wrap with a mask. At 44.1 kHz, 2867 + 16 = 2883
    // leads to 4096.
    const int least = std::max (a + 16, 63);
    int size = 1;
    while (size <= least)
        size *= 2;
    return size;
}

bool ModulatedChorus::needsAllocation (double sr) const noexcept
{
    return ring.needsAllocation (capacityFor (sr));
}

void ModulatedChorus::prepare (double sr)
{
    sampleRate = sr;
    ring.prepare (capacityFor (sr));
    clearRamps();
    const double r = sr > 0.0 ? sr : 48000.0;
    // At 48 kHz, 3 ms are 144 samples and the coefficient is about 0.0069.
    smoothCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (0.003 * r)));
    smoothSet = false;
}

void ModulatedChorus::clearRamps() noexcept
{
    for (RampedValue* v : { &delayRamp, &rateRamp, &depthRamp, &spreadRamp, &phaseOffsetRamp, &mixRamp })
        v->clear();
}

void ModulatedChorus::updateBlock (int n) noexcept
{
    if (n <= 0)
        return;
    delayRamp.update (delaySec, n);
    rateRamp.update (rateHz, n);
    // Full depth sweeps 25 ms on top of the base delay; the defaults sweep from 7 to 19.5 ms.
    depthRamp.update (depth * 0.025f, n);
    spreadRamp.update (spread, n);
    phaseOffsetRamp.update (spread * static_cast<float> (pi), n);
    mixRamp.update (mix, n);
}

float ModulatedChorus::read (const float* buf, float angle) const noexcept
{
    const float s = std::sin (angle);
    float D = static_cast<float> (((s + 1.0f) * 0.5f * smoothDepth + smoothDelay) * sampleRate);
    // The oldest of the four points lies whole + 3 samples back, so the upper limit keeps it
    // within the ring.
    D = D < 1.5f ? 1.5f : std::min (D, static_cast<float> (ring.capacity - 4));
    const auto whole = static_cast<int> (D);
    const float f = D - static_cast<float> (whole);
    const int i = ring.writeIndex - whole;
    const float y0 = buf[i & ring.mask], y1 = buf[(i - 1) & ring.mask], y2 = buf[(i - 2) & ring.mask], y3 = buf[(i - 3) & ring.mask];
    // Runs from y1 at f = 0 to y2 at f = 1; the outer points shape the slopes.
    return y1 + f * (0.5f * (y2 - y0) + f * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + f * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
}

void ModulatedChorus::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || ring.capacity <= 0)
    {
        outL = inL;
        outR = inR;
        return;
    }

    const float dl = delayRamp.next();
    const float rt = rateRamp.next();
    const float dp = depthRamp.next();
    const float sp = spreadRamp.next();
    const float po = phaseOffsetRamp.next();
    const float mx = mixRamp.next();

    // The first sample after prepare or reset takes the values at once instead of gliding from
    // stale ones.
    if (! smoothSet)
    {
        smoothDepth = dp;
        smoothDelay = dl;
        smoothSet = true;
    }
    smoothDepth += (dp - smoothDepth) * smoothCoeff;
    smoothDelay += (dl - smoothDelay) * smoothCoeff;

    // Moves before writing, so writeIndex marks the newest sample and read counts back from it.
    ring.writeIndex = (ring.writeIndex + 1) & ring.mask;
    ring.left[static_cast<size_t> (ring.writeIndex)] = inL;
    ring.right[static_cast<size_t> (ring.writeIndex)] = inR;

    lfoPhase += static_cast<float> (rt * 2.0 * pi / sampleRate);
    if (lfoPhase >= twoPi)
        lfoPhase -= twoPi;
    else if (lfoPhase < -twoPi)
        lfoPhase += twoPi;

    float wetL, wetR;
    if (voices == 4)
    {
        // The second voice runs up to 0.66 of a turn ahead; averaging two reads keeps the level of
        // one.
        const float phi2 = lfoPhase + sp * 0.66f * twoPi;
        wetL = (read (ring.left.data(), lfoPhase) + read (ring.left.data(), phi2)) * 0.5f;
        wetR = (read (ring.right.data(), phi2 + po) + read (ring.right.data(), lfoPhase + po)) * 0.5f;
    }
    else
    {
        wetL = read (ring.left.data(), lfoPhase);
        wetR = read (ring.right.data(), lfoPhase + po);
    }
    // A non-finite value in the line silences the wet part instead of reaching the output through
    // it.
    if (! std::isfinite (wetL))
        wetL = 0.0f;
    if (! std::isfinite (wetR))
        wetR = 0.0f;
    outL = inL + (wetL - inL) * mx;
    outR = inR + (wetR - inR) * mx;
}

void ModulatedChorus::reset() noexcept
{
    ring.clear();
    clearRamps();
    smoothSet = false;
}

uint64_t ModulatedChorus::restSignature() const noexcept
{
    RestHash h;
    // The write place and lfoPhase stay out: they move with each sample and would change the value
    // even at rest.
    h.addAll (delaySec, rateHz, depth, spread, mix, voices, sampleRate, ring.capacity);
    h.addAll (delayRamp, rateRamp, depthRamp, spreadRamp, phaseOffsetRamp, mixRamp);
    h.addAll (smoothDepth, smoothDelay, smoothCoeff, smoothSet);
    return h.value();
}

bool ModulatedChorus::linesSilent() const noexcept
{
    return holdsOnlyZeros (ring.left.data(), ring.left.size()) && holdsOnlyZeros (ring.right.data(), ring.right.size());
}

void ModulatedChorus::skipSilentSamples (int n) noexcept   // audio thread
{
    if (sampleRate <= 0.0 || ring.capacity <= 0 || n <= 0)
        return;
    ring.writeIndex = (ring.writeIndex + n) & ring.mask;
    // The sweep steps as process steps it, so that input finds it where it would have been.
    const auto step = static_cast<float> (rateRamp.target * 2.0 * pi / sampleRate);
    // Repeated addition rounds as process does, which one multiplication by n would not.
    for (int i = 0; i < n; ++i)
    {
        lfoPhase += step;
        if (lfoPhase >= twoPi)
            lfoPhase -= twoPi;
        else if (lfoPhase < -twoPi)
            lfoPhase += twoPi;
    }
}
} // namespace lumivarex
