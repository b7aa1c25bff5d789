#pragma once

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

private:
    void updateCoefficients() noexcept;

    double sampleRate = 0.0;
    float lastAttackMs = -1.0f, lastReleaseSec = -1.0f;
    int lastDetector = 1;
    float meanSquare = 0.0f, peak = 0.0f, gain = 1.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, rmsCoeff = 0.0f;
};
} // namespace lumivarex
