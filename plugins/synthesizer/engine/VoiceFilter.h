#pragma once

#include "dsp/blocks/FloatLanes.h"

#include <cstdint>
#include <limits>

namespace lumivarex
{
/** One state-variable filter stage of the voice filter (topology-preserving form). */
class VoiceFilter
{
public:
    enum Mode : int32_t { lowPass = 0, highPass = 1, bandPass = 2, notch = 3 };

    /** Smallest damping used: resonance above 1 would make the damping negative and the filter
        unstable, so the damping stops just above zero (a Q of 100). */
    static constexpr float minDamping = 0.01f;
    /** Resonance up to which the stage is linear; above it the band state is held within
        getStateLimit, from far above full scale just past it down to minStateLimit. */
    static constexpr float linearResonance = 0.7f;
    static constexpr float minStateLimit = 0.5f;

    VoiceFilter() noexcept { updateCoefficients(); }

    void prepare (double newSampleRate) noexcept;
    void setCutoff (float hz) noexcept;           // audio thread
    void setResonance (float r) noexcept;         // audio thread
    void setMode (int newMode) noexcept { mode = newMode; }
    void reset() noexcept { ic1 = ic2 = 0.0f; }   // audio thread
    float process (float x) noexcept;             // audio thread
    /** A low-pass step as process gives it, without sanitizing the states or checking the output
        (lowPassStepUnchecked): for a caller that does both itself, less often. */
    float processLowPassUnchecked (float x) noexcept;   // audio thread
    void sanitizeStates() noexcept;                     // audio thread

    float getCutoff() const noexcept { return cutoff; }
    float getResonance() const noexcept { return resonance; }
    float getDamping() const noexcept { return k; }
    int getMode() const noexcept { return mode; }

    // The stage's state and coefficients, for running several stages side by side.
    float& state1() noexcept { return ic1; }
    float& state2() noexcept { return ic2; }
    float getG() const noexcept { return g; }
    float getKPlusG() const noexcept { return kPlusG; }
    float getInverseDenominator() const noexcept { return inverseDenominator; }
    /** Infinity while the resonance is at or below linearResonance. */
    float getStateLimit() const noexcept { return stateLimit; }

private:
    void updateCoefficients() noexcept;

    double sampleRate = 44100.0;
    int32_t mode = lowPass;
    float ic1 = 0.0f, ic2 = 0.0f;
    float g = 0.0f;
    float k = 2.0f;
    float kPlusG = 2.0f;
    float inverseDenominator = 1.0f;
    float stateLimit = std::numeric_limits<float>::infinity();
    float cutoff = 8000.0f;
    float resonance = 0.0f;
};

#include "engine/VoiceFilterStep.inc"
} // namespace lumivarex
