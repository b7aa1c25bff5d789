/*
 * Runs one two-integrator filter stage whose states ic1 and ic2 carry the signal from sample to
 * sample. The setters limit their input and recompute the shared coefficients only on a change,
 * and process reads those coefficients for its low-pass, high-pass, band-pass or notch output. A
 * caller of processLowPassUnchecked has to call sanitizeStates itself from time to time.
 */
#include "engine/VoiceFilter.h"

#include "dsp/blocks/FloatLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivarex
{
void VoiceFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
    // A lower rate can leave the old cutoff too high: at 48000 Hz the top is 22800 Hz, below the
    // point where the tangent blows up.
    cutoff = std::clamp (cutoff, 20.0f, static_cast<float> (0.475 * sampleRate));
    updateCoefficients();
}

void VoiceFilter::setCutoff (float hz) noexcept
{
    const float top = static_cast<float> (0.95 * sampleRate / 2.0);
    // std::clamp would pass NaN through, so it is caught first.
    const float limited = std::isnan (hz) ? 20.0f : std::clamp (hz, 20.0f, top);
    if (limited == cutoff)
        return;   // set every block: the same value needs no new tangent
    cutoff = limited;
    updateCoefficients();
}

void VoiceFilter::setResonance (float r) noexcept
{
    const float limited = std::isnan (r) ? 0.0f : std::clamp (r, 0.0f, 1.2f);
    if (limited == resonance)
        return;
    resonance = limited;
    updateCoefficients();
}

void VoiceFilter::updateCoefficients() noexcept
{
    g = static_cast<float> (std::tan (3.14159265358979323846 * static_cast<double> (cutoff) / sampleRate));
    // Resonance 0 gives a damping of 2 and 0.5 gives 1; 1.2 would give -0.4 and is held at 0.01.
    k = std::max (2.0f * (1.0f - resonance), minDamping);
    // Solving hp = x − k·bp − lp with bp = g·hp + ic1 and lp = g·bp + ic2 puts (k + g) on ic1;
    // with k alone the response is wrong (−3.3 dB per stage at the cutoff) and the loop can run away.
    kPlusG = k + g;
    inverseDenominator = 1.0f / (1.0f + g * k + g * g);
    // Resonance 0.8 gives a limit of about 1.5; from 1.0 upwards the limit stays at 0.5.
    stateLimit = resonance > linearResonance ? std::max (minStateLimit, 0.15f / (resonance - linearResonance))
                                             : std::numeric_limits<float>::infinity();
}

float VoiceFilter::process (float x) noexcept
{
    if (mode == lowPass)
    {
        const float y = lowPassStep (x, ic1, ic2, g, kPlusG, inverseDenominator);
        if (stateLimit < std::numeric_limits<float>::infinity())
            ic1 = limitedState (ic1, stateLimit);
        return y;
    }

    const float hp = (x - kPlusG * ic1 - ic2) * inverseDenominator;
    const float gainHp = g * hp;
    const float bp = gainHp + ic1;
    ic1 = limitedState (sanitizedState (bp + gainHp), stateLimit);   // as lowPassStep
    const float gainBp = g * bp;
    const float lp = gainBp + ic2;
    ic2 = sanitizedState (lp + gainBp);

    float out;
    switch (mode)
    {
        case highPass: out = hp; break;
        case bandPass: out = bp; break;
        // Equals x - k * bp, the input without its band-pass part.
        case notch:    out = lp + hp; break;
        default:       out = lp; break;
    }
    return std::isfinite (out) ? out : 0.0f;
}

float VoiceFilter::processLowPassUnchecked (float x) noexcept
{
    const float y = lowPassStepUnchecked (x, ic1, ic2, g, kPlusG, inverseDenominator);
    if (stateLimit < std::numeric_limits<float>::infinity())
        ic1 = limitedState (ic1, stateLimit);
    return y;
}

void VoiceFilter::sanitizeStates() noexcept
{
    ic1 = sanitizedState (ic1);
    ic2 = sanitizedState (ic2);
}
} // namespace lumivarex
