/*
 * Runs a stereo reverb of sixteen delay lines that feed back into each other through a Hadamard
 * matrix. updateTuning turns size, decay and damping into targets for line length, feedback and
 * low-pass; glide moves the running values toward them one sample at a time. prepare comes first,
 * then updateBlock sets the ramps for each block before process runs its samples. process reads
 * and filters every line, mixes the results, and writes them back with the new input. tailLevel
 * follows the wet output, and skipSilentSamples advances the same state without touching the
 * lines.
 */
#include "dsp/FdnReverb16.h"

#include "dsp/blocks/BiquadDesign.h"
#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double tailDecay = 0.99990371;
constexpr double lowPassQ = 0.707;
// Fastest a line's length moves, in samples per sample: a line read more slowly than it is written
// stretches what it holds, and its read gain (1 - speed) takes back the energy the stretch adds.
constexpr float maxDelaySpeed = 0.5f;
constexpr float inputGains[FdnReverb16::numLines] = { -0.9f, 0.4f, -1.0f, 0.3f, 0.7f, 0.7f, 0.8f, 0.5f,
                                                      -0.5f, 1.0f, -0.6f, 0.6f, 0.3f, 0.9f, 0.4f, 0.8f };
} // namespace

const float FdnReverb16::lineSeconds[numLines] = { 0.01346582f, 0.01760536f, 0.02336513f, 0.02958211f,
                                                   0.03046582f, 0.03169780f, 0.03460536f, 0.03636513f,
                                                   0.03958211f, 0.04169780f, 0.05234523f, 0.06200304f,
                                                   0.07015040f, 0.08322542f, 0.09005223f, 0.10037088f };

// Reverb time in seconds, growing with the square of decay for finer control of short tails: 0
// gives 0.1 s, 0.5 gives 5.075 s and 1 gives 20 s.
double FdnReverb16::rt60For (float d) noexcept
{
    return static_cast<double> (d) * d * 19.9 + 0.1;
}

// Samples per line: half a second plus a margin, rounded up to a power of two so that positions
// wrap with a bit mask. At 48000 Hz, 24004 becomes 32768.
int FdnReverb16::capacityFor (double sr) noexcept
{
    const auto needed = static_cast<long long> (std::ceil (0.5 * sr)) + 4;
    int size = 1;
    while (size < needed)
        size *= 2;
    return size;
}

bool FdnReverb16::needsAllocation (double sr) const noexcept
{
    return capacityFor (sr) > capacity;
}

void FdnReverb16::prepare (double sr)
{
    sampleRate = sr;
    const int needed = capacityFor (sr);
    // Capacity only grows. At a lower rate the larger lines and their mask stay in use and are
    // just cleared, so no memory is allocated.
    if (needed > capacity)
    {
        capacity = needed;
        mask = needed - 1;
        zeroSamples (lines, static_cast<size_t> (numLines) * static_cast<size_t> (needed));
        linesWritten = false;
    }
    else
    {
        clearWrittenLines();
    }
    writeIndex = 0;
    std::fill (std::begin (lowpassS1), std::end (lowpassS1), 0.0);
    std::fill (std::begin (lowpassS2), std::end (lowpassS2), 0.0);
    std::fill (std::begin (dcX), std::end (dcX), 0.0f);
    std::fill (std::begin (dcY), std::end (dcY), 0.0f);
    // Pole of the DC blocker in each line, with a corner near 5 Hz; at 48000 Hz it is about
    // 0.99935.
    dcCoeff = static_cast<float> (std::exp (-10.0 * pi / sr));
    std::fill (std::begin (readGain), std::end (readGain), 1.0f);
    for (BlockRamp* r : { &dry, &wet, &widthRamp, &spreadRamp })
        r->clear();
    // Per-sample share of the remaining distance for a 75 ms time constant, about 0.000278 at
    // 48000 Hz.
    smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.075 * sr)));
    // With these flags down, updateTuning jumps straight to its targets, so a freshly prepared
    // reverb does not glide in from old settings.
    delaysSet = coeffsSet = feedbackSet = false;
    lastSize = lastDecay = lastDamping = -1.0f;
    updateTuning();
}

void FdnReverb16::updateTuning() noexcept
{
    lastSize = size;
    lastDecay = decay;
    lastDamping = damping;
    if (sampleRate <= 0.0 || capacity < 1)
        return;

    const double s = std::clamp (static_cast<double> (size), 0.01, 1.0);
    int longest = 1;
    for (int k = 0; k < numLines; ++k)
    {
        const double d = std::ceil (s * lineSeconds[k] * sampleRate);
        // The upper limit leaves room for the extra sample the interpolated read needs. At full
        // size and 48000 Hz the longest line is 4818 samples.
        delaySamples[k] = static_cast<int> (std::clamp (d, 1.0, static_cast<double> (capacity - 4)));
        longest = std::max (longest, delaySamples[k]);
    }

    const double rt60 = rt60For (decay);
    // Gain per pass that brings the longest line down 60 dB in rt60: 0.1004 s against 5.075 s
    // gives about 0.872. Shorter lines share this gain and so fade sooner. The 0.98 cap matters
    // for small sizes with long decays, where the formula approaches 1.
    feedbackTarget = static_cast<float> (std::clamp (std::pow (10.0, -3.0 * (longest / sampleRate) / rt60), 0.0, 0.98));
    if (! feedbackSet)
    {
        feedbackCurrent = feedbackTarget;
        feedbackSet = true;
    }

    const double top = std::min (0.45 * sampleRate, 20000.0);
    // Interpolates the cutoff on a logarithmic scale. With a top of 20000 Hz, damping 0 gives
    // 20000 Hz, 0.5 gives 2000 Hz and 1 gives 200 Hz.
    const double cutoff = std::exp (std::log (top) + (std::log (200.0) - std::log (top)) * std::clamp (static_cast<double> (damping), 0.0, 1.0));
    const BiquadDesign c = BiquadDesign::lowPass (sampleRate, cutoff, lowPassQ);
    coeffTarget[0] = c.b0;
    coeffTarget[1] = c.b1;
    coeffTarget[2] = c.b2;
    coeffTarget[3] = c.a1;
    coeffTarget[4] = c.a2;
    logWarpTarget = std::log (std::tan (pi * cutoff / sampleRate));
    if (! coeffsSet)
    {
        std::copy (std::begin (coeffTarget), std::end (coeffTarget), coeffCurrent);
        logWarpCurrent = logWarpTarget;
        coeffsSet = true;
    }

    if (! delaysSet)
    {
        for (int k = 0; k < numLines; ++k)
            currentDelay[k] = static_cast<float> (delaySamples[k]);
        delaysSet = true;
    }
    delaysMoving = true;   // until the next glide finds every line at its length
}

void FdnReverb16::updateBlock (int n) noexcept
{
    if (sampleRate <= 0.0 || capacity <= 0 || n <= 0)
        return;
    if (std::fabs (size - lastSize) > 1.0e-5f || std::fabs (decay - lastDecay) > 1.0e-5f
        || std::fabs (damping - lastDamping) > 1.0e-5f)
        updateTuning();
    dry.update (1.0f - mix, n);
    wet.update (mix, n);
    widthRamp.update (width, n);
    spreadRamp.update (spread, n);
}

void FdnReverb16::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || capacity < 1)
    {
        outL = inL;
        outR = inR;
        return;
    }

    glide();
    const float fb = feedbackCurrent;

    const float d = dry.next();
    const float w = wet.next();
    const float wd = widthRamp.next();
    const float sp = spreadRamp.next();
    // Equal-power balance of the input between the eight shorter and the eight longer lines:
    // spread 0 feeds only the longer ones, 1 only the shorter ones, and 0.5 gives both a gain of
    // 0.707.
    const float theta = sp * static_cast<float> (pi / 2.0);
    const float shortGain = std::sin (theta), longGain = std::cos (theta);

    const double b0 = coeffCurrent[0], b1 = coeffCurrent[1], b2 = coeffCurrent[2], a1 = coeffCurrent[3], a2 = coeffCurrent[4];

    float* const samples = lines.data();   // once a sample: it marks the lines written
    float f[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        const float D = currentDelay[k];
        const auto whole = static_cast<int> (D);
        const float* line = samples + static_cast<size_t> (k) * static_cast<size_t> (capacity);
        const int i = writeIndex - whole;
        const float a = line[i & mask];
        // Linear interpolation toward the next older sample: at a length of 100.25 the result is
        // 75% of the sample 100 back and 25% of the one 101 back. Masking also wraps negative
        // indices.
        float r = a + (line[(i - 1) & mask] - a) * (D - static_cast<float> (whole));
        r *= readGain[k];   // 1 but while the line lengthens
        if (! std::isfinite (r))
            r = 0.0f;

        const float y = r - dcX[k] + dcCoeff * dcY[k];
        dcX[k] = r;
        dcY[k] = sanitizeState (y);

        const double x = y;
        double out = b0 * x + lowpassS1[k];
        // A bad value is stopped here and the line's filter restarted, because the matrix would
        // otherwise spread it to all sixteen lines in one step.
        if (! std::isfinite (out))
        {
            out = 0.0;
            lowpassS1[k] = lowpassS2[k] = 0.0;
        }
        else
        {
            lowpassS1[k] = flushTiny (b1 * x - a1 * out + lowpassS2[k]);
            lowpassS2[k] = flushTiny (b2 * x - a2 * out);
        }
        f[k] = static_cast<float> (out);
    }

    // Unnormalised Walsh-Hadamard transform; the 0.25 below makes it orthogonal.
    float h[numLines];
    std::copy (f, f + numLines, h);
    // Four passes, with spans 1, 2, 4 and 8, make each output a signed sum of all sixteen inputs
    // using 64 additions instead of 256 products.
    for (int span = 1; span < numLines; span *= 2)
        for (int j = 0; j < numLines; j += 2 * span)
            for (int i = j; i < j + span; ++i)
            {
                const float a = h[i], b = h[i + span];
                h[i] = a + b;
                h[i + span] = a - b;
            }

    // Advanced only after every line has been read, since the reads count back from the previous
    // write position.
    writeIndex = (writeIndex + 1) & mask;
    for (int k = 0; k < numLines; ++k)
    {
        const float e = ((k % 2) == 0 ? inL : inR) * inputGains[k] * (k < 8 ? shortGain : longGain);
        float v = h[k] * fb * 0.25f + e;
        // Values below about -120 dB become zero, so a fading tail ends in true silence rather
        // than circulating ever smaller numbers.
        if (std::fabs (v) < 9.54e-7f || ! std::isfinite (v))
            v = 0.0f;
        samples[static_cast<size_t> (k) * static_cast<size_t> (capacity) + static_cast<size_t> (writeIndex)] = v;
    }
    linesWritten = true;

    float E = 0.0f, O = 0.0f;
    for (int k = 0; k < numLines; k += 2)
    {
        E += f[k];
        O += f[k + 1];
    }
    // Even lines form the common part and odd lines the difference between the sides. At width 0
    // both sides equal E / 8 and the odd lines are not heard directly.
    const float l = (E + wd * O) * 0.125f;
    const float r = (E - wd * O) * 0.125f;
    outL = w * l + d * inL;
    outR = w * r + d * inR;

    // Measured before the wet gain and without the dry signal, so the tail is tracked even at mix
    // 0. The level rises at once and falls by a fixed factor per sample.
    const double m = std::max (std::fabs (static_cast<double> (l)), std::fabs (static_cast<double> (r)));
    tailLevel = m > tailLevel ? m : tailLevel * tailDecay;
    if (tailLevel < 1.0e-30)
        tailLevel = 0.0;
}

void FdnReverb16::designLowPass (double warp, double* c) const noexcept
{
    // The bilinear low-pass as BiquadDesign::lowPass makes it, from the warped cutoff.
    const double w2 = warp * warp, scale = 1.0 / (w2 + warp / lowPassQ + 1.0);
    // The numerator is w2 times 1, 2, 1 and the denominator sums to 4 * w2 * scale, so the gain at
    // 0 Hz is exactly 1 for any cutoff.
    c[0] = w2 * scale;
    c[1] = 2.0 * c[0];
    c[2] = c[0];
    c[3] = 2.0 * (w2 - 1.0) * scale;
    c[4] = (w2 - warp / lowPassQ + 1.0) * scale;
}

void FdnReverb16::glide() noexcept
{
    // Every instant of a glide is a loop that loses energy: the damping glides by its cutoff, so
    // each step is a true low-pass (blended coefficients of two low-passes can gain up to 6x on
    // the way), and the lines' lengths move no faster than maxDelaySpeed, a lengthening line read
    // at a gain that undoes its stretch.
    feedbackCurrent += (feedbackTarget - feedbackCurrent) * smoothing;
    // The exponential approach might never land exactly; snapping lets the equality tests in
    // glidesSettled succeed.
    if (std::fabs (feedbackTarget - feedbackCurrent) < 1.0e-6f)
        feedbackCurrent = feedbackTarget;
    if (logWarpCurrent != logWarpTarget)
    {
        logWarpCurrent += (logWarpTarget - logWarpCurrent) * static_cast<double> (smoothing);
        if (std::fabs (logWarpTarget - logWarpCurrent) < 1.0e-5)
        {
            logWarpCurrent = logWarpTarget;
            std::copy (std::begin (coeffTarget), std::end (coeffTarget), coeffCurrent);
        }
        else
        {
            designLowPass (std::exp (logWarpCurrent), coeffCurrent);
        }
    }
    if (! delaysMoving)
        return;   // every line at its length, as between changes
    // Raised again below by any line that still moves. The call after the last step finds every
    // line at its length, restores its read gain to 1 and leaves the flag down.
    delaysMoving = false;
    for (int k = 0; k < numLines; ++k)
    {
        const float difference = static_cast<float> (delaySamples[k]) - currentDelay[k];
        if (difference == 0.0f)
        {
            readGain[k] = 1.0f;
            continue;
        }
        const float step = std::clamp (difference * smoothing, -maxDelaySpeed, maxDelaySpeed);
        currentDelay[k] += step;
        if (std::fabs (static_cast<float> (delaySamples[k]) - currentDelay[k]) < 1.0e-4f)
            currentDelay[k] = static_cast<float> (delaySamples[k]);
        readGain[k] = 1.0f - std::max (step, 0.0f);
        delaysMoving = true;
    }
}

bool FdnReverb16::glidesSettled() const noexcept
{
    if (feedbackCurrent != feedbackTarget)
        return false;
    if (logWarpCurrent != logWarpTarget)
        return false;
    for (int k = 0; k < numLines; ++k)
        if (currentDelay[k] != static_cast<float> (delaySamples[k]))
            return false;
    return ! (dry.ramping || wet.ramping || widthRamp.ramping || spreadRamp.ramping);
}

int FdnReverb16::longestHold() const noexcept
{
    float longest = 0.0f;
    // Takes the larger of the current and target lengths, so the answer also holds in the middle
    // of a glide.
    for (int k = 0; k < numLines; ++k)
        longest = std::max ({ longest, currentDelay[k], static_cast<float> (delaySamples[k]) });
    return static_cast<int> (longest) + 2;   // the interpolated read reaches one sample further
}

void FdnReverb16::skipSilentSamples (int n) noexcept
{
    if (sampleRate <= 0.0 || capacity < 1 || n <= 0)
        return;
    // Steps sample by sample only while something still moves, keeping glides and ramps in time
    // with the skipped audio; once settled, the remaining samples need no loop.
    for (int i = 0; i < n && ! glidesSettled(); ++i)
    {
        glide();
        for (BlockRamp* r : { &dry, &wet, &widthRamp, &spreadRamp })
            r->next();
    }
    // The write position stays: what the lines hold within the longest delay is the silent tail
    // (older content, which a moved position would bring back, may be loud).
    tailLevel = decayedPeak (tailLevel, tailDecay, n);
}

void FdnReverb16::clearWrittenLines() noexcept
{
    clearSamples (lines);
    linesWritten = false;
}

void FdnReverb16::reset() noexcept
{
    clearWrittenLines();
    writeIndex = 0;
    std::fill (std::begin (lowpassS1), std::end (lowpassS1), 0.0);
    std::fill (std::begin (lowpassS2), std::end (lowpassS2), 0.0);
    std::fill (std::begin (dcX), std::end (dcX), 0.0f);
    std::fill (std::begin (dcY), std::end (dcY), 0.0f);
    for (BlockRamp* r : { &dry, &wet, &widthRamp, &spreadRamp })
        r->clear();
    tailLevel = 0.0;
    // The next tuning is taken at once instead of gliding from the settings before the reset.
    delaysSet = coeffsSet = feedbackSet = false;
    // Settings in 0..1 cannot match -1, so the next updateBlock retunes even if nothing was
    // changed.
    lastSize = lastDecay = lastDamping = -1.0f;
}
} // namespace lumivarex
