/*
 * Compresses a stereo pair a sample at a time: a filtered copy of each channel drives an envelope,
 * the envelope's level in dB gives a gain reduction, and that gain acts on the unfiltered signal
 * before saturation, makeup and a soft clip. prepare sets the rate that all the coefficients
 * depend on; applySettings then stores new settings and redesigns what changed. Ratio, thresholds
 * and gains reach their settings through one-pole smoothing in processSample, the other settings
 * directly. On silence, skipSilentSamples advances the auto gain and the input meters, which
 * restSignature leaves out.
 */
#include "dsp/VintageCompressorEngine.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/PeakMeter.h"
#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float clipKnee = 0.891251f;
constexpr float clipRange = 0.052809954f;

// The differences have small tolerances so that rounding does not cause a redesign. A difference
// with NaN compares false, so the last line catches a frequency that turns into NaN or back.
inline bool bandsDiffer (const VczDetectorBand& a, const VczDetectorBand& b) noexcept
{
    return a.enabled != b.enabled || a.type != b.type || a.slope != b.slope || std::fabs (a.freqHz - b.freqHz) > 0.001f
           || std::fabs (a.gainDb - b.gainDb) > 0.001f || std::fabs (a.q - b.q) > 0.0001f
           || (a.freqHz != a.freqHz) != (b.freqHz != b.freqHz);
}

// Unchanged up to the knee, then bent towards clipKnee + clipRange, about 0.944, with no break in
// slope. An input of 1.0 gives about 0.942.
inline float softClip (float v) noexcept
{
    const float a = std::fabs (v);
    return a <= clipKnee ? v : std::copysign (clipKnee + clipRange * std::tanh ((a - clipKnee) / clipRange), v);
}
} // namespace

// Returns the reduction as a positive number of dB. With a hard knee, 10 dB over the threshold at
// ratio 4 gives 7.5. The knee is 6 dB wide in mode 1 and 12 dB in modes other than 0 and 1,
// centred on the threshold; at its upper edge t is 1 and the curve meets the straight line. At the
// threshold itself, ratio 4 gives 0.56 dB in mode 1 and 2.25 dB in the wider one.
float VintageCompressorEngine::gainReductionDb (float level, float threshold, float ratio, int kneeMode) noexcept
{
    if (ratio <= 1.0001f)
        return 0.0f;
    const float k = kneeMode == 0 ? 0.0f : (kneeMode == 1 ? 6.0f : 12.0f);
    const float x = level - threshold;
    const float h = k * 0.5f;
    if (x <= -h)
        return 0.0f;
    if (x >= h || k < 0.0001f)
        return x - x / ratio;
    const float t = (x + h) / k;
    const float top = h - h / ratio;
    return kneeMode == 1 ? top * t * t : top * t * t * (3.0f - 2.0f * t);
}

VintageCompressorEngine::VintageCompressorEngine() noexcept = default;

void VintageCompressorEngine::prepare (double sr) noexcept
{
    sampleRate = sr;
    for (auto& f : detector)
        for (auto& band : f.sections)
            for (auto& s : band)
                s.s1 = s.s2 = 0.0f;
    // The feedback factor of a DC blocker with its corner near 5 Hz, about 0.99935 at 48 kHz.
    dcR = static_cast<float> (1.0 - 2.0 * pi * 5.0 / sr);
    smoothCoeff = static_cast<float> (onePoleCoefficient (15.0, sr));
    reset();
    updateTimeCoefficients();
    designDetector();
}

void VintageCompressorEngine::updateTimeCoefficients() noexcept
{
    attackCoeff = static_cast<float> (onePoleCoefficient (std::max (settings.attackMs, 0.05f), sampleRate));
    const double c = std::clamp (settings.character / 100.0, 0.0, 1.0);
    // character scales the release from 0.8 times at 0, through its set length at 50, to 1.2 times
    // at 100: 100 ms becomes 120 ms there.
    const double stretch = 1.0 + 0.4 * (c - 0.5);
    releaseCoeff = static_cast<float> (onePoleCoefficient (stretch * std::max (settings.releaseMs, 1.0f), sampleRate));
    autoCoeff = static_cast<float> (onePoleCoefficient (500.0, sampleRate));
}

// Writes the same coefficients for both channels and leaves the filter states alone, so a redesign
// while sound is running carries on from them. A count of 0 makes runDetector pass over the band.
void VintageCompressorEngine::designDetector() noexcept
{
    for (auto& f : detector)
        for (int b = 0; b < numDetectorBands; ++b)
        {
            const auto& band = settings.bands[b];
            f.sectionCount[b] = 0;
            if (! band.enabled)
                continue;
            const double freq = std::clamp (static_cast<double> (band.freqHz), 10.0, 0.49 * sampleRate);
            const double Q = std::clamp (static_cast<double> (band.q), 0.1, 18.0);
            const double w = 2.0 * pi * freq / sampleRate;
            const double cw = std::cos (w), sw = std::sin (w);
            const double alpha = sw / (2.0 * Q);
            // 0.115129 is ln (10) / 20, so A is 10 to the power of dB / 40: +12 dB gives 1.995,
            // and the shelves and the peak reach A squared.
            const double A = std::exp (0.5 * 0.115129 * band.gainDb);
            const double sa = 2.0 * std::sqrt (A) * alpha;
            double b0, b1, b2, a0, a1, a2;
            int count = 1;
            // The types are 0 high-pass, 1 low shelf, 2 peak, 3 high shelf and 4 low-pass. The two
            // passes run two equal sections in series from a slope of 24 on; the others have one.
            switch (band.type)
            {
                case 0:
                    b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
                    a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
                    count = band.slope < 24 ? 1 : 2;
                    break;
                case 1:
                    b0 = A * ((A + 1) - (A - 1) * cw + sa); b1 = 2 * A * ((A - 1) - (A + 1) * cw);
                    b2 = A * ((A + 1) - (A - 1) * cw - sa); a0 = (A + 1) + (A - 1) * cw + sa;
                    a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - sa;
                    break;
                case 2:
                    b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
                    a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
                    break;
                case 3:
                    b0 = A * ((A + 1) + (A - 1) * cw + sa); b1 = -2 * A * ((A - 1) + (A + 1) * cw);
                    b2 = A * ((A + 1) + (A - 1) * cw - sa); a0 = (A + 1) - (A - 1) * cw + sa;
                    a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - sa;
                    break;
                case 4:
                    b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
                    a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
                    count = band.slope < 24 ? 1 : 2;
                    break;
                default:
                    // This continues the loop over the bands, so the coefficients, which have no
                    // values yet, are not read.
                    continue;   // no sections
            }
            for (int s = 0; s < count; ++s)
            {
                auto& sec = f.sections[b][s];
                sec.b0 = b0 / a0; sec.b1 = b1 / a0; sec.b2 = b2 / a0; sec.a1 = a1 / a0; sec.a2 = a2 / a0;
            }
            f.sectionCount[b] = count;
        }
}

// The comparison needs the old settings and the two design methods read the stored ones, so the
// assignment has to stand between them.
void VintageCompressorEngine::applySettings (const Settings& s) noexcept
{
    bool redesign = false;
    for (int b = 0; b < numDetectorBands; ++b)
        redesign = redesign || bandsDiffer (s.bands[b], settings.bands[b]);
    const bool retime = std::fabs (s.attackMs - settings.attackMs) > 0.00001f
                        || std::fabs (s.releaseMs - settings.releaseMs) > 0.00001f
                        || std::fabs (s.character - settings.character) > 0.001f;
    settings = s;
    if (redesign)
        designDetector();
    if (retime)
        updateTimeCoefficients();
    // The first settings after construction or a reset are taken at once instead of being glided
    // to.
    if (! smoothedStarted)
    {
        smMakeup = s.makeupGainDb;
        smOutput = s.outputGainDb;
        smRatio = s.ratio;
        smThresholdL = s.thresholdDb;
        smThresholdR = s.thresholdDbR;
        smoothedStarted = true;
    }
}

void VintageCompressorEngine::reset() noexcept
{
    for (auto& f : detector)
        for (auto& band : f.sections)
            for (auto& s : band)
                s.s1 = s.s2 = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        dcIn[ch] = dcOut[ch] = 0.0f;
        envelope[ch] = 0.0f;
        meterPeak[ch] = 0.0f;
    }
    autoMakeup = 0.0f;
    meterGainReduction = 0.0f;
    smMakeup = settings.makeupGainDb;
    smOutput = settings.outputGainDb;
    smRatio = settings.ratio;
    smThresholdL = settings.thresholdDb;
    smThresholdR = settings.thresholdDbR;
    smoothedStarted = false;
}

// Runs the sections in series, each with two states in transposed form. y - y is 0 for finite
// values alone, so an infinite or NaN output goes on to the next section as 0.
float VintageCompressorEngine::runDetector (DetectorFilter& f, float x) noexcept
{
    float v = x;
    for (int b = 0; b < numDetectorBands; ++b)
        for (int s = 0; s < f.sectionCount[b]; ++s)
        {
            auto& sec = f.sections[b][s];
            const auto y = static_cast<float> (sec.b0 * v + sec.s1);
            sec.s1 = sanitizeState (static_cast<float> (sec.b1 * v - sec.a1 * y + sec.s2));
            sec.s2 = sanitizeState (static_cast<float> (sec.b2 * v - sec.a2 * y));
            v = y - y == 0.0f ? y : 0.0f;
        }
    return v;
}

void VintageCompressorEngine::processSample (float& left, float& right) noexcept
{
    // The meters, envelopes and smoothers stand still during bypass; skipSilentSamples returns
    // early for the same reason.
    if (settings.bypassed)
        return;

    const float raw[2] { left, right };
    float x[2] { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float a = std::fabs (raw[ch]);
        meterPeak[ch] = a > meterPeak[ch] ? a : meterPeak[ch] * 0.99994f;
    }

    if (settings.dcFilterEnabled)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float y = x[ch] - dcIn[ch] + dcR * dcOut[ch];
            dcIn[ch] = x[ch];
            dcOut[ch] = sanitizeState (y);
            x[ch] = y;
        }

    const float filtered[2] { runDetector (detector[0], x[0]), runDetector (detector[1], x[1]) };
    // Returns before the envelopes, so these and the smoothed settings hold their values while the
    // detector is heard.
    if (settings.detectorSolo)
    {
        left = filtered[0];
        right = filtered[1];
        return;
    }
    float d[2] { std::fabs (filtered[0]), std::fabs (filtered[1]) };
    // Both envelopes follow the louder channel. The reduction is then worked out once, with the
    // left threshold, and used for both sides, which keeps the stereo image still.
    if (settings.thresholdLinked)
        d[0] = d[1] = std::max (d[0], d[1]);

    float levelDb[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        // The attack coefficient applies while the input is above the envelope, the release one
        // otherwise.
        envelope[ch] = sanitizeState (envelope[ch] + (d[ch] - envelope[ch]) * (d[ch] > envelope[ch] ? attackCoeff : releaseCoeff));
        // 8.68589 is 20 / ln (10), so an envelope of 0.5 gives about -6 dB. The fixed -120 dB for
        // tiny envelopes avoids the logarithm of 0.
        levelDb[ch] = envelope[ch] <= 1.0e-7f ? -120.0f : 8.68589f * std::log (envelope[ch]);
    }

    smRatio += (settings.ratio - smRatio) * smoothCoeff;
    smThresholdL += (settings.thresholdDb - smThresholdL) * smoothCoeff;
    smThresholdR += (settings.thresholdDbR - smThresholdR) * smoothCoeff;

    const float grL = gainReductionDb (levelDb[0], smThresholdL, smRatio, settings.kneeMode);
    const float grR = settings.thresholdLinked ? grL : gainReductionDb (levelDb[1], smThresholdR, smRatio, settings.kneeMode);
    meterGainReduction = std::max (grL, grR);

    // The gain acts on x, not on the filtered signal: the detector bands decide how much is
    // reduced but are not heard here. 6 dB of reduction multiplies by about 0.5.
    float out[2] { x[0] * std::exp (-0.115129f * grL), x[1] * std::exp (-0.115129f * grR) };

    if (settings.softSaturation)
    {
        const float c = std::clamp (settings.character / 100.0f, 0.0f, 1.0f);
        const float drive = 2.5f * c + 1.0f;
        // Dividing by tanh (drive) brings a full-scale input back to 1 when character is 0. The
        // squared term grows with character and bends positive and negative halves differently.
        const float norm = 1.0f / std::tanh (drive);
        for (auto& v : out)
            v = std::tanh (0.15f * c * v * v + drive * v) * norm;
    }

    float gain = 1.0f;
    // The makeup follows the larger of the two reductions with a 500 ms time constant, and one
    // gain serves both channels.
    if (settings.autoGainEnabled)
    {
        autoMakeup += (meterGainReduction - autoMakeup) * autoCoeff;
        gain *= std::exp (0.115129f * autoMakeup);
    }
    smMakeup += (settings.makeupGainDb - smMakeup) * smoothCoeff;
    smOutput += (settings.outputGainDb - smOutput) * smoothCoeff;
    gain *= std::exp (0.115129f * smMakeup) * std::exp (0.115129f * smOutput);

    for (int ch = 0; ch < 2; ++ch)
    {
        out[ch] = softClip (out[ch] * gain);
        // Gives what the processing took away, measured against the input before the DC filter.
        if (settings.listen)
            out[ch] = raw[ch] - out[ch];
    }
    left = out[0];
    right = out[1];
}

uint64_t VintageCompressorEngine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (settings, sampleRate, detector, dcR, dcIn, dcOut, envelope, attackCoeff, releaseCoeff, autoCoeff);
    h.addAll (smoothCoeff, smThresholdL, smThresholdR, smRatio, smMakeup, smOutput, smoothedStarted, meterGainReduction);
    return h.value();
}

void VintageCompressorEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.bypassed)
        return;
    // The auto gain glides for a minute after a loud passage; silence leaves its target still and
    // its product with the silent output +0, so it takes the same steps alone, until they leave
    // its bits as they are.
    if (settings.autoGainEnabled)
        for (int i = 0; i < n; ++i)
        {
            // The same step as in processSample; the two have to stay alike for the skipped value
            // to match to the bit. Stopping at the first step without a change makes long skips
            // cheap.
            const float next = autoMakeup + (meterGainReduction - autoMakeup) * autoCoeff;
            if (std::memcmp (&next, &autoMakeup, sizeof (next)) == 0)
                break;
            autoMakeup = next;
        }
    // The factor is the one processSample uses for the meters' fall, so both must change together.
    for (auto& peak : meterPeak)
        peak = fallenPeak (peak, 0.99994f, n);
}
} // namespace lumivarex
