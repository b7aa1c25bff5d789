/*
 * Scales a stereo pair by one shared gain that falls when the detected level passes a threshold.
 * Each process call updates the detector chosen by the setting, asks targetGain for the steady
 * gain and moves the smoothed gain towards it, so both channels keep their balance. Setting
 * changes reach the time coefficients through updateBlock, while threshold, ratio, makeup and mix
 * are read afresh each sample.
 */
#include "dsp/RmsCompressor.h"

#include "dsp/blocks/RestHash.h"

#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void RmsCompressor::updateCoefficients() noexcept
{
    const double sr = sampleRate;
    if (sr <= 0.0)
    {
        attackCoeff = releaseCoeff = rmsCoeff = 0.0f;
        return;
    }
    // One-pole step 1 - exp(-1 / (time * rate)): 10 ms at 48000 gives 1/480 in the exponent and
    // about 0.0021 per sample. The 0.1 ms floor keeps a zero time from dividing by zero.
    attackCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (std::max (attackMs * 0.001, 1.0e-4) * sr)));
    releaseCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (sr * std::max (static_cast<double> (releaseSec), 1.0e-4))));
    rmsCoeff = attackCoeff * 0.875f;
}

void RmsCompressor::prepare (double sr) noexcept
{
    sampleRate = sr;
    lastDetector = detector;
    meanSquare = peak = 0.0f;
    gain = 1.0f;
    lastAttackMs = lastReleaseSec = -1.0f;
    updateCoefficients();
}

void RmsCompressor::updateBlock() noexcept
{
    if (std::fabs (attackMs - lastAttackMs) > 1.0e-5f || std::fabs (releaseSec - lastReleaseSec) > 1.0e-5f
        || detector != lastDetector)
    {
        lastAttackMs = attackMs;
        lastReleaseSec = releaseSec;
        lastDetector = detector;
        updateCoefficients();
    }
}

float RmsCompressor::targetGain (float level) const noexcept
{
    const float thr = std::max (threshold, 1.0e-6f);
    // The control spans ratios 1 to 10000, and 0.5 gives 10. With threshold 0.5 and level 1.0 the
    // result is 0.5 to the power 0.9, about 0.54.
    const float ratio = std::pow (10.0f, 2.0f * std::clamp (ratioControl, 0.0f, 2.0f));
    return level > thr ? std::pow (thr / level, 1.0f - 1.0f / std::max (ratio, 1.0f)) : 1.0f;
}

void RmsCompressor::process (float inL, float inR, float& outL, float& outR) noexcept
{
    if (sampleRate <= 0.0)
    {
        outL = inL;
        outR = inR;
        return;
    }

    const float m = (std::fabs (inL) + std::fabs (inR)) * 0.5f;
    float level = 0.0f;
    switch (detector)
    {
        case 0:
            meanSquare = sanitizeState (meanSquare + ((inL * inL + inR * inR) * 0.5f - meanSquare) * rmsCoeff);
            level = std::sqrt (std::max (meanSquare, 9.54e-7f));
            break;
        case 1:
            peak = m > peak ? m : peak * (1.0f - releaseCoeff);
            peak = sanitizeState (peak);
            level = peak;
            break;
        case 2:
            // Twice the release step would turn the factor negative once releaseCoeff passes one
            // half, hence the floor at zero.
            peak = m > peak ? m : peak * std::max (1.0f - 2.0f * releaseCoeff, 0.0f);
            peak = sanitizeState (peak);
            level = peak;
            break;
        // An unknown detector leaves level at 0, so the target is 1 and the gain drifts back to
        // unity.
        default:
            break;
    }

    const float target = targetGain (level);
    // A falling gain uses the attack step, a rising one the release step.
    gain += (target - gain) * (gain > target ? attackCoeff : releaseCoeff);
    if (! std::isfinite (gain))
        gain = 1.0f;
    outL = inL + (gain * inL * makeup - inL) * mix;
    outR = inR + (gain * inR * makeup - inR) * mix;
}

void RmsCompressor::reset() noexcept
{
    meanSquare = peak = 0.0f;
    gain = 1.0f;
}

// Everything it holds: no line, and nothing that moves on its own.
uint64_t RmsCompressor::restSignature() const noexcept
{
    RestHash h;
    h.addAll (detector, attackMs, releaseSec, threshold, ratioControl, makeup, mix, sampleRate, lastAttackMs);
    h.addAll (lastReleaseSec, lastDetector, meanSquare, peak, gain, attackCoeff, releaseCoeff, rmsCoeff);
    return h.value();
}

bool RmsCompressor::linesSilent() const noexcept { return true; }

void RmsCompressor::skipSilentSamples (int) noexcept {}
} // namespace lumivarex
