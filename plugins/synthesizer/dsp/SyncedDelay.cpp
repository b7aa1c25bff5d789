/*
 * A stereo delay with feedback, optional ping-pong and a wet signal that ducks under the input.
 * After prepare, updateBlock turns the settings into ramps and process advances those by one step
 * per sample while it reads, feeds back and writes the ring. skipSilentSamples takes the place of
 * process over silent input, so it has to move the same state: ramps, level, ring position and
 * tail.
 */
#include "dsp/SyncedDelay.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RingSilence.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double tailDecay = 0.99990371;
constexpr double factors[7] = { 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
// Length in beats is the numerator times the factor at the index: { 3, 2 } is 3 * 0.5 = 1.5 beats.
constexpr struct { int numerator, factorIndex; } divisions[SyncedDelay::numDivisions] = {
    { 1, 0 }, { 1, 1 }, { 3, 2 }, { 1, 2 }, { 1, 3 }, { 3, 4 }, { 1, 4 }, { 1, 5 }, { 3, 6 }, { 1, 6 },
};
// The plain read sits this many samples behind the requested delay; the sinc kernel is centred
// the same distance back so that both reads give the same time.
constexpr int readOffset = 6;
} // namespace

double SyncedDelay::divisionBeats (int d) noexcept
{
    const auto& row = divisions[std::clamp (d, 0, numDivisions - 1)];
    return row.numerator * factors[std::clamp (row.factorIndex, 0, 6)];
}

double SyncedDelay::delaySeconds() const noexcept
{
    // One beat at 120 BPM is 0.5 s. A slow tempo can ask for more than the ring holds, hence the
    // limit of 5 s that capacityFor also counts on.
    const double seconds = sync ? divisionBeats (division) * 60.0 / tempoBpm : static_cast<double> (timeSeconds);
    return std::clamp (seconds, 0.0, 5.0);
}

int SyncedDelay::capacityFor (double sr) noexcept
{
    // The extra samples cover the reads beyond the longest delay, up to 13 further back. At 48 kHz
    // 240017 are needed, so the size becomes 262144; a power of two lets the mask wrap indices.
    const auto needed = static_cast<long long> (17 + static_cast<long long> (5.0 * sr));
    int size = 1;
    while (size < needed)
        size *= 2;
    return size;
}

bool SyncedDelay::needsAllocation (double sr) const noexcept
{
    return ring.needsAllocation (capacityFor (sr));
}

void SyncedDelay::prepare (double sr)
{
    sampleRate = sr;
    ring.prepare (capacityFor (sr));
    clearRamps();
    level = 1.0e-6f;
    // Counts the ring as silent all the way round, so skipSilentSamples writes nothing until
    // process has run.
    silenceWritten = ring.capacity;
}

void SyncedDelay::clearRamps() noexcept
{
    for (BlockRamp* r : { &delaySamples, &feedbackRamp, &inputGainL, &inputGainR, &duckDepth, &mixRamp })
        r->clear();
}

void SyncedDelay::updateBlock (int n) noexcept
{
    if (sampleRate <= 0.0 || ring.capacity < 1 || n < 1)
        return;
    delaySamples.update (static_cast<float> (sampleRate * delaySeconds()), n);
    feedbackRamp.update (feedback, n);
    // Pan 0 gives both inputs a gain of 1; pan -1 gives the left 1.414 and the right 0.
    const double angle = (std::clamp (static_cast<double> (pan), -1.0, 1.0) + 1.0) * pi / 4.0;
    inputGainL.update (static_cast<float> (std::cos (angle) * std::sqrt (2.0)), n);
    inputGainR.update (static_cast<float> (std::sin (angle) * std::sqrt (2.0)), n);
    // Squared for finer control at low settings: 0.5 gives a depth of 2.5, 1 gives 10.
    duckDepth.update (10.0f * duck * duck, n);
    mixRamp.update (mix, n);
}

void SyncedDelay::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || ring.capacity <= 0)
    {
        outL = inL;
        outR = inR;
        return;
    }

    // Read before next() advances the ramp, so it describes the state this sample starts from.
    const bool moving = delaySamples.ramping;
    const float D = delaySamples.next();
    const float fb = feedbackRamp.next();
    const float gL = inputGainL.next();
    const float gR = inputGainR.next();
    const float depth = duckDepth.next();
    const float m = mixRamp.next();

    const int w = ring.writeIndex;
    const float* bl = ring.left.data();
    const float* br = ring.right.data();
    float wetL = 0.0f, wetR = 0.0f;
    if (moving)
    {
        // Windowed sinc, Hann window spanning the 14 taps.
        const float Dc = std::max (D, 6.0f);
        // A delay of 100.25 splits into 100 and 0.25. The centre lies 106 behind w, and the kernel
        // peaks a quarter sample further back.
        const auto b = static_cast<int> (std::floor (Dc));
        const float f = Dc - static_cast<float> (b);
        const int centre = w - b - readOffset;
        for (int i = -7; i <= 6; ++i)
        {
            const double t = pi * (i + f);
            // At a whole-sample delay the middle tap has t = 0, where the quotient would be 0/0;
            // its limit is 1.
            const double sinc = std::fabs (t) <= 1.0e-12 ? 1.0 : std::sin (t) / t;
            const auto weight = static_cast<float> ((1.0 + std::cos (t / 7.0)) * 0.5 * sinc);
            const int idx = (centre + i) & ring.mask;
            wetL += bl[idx] * weight;
            wetR += br[idx] * weight;
        }
    }
    else
    {
        // The added half rounds to the nearest sample: 100.4 reads 106 behind w, 100.6 reads 107.
        const int idx = (w - static_cast<int> (D + 6.5f)) & ring.mask;
        wetL = bl[idx];
        wetR = br[idx];
    }
    // Replaced before the feedback uses it, or one bad value would keep going round the ring.
    if (! std::isfinite (wetL))
        wetL = 0.0f;
    if (! std::isfinite (wetR))
        wetR = 0.0f;

    ring.writeIndex = (w + 1) & ring.mask;
    silenceWritten = 0;
    float toL, toR;
    if (pingPong)
    {
        // Both the feedback and the input change sides, so a sound on the left enters the right
        // line first.
        toL = fb * wetR + gL * inR;
        toR = fb * wetL + gR * inL;
    }
    else
    {
        toL = fb * wetL + gL * inL;
        toR = fb * wetR + gR * inR;
    }
    ring.left[static_cast<size_t> (ring.writeIndex)] = sanitizeState (toL);
    ring.right[static_cast<size_t> (ring.writeIndex)] = sanitizeState (toR);

    // The level settles where its square equals p, so it follows the RMS without a square root: a
    // steady power of 0.04 leads to 0.2. The floors keep the division away from zero.
    const float p = std::max ((inL * inL + inR * inR) * 0.5f, 9.54e-7f);
    level = std::max (level, 1.0e-12f);
    level += 0.25f * (p / level - level);
    if (! std::isfinite (level))
        level = 1.0e-6f;

    // A level of 0.2 with a depth of 2.5 halves the wet share; louder input can close it entirely
    // but never turn it negative.
    const float g = std::clamp (1.0f - level * depth, 0.0f, 1.0f) * m;
    outL = inL + (wetL - inL) * g;
    outR = inR + (wetR - inR) * g;

    const double peak = std::max (std::fabs (static_cast<double> (wetL)), std::fabs (static_cast<double> (wetR)));
    // Jumps up to a new peak and decays from there, ending at exactly zero once below the cut-off.
    tailLevel = peak > tailLevel ? peak : tailLevel * tailDecay;
    if (tailLevel < 1.0e-30)
        tailLevel = 0.0;
}

// Takes the longer of the ramp's current and target delay, so a delay still gliding down is
// covered: 24000 samples give 24014.
int SyncedDelay::longestHold() const noexcept
{
    // The plain read lies readOffset behind the delay, the kernel reaches 7 beyond its centre.
    return static_cast<int> (std::max (delaySamples.current, delaySamples.target)) + readOffset + 8;
}

void SyncedDelay::skipSilentSamples (int n) noexcept   // audio thread
{
    for (BlockRamp* r : { &delaySamples, &feedbackRamp, &inputGainL, &inputGainR, &duckDepth, &mixRamp })
        r->skip (n);
    // Silence leads the level to its floor within a few dozen steps, where a step leaves it as
    // it is ever after.
    for (int i = 0; i < std::min (n, 64) && level != restingLevel; ++i)
    {
        // The same step process takes with silent input. Once it changes nothing, the value is
        // remembered and later calls skip the loop.
        const float before = level;
        level = std::max (level, 1.0e-12f);
        level += 0.25f * (9.54e-7f / level - level);
        if (level == before)
            restingLevel = level;
    }
    // process moves the index on before it writes.
    // Once the silence has gone all the way round, the ring holds nothing else: only the place moves.
    if (ring.capacity > 0 && silenceWritten < ring.capacity)
    {
        const int from = (ring.writeIndex + 1) & ring.mask;
        writeSilence (ring.left.data(), ring.capacity, from, n);
        writeSilence (ring.right.data(), ring.capacity, from, n);
        // process sets this back to 0 with each sample it writes, so only an unbroken silence
        // reaches the capacity.
        silenceWritten += n;
    }
    // Moves even when nothing was written, to where n calls of process would have left it.
    if (ring.capacity > 0)
        ring.writeIndex = (ring.writeIndex + n) & ring.mask;
    tailLevel = decayedPeak (tailLevel, tailDecay, n);
}

void SyncedDelay::reset() noexcept
{
    ring.clear();
    clearRamps();
    level = 1.0e-6f;
    tailLevel = 0.0;
    silenceWritten = ring.capacity;
}
} // namespace lumivarex
