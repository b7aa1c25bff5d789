/*
 * Produces one stereo reverb sample per call from one mono sample. prepare must run first, because
 * it sizes the rings and stores the rate that the delays and filter coefficients are computed
 * from; until then process gives silence. setParameters clamps the settings and hands size, decay,
 * width and depth to smoothers, which process advances by one step per sample, calling setSize
 * when size or decay has moved enough. skipSilentSamples stands in for a run of process calls on
 * silent input, so a change to how process advances its smoothers, phases or write positions has
 * to be made there too.
 */
#include "dsp/FdnReverb8.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RingSilence.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Factor per sample for the falling tail level. At 48 kHz it comes to about 0.0098 after one
// second, a fall of roughly 40 dB.
constexpr double tailDecay = 0.99990371;

// Delays at size 1, eight per stage in stage order: entry 8 * s + k belongs to lane k of stage s.
// longestHold relies on this grouping.
constexpr float diffuserMs[32] = { 5, 6, 7, 9, 11, 13, 14, 16, 17, 19, 21, 23, 25, 27, 29, 31,
                                   33, 37, 41, 43, 47, 53, 59, 61, 67, 71, 79, 83, 97, 103, 109, 113 };
constexpr int diffuserSigns[32] = { +1, -1, +1, -1, -1, +1, -1, +1, -1, +1, -1, +1, +1, -1, +1, -1,
                                    +1, +1, -1, -1, +1, -1, +1, -1, -1, +1, +1, -1, -1, -1, +1, +1 };
// The mean of these eight is 770 / 8 = 96.25 ms, the loop time setSize uses for the feedback, so
// the two must change together.
constexpr float lineMs[8] = { 61, 67, 73, 83, 97, 113, 127, 149 };
constexpr float lfoFactor[8] = { 0.91f, 0.97f, 1.03f, 1.09f, 0.87f, 1.13f, 0.93f, 1.07f };
// Has to match the upper limit of modDepthMs in setParameters, since the line rings are sized with
// it.
constexpr double maxDepthMs = 10.0;
// Longest base delays, in samples at 48 kHz; at other rates the same times.
constexpr double longestDiffuser = 6000.0 - 4.0, longestLine = 8500.0 - 16.0;

struct Lengths
{
    int diffuser, line, preDelay;
};

Lengths lengthsFor (double sr) noexcept
{
    // A line also holds the deepest modulation beyond its longest base delay: a read past the
    // line's end would wrap round to its newest samples and ring as a short loop.
    const double a = sr / 48000.0;
    // At 48 kHz this gives 6000, 8982 and 12100 samples. The line figure is 8500 plus 480 for 10
    // ms of swing plus 2 spare, so the longest base delay of 8484 at full swing reads 8964 back
    // and stays inside.
    return { static_cast<int> (std::ceil (6000.0 * a)), static_cast<int> (std::ceil (8500.0 * a + maxDepthMs * 0.001 * sr)) + 2,
             static_cast<int> (std::ceil (12100.0 * a)) };
}

/** Read `delay` samples behind write index w (the index written this sample), interpolated
    towards the next older sample. */
inline float ringRead (const float* ring, int n, int w, float delay) noexcept
{
    // With w = 10 and delay = 2.25, i is 8 and j is 7, and the result is ring[8] plus a quarter of
    // the step to ring[7]. The delay must stay below n - 1, or j would land on the slot at w.
    const auto whole = static_cast<int> (std::floor (delay));
    int i = (w - whole) % n;
    // The remainder of a negative number is negative in C++: w = 1 and whole = 3 give -2, which
    // becomes n - 2.
    if (i < 0)
        i += n;
    const int j = i == 0 ? n - 1 : i - 1;
    const float v = ring[i] + (ring[j] - ring[i]) * (delay - static_cast<float> (whole));
    return std::isfinite (v) ? v : 0.0f;
}

inline float softClip (float v) noexcept
{
    const float a = std::fabs (v);
    if (a <= 0.8f)
        return v;
    // The curve meets the straight part at 0.8 with slope 1, so there is no corner, and it levels
    // off at 1. An input of 1.0 gives about 0.952.
    return std::copysign (0.8f + 0.2f * std::tanh ((a - 0.8f) / 0.2f), v);
}
} // namespace

bool FdnReverb8::needsAllocation (double sr) const noexcept
{
    const Lengths l = lengthsFor (sr);
    // Compares capacity rather than size, so going back to a lower rate can reuse the storage
    // already held.
    return preDelayRing.capacity() < static_cast<size_t> (l.preDelay)
        || diffuserRings.capacity() < static_cast<size_t> (32 * l.diffuser)
        || lineRings.capacity() < static_cast<size_t> (8 * l.line);
}

void FdnReverb8::prepare (double sr)
{
    // At an unchanged rate the rings keep their size; reset below clears them in either case.
    if (! prepared || std::fabs (sr - sampleRate) > 1.0e-6)
    {
        sampleRate = sr;
        const Lengths l = lengthsFor (sr);
        diffuserLength = l.diffuser;
        lineLength = l.line;
        preDelayLength = l.preDelay;
        zeroSamples (preDelayRing, static_cast<size_t> (preDelayLength));
        zeroSamples (diffuserRings, static_cast<size_t> (32 * diffuserLength));
        zeroSamples (lineRings, static_cast<size_t> (8 * lineLength));
    }

    const int ramp = static_cast<int> (std::floor (0.03 * sampleRate));
    // Size glides over 0.12 s, 5760 samples at 48 kHz, against 1440 for the others, because it
    // moves the read points of the diffusers and lines and a quick move is heard as a pitch jump.
    sizeSmoother.reset (static_cast<int> (std::floor (0.12 * sampleRate)));
    decaySmoother.reset (ramp);
    widthSmoother.reset (ramp);
    depthSmoother.reset (ramp);
    sizeSmoother.setCurrentAndTargetValue (params.size);
    decaySmoother.setCurrentAndTargetValue (params.decaySeconds);
    widthSmoother.setCurrentAndTargetValue (params.width);
    depthSmoother.setCurrentAndTargetValue (params.modDepthMs);

    std::copy (std::begin (diffuserSigns), std::end (diffuserSigns), diffuserSign);
    setSize (std::clamp (params.size, 0.1f, 2.0f), std::max (params.decaySeconds, 0.05f), true);
    lowCutCoeff = coefficientFor (std::clamp (static_cast<double> (params.lowCutHz), 20.0, 1000.0));
    highCutCoeff = coefficientFor (std::clamp (static_cast<double> (params.highCutHz), 1000.0, 20000.0));
    dampingCoeff = coefficientFor (18000.0 - 16500.0 * params.highDamping);
    lowSplitCoeff = coefficientFor (300.0);
    lowGain = 1.0f - 0.6f * params.lowDamping;
    reset();
    prepared = true;
}

float FdnReverb8::coefficientFor (double frequency) const noexcept
{
    const double T = 1.0 / sampleRate;
    // Step of a one-pole low-pass, T / (RC + T), between 0 and 1 for a positive frequency. At 48
    // kHz, 300 Hz gives about 0.038.
    return static_cast<float> (T / (1.0 / (2.0 * pi * frequency) + T));
}

void FdnReverb8::setParameters (const Parameters& set) noexcept
{
    params = set;
    params.size = std::clamp (params.size, 0.1f, 2.0f);
    params.decaySeconds = std::clamp (params.decaySeconds, 0.2f, 60.0f);
    params.lowDamping = std::clamp (params.lowDamping, 0.0f, 1.0f);
    params.highDamping = std::clamp (params.highDamping, 0.0f, 1.0f);
    params.width = std::clamp (params.width, 0.0f, 1.0f);
    params.modDepthMs = std::clamp (params.modDepthMs, 0.0f, 10.0f);

    // The first settings after reset are taken at once, with the delays set here; later ones only
    // move the targets, and process or skipSilentSamples calls setSize along the way.
    if (smoothersSet)
    {
        sizeSmoother.setTargetValue (params.size);
        decaySmoother.setTargetValue (params.decaySeconds);
        widthSmoother.setTargetValue (params.width);
        depthSmoother.setTargetValue (params.modDepthMs);
    }
    else
    {
        sizeSmoother.setCurrentAndTargetValue (params.size);
        decaySmoother.setCurrentAndTargetValue (params.decaySeconds);
        widthSmoother.setCurrentAndTargetValue (params.width);
        depthSmoother.setCurrentAndTargetValue (params.modDepthMs);
        setSize (params.size, std::max (params.decaySeconds, 0.05f), true);
        smoothersSet = true;
    }

    // Leaves room for the older neighbour that ringRead interpolates with. At 48 kHz the limit is
    // 12096 samples, or 252 ms.
    const auto maxPreDelay = static_cast<float> (preDelayLength - 4);
    preDelaySamples = std::clamp (static_cast<float> (params.preDelayMs * 0.001 * sampleRate), 0.0f, maxPreDelay);
    // std::clamp lets NaN through, and ringRead would then turn it into an index.
    if (! std::isfinite (preDelaySamples))
        preDelaySamples = 0.0f;
    highCutCoeff = coefficientFor (std::clamp (static_cast<double> (params.highCutHz), 1000.0, 20000.0));
    lowCutCoeff = coefficientFor (std::clamp (static_cast<double> (params.lowCutHz), 20.0, 1000.0));
    // Damping 0 puts the cutoff at 18 kHz, 0.5 at 9750 Hz and 1 at 1500 Hz.
    dampingCoeff = coefficientFor (18000.0 - 16500.0 * params.highDamping);
    lowSplitCoeff = coefficientFor (300.0);
    lowGain = 1.0f - 0.6f * params.lowDamping;
}

void FdnReverb8::setSize (float s, float d, bool rounding) noexcept
{
    for (int t = 0; t < 32; ++t)
    {
        double delay = s * diffuserMs[t] * 0.001 * sampleRate;
        // Whole-sample delays need no interpolation, which would dull the highs; during a glide
        // fractions are kept so that the read points move smoothly.
        if (rounding)
            delay = std::round (delay);
        diffuserDelay[t] = static_cast<float> (std::clamp (delay, 2.0, std::floor (longestDiffuser * sampleRate / 48000.0)));
    }
    for (int k = 0; k < 8; ++k)
    {
        const double delay = s * lineMs[k] * 0.001 * sampleRate;
        // The upper limit takes hold for the 149 ms line at a size of about 1.19, where it reaches
        // 8484 samples at 48 kHz.
        lineBaseDelay[k] = static_cast<float> (delay < 8.0 ? 8.0 : std::min (delay, longestLine * sampleRate / 48000.0));
    }
    // Gain per pass that loses 60 dB in d seconds for a mean loop of 96.25 ms times s. Size 1 and
    // 2 s give 10^-0.144, about 0.717. Size 0.1 and 60 s would give 0.9989, so the cap of 0.995
    // applies and keeps the loop gain below 1.
    feedback = static_cast<float> (std::clamp (std::pow (10.0, -3.0 * s * 96.25 * 0.001 / std::max (static_cast<double> (d), 0.05)),
                                               0.0, 0.995));
    lastSize = s;
    lastDecay = d;
}

void FdnReverb8::process (float x, float& outL, float& outR) noexcept
{
    if (! prepared)
    {
        outL = outR = 0.0f;
        return;
    }

    const float size = sizeSmoother.getNextValue();
    const float decay = std::max (decaySmoother.getNextValue(), 0.05f);
    const float width = widthSmoother.getNextValue();
    const float depth = depthSmoother.getNextValue();
    const bool sizeRamping = sizeSmoother.isSmoothing();

    // The threshold spares the power function and forty delay updates on samples where nothing has
    // really moved.
    if (std::fabs (size - lastSize) > 1.0e-4f || std::fabs (decay - lastDecay) > 1.0e-4f)
        setSize (size, decay, ! sizeRamping && ! decaySmoother.isSmoothing());

    // Input band limit.
    lowCutState = sanitizeState (lowCutState + (x - lowCutState) * lowCutCoeff);
    // Subtracting the low-passed signal leaves the high-pass part.
    const float h = x - lowCutState;
    highCutState = sanitizeState (highCutState + (h - highCutState) * highCutCoeff);

    // Pre-delay.
    preDelayRing[static_cast<size_t> (preDelayWrite)] = highCutState;
    // The read follows the write, so a pre-delay of 0 returns the sample just stored.
    const float pre = ringRead (preDelayRing.data(), preDelayLength, preDelayWrite, std::max (preDelaySamples, 0.0f));
    preDelayWrite = (preDelayWrite + 1) % preDelayLength;

    float v[8];
    std::fill (v, v + 8, pre);

    // Diffusion: four stages of eight delays, each followed by an orthonormal Hadamard mix.
    for (int s = 0; s < 4; ++s)
    {
        for (int k = 0; k < 8; ++k)
        {
            const int t = 8 * s + k;
            float* ring = diffuserRings.data() + static_cast<size_t> (t) * static_cast<size_t> (diffuserLength);
            ring[diffuserWrite[t]] = v[k];
            v[k] = ringRead (ring, diffuserLength, diffuserWrite[t], diffuserDelay[t]) * static_cast<float> (diffuserSign[t]);
            diffuserWrite[t] = (diffuserWrite[t] + 1) % diffuserLength;
        }
        // Sylvester-order H8 by butterflies.
        for (int span = 1; span < 8; span *= 2)
            for (int j = 0; j < 8; j += 2 * span)
                for (int i = j; i < j + span; ++i)
                {
                    const float a = v[i], b = v[i + span];
                    v[i] = a + b;
                    v[i + span] = a - b;
                }
        // 1 / sqrt (8) undoes the gain of the three butterfly passes, so each stage keeps the
        // energy of its input.
        for (float& e : v)
            e *= 0.35355338f;
    }

    const float modRate = std::max (params.modRateHz, 0.05f);
    const auto depthSamples = static_cast<float> (depth * 0.001 * sampleRate);
    const auto longestRead = static_cast<float> (lineLength - 2);
    float y[8];
    for (int k = 0; k < 8; ++k)
    {
        lfoPhase[k] += static_cast<float> (modRate * lfoFactor[k] / sampleRate);
        if (lfoPhase[k] >= 1.0f)
            lfoPhase[k] -= 1.0f;
        // The lower limit of 2 keeps the read off the slot at lineWrite, which is only filled
        // further down, and the upper limit keeps the older neighbour from wrapping onto it.
        const float D = std::clamp (std::sin (static_cast<float> (2.0 * pi) * lfoPhase[k]) * depthSamples + lineBaseDelay[k], 2.0f, longestRead);
        const float* ring = lineRings.data() + static_cast<size_t> (k) * static_cast<size_t> (lineLength);
        const float o = ringRead (ring, lineLength, lineWrite[k], D);
        dampState[k] = sanitizeState (dampState[k] + (o - dampState[k]) * dampingCoeff);
        lowState[k] = sanitizeState (lowState[k] + (dampState[k] - lowState[k]) * lowSplitCoeff);
        // Splits the damped signal at 300 Hz and scales only the lower part, by 1 down to 0.4 as
        // lowDamping rises.
        y[k] = (dampState[k] - lowState[k]) + lowGain * lowState[k];
    }

    float P = 0.0f;
    for (float e : y)
        P += e;
    // A quarter is 2 / 8, which makes the subtraction below a Householder reflection that keeps
    // energy. One line at 1 and the rest at 0 become 0.75 and seven times -0.25, whose squares
    // again add up to 1, so decay depends on feedback and damping alone.
    P *= 0.25f;
    for (int k = 0; k < 8; ++k)
    {
        y[k] -= P;
        float* ring = lineRings.data() + static_cast<size_t> (k) * static_cast<size_t> (lineLength);
        // The tiny offset keeps a fading tail out of the denormal range, where arithmetic can be
        // very slow.
        const float w = y[k] * feedback + v[k] + 1.0e-20f;
        ring[lineWrite[k]] = std::isfinite (w) ? w : 0.0f;
        lineWrite[k] = (lineWrite[k] + 1) % lineLength;
    }

    const float E = y[0] + y[2] + y[4] + y[6];
    const float O = y[1] + y[3] + y[5] + y[7];
    // At width 1 the left output is 4 * E and the right 4 * O; at width 0 both are 2 * (E + O).
    const float mid = (4.0f * E + 4.0f * O) * 0.5f;
    const float side = width * (4.0f * E - 4.0f * O) * 0.5f;
    outL = mid + side;
    outR = mid - side;
    if (sizeRamping)
    {
        outL = softClip (outL);
        outR = softClip (outR);
    }

    const double m = std::max (std::fabs (static_cast<double> (outL)), std::fabs (static_cast<double> (outR)));
    // Rises at once to a louder peak and otherwise falls by a fixed factor, ending at exactly 0
    // once below 1.0e-30.
    tailLevel = m > tailLevel ? m : tailLevel * tailDecay;
    if (tailLevel < 1.0e-30)
        tailLevel = 0.0;
}

int FdnReverb8::longestHold() const noexcept
{
    float longest = std::max (preDelaySamples, 0.0f) + 1.0f;   // each interpolated read reaches one sample further
    // Lanes mix after every stage, so the slowest path takes the longest delay of each one. At
    // size 1 these are 16, 31, 61 and 113 ms.
    for (int stage = 0; stage < 4; ++stage)
        longest += *std::max_element (diffuserDelay + 8 * stage, diffuserDelay + 8 * stage + 8) + 1.0f;
    // Takes the larger of current and target depth, so a depth glide in either direction is
    // covered.
    const float swing = std::max (depthSmoother.getCurrentValue(), depthSmoother.getTargetValue()) * 0.001f * static_cast<float> (sampleRate);
    longest += *std::max_element (std::begin (lineBaseDelay), std::end (lineBaseDelay)) + swing + 1.0f;
    return static_cast<int> (longest) + 1;
}

void FdnReverb8::skipSilentSamples (int n) noexcept   // audio thread
{
    if (! prepared || n <= 0)
        return;
    for (auto* smoother : { &sizeSmoother, &decaySmoother, &widthSmoother, &depthSmoother })
        smoother->skip (n);
    const float size = sizeSmoother.getCurrentValue();
    const float decay = std::max (decaySmoother.getCurrentValue(), 0.05f);
    // The delays are set once for the end of the skipped stretch, since nothing is read in
    // between.
    if (std::fabs (size - lastSize) > 1.0e-4f || std::fabs (decay - lastDecay) > 1.0e-4f)
        setSize (size, decay, ! sizeSmoother.isSmoothing() && ! decaySmoother.isSmoothing());
    // The phases step as process steps them, so new input meets the lines' swing where it would.
    const float modRate = std::max (params.modRateHz, 0.05f);
    for (int k = 0; k < 8; ++k)
    {
        const auto step = static_cast<float> (modRate * lfoFactor[k] / sampleRate);
        float phase = lfoPhase[k];
        // Adding step by step rounds just as process does; a single addition of n * step could
        // drift from it.
        for (int i = 0; i < n; ++i)
        {
            phase += step;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        lfoPhase[k] = phase;
    }
    preDelayWrite = writeSilence (preDelayRing.data(), preDelayLength, preDelayWrite, n);
    for (int t = 0; t < 32; ++t)
        diffuserWrite[t] = writeSilence (diffuserRings.data() + static_cast<size_t> (t) * static_cast<size_t> (diffuserLength),
                                         diffuserLength, diffuserWrite[t], n);
    for (int k = 0; k < 8; ++k)
        lineWrite[k] = writeSilence (lineRings.data() + static_cast<size_t> (k) * static_cast<size_t> (lineLength), lineLength, lineWrite[k], n);
    tailLevel = decayedPeak (tailLevel, tailDecay, n);
}

void FdnReverb8::reset() noexcept
{
    // Only signal, positions and phases are cleared; the settings, delays and coefficients stay.
    clearSamples (preDelayRing);
    clearSamples (diffuserRings);
    clearSamples (lineRings);
    preDelayWrite = 0;
    std::fill (std::begin (diffuserWrite), std::end (diffuserWrite), 0);
    std::fill (std::begin (lineWrite), std::end (lineWrite), 0);
    lowCutState = highCutState = 0.0f;
    std::fill (std::begin (dampState), std::end (dampState), 0.0f);
    std::fill (std::begin (lowState), std::end (lowState), 0.0f);
    std::fill (std::begin (lfoPhase), std::end (lfoPhase), 0.0f);
    tailLevel = 0.0;
    smoothersSet = false;   // the next settings are taken at once, as after preparation
}
} // namespace lumivarex
