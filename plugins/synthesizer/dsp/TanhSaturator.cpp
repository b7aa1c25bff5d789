/*
 * Turns each stereo pair into a normalised, saturated, tone-filtered and delayed wet signal and
 * crossfades it with the input. The fields reach the sound by two routes: setTargets feeds the
 * smoothers that process steps once a sample, and updateTone redesigns the biquad when tone has
 * moved. The channels share the peak follower, the noise generator and the write position, while
 * each has its own filter state and delay line. Until prepare has run with a positive rate,
 * process passes its input through. For silence, restSignature and linesSilent describe the state,
 * and skipSilentSamples moves the write position in place of process.
 */
#include "dsp/TanhSaturator.h"

#include "dsp/blocks/RestHash.h"

#include "dsp/blocks/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Unchanged up to 0.6, then bent towards 0.944 (0.6 + 0.344). Dividing by 0.344 inside the tanh
// and multiplying by it outside keeps the slope at 1 across the knee. An input of 1.0 gives about
// 0.883.
inline float limitOutput (float v) noexcept
{
    const float a = std::fabs (v);
    return a <= 0.6f ? v : std::copysign (0.6f + 0.344f * std::tanh ((a - 0.6f) / 0.344f), v);
}
} // namespace

// 35 ms with a floor of 6144 samples. At 48 kHz 35 ms is 1680 samples, so the floor holds; the
// rate takes over above about 175.5 kHz.
int TanhSaturator::delayLengthFor (double sr) noexcept
{
    return sr > 0.0 ? std::max (6144, static_cast<int> (std::ceil (0.035 * sr))) : 6144;
}

bool TanhSaturator::needsAllocation (double sr) const noexcept
{
    return delayL.capacity() < static_cast<size_t> (delayLengthFor (sr));
}

void TanhSaturator::prepare (double sr)
{
    sampleRate = sr;
    // 65 points over 0..6, so the 64 intervals between them each have both ends in the table.
    for (int i = 0; i <= 64; ++i)
        tanhTable[i] = static_cast<float> (std::tanh (6.0 * i / 64.0));
    W = delayLengthFor (sr);
    zeroSamples (delayL, static_cast<size_t> (W));
    zeroSamples (delayR, static_cast<size_t> (W));
    pos = 0;

    const int ramp = sr > 0.0 ? static_cast<int> (std::floor (0.005 * sr)) : 0;
    for (Smoother* s : { &driveSmoother, &noiseSmoother, &widthSmoother, &mixSmoother })
        s->reset (ramp);
    // A ramp of no samples: tone jumps, while the four others take 5 ms (240 samples at 48 kHz).
    toneSmoother.reset (0);
    driveSmoother.setCurrentAndTargetValue (drive);
    noiseSmoother.setCurrentAndTargetValue (noise);
    toneSmoother.setCurrentAndTargetValue (tone);
    widthSmoother.setCurrentAndTargetValue (width);
    mixSmoother.setCurrentAndTargetValue (mix);
    // A comparison with NaN is false, so the next updateTone cannot return early and designs the
    // filter for the new rate.
    lastTone = std::numeric_limits<float>::quiet_NaN();
    targetsSet = false;
    reset();
}

void TanhSaturator::setTargets() noexcept
{
    if (! targetsSet)
    {
        driveSmoother.setCurrentAndTargetValue (drive);
        noiseSmoother.setCurrentAndTargetValue (noise);
        widthSmoother.setCurrentAndTargetValue (width);
        mixSmoother.setCurrentAndTargetValue (mix);
        targetsSet = true;
    }
    driveSmoother.setTargetValue (drive);
    noiseSmoother.setTargetValue (noise);
    toneSmoother.setCurrentAndTargetValue (tone);
    widthSmoother.setTargetValue (width);
    mixSmoother.setTargetValue (mix);
}

void TanhSaturator::updateTone() noexcept
{
    if (std::fabs (tone - lastTone) <= 1.0e-5f)
        return;
    lastTone = tone;
    const double b = std::clamp (static_cast<double> (tone), -1.0, 1.0);
    if (sampleRate <= 0.0)
    {
        toneCoeff[0] = 1.0;
        toneCoeff[1] = toneCoeff[2] = toneCoeff[3] = toneCoeff[4] = 0.0;
        return;
    }
    // The centre moves logarithmically from 200 Hz to 5 kHz: tone -1 gives 200 Hz, 0 gives 1 kHz,
    // 1 gives 5 kHz.
    const double fc = std::exp (std::log (200.0) + (std::log (5000.0) - std::log (200.0)) * (b + 1.0) * 0.5);
    // The magnitude of tone sets a boost of up to 12 dB, so both ends boost. At 0, A is 1 and the
    // numerator equals the denominator, which leaves the signal flat.
    const double A = std::pow (10.0, std::fabs (b) * 12.0 / 40.0);
    const double w = 2.0 * pi * fc / sampleRate;
    const double alpha = std::sin (w) / 1.414;
    const double a0 = 1.0 + alpha / A;
    toneCoeff[0] = (1.0 + alpha * A) / a0;
    toneCoeff[1] = -2.0 * std::cos (w) / a0;
    toneCoeff[2] = (1.0 - alpha * A) / a0;
    toneCoeff[3] = toneCoeff[1];
    toneCoeff[4] = (1.0 - alpha / A) / a0;
}

// Interpolates tanh (3 |a|) from the table and puts the sign back. At a = 0.5, u is 16 and the
// result tanh (1.5), about 0.905; from |a| = 2 on, u stays at 64 and the last entry is returned.
float TanhSaturator::saturate (float a) const noexcept
{
    const float u = std::min (32.0f * std::fabs (a), 64.0f);
    const auto i = static_cast<int> (u);
    const float lo = tanhTable[i];
    const float s = lo + (tanhTable[std::min (i + 1, 64)] - lo) * (u - static_cast<float> (i));
    return std::copysign (s, a);
}

void TanhSaturator::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0 || W < 1)
    {
        outL = inL;
        outR = inR;
        return;
    }

    const float dr = driveSmoother.getNextValue();
    const float nz = noiseSmoother.getNextValue();
    toneSmoother.getNextValue();
    const float wd = widthSmoother.getNextValue();
    const float mx = mixSmoother.getNextValue();

    const float level = std::max (std::fabs (inL), std::fabs (inR));
    // One peak for both channels keeps their balance. It rises at once and falls with a time
    // constant of 5000 samples; the floor of 0.0001 below keeps the division by it finite.
    peak = std::max (std::isfinite (level) ? level : 0.0f, peak * 0.9998f);
    peak = std::max (peak, 1.0e-4f);

    const float in[2] = { inL, inR };
    float filtered[2];
    for (int c = 0; c < 2; ++c)
    {
        float y = saturate (dr * dr * 40.0f * in[c] / peak);
        if (! std::isfinite (y))
            y = 0.0f;
        // At or below the threshold no number is drawn, so the generator's seed, which
        // restSignature hashes, stands still.
        if (nz > 1.0e-4f)
            y += (2.0f * std::min (random.nextFloat(), 0.9999999f) - 1.0f) * nz;

        const double x = y;
        double out = toneCoeff[0] * x + toneCoeff[1] * x1[c] + toneCoeff[2] * x2[c] - toneCoeff[3] * y1[c] - toneCoeff[4] * y2[c];
        if (! std::isfinite (out))
        {
            out = 0.0;
            x1[c] = x2[c] = y1[c] = y2[c] = 0.0;
        }
        x2[c] = x1[c];
        x1[c] = x;
        y2[c] = y1[c];
        y1[c] = flushTiny (out);
        filtered[c] = static_cast<float> (out);
    }

    delayL[static_cast<size_t> (pos)] = filtered[0];
    delayR[static_cast<size_t> (pos)] = filtered[1];
    // The samples were written just above, so width 0 reads them straight back. Width 1 delays the
    // left by 750 samples and the right by 1500, whatever the sample rate.
    const int dL = std::min (static_cast<int> (wd * 1500.0f * 0.5f), W - 1);
    const int dR = std::min (static_cast<int> (wd * 1500.0f), W - 1);
    int iL = pos - dL, iR = pos - dR;
    if (iL < 0)
        iL += W;
    if (iR < 0)
        iR += W;
    const float readL = delayL[static_cast<size_t> (iL)];
    const float readR = delayR[static_cast<size_t> (iR)];
    if (++pos >= W)
        pos = 0;

    outL = inL + (limitOutput (readL * 0.5f) - inL) * mx;
    outR = inR + (limitOutput (readR * 0.5f) - inR) * mx;
}

void TanhSaturator::reset() noexcept
{
    clearSamples (delayL);
    clearSamples (delayR);
    pos = 0;
    random.setSeed (noiseSeed);
    peak = 0.0f;
    targetsSet = false;   // the next settings are taken at once, as after preparation
    for (int c = 0; c < 2; ++c)
        x1[c] = x2[c] = y1[c] = y2[c] = 0.0;
}

uint64_t TanhSaturator::restSignature() const noexcept
{
    // Everything but the delay's place; the noise generator counts, so noise keeps it computing.
    RestHash h;
    h.addAll (drive, noise, tone, width, mix, sampleRate);
    for (const Smoother* s : { &driveSmoother, &noiseSmoother, &toneSmoother, &widthSmoother, &mixSmoother })
        h.addAll (s->getCurrentValue(), s->getTargetValue(), s->isSmoothing());
    // peak keeps changing the hash until it reaches its floor, about 46000 silent samples after a
    // peak of 1.
    h.addAll (tanhTable, toneCoeff, x1, x2, y1, y2, targetsSet, lastTone, peak, W, random.getSeed());
    return h.value();
}

bool TanhSaturator::linesSilent() const noexcept
{
    return holdsOnlyZeros (delayL.data(), delayL.size()) && holdsOnlyZeros (delayR.data(), delayR.size());
}

void TanhSaturator::skipSilentSamples (int n) noexcept   // audio thread
{
    if (sampleRate <= 0.0 || W < 1 || n <= 0)
        return;
    // One wrapped step, then the other n - 1 by remainder, in 64 bits so that a large n cannot
    // overflow. With W = 6144, position 6140 and n = 10 the result is 6.
    pos = (pos + 1 >= W ? 0 : pos + 1);
    pos = static_cast<int> ((pos + static_cast<int64_t> (n - 1)) % W);
}
} // namespace lumivarex
