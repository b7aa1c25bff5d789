#pragma once

#include "dsp/SlidingPeakWindow.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/blocks/RemovedSignalTap.h"
#include "dsp/blocks/Biquad.h"

#include <cstdint>

namespace lumivarex
{
/** Engine of the Maximizer - Z node: raises the input by the distance of its threshold below
    0 dB and holds it under a ceiling with a look-ahead window, instant attack and a
    character-dependent release; optional DC blocker, transient emphasis, soft clip, four-band
    tilt, inter-sample peak limiting and an output gain with its own safety limiter. */
class LookaheadMaximizer
{
public:
    struct Settings
    {
        float thresholdDb = -6.0f;
        float ceilingDb = -0.3f;
        float character = 50.0f;
        float softClipMix = 0.0f;
        float outputGainDb = 0.0f;
        float transientAmount = 0.0f;
        float transientLinkPct = 0.0f;   // kept, no effect: both channels share one gain
        float sustainLinkPct = 0.0f;     // kept, no effect
        float maxCharacter = 100.0f;
        int mode = 1;                    // 0..4, above 4 acts as 4
        int subMode = 2;                 // mode 2 only, 0..3
        int spectralStyle = 0;           // mode 3 only, 0 off, 1, 2
        int softClipMode = 0;            // 0..2
        bool transientEnabled = false;
        bool preventIsp = true;
        bool dcFilterEnabled = false;
        bool softClipEnabled = false;
        bool listen = false;
        bool bypassed = false;

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (thresholdDb, ceilingDb, character, softClipMix, outputGainDb, transientAmount, transientLinkPct,
                      sustainLinkPct, maxCharacter, mode, subMode, spectralStyle, softClipMode, transientEnabled,
                      preventIsp, dcFilterEnabled, softClipEnabled, listen, bypassed);
        }
    };

    LookaheadMaximizer() noexcept;

    /** Coefficients for the rate, then a reset. No allocation. */
    void prepare (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Takes new settings; the first after a reset also jumps the smoothed values to them. */
    void applySettings (const Settings& s) noexcept;   // audio thread
    const Settings& getSettings() const noexcept { return settings; }

    /** Look-ahead of the mode. */
    void updateBlock() noexcept;   // audio thread
    int getLookahead() const noexcept { return lookahead; }
    /** Samples by which the output lags the input (look-ahead - 1). */
    int getLatency() const noexcept { return window.getDelay(); }
    /** The latency a mode (0..4) has at a rate, as updateBlock sets it. */
    static int latencyFor (int mode, double sampleRate) noexcept;

    void processSample (float& left, float& right) noexcept;   // audio thread

    void reset() noexcept;

    /** Rest on silence: the state and settings but the lines and their places; whether the
        lines hold only zeros; the places moved over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

    float getGain() const noexcept { return gain; }

    /** The larger channel level of the last sample where it reached the final limit to the
        ceiling: how well the gain stages held the ceiling before that limit cut the rest. */
    float getLevelBeforeCeiling() const noexcept { return levelBeforeCeiling; }

private:

    Settings settings;
    double sampleRate = 48000.0;
    SlidingPeakWindow window;
    TruePeakLimiter truePeak;
    int lookahead = 96;

    float dcR = 0.0f;
    float dcIn[2] {}, dcOut[2] {};
    float gain = 1.0f;
    int holdCounter = 0;
    float secondGain = 1.0f;
    float envFast[2] {}, envSlow[2] {};
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    Biquad crossover[2][6];   // per channel: LP200, HP200, LP1500, HP1500, LP6000, HP6000
    float smThreshold = -6.0f, smCeiling = -0.3f, smCharacter = 50.0f, smOutput = 0.0f;
    bool smoothedStarted = false;
    float coeff5 = 0.0f, coeff10 = 0.0f, coeff15 = 0.0f;
    float safetyGain = 1.0f;
    float levelBeforeCeiling = 0.0f;
    double releaseMsFor = -1.0;   // release time the cached coefficients belong to
    float releaseCoeff = 0.0f, secondCoeff = 0.0f;
    int secondModeFor = -1;

    // Raw input, delayed like the output so that listening compares aligned samples. Stays the
    // last member: the rest signature takes everything between the lines and it as plain bytes.
    RemovedSignalTap<SlidingPeakWindow::capacity> removedTap;
};
} // namespace lumivarex
