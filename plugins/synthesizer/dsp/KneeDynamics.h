#pragma once

#include "dsp/LargeBlocks.h"

#include <cstdint>

#include <vector>

namespace lumivarex
{
/** Dynamics - K: a stereo-linked processor with a 5 ms moving RMS detector and a static gain
    curve of two soft-kneed thresholds (downward/upward ratio below the lower one, compression
    above the upper one), read from a 1024-point table. The window ring and the table live on
    the heap (message thread). */
class KneeDynamics
{
public:
    static constexpr int tableSize = 1024;
    static constexpr int maxWindow = 2048;
    static constexpr float tableScale = 8.973684f;   // 1023 / 114 dB

    float inputGainDb = 0.0f, outputGainDb = 0.0f, lowThresholdDb = -24.0f, highThresholdDb = -6.0f;
    float lowRatio = 1.0f, compressAmount = 1.0f, kneeDb = 6.0f, attackMs = 5.0f, releaseMs = 100.0f, mix = 1.0f;

    /** Static curve gain in dB for an input level in dB, as the table is built from it. */
    float curveGainDb (float levelDb) const noexcept;
    /** The table's gain (linear) for a level in dB, interpolated as the detector reads it. */
    float tableGain (float levelDb) const noexcept;

    bool needsAllocation() const noexcept { return ring.empty(); }
    void prepare (double sampleRate);
    void updateBlock() noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getWindowLength() const noexcept { return windowLength; }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    void buildTable() noexcept;
    void updateCoefficients() noexcept;

    double sampleRate = 0.0;
    int windowLength = 256;
    float cache[7] {};   // low/high threshold, ratio, amount, knee, attack, release of the last computation
    SampleVector ring;              // mean squares, maxWindow entries
    std::vector<float> gainTable;   // tableSize entries
    int ringIndex = 0;
    double ringSum = 0.0;   // double so the running sum cannot drift over long runs
    float gain = 1.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
};
} // namespace lumivarex
