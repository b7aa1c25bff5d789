/*
 * Turns a stereo input into one synthesized voice, a sample at a time. Each sample first updates
 * three envelopes, which the crossing detector, gate and filter sweep then read; crossings steer
 * one tracked frequency, and that frequency drives three oscillators whose sum passes through the
 * filter. The pitch comes from the left channel alone, the envelopes from the mean of both. Silent
 * stretches can be skipped, with the phases, sample count and tail moved on as processing would
 * move them.
 */
#include "dsp/creative/PitchTrackingSynth.h"

#include "dsp/blocks/RestHash.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
constexpr double twoPi = 2.0 * M_PI;

// Steps a phase in radians and drops whole turns, so it stays in 0 to 2π even if a step exceeds a
// turn: 6.2 plus 0.1 gives about 0.017.
double advance (double phase, double frequency, double rate) noexcept
{
    phase += twoPi * frequency / rate;
    return phase >= twoPi ? phase - twoPi * std::floor (phase / twoPi) : phase;
}
} // namespace

void PitchTrackingSynth::prepare (double newSampleRate) noexcept
{
    if (newSampleRate <= 0.0)
        return;
    sampleRate = newSampleRate;
    reset();
}

// The sample count and last crossing must restart together, or the next period would span two
// different counts. The smoothing coefficients keep their values; only the rate and times noted
// for them are cleared.
void PitchTrackingSynth::reset() noexcept   // audio thread
{
    for (auto& p : phases)
        p = 0.0;
    follower = sweep = level = 0.0f;
    filter[0] = filter[1] = 0.0f;
    sampleCount = 0;
    previousLeft = 0.0f;
    tailLevel = 0.0;
    lastCrossing = -1;
    trackedHz = startPitchHz;
    coeffSampleRate = 0.0;
    coeffAttMs = coeffRateMs = -1.0f;
}

void PitchTrackingSynth::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    const auto& t = settings;
    if (creative::bypass (t.hsg_bypassed, inL, inR, outL, outR))
        return;
    const double r = sampleRate;

    const float x = std::fabs ((inL + inR) * 0.5f);
    follower = creative::stateValue (follower + (x - follower) * (x > follower ? oneMsCoeff : rateCoeff));
    // A second smoothing, of the follower rather than the input, so the filter moves more gently
    // than the gate's level.
    sweep = creative::stateValue (sweep + (follower - sweep) * rateCoeff);
    level = creative::stateValue (level + (x - level) * (x > level ? attackCoeff : rateCoeff));

    // Pitch from the spacing of rising zero crossings of the left input, each placed between
    // its two samples. Spacings under 8 samples or over 50 ms are noise or too low to follow.
    if (previousLeft < 0.0f && inL >= 0.0f && level > 0.005f)
    {
        const double step = static_cast<double> (inL) - static_cast<double> (previousLeft);
        // With -0.2 then 0.6 the step is 0.8 and the fraction 0.25. Both ends of a period are
        // counted the same way, so the constant offset cancels.
        const double fraction = std::fabs (step) > 1.0e-12 ? -static_cast<double> (previousLeft) / step : 0.0;
        const double crossing = static_cast<double> (sampleCount) + fraction;
        if (lastCrossing > 0)
        {
            const double period = crossing - static_cast<double> (lastCrossing);
            if (period > 8.0 && period < 0.05 * r)
            {
                const double f = t.hsg_mode ? limit (r / period, 20.0, 400.0) : limit (r / period, 60.0, 1200.0);
                // Goes halfway to each new reading, so one stray period can't take over: at 48
                // kHz, 100 samples read as 480 Hz and move 110 to 295.
                trackedHz += (static_cast<float> (f) - trackedHz) * 0.5f;
            }
        }
        // Moves on even when the spacing was rejected, so the next period starts from this
        // crossing.
        lastCrossing = std::llround (crossing);
    }
    ++sampleCount;

    // The gate opens smoothly between half and one and a half times h. At a trigger of 0.5, h is
    // 0.026: shut below 0.013, half open at 0.026, full above 0.039.
    const float h = t.hsg_trig * t.hsg_trig * 0.1f + 0.001f;
    float gate;
    if (level > 1.5f * h)
        gate = 1.0f;
    else if (level < 0.5f * h)
        gate = 0.0f;
    else
    {
        const float e = (level - 0.5f * h) / h;
        gate = (3.0f - 2.0f * e) * e * e;
    }

    const double f = trackedHz;
    phases[0] = advance (phases[0], f * (t.hsg_mode ? 0.25 : 0.5), r);
    phases[1] = advance (phases[1], f, r);
    phases[2] = advance (phases[2], 2.0 * f, r);
    const float square = std::sin (phases[1]) >= 0.0 ? 1.0f : -1.0f;
    const float source = (static_cast<float> (std::sin (phases[2])) * t.hsg_octMix + static_cast<float> (std::sin (phases[0])) * t.hsg_subMix
                          + square * t.hsg_sqrMix * 0.5f)
                         * gate * level * 1.5f;

    // The cutoff sweeps on a log scale from start to stop as the input's envelope rises.
    const double top = 0.45 * r;
    // Both ends stay at or below 0.45 of the rate, which keeps the tangent below finite. From 200
    // to 10000 Hz, a sweep of 0.125 gives the geometric middle, about 1414 Hz; 0.25 reaches the
    // stop.
    const double from = std::log (limit (static_cast<double> (t.hsg_startHz), 50.0, top));
    const double to = std::log (limit (static_cast<double> (t.hsg_stopHz), 50.0, top));
    const double cutoff = std::exp (from + (to - from) * limit (4.0 * static_cast<double> (sweep), 0.0, 1.0));
    const auto g = static_cast<float> (std::tan (M_PI * cutoff / r));
    // Damping falls as resonance rises: 0.4 gives 1.2, and 1 leaves none.
    const float k = 2.0f - 2.0f * t.hsg_res;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float band = a1 * filter[0] + a1 * g * (source - filter[1]);
    const float low = filter[1] + g * band;
    filter[0] = creative::stateValue (2.0f * band - filter[0]);
    filter[1] = creative::stateValue (2.0f * low - filter[1]);
    const float synth = std::tanh (low);

    outL = synth + t.hsg_dryMix * inL;
    outR = synth + t.hsg_dryMix * inR;
    // Measured before listen subtracts the input, so the tail includes the dry part in either
    // mode.
    creative::followTail (tailLevel, outL, outR);
    if (t.hsg_listen)
    {
        outL -= inL;
        outR -= inR;
    }
    previousLeft = inL;
}

uint64_t PitchTrackingSynth::restSignature() const noexcept
{
    // Everything but the tail measure, the sample count and the oscillators' phases: silent input
    // lays no crossing, and the level it leaves at zero keeps the oscillators out of the output.
    RestHash h;
    const Settings& s = settings;
    h.addAll (s.hsg_trig, s.hsg_subMix, s.hsg_dryMix, s.hsg_octMix, s.hsg_sqrMix, s.hsg_attMs, s.hsg_res, s.hsg_startHz);
    h.addAll (s.hsg_stopHz, s.hsg_rateMs, s.hsg_mode, s.hsg_bypassed, s.hsg_listen, sampleRate, trackedHz, attackCoeff);
    h.addAll (rateCoeff, oneMsCoeff, coeffSampleRate, coeffAttMs, coeffRateMs, follower, sweep, level, lastCrossing);
    h.addAll (previousLeft, filter);
    return h.value();
}

bool PitchTrackingSynth::linesSilent() const noexcept { return true; }

void PitchTrackingSynth::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.hsg_bypassed)
        return;
    sampleCount += n;
    const double f = trackedHz;
    const double r = sampleRate;
    // Stepped singly, not in one jump of n, so rounding matches processSample. The tracked pitch
    // holds still meanwhile.
    for (int i = 0; i < n; ++i)
    {
        phases[0] = advance (phases[0], f * (settings.hsg_mode ? 0.25 : 0.5), r);
        phases[1] = advance (phases[1], f, r);
        phases[2] = advance (phases[2], 2.0 * f, r);
    }
    for (int i = 0; i < n && tailLevel != 0.0; ++i)
        creative::followTail (tailLevel, 0.0, 0.0);
}
} // namespace lumivarex
