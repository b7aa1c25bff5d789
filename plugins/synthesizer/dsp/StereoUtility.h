#pragma once

#include <cstdint>

namespace lumivarex
{
/** Stereo - K: channel routing modes, mid/side width and an equal-power balance, the width and
    balance smoothed by a 5 ms one-pole. Needs no memory of its own. */
class StereoUtility
{
public:
    float widthTarget = 1.0f, widthSmoothed = 1.0f;
    float balanceTarget = 0.0f, balanceSmoothed = 0.0f;
    int mode = 0;           // 0..5; others act as 0
    float widthParam = 0.5f, balanceParam = 0.0f;

    void prepare (double sampleRate) noexcept;
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Smoothed values jump to their targets, including targets set after this call and before
        the next sample. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    double sampleRate = 0.0;
    float smoothing = 0.0f;
    bool smoothingStarted = false;
};
} // namespace lumivarex
