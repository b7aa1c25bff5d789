/*
 * Shapes each channel with a low shelf followed by a high shelf. Once a block, updateBlock turns
 * the settings into targets for both sections and decides whether they glide there or restart
 * under a crossfade; process then filters each pair and moves the glide one step after it. During
 * a crossfade a copy of the old pair runs beside the new one, and updateBlock returns without
 * reading the settings. The order is prepare, then updateBlock before the samples of each block.
 */
#include "dsp/ThreeBandShelfEq.h"

#include "dsp/blocks/RestHash.h"

#include "dsp/blocks/BiquadDesign.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.414213562373095;
} // namespace

void ThreeBandShelfEq::Section::setTargets (double g, double k, double m0, double m1, double m2) noexcept
{
    target[0] = g;
    target[1] = k;
    target[2] = m0;
    target[3] = m1;
    target[4] = m2;
}

void ThreeBandShelfEq::Section::setShape (double warp, double root) noexcept
{
    warpTarget = warp;
    rootTarget = root;
}

// Spreads the way to the targets over n samples. A section with jump set, as after construction,
// lands on them at once with zero steps; with n at 0 a section without it stays where it is.
void ThreeBandShelfEq::Section::advanceBlock (int n) noexcept
{
    for (int i = 0; i < 5; ++i)
    {
        if (jump)
        {
            current[i] = target[i];
            step[i] = 0.0;
        }
        else
        {
            step[i] = n > 0 ? (target[i] - current[i]) / n : 0.0;
        }
    }
    if (jump)
    {
        warpCurrent = warpTarget;
        rootCurrent = rootTarget;
    }
    warpStep = n > 0 && ! jump ? (warpTarget - warpCurrent) / n : 0.0;
    rootStep = n > 0 && ! jump ? (rootTarget - rootCurrent) / n : 0.0;
    jump = false;
}

void ThreeBandShelfEq::Section::glide (bool last, bool high) noexcept
{
    bool moving = false;
    for (int i = 0; i < 5; ++i)
        moving = moving || step[i] != 0.0;
    if (! moving)
        return;
    // Copying the targets removes the rounding left by the added steps, so an unchanged setting
    // gives steps of exactly zero in the next block.
    if (last)
    {
        std::copy (std::begin (target), std::end (target), current);
        warpCurrent = warpTarget;
        rootCurrent = rootTarget;
        return;
    }
    // Only the warped frequency and the root move linearly; the coefficients are worked out from
    // them with the formulas of updateBlock, so the two places must change together. The low
    // shelf's m0 is 1 at both ends and k is the same for all settings, so neither is touched.
    warpCurrent += warpStep;
    rootCurrent += rootStep;
    const double r = rootCurrent, A = r * r;
    if (high)
    {
        current[0] = warpCurrent * r;
        current[2] = A * A;
        current[3] = (1.0 - A) * sqrt2 * A;
        current[4] = 1.0 - A * A;
    }
    else
    {
        current[0] = warpCurrent / r;
        current[3] = (A - 1.0) * sqrt2;
        current[4] = A * A - 1.0;
    }
}

// Compares the moves as ratios, so up and down count alike. 64 samples at 48 kHz give a reach of
// 0.5, which allows 6 dB or half an octave; with n at 0 the reach is 0 and a change of either
// restarts the section.
bool ThreeBandShelfEq::Section::outrunsGlide (int n, double sr) const noexcept
{
    if (warpTarget == warpCurrent && rootTarget == rootCurrent)
        return false;
    // The most a glide moves per 128 samples at 48 kHz: 12 dB of gain (its root's root: 12 / 80
    // decades) and an octave of frequency; a longer block may move no further.
    const double reach = std::min (static_cast<double> (std::max (n, 0)) / (sr * (128.0 / 48000.0)), 1.0);
    const auto ratio = [] (double a, double b) { return a > b ? a / b : b / a; };
    return ratio (rootTarget, rootCurrent) > std::pow (10.0, reach * 12.0 / 80.0)
           || ratio (warpTarget, warpCurrent) > std::exp2 (reach);
}

void ThreeBandShelfEq::Section::startQuietly (double x, int c, bool high) noexcept
{
    // With its low-pass state at x (and its band-pass one at 0) the low shelf plays x at its gain
    // and the high shelf at unity; from silent states the other way round.
    const bool lowPassHeld = high ? rootCurrent > 1.0 : rootCurrent < 1.0;
    s1[c] = 0.0;
    s2[c] = lowPassHeld ? x : 0.0;
}

// Solves the filter's feedback loop for the high-pass output first, then takes the band-pass and
// low-pass from it and the old states, so the states may change only afterwards. A result that is
// not finite clears this channel's states and gives 0.
double ThreeBandShelfEq::Section::process (double x, int c) noexcept
{
    const double g = current[0], k = current[1];
    const double hp = (x - (g + k) * s1[c] - s2[c]) / (g * (g + k) + 1.0);
    const double bp = g * hp + s1[c];
    const double lp = g * bp + s2[c];
    s1[c] = flushTiny (g * hp + bp);
    s2[c] = flushTiny (g * bp + lp);
    const double y = current[2] * x + current[3] * bp + current[4] * lp;
    if (! std::isfinite (y))
    {
        s1[c] = s2[c] = 0.0;
        return 0.0;
    }
    return y;
}

void ThreeBandShelfEq::prepare (double sr) noexcept
{
    sampleRate = sr > 0.0 ? sr : 48000.0;
    crossfade.prepare (sampleRate, 0.005, 0.010);
    reset();
}

void ThreeBandShelfEq::updateBlock (int n) noexcept
{
    if (crossfade.isRunning())
        return;   // taken up by the first block after the crossfade
    // A is the square root of the shelf's linear gain relative to the mid band. Low at +12 dB and
    // mid at 0 give A = 1.995, and a constant input leaves at m0 + m2 = A * A = 3.98, which is 12
    // dB.
    const double A = std::pow (10.0, (static_cast<double> (lowGainDb) - midGainDb) / 40.0);
    // The upper bound keeps the tangent below its pole at half the sample rate.
    const double fLow = std::min (0.499 * sampleRate, std::max (static_cast<double> (lowFreqHz), 1.0));
    const double tLow = std::tan (pi * fLow / sampleRate);
    low.setTargets (tLow / std::sqrt (A), sqrt2, 1.0, (A - 1.0) * sqrt2, A * A - 1.0);
    low.setShape (tLow, std::sqrt (A));

    const double B = std::pow (10.0, (static_cast<double> (highGainDb) - midGainDb) / 40.0);
    const double fHigh = std::min (0.499 * sampleRate, std::max (static_cast<double> (highFreqHz), 1.0));
    const double tHigh = std::tan (pi * fHigh / sampleRate);
    high.setTargets (tHigh * std::sqrt (B), sqrt2, B * B, (1.0 - B) * sqrt2 * B, 1.0 - B * B);
    high.setShape (tHigh, std::sqrt (B));

    // A section too fast for its glide starts afresh at its new setting; the other glides on.
    const bool lowRestarts = ! low.jump && low.outrunsGlide (n, sampleRate);
    const bool highRestarts = ! high.jump && high.outrunsGlide (n, sampleRate);
    if (lowRestarts || highRestarts)
    {
        // Both are copied even if one restarts, as the old sound needs the whole chain. The copies
        // come before advanceBlock and keep the coefficients in use until now; glide is not called
        // on them.
        fadingLow = low;
        fadingHigh = high;
        low.jump = lowRestarts;
        high.jump = highRestarts;
        lowStartPending = lowRestarts;
        highStartPending = highRestarts;
        // A fresh start dies away with its poles: three of their time constants, 10 to 100 ms.
        double slowestPole = sampleRate;
        if (lowRestarts)
            slowestPole = std::min (slowestPole, low.warpTarget / low.rootTarget);
        if (highRestarts)
            slowestPole = std::min (slowestPole, high.warpTarget * high.rootTarget);
        // Turns the pole's warped frequency back into Hz. With a damping of 0.707 a pole at 20 Hz
        // needs about 34 ms for three time constants; one at 100 Hz needs 6.8 ms and is raised to
        // 10 ms.
        const double hz = std::atan (slowestPole) * sampleRate / pi;
        const double seconds = std::clamp (3.0 / (0.5 * sqrt2 * 2.0 * pi * hz), 0.010, 0.100);
        crossfade.start (static_cast<int> (seconds * sampleRate));
    }
    low.advanceBlock (n);
    high.advanceBlock (n);
    rampRemaining = std::max (n, 0);
}

void ThreeBandShelfEq::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (crossfade.isRunning())
    {
        const double in[2] { inL, inR };
        double out[2];
        for (int c = 0; c < 2; ++c)
        {
            const double before = fadingHigh.process (fadingLow.process (in[c], c), c);
            // The high shelf starts from the new low shelf's output, so the low one has to be
            // started and run first. The flags are cleared after the loop so that both channels
            // get their start.
            if (lowStartPending)
                low.startQuietly (in[c], c, false);
            const double middle = low.process (in[c], c);
            if (highStartPending)
                high.startQuietly (middle, c, true);
            out[c] = crossfade.blend (before, high.process (middle, c));
        }
        lowStartPending = highStartPending = false;
        crossfade.advance();
        outL = static_cast<float> (out[0]);
        outR = static_cast<float> (out[1]);
    }
    else
    {
        outL = static_cast<float> (high.process (low.process (inL, 0), 0));
        outR = static_cast<float> (high.process (low.process (inR, 1), 1));
    }
    // The glide moves once per pair, after both channels have used the same coefficients. For a
    // block of 3 it takes two steps and lands on the targets after the third pair.
    if (rampRemaining > 0)
    {
        --rampRemaining;
        low.glide (rampRemaining == 0, false);
        high.glide (rampRemaining == 0, true);
    }
}

void ThreeBandShelfEq::reset() noexcept
{
    // New sections have jump set, so the next updateBlock takes the settings without a glide.
    low = Section {};
    high = Section {};
    rampRemaining = 0;
    crossfade.finish();
    lowStartPending = highStartPending = false;
}

// Everything but the glide's count, which each block sets again: with the glide's steps at zero,
// as at rest, counting it down moves nothing.
uint64_t ThreeBandShelfEq::restSignature() const noexcept
{
    RestHash h;
    h.addAll (lowGainDb, midGainDb, highGainDb, lowFreqHz, highFreqHz, sampleRate, low, high, fadingLow, fadingHigh);
    h.addAll (crossfade, lowStartPending, highStartPending);
    return h.value();
}

// There are no delay lines here; the filter states are part of restSignature.
bool ThreeBandShelfEq::linesSilent() const noexcept { return true; }

void ThreeBandShelfEq::skipSilentSamples (int n) noexcept { rampRemaining = std::max (rampRemaining - n, 0); }   // audio thread
} // namespace lumivarex
