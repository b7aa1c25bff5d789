/*
 * Filters a stereo sample through the enabled bands in series, each a cascade of biquads with
 * optional level-dependent gain and saturation, then applies a smoothed output gain. prepare()
 * must come first, as block updates and sample processing do nothing before it. updateBlock() then
 * lists the active bands and redesigns those whose settings moved, and processSample() runs that
 * list. A redesign keeps the former coefficients beside the new ones, and the per-band crossfade
 * position tells processBand() how far to blend between them.
 */
#include "dsp/ParametricEqualizer.h"

#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// Infinity minus itself and NaN minus itself are both NaN, which equals nothing, so only finite
// values pass.
inline bool isFinite (double x) noexcept { return x - x == 0.0; }
} // namespace

ParametricEqualizer::ParametricEqualizer() noexcept
{
    for (auto& c : current)
        c.clear();
    for (auto& c : previous)
        c.clear();
    for (auto& c : crossfade)
        c = 1.0;
}

void ParametricEqualizer::prepare (double sr) noexcept
{
    sampleRate = sr > 0.0 ? sr : 48000.0;
    // The crossfade lasts 5 ms: at 48000 Hz that is 240 samples, a step of 1/240. The lower bound
    // of one sample keeps the step from exceeding 1.
    crossfadeStep = 1.0 / std::max (0.005 * sampleRate, 1.0);
    gainCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (0.015 * sampleRate)));
    reset();
    for (int b = 0; b < numBands; ++b)
    {
        auto& d = detectors[b];
        d.sampleRate = sampleRate;
        // Uses the times the detector already holds; updateBlock() replaces them once the band's
        // settings differ.
        d.attackCoeff = static_cast<float> (onePoleCoefficient (std::max (d.attackMs, 0.1f), sampleRate));
        d.releaseCoeff = static_cast<float> (onePoleCoefficient (std::max (d.releaseMs, 1.0f), sampleRate));
        d.envelope = 0.0f;
    }
    prepared = true;
}

void ParametricEqualizer::reset() noexcept
{
    for (auto& band : state)
        for (auto& section : band)
            for (auto& channel : section)
                channel[0] = channel[1] = 0.0;
    // The gain lands on its target, and clearing gainStarted lets the next target be taken without
    // a glide too.
    smoothedGainDb = targetGainDb;
    gainStarted = false;
    // The next designs are heard at once instead of crossfading from those before the reset.
    for (int b = 0; b < numBands; ++b)
    {
        cache[b] = DesignCache {};
        crossfade[b] = 1.0;
    }
}

void ParametricEqualizer::setOutputGainTarget (float db) noexcept
{
    targetGainDb = db;
    // Only the first target after a reset is taken at once; later ones are approached sample by
    // sample in processSample().
    if (! gainStarted)
    {
        smoothedGainDb = db;
        gainStarted = true;
    }
}

void ParametricEqualizer::updateBlock() noexcept
{
    if (! prepared)
        return;

    // Rebuilt on each update in index order, which is also the order in which the bands process
    // the signal.
    activeCount = 0;
    listen = false;
    for (int b = 0; b < numBands; ++b)
    {
        if (b >= bandCount || ! bands[b].enabled)
            continue;
        redesign (b);
        activeList[activeCount++] = b;
        if (bands[b].solo == 1 || bands[b].solo == 2)
            listen = true;
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[b];
        auto& d = detectors[b];
        const float attack = std::max (band.dynamicAttackMs, 0.1f);
        const float release = std::max (band.dynamicReleaseMs, 1.0f);
        d.thresholdDb = band.dynamicThresholdDb;
        // At least 1, so the division in processBand() never enlarges the change.
        d.ratio = std::max (band.dynamicRatio, 1.0f);
        if (attack != d.attackMs || release != d.releaseMs || d.sampleRate != sampleRate)
        {
            d.attackMs = attack;
            d.releaseMs = release;
            d.sampleRate = sampleRate;
            d.attackCoeff = static_cast<float> (onePoleCoefficient (attack, sampleRate));
            d.releaseCoeff = static_cast<float> (onePoleCoefficient (release, sampleRate));
        }
    }
}

void ParametricEqualizer::redesign (int b) noexcept
{
    const auto& band = bands[b];
    // The percentage scales every band's width: q 2 at 50 becomes 1. The gain below is scaled
    // alike, so 6 dB at 50 becomes 3 dB.
    const double q = std::clamp (static_cast<double> (band.q) * narrowWidenPct * 0.01, 0.1, 36.0);
    const double gain = static_cast<double> (band.gainDb) * boostFlattenPct * 0.01;
    const double freq = band.freqHz;
    auto& c = cache[b];
    // Compares the scaled values, so moving either overall percentage also triggers a redesign.
    if (c.designed && c.valid && c.shape == band.shape && c.freq == freq && c.gain == gain && c.q == q)
        return;

    // Saved before being overwritten, as the blend needs the old coefficients. The first design
    // after a reset has nothing to fade from and starts at 1.
    previous[b] = current[b];
    current[b] = EqBandDesigner::designBand (band.shape, sampleRate, freq, gain, q);
    crossfade[b] = c.designed ? 0.0 : 1.0;
    c.shape = band.shape;
    c.freq = freq;
    c.gain = gain;
    c.q = q;
    c.valid = true;
    c.designed = true;
}

void ParametricEqualizer::processBand (int b, double* x, const bool* useChannel) noexcept
{
    const auto& band = bands[b];
    const BandCascade& cur = current[b];
    const BandCascade& prev = previous[b];
    const double p = crossfade[b];

    // Starts as the input, so a channel that is not used never holds an undefined value when the
    // gain below multiplies both.
    double y[2] { x[0], x[1] };
    for (int ch = 0; ch < 2; ++ch)
    {
        if (! useChannel[ch])
            continue;
        double v = x[ch];
        for (int s = 0; s < cur.count; ++s)
        {
            BiquadDesign c = cur.sections[s];
            // Blending coefficients instead of two outputs lets one set of filter states serve
            // both designs. At p = 0.25, a coefficient going from 2 to 4 is used as 2.5.
            if (p < 1.0)
            {
                const BiquadDesign& o = prev.sections[s];
                c.b0 = o.b0 + (c.b0 - o.b0) * p;
                c.b1 = o.b1 + (c.b1 - o.b1) * p;
                c.b2 = o.b2 + (c.b2 - o.b2) * p;
                c.a1 = o.a1 + (c.a1 - o.a1) * p;
                c.a2 = o.a2 + (c.a2 - o.a2) * p;
            }
            double* st = state[b][s][ch];
            const double out = c.b0 * v + st[0];
            // A transposed direct form II step: st[0] takes the old st[1], so it must be updated
            // before st[1] is overwritten.
            st[0] = c.b1 * v + st[1] - c.a1 * out;
            st[1] = c.b2 * v - c.a2 * out;
            v = out;
        }
        if (! isFinite (v))
        {
            // A section went bad: clear this channel's states so the band recovers.
            for (int s = 0; s < maxSections; ++s)
                state[b][s][ch][0] = state[b][s][ch][1] = 0.0;
            v = 0.0;
        }
        y[ch] = v;
    }

    if (band.dynamicEnable)
    {
        // One envelope step per sample frame, from the louder of the values the band processed.
        auto& d = detectors[b];
        double level = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            if (useChannel[ch])
                level = std::max (level, std::abs (y[ch]));
        const auto lv = static_cast<float> (level);
        d.envelope += (lv > d.envelope ? d.attackCoeff : d.releaseCoeff) * (lv - d.envelope);
        d.envelope = sanitizeState (d.envelope);
        // 8.68589 is 20 / ln 10, turning the envelope into decibels; the floor of 1e-7 (-140 dB)
        // keeps the logarithm finite at silence.
        const float over = 8.68589f * std::log (std::max (d.envelope, 1.0e-7f)) - d.thresholdDb;
        if (over > 0.0f)
        {
            // The change works against the band's own gain: a boosting band is turned down, a
            // cutting one up. With 6 dB over and ratio 2, a boost gets -3 dB, a factor of about
            // 0.71 on both channels.
            const float change = (band.gainDb >= 0.0f ? -over : over) / d.ratio;
            const double g = std::exp (0.115129 * change);
            y[0] *= g;
            y[1] *= g;
        }
    }

    if (band.saturationEnable && band.saturationAmount > 0.0f)
    {
        // One amount sets the drive, the level normalisation and the blend: at 0.5 the drive is
        // 2.75, the shaped signal is scaled by about 0.53 and half of it is mixed in.
        const double a = std::min (static_cast<double> (band.saturationAmount), 1.0);
        const double drive = 7.0 * a * a + 1.0;
        const double m = std::clamp (static_cast<double> (band.saturationAsymmetry), -1.0, 1.0) * 0.5;
        const double norm = 1.0 / (3.5 * a * a + 1.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            if (! useChannel[ch])
                continue;
            const double v = y[ch];
            const double shaped = ((1.0 - std::abs (m)) * std::tanh (drive * v)
                                   + m * (2.0 * std::tanh (drive * std::max (v, 0.0)) - 1.0)) * norm;
            y[ch] = v + a * (shaped - v);
        }
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        if (! useChannel[ch])
            continue;
        // While listening, a band that is not soloed runs but its output is dropped, so x ends as
        // the input plus the soloed bands' changes.
        if (listen && band.solo == 0)
            continue;
        x[ch] = y[ch];
    }
}

void ParametricEqualizer::processSample (float& left, float& right) noexcept
{
    // Bypass leaves the sample untouched and also freezes filter states, crossfades and the output
    // gain's glide.
    if (! prepared || bypassed)
        return;

    for (int i = 0; i < activeCount; ++i)
    {
        const int b = activeList[i];
        // Advanced once per frame, ahead of the bands, so both channels see the same position; at
        // 1 the blend is skipped.
        crossfade[b] = std::min (1.0, crossfade[b] + crossfadeStep);
    }

    if (channelMode == 0)
    {
        double x[2] { left, right };
        const bool both[2] { true, true };
        for (int i = 0; i < activeCount; ++i)
            processBand (activeList[i], x, both);
        left = static_cast<float> (x[0]);
        right = static_cast<float> (x[1]);
    }
    else
    {
        // Mid and side: 0.8 and 0.4 become 0.6 and 0.2, and their sum and difference below restore
        // 0.8 and 0.4.
        double x[2] { (static_cast<double> (left) + right) * 0.5, (static_cast<double> (left) - right) * 0.5 };
        for (int i = 0; i < activeCount; ++i)
        {
            const int b = activeList[i];
            const int route = bands[b].route;
            // Route 0 processes both, 1 only the mid and 2 only the side; with another value the
            // band is skipped.
            const bool use[2] { route == 0 || route == 1, route == 0 || route == 2 };
            if (use[0] || use[1])
                processBand (b, x, use);
        }
        // Decoded back to left/right, listening or not, so soloed bands are heard as they sound.
        left = static_cast<float> (x[0] + x[1]);
        right = static_cast<float> (x[0] - x[1]);
    }

    // Smoothed in decibels and converted afterwards; 0.115129 is ln 10 / 20, so -6 dB gives a
    // factor of about 0.5.
    smoothedGainDb += (targetGainDb - smoothedGainDb) * gainCoeff;
    const float g = std::exp (0.115129f * smoothedGainDb);
    left *= g;
    right *= g;
}
} // namespace lumivarex
