#pragma once

#include <cstdint>

namespace lumivarex
{
/** Compressor - K: a stereo-linked compressor with an RMS, peak or fast-peak detector, a linear
    threshold, a power-law gain computer and attack/release smoothing of the gain. */
class RmsCompressor
{
public:
    int detector = 1;   // 0 RMS, 1 peak, 2 fast peak
    float attackMs = 10.0f, releaseSec = 0.1f, threshold = 0.5f, ratioControl = 0.5f, makeup = 1.0f, mix = 1.0f;

    /** Steady gain the computer aims at for a detected level (before smoothing). */
    float targetGain (float level) const noexcept;

    void prepare (double sampleRate) noexcept;
    void updateBlock() noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getGain() const noexcept { return gain; }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    void updateCoefficients() noexcept;

    double sampleRate = 0.0;
    float lastAttackMs = -1.0f, lastReleaseSec = -1.0f;
    int lastDetector = 1;
    float meanSquare = 0.0f, peak = 0.0f, gain = 1.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, rmsCoeff = 0.0f;
};
} // namespace lumivarex
