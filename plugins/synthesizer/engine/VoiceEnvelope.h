#pragma once

#include <cstdint>

namespace lumivarex
{
/** Delay-attack-hold-decay-sustain-release envelope of a voice, one sample per call, output 0..1.
    Exponential segments; the attack aims at 1.02 so that it reaches full scale in finite time. */
class VoiceEnvelope
{
public:
    enum Stage : int32_t { idle = 0, delayStage = 1, attackStage = 2, holdStage = 3,
                           decayStage = 4, sustainStage = 5, releaseStage = 6 };

    void prepare (double newSampleRate) noexcept;
    void noteOn() noexcept;                       // audio thread
    void noteOff (bool allowTailOff) noexcept;    // audio thread
    void reset() noexcept;                        // audio thread
    float next() noexcept;                        // audio thread
    /** n samples of next() into out. */
    void render (float* out, int n) noexcept;     // audio thread

    // Settings: times in seconds, sustain as a level 0..1.
    void setDelay (float seconds) noexcept { delay = seconds; }
    void setAttack (float seconds) noexcept { attack = seconds; }
    void setHold (float seconds) noexcept { hold = seconds; }
    void setDecay (float seconds) noexcept { decay = seconds; }
    void setSustain (float sustainLevel) noexcept { sustain = sustainLevel; }
    void setRelease (float seconds) noexcept { release = seconds; }

    float getDelay() const noexcept { return delay; }
    float getAttack() const noexcept { return attack; }
    float getHold() const noexcept { return hold; }
    float getDecay() const noexcept { return decay; }
    float getSustain() const noexcept { return sustain; }
    float getRelease() const noexcept { return release; }

    int getStage() const noexcept { return stage; }
    bool isIdle() const noexcept { return stage == idle; }
    float getLevel() const noexcept { return level; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Per-sample coefficient of a stage lasting `seconds`: 1 for 0 s, else 1 - exp(-5 / (T * sr)). */
    static float coefficient (float seconds, double sampleRate) noexcept;

private:
    /** coefficient (seconds, sampleRate), worked out again only when the time or rate changed. */
    struct CachedCoefficient
    {
        float seconds = -1.0f;
        double rate = 0.0;
        float value = 1.0f;
        float get (float t, double sr) noexcept
        {
            if (t != seconds || sr != rate)
            {
                seconds = t;
                rate = sr;
                value = coefficient (t, sr);
            }
            return value;
        }
    };
    CachedCoefficient attackCoefficient, decayCoefficient, releaseCoefficient;

    double sampleRate = 44100.0;
    int32_t stage = idle;
    float level = 0.0f;
    float elapsed = 0.0f;
    float delay = 0.0f;
    float attack = 0.01f;
    float hold = 0.0f;
    float decay = 0.3f;
    float sustain = 0.7f;
    float release = 0.2f;
};
} // namespace lumivarex
