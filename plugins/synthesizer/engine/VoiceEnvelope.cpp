/*
 * Turns note-on and note-off into a gain curve through a stage machine that next() steps once per
 * sample. prepare sets the rate and clears the state; noteOn and noteOff choose a stage, and
 * next() moves on by itself when a segment reaches its target or runs out of time. The level
 * carries over from one stage to the next, so each segment bends away from where the curve stands.
 */
#include "engine/VoiceEnvelope.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
float VoiceEnvelope::coefficient (float seconds, double rate) noexcept
{
    // Written as a negated test so that NaN lands here too; a coefficient of 1 reaches the target
    // in one sample.
    if (! (seconds > 0.0f))
        return 1.0f;
    // The distance to the target shrinks by exp(-5) over the given time, leaving about 0.7 % of
    // it.
    return static_cast<float> (1.0 - std::exp (-5.0 / (static_cast<double> (seconds) * rate)));
}

void VoiceEnvelope::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void VoiceEnvelope::reset() noexcept
{
    stage = idle;
    level = 0.0f;
    elapsed = 0.0f;
}

void VoiceEnvelope::noteOn() noexcept
{
    elapsed = 0.0f;
    stage = delay > 0.0f ? delayStage : attackStage;
}

void VoiceEnvelope::noteOff (bool allowTailOff) noexcept
{
    if (! allowTailOff)
    {
        reset();
        return;
    }
    if (stage != idle)
    {
        elapsed = 0.0f;
        stage = releaseStage;
    }
}

float VoiceEnvelope::next() noexcept
{
    const float dt = static_cast<float> (1.0 / sampleRate);

    switch (stage)
    {
        case delayStage:
            elapsed += dt;
            if (elapsed >= delay)
            {
                stage = attackStage;
                elapsed = 0.0f;
            }
            return 0.0f;

        case attackStage:
            level += attackCoefficient.get (attack, sampleRate) * (1.02f - level);
            elapsed += dt;
            // From 0 the level crosses 1 after about 0.79 of the attack time, when exp(-5t/T) has
            // fallen to 0.02/1.02.
            if (level >= 1.0f || elapsed >= 1.5f * attack)
            {
                level = 1.0f;
                elapsed = 0.0f;
                stage = hold > 0.0f ? holdStage : decayStage;
                return 1.0f;
            }
            return level;

        case holdStage:
            elapsed += dt;
            if (elapsed >= hold)
            {
                stage = decayStage;
                elapsed = 0.0f;
            }
            return 1.0f;

        case decayStage:
            level += decayCoefficient.get (decay, sampleRate) * (sustain - level);
            elapsed += dt;
            // Falling from 1 to 0.7, the gap drops below 0.001 after about 1.14 decay times; the
            // elapsed limit bounds the stage whatever the gap.
            if (std::abs (level - sustain) < 0.001f || elapsed >= 2.0f * decay)
            {
                level = sustain;
                stage = sustainStage;
                return sustain;
            }
            return level;

        case sustainStage:
            // Sustain changes apply at once; keeping the level with them lets a release start
            // from what was last heard.
            level = sustain;
            return sustain;

        case releaseStage:
            level += releaseCoefficient.get (release, sampleRate) * (0.0f - level);
            elapsed += dt;
            // From full level this threshold is met after about 1.84 release times, just before
            // the time limit.
            if (level < 0.0001f || elapsed >= 2.0f * release)
            {
                stage = idle;
                level = 0.0f;
                return 0.0f;
            }
            return level;

        default:
            return 0.0f;
    }
}

void VoiceEnvelope::render (float* out, int n) noexcept   // audio thread
{
    for (int i = 0; i < n; ++i)
    {
        // Sustain and idle hold still: the rest of the block is their one value.
        if (stage == sustainStage || stage == idle)
        {
            const float held = stage == idle ? 0.0f : sustain;
            if (stage == sustainStage)
                level = sustain;
            std::fill (out + i, out + n, held);
            return;
        }
        out[i] = next();
    }
}
} // namespace lumivarex
