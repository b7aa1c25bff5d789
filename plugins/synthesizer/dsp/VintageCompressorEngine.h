#pragma once

#include "dsp/blocks/RestHash.h"
#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** Engine of the Vintage Compressor - Z node: a stereo feed-forward compressor with separate
    thresholds, a three-band filter on its detector path, selectable knee, character-stretched
    release, tanh saturation, automatic make-up and a final soft clip. Publishes the input peaks
    and the gain reduction as meter values. */
class VintageCompressorEngine
{
public:
    static constexpr int numDetectorBands = 3;

    struct Settings
    {
        float thresholdDb = -18.0f;    // left
        float ratio = 4.0f;
        float attackMs = 10.0f;
        float releaseMs = 100.0f;
        float makeupGainDb = 0.0f;
        float character = 50.0f;       // 0..100
        float outputGainDb = 0.0f;
        float thresholdDbR = -18.0f;
        bool autoGainEnabled = false;
        bool thresholdLinked = true;
        bool softSaturation = false;
        bool dcFilterEnabled = true;
        bool listen = false;
        bool bypassed = false;
        bool detectorSolo = false;
        int kneeMode = 1;
        VczDetectorBand bands[numDetectorBands] {
            { true, 0, 60.0f, 0.0f, 0.707f, 12 },
            { true, 2, 1000.0f, 0.0f, 1.0f, 12 },
            { true, 3, 8000.0f, 0.0f, 0.707f, 12 },
        };
        uint8_t meterViewMode = 2;     // kept, no effect
        uint8_t traceSpan = 1;         // kept, no effect

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (thresholdDb, ratio, attackMs, releaseMs, makeupGainDb, character, outputGainDb, thresholdDbR);
            h.addAll (autoGainEnabled, thresholdLinked, softSaturation, dcFilterEnabled, listen, bypassed, detectorSolo);
            h.addAll (kneeMode, meterViewMode, traceSpan);
            for (const auto& b : bands)
                h.addAll (b.enabled, b.type, b.freqHz, b.gainDb, b.q, b.slope);
        }
    };

    /** Gain reduction in dB (0 or more) for a level, threshold, ratio and knee mode. */
    static float gainReductionDb (float levelDb, float thresholdDb, float ratio, int kneeMode) noexcept;

    VintageCompressorEngine() noexcept;

    void prepare (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Takes new settings, redesigning the detector or the time coefficients only when they
        changed; the first after a reset jumps the smoothed values. */
    void applySettings (const Settings& s) noexcept;   // audio thread
    const Settings& getSettings() const noexcept { return settings; }

    void processSample (float& left, float& right) noexcept;   // audio thread

    void reset() noexcept;

    // Meter values, read by the owner after each block.
    float getGainReductionDb() const noexcept { return meterGainReduction; }
    float getInputPeakLeft() const noexcept { return meterPeak[0]; }
    float getInputPeakRight() const noexcept { return meterPeak[1]; }

    /** Rest on silence: everything but the auto gain and the input meters, which go on moving as
        they would. */
    uint64_t restSignature() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float s1 = 0.0f, s2 = 0.0f;
        void addRestState (RestHash& h) const noexcept { h.addAll (b0, b1, b2, a1, a2, s1, s2); }
    };
    struct DetectorFilter
    {
        Section sections[numDetectorBands][2];
        int sectionCount[numDetectorBands] {};
        void addRestState (RestHash& h) const noexcept { h.addAll (sections, sectionCount); }
    };

    void updateTimeCoefficients() noexcept;
    void designDetector() noexcept;
    float runDetector (DetectorFilter& f, float x) noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    DetectorFilter detector[2];
    float dcR = 0.0f;
    float dcIn[2] {}, dcOut[2] {};
    float envelope[2] {};
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, autoCoeff = 0.0f;
    float autoMakeup = 0.0f;
    float smoothCoeff = 0.0f;
    float smThresholdL = -18.0f, smThresholdR = -18.0f, smRatio = 4.0f, smMakeup = 0.0f, smOutput = 0.0f;
    bool smoothedStarted = false;
    float meterGainReduction = 0.0f;
    float meterPeak[2] {};
};
} // namespace lumivarex
