#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/SlidingPeakWindow.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/blocks/RemovedSignalTap.h"

#include <cstdint>
#include <vector>

namespace lumivarex
{
/** Gain follower of one Vintage Limiter - Z channel: inter-sample peak estimate, a held maximum,
    Hann-window smoothing and two release stages, all shaped by the character. Its windows live on
    the heap, sized on the message thread for the largest character at a rate. */
class LimiterGainSmoother
{
public:
    /** Window lengths in samples at the largest character (100) for a rate. */
    static int maxHoldSamples (double sampleRate) noexcept;
    static int maxSmoothSamples (double sampleRate) noexcept;

    /** Sizes the windows for a rate; message thread. */
    void allocate (double sampleRate);
    bool hasStorageFor (double sampleRate) const noexcept;

    /** Window lengths, weights and stage coefficients for a character 0..100. */
    void configure (float character, double sampleRate) noexcept;   // audio thread
    /** Last inputs, windows and stage states back to their starting values. */
    void clear() noexcept;

    /** One step with a level (linear); returns the gain 0..1. */
    float step (float level) noexcept;   // audio thread

    float targetRatio = 1.0f;   // set each sample by the owner

    /** Rest on silence: the state but the history ring and the places and counts that move;
        whether the history holds only zeros; n silent steps of what moves. */
    void addRestState (RestHash& h) const noexcept;
    bool linesSilent() const noexcept { return holdsOnlyZeros (history.data(), history.size()); }
    void skipSilentSamples (int n) noexcept;   // audio thread

    int getHoldLength() const noexcept { return holdLength; }
    int getSmoothLength() const noexcept { return smoothLength; }

private:
    std::vector<int64_t, LargeBlockAllocator<int64_t>> holdNumber;   // made as zeros, not written
    SampleVector holdValue;
    int holdFront = 0, holdSize = 0;
    SampleVector history;
    SampleVector weights;
    int historyWrite = 0;
    bool weightsValid = false;
    int64_t counter = 0;

    int holdLength = 2, smoothLength = 2;
    float coeffA = 0.0f, coeffB = 0.0f;
    float last1 = 0.0f, last2 = 0.0f;
    float stageA = 1.0f, stageB = 1.0f;
};

/** Engine of the Vintage Limiter - Z node: a stereo look-ahead limiter whose gain follows a
    peak-held, Hann-smoothed level estimate of each channel, with a dB slew limit, a tanh knee
    below the ceiling, optional inter-sample peak detection and a DC blocker. Publishes the
    input peaks and the gain reduction as meter values. */
class VintageLimiterEngine
{
public:
    struct Settings
    {
        float thresholdDb = -6.0f;
        float ceilingDb = -0.3f;
        float character = 5.0f;   // 0..100
        int mode = 1;             // 0..2, above 2 acts as 2
        bool truePeak = true;
        bool dcFilterEnabled = false;
        bool bypassed = false;
        bool listen = false;
        bool linkThreshCeil = false;   // kept, no effect

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (thresholdDb, ceilingDb, character, mode, truePeak, dcFilterEnabled, bypassed, listen, linkThreshCeil);
        }
    };

    /** Heap storage of the gain smoothers for a rate; message thread. */
    void allocateFor (double sampleRate);
    bool hasStorageFor (double sampleRate) const noexcept;

    /** Coefficients for the rate, then a reset. Needs storage for the rate. */
    void prepare (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Takes new settings; the first after a reset jumps the smoothed ceiling and threshold. */
    void applySettings (const Settings& s) noexcept;   // audio thread
    const Settings& getSettings() const noexcept { return settings; }

    /** Look-ahead and slew limit of the mode. */
    void updateBlock() noexcept;   // audio thread
    int getLookahead() const noexcept { return lookahead; }
    int getLatency() const noexcept { return window.getDelay(); }
    /** The latency a mode (0..2) has at a rate, as updateBlock sets it. */
    static int latencyFor (int mode, double sampleRate) noexcept;
    float getSlewLimitDb() const noexcept { return slewDb; }

    void processSample (float& left, float& right) noexcept;   // audio thread

    void reset() noexcept;

    /** Rest on silence: the state and settings but the lines, their places and the input
        meters, which go on falling as they would; whether the lines hold only zeros; what moves
        over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

    // Meter values, read by the owner after each block.
    float getGainReductionDb() const noexcept { return meterGainReduction; }
    float getInputPeakLeft() const noexcept { return meterPeak[0]; }
    float getInputPeakRight() const noexcept { return meterPeak[1]; }

    /** The larger channel level of the last sample after the gain, before the knee and the final
        limit to the ceiling: how well the gain computer held the ceiling by itself. */
    float getLevelBeforeCeiling() const noexcept { return levelBeforeCeiling; }

private:

    Settings settings;
    double sampleRate = 48000.0;
    SlidingPeakWindow window;
    TruePeakLimiter truePeak;
    int lookahead = 144;
    float slewDb = 0.2f;
    float dcR = 0.0f;
    float dcIn[2] {}, dcOut[2] {};
    LimiterGainSmoother smoothers[2];
    float modeTwoState = 1.0f;
    float gain = 1.0f;
    float currentDb = 0.0f;
    float previousGain = 1.0f;
    float configuredCharacter = -1.0f;
    float smCeiling = -0.3f, smThreshold = -6.0f;
    float ceilingCoeff = 0.0f, thresholdCoeff = 0.0f;
    bool smoothedStarted = false;
    float meterGainReduction = 0.0f;
    float levelBeforeCeiling = 0.0f;
    float meterPeak[2] {};

    // The rest signature takes the members between the lines as plain bytes, in this order.
    // Raw input, delayed like the output so that listening compares aligned samples.
    RemovedSignalTap<SlidingPeakWindow::capacity> removedTap;
};
} // namespace lumivarex
