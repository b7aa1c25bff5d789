#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

namespace lumivarex
{
/** Distortion - K: a waveshaper with six curves, drive, bias, a per-channel asymmetry, DC
    compensation, an envelope-following level normalisation and a dry/wet mix. */
class OversampledDistortion
{
public:
    static constexpr int numCurves = 6;
    static constexpr juce::int64 ditherSeed = 3512140560LL;

    float drive = 3.0f, bias = 0.0f, asymmetry = 0.3f, envelopeAmount = 0.7f, mix = 1.0f;
    int curve = 0;

    void prepare (double sampleRate) noexcept;
    void updateBlock() noexcept;   // audio thread
    void process (float& left, float& right) noexcept;   // audio thread
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** One curve value; curve 5 draws dither from the generator when `dither` is set. */
    float shape (float x, bool dither) noexcept;

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    double sampleRate = 0.0;
    float cachedBias = std::numeric_limits<float>::quiet_NaN();
    float cachedAsymmetry = std::numeric_limits<float>::quiet_NaN();
    float cachedDrive = std::numeric_limits<float>::quiet_NaN();
    int cachedCurve = numCurves;
    float dcL = 0.0f, dcR = 0.0f;
    float envL = 0.0f, envR = 0.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    juce::Random random { ditherSeed };
};
} // namespace lumivarex
