/*
 * Delays the input by a swept time and feeds it back, working in two passes per input sample at
 * the doubled rate. The input history is interpolated into two half-spaced samples, and each pass
 * steps the ramps and sweeps, reads the rings, adds limited feedback and writes the result back.
 * The output is taken from the first pass. prepare must have allocated the rings, and updateBlock
 * hands the current settings to the ramps before a block is processed.
 */
#include "dsp/SincFlanger.h"

#include "dsp/blocks/BiquadDesign.h"
#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr int mask = SincFlanger::ringSize - 1;

// Identity up to 1, then a tanh curve that joins with slope 1 and stays within 1.5: an input of 2
// gives 1 + 0.5 * tanh(2), about 1.48. It keeps the feedback loop bounded.
inline float softLimit (float v) noexcept
{
    const float a = std::fabs (v);
    return a > 1.0f ? std::copysign (1.0f + 0.5f * std::tanh (2.0f * (a - 1.0f)), v) : v;
}

inline float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
} // namespace

float SincFlanger::Allpass::process (float x) noexcept
{
    double y = c0 * x + c1 * x1 + c2 * x2 - c3 * y1 - c4 * y2;
    // A non-finite result would stay in the recursion for good, so the section restarts from zero
    // state and gives silence for this step.
    if (! std::isfinite (y))
    {
        x1 = x2 = y1 = y2 = 0.0;
        return 0.0f;
    }
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = flushTiny (y);
    return static_cast<float> (y);
}

void SincFlanger::prepare (double sr)
{
    sampleRate = sr > 0.0 ? sr : 48000.0;
    // Allocation happens on the first call; later calls keep the same storage and reset zeroes it.
    if (rings.empty())
        zeroSamples (rings, 4 * static_cast<size_t> (ringSize));
    reset();

    // Half-sample interpolator at the input rate: the odd samples of the doubled rate.
    float sum = 0.0f;
    for (int i = 0; i < 32; ++i)
    {
        // Phase 0 is a plain delay that picks history entry 15. Phase 1 is a Hann-windowed sinc
        // centred on 15.5, so its output lies half an input sample later.
        phase0Taps[i] = i == 15 ? 1.0f : 0.0f;
        const double x = (i - 15.5) * pi;
        const double sinc = std::fabs (x) < 1.0e-6 ? 1.0 : std::sin (x) / x;
        phase1Taps[i] = static_cast<float> ((1.0 - std::cos (2.0 * pi * i / 31.0)) * 0.5 * sinc);
        sum += phase1Taps[i];
    }
    // Scaled to a sum of 1, so that a constant input gives the same value in both phases and no
    // ripple at the doubled rate.
    if (sum > 1.0e-9f)
        for (float& t : phase1Taps)
            t /= sum;

    constexpr double coefficients[4] = { 0.1617588, 0.7334347, 0.4794008, 0.8762181 };
    for (int s = 0; s < 8; ++s)
    {
        // With c1 and c3 at zero each section computes y = a * (x - y2) + x2, an allpass. Sections
        // 0-3 serve the left channel and 4-7 the right, with the same four values; within each
        // group the first pair forms branch P and the second branch Q.
        const double a = coefficients[s % 4];
        sections[s] = Allpass {};
        sections[s].c0 = sections[s].c4 = a;
        sections[s].c2 = 1.0;
    }
}

void SincFlanger::updateBlock (int n) noexcept
{
    if (n < 1)
        return;
    // process steps every ramp twice per input sample, so a block of n samples needs 2n steps.
    const int steps = 2 * n;
    baseDelay.update (baseDelaySec, steps);
    depthRamp.update (depthSec, steps);
    rateRamp.update (rateHz, steps);
    phaseRamp.update (stereoPhase, steps);
    shiftRamp.update (shiftHz, steps);
    feedbackRamp.update (feedback, steps);
    mixRamp.update (mix, steps);
    // Rings 2 and 3 are written in shift mode only. Without this clearing, switching the mode on
    // would play what they held from its last use.
    if (shiftMode != lastShiftMode)
    {
        clearDelayMemory();
        lastShiftMode = shiftMode;
    }
}

float SincFlanger::readRing (int index, float D) const noexcept
{
    const float* buf = rings.data() + static_cast<size_t> (index) * ringSize;
    const auto whole = static_cast<int> (D);
    const float f = D - static_cast<float> (whole);
    // ringWrite marks the newest value, and the mask wraps a negative index because ringSize is a
    // power of two.
    const int i = ringWrite[index] - whole;
    const float y0 = buf[i & mask], y1 = buf[(i - 1) & mask], y2 = buf[(i - 2) & mask], y3 = buf[(i - 3) & mask];
    // Cubic through four neighbours that gives y1 at f = 0 and approaches y2 as f nears 1. A D of
    // 48.25 thus lands a quarter of the way from the value 49 places behind the newest to the one
    // 50 behind.
    return y1 + f * (0.5f * (y2 - y0) + f * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + f * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
}

void SincFlanger::writeRing (int index, float v) noexcept
{
    ringWrite[index] = (ringWrite[index] + 1) & mask;
    ring (index)[ringWrite[index]] = flushTiny (v);
}

void SincFlanger::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || rings.empty())
    {
        outL = inL;
        outR = inR;
        return;
    }

    historyL[historyIndex] = inL;
    historyR[historyIndex] = inR;
    // After this step the index points at the oldest entry, which the next call overwrites.
    historyIndex = (historyIndex + 1) & 31;
    float u0L = 0.0f, u0R = 0.0f, u1L = 0.0f, u1R = 0.0f;
    for (int k = 0; k < 32; ++k)
    {
        const int h = (historyIndex + k) & 31;   // oldest first
        u0L += historyL[h] * phase0Taps[k];
        u0R += historyR[h] * phase0Taps[k];
        u1L += historyL[h] * phase1Taps[k];
        u1R += historyR[h] * phase1Taps[k];
    }

    const double M = 2.0 * sampleRate;
    const float inputs[2][2] = { { u0L, u0R }, { u1L, u1R } };
    for (int pass = 0; pass < 2; ++pass)
    {
        const float bd = baseDelay.next(), dp = depthRamp.next(), rt = rateRamp.next(), ph = phaseRamp.next();
        const float sh = shiftRamp.next(), fb = feedbackRamp.next(), mx = mixRamp.next();

        lfoPhase = static_cast<float> (lfo.advance (static_cast<float> (rt * 2.0 * pi / M), 1, twoPi));
        // ph counts half turns: 1 puts the right sweep half a cycle ahead of the left.
        lfoPhaseRight = lfoPhase + ph * static_cast<float> (pi);

        // The sine is mapped to 0..1, so the delay runs from bd to bd + dp. At 48 kHz, 1 ms base
        // and 3 ms depth give 96 to 384 steps. The upper limit of 16380 leaves room for the three
        // older neighbours readRing takes, the last being 16383 behind the newest, still inside
        // the ring.
        const float tL = std::clamp (static_cast<float> (((std::sin (lfoPhase) * 0.5f + 0.5f) * dp + bd) * M), 1.5f, 16380.0f);
        const float tR = std::clamp (static_cast<float> (((std::sin (lfoPhaseRight) * 0.5f + 0.5f) * dp + bd) * M), 1.5f, 16380.0f);

        float A, B;
        if (! shiftMode)
        {
            A = readRing (0, tL);
            B = readRing (1, tR);
        }
        else
        {
            // Rings 0 and 2 hold the same left signal, and 1 and 3 the same right one. The P and Q
            // networks turn it into two versions that differ in phase, which the rotation below
            // needs.
            const float leftP = sections[1].process (sections[0].process (readRing (0, tL)));
            const float leftQ = sections[3].process (sections[2].process (readRing (2, tL)));
            const float rightP = sections[5].process (sections[4].process (readRing (1, tR)));
            const float rightQ = sections[7].process (sections[6].process (readRing (3, tR)));
            shiftPhase = shift.advance (sh / M, 1, 1.0);
            // The same stereo offset in cycles: half of ph, wrapped to 0..1.
            shiftPhaseRight = shiftPhase + ph * 0.5;
            shiftPhaseRight -= std::floor (shiftPhaseRight);
            // Rotating the P/Q pair by a phase that advances sh cycles per second moves the
            // frequencies by sh Hz.
            A = static_cast<float> (std::cos (2.0 * pi * shiftPhase) * leftP - std::sin (2.0 * pi * shiftPhase) * leftQ);
            B = static_cast<float> (std::cos (2.0 * pi * shiftPhaseRight) * rightP - std::sin (2.0 * pi * shiftPhaseRight) * rightQ);
        }
        A = finiteOrZero (A);
        B = finiteOrZero (B);

        // The rings were read before this write, so the feedback uses earlier passes only.
        const float vL = softLimit (fb * A + inputs[pass][0]);
        const float vR = softLimit (fb * B + inputs[pass][1]);
        writeRing (0, finiteOrZero (vL));
        writeRing (1, finiteOrZero (vR));
        if (shiftMode)
        {
            writeRing (2, finiteOrZero (vL));
            writeRing (3, finiteOrZero (vR));
        }

        // Keeping one pass of two brings the output back to the input rate. The second pass still
        // has to run, since it advances the ramps, sweeps and rings.
        if (pass == 0)
        {
            outL = inL + (A - inL) * mx;
            outR = inR + (B - inR) * mx;
        }
    }
}

void SincFlanger::clearDelayMemory() noexcept
{
    clearSamples (rings);
    std::fill (std::begin (ringWrite), std::end (ringWrite), 0);
    for (auto& s : sections)
        s.x1 = s.x2 = s.y1 = s.y2 = 0.0;
}

void SincFlanger::reset() noexcept
{
    clearDelayMemory();
    std::fill (std::begin (historyL), std::end (historyL), 0.0f);
    std::fill (std::begin (historyR), std::end (historyR), 0.0f);
    historyIndex = 0;
    lfoPhase = lfoPhaseRight = 0.0f;
    shiftPhase = shiftPhaseRight = 0.0;
    lfo.reset();
    shift.reset();
    for (RampedValue* v : { &baseDelay, &depthRamp, &rateRamp, &phaseRamp, &shiftRamp, &feedbackRamp, &mixRamp })
        v->clear();
    lastShiftMode = shiftMode;
}

uint64_t SincFlanger::restSignature() const noexcept
{
    RestHash h;
    h.addAll (baseDelaySec, depthSec, rateHz, stereoPhase, shiftHz, feedback, mix, shiftMode, sampleRate, lastShiftMode);
    h.addAll (phase0Taps, phase1Taps, sections);
    h.addAll (baseDelay, depthRamp, rateRamp, phaseRamp, shiftRamp, feedbackRamp, mixRamp);
    return h.value();
}

bool SincFlanger::linesSilent() const noexcept
{
    return holdsOnlyZeros (rings.data(), rings.size()) && holdsOnlyZeros (historyL, 32) && holdsOnlyZeros (historyR, 32);
}

void SincFlanger::skipSilentSamples (int n) noexcept   // audio thread
{
    if (sampleRate <= 0.0 || rings.empty() || n <= 0)
        return;
    historyIndex = (historyIndex + n) & 31;
    const int steps = 2 * n;   // two passes a sample
    // Matches process, which writes the second pair of rings in shift mode only.
    for (int r = 0; r < (shiftMode ? 4 : 2); ++r)
        ringWrite[r] = (ringWrite[r] + steps) & mask;
    // The sweeps step as process steps them, so that input finds them where they would have been.
    const double M = 2.0 * sampleRate;
    // The ramps are not stepped here: their targets stand for the whole stretch, which equals
    // processing once they have settled.
    const float rt = rateRamp.target, sh = shiftRamp.target;
    // Only the counts move: process takes the phases from them before it reads them.
    lfo.skip (static_cast<float> (rt * 2.0 * pi / M), steps, twoPi);
    if (shiftMode)
        shift.skip (sh / M, steps, 1.0);
}
} // namespace lumivarex
