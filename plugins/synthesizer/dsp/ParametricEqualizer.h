#pragma once

#include "dsp/EqBandDesigner.h"
#include "dsp/blocks/RestHash.h"
#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** Engine of the Equalizer - Z node: up to eight bands, each a designed cascade with optional
    dynamic gain and saturation, in left/right or mid/side, with band solo and a smoothed output
    gain. Double-precision filters; redesigns crossfade over 5 ms. The owner writes the public
    settings once per block (and the three node-level values per sample while modulated), then
    calls updateBlock. */
class ParametricEqualizer
{
public:
    static constexpr int numBands = EqualizerZBlock::maxBands;
    static constexpr int maxSections = BandCascade::maxSections;

    /** Level follower of a dynamic band. */
    struct Detector
    {
        double sampleRate = 0.0;
        float attackMs = 10.0f, releaseMs = 100.0f, thresholdDb = -24.0f, ratio = 2.0f;
        float attackCoeff = 0.0f, releaseCoeff = 0.0f;
        float envelope = 0.0f;

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (sampleRate, attackMs, releaseMs, thresholdDb, ratio, attackCoeff, releaseCoeff, envelope);
        }
    };

    ParametricEqualizer() noexcept;

    /** A non-positive rate is taken as 48000. Designs are forgotten; the first design after this
        is heard at once. No allocation. */
    void prepare (double sampleRate) noexcept;
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Zeroes the filter states and jumps the output gain to its target; designs are forgotten,
        so the next ones are heard at once. */
    void reset() noexcept;

    /** Output gain target in dB; the first target after a reset is taken at once. */
    void setOutputGainTarget (float db) noexcept;   // audio thread
    bool isOutputGainStarted() const noexcept { return gainStarted; }

    /** Active list, redesign of changed bands, detector coefficients. */
    void updateBlock() noexcept;   // audio thread

    /** One stereo sample, in place. */
    void processSample (float& left, float& right) noexcept;   // audio thread

    /** Rest on silence: the whole state, which holds no line and nothing that moves on its own. */
    uint64_t restSignature() const noexcept
    {
        RestHash h;
        h.addAll (bypassed, channelMode, boostFlattenPct, narrowWidenPct, bandCount);
        for (const auto& b : bands)
        {
            h.addAll (b.enabled, b.shape, b.freqHz, b.gainDb, b.q, b.route, b.visibleOnCurve, b.colorArgb);
            h.addAll (b.saturationEnable, b.saturationAmount, b.saturationAsymmetry, b.solo, b.altSoloFreq, b.altSoloGain);
            h.addAll (b.altSoloQ, b.dynamicEnable, b.dynamicThresholdDb, b.dynamicAttackMs, b.dynamicReleaseMs, b.dynamicRatio);
        }
        h.addAll (sampleRate, prepared, crossfadeStep, gainCoeff, targetGainDb, smoothedGainDb, gainStarted, activeList);
        h.addAll (activeCount, listen, current, previous, crossfade, state, cache, detectors);
        return h.value();
    }

    const BandCascade& getCascade (int band) const noexcept { return current[band]; }
    int getActiveCount() const noexcept { return activeCount; }
    bool isListening() const noexcept { return listen; }
    float getSmoothedGainDb() const noexcept { return smoothedGainDb; }
    const Detector& getDetector (int band) const noexcept { return detectors[band]; }

    // Settings, written by the owner's applier.
    bool bypassed = false;
    int32_t channelMode = 0;          // 0 left/right, other mid/side
    float boostFlattenPct = 100.0f;   // 0..200
    float narrowWidenPct = 100.0f;    // 0..200
    int32_t bandCount = 1;            // 0..8
    EqZBand bands[numBands];

private:
    struct DesignCache
    {
        int32_t shape = -1;
        double freq = 0.0, gain = 0.0, q = 0.0;
        bool designed = false;
        bool valid = false;   // false stands for the (-1, NaN, NaN, NaN) unset cache
        void addRestState (RestHash& h) const noexcept { h.addAll (shape, freq, gain, q, designed, valid); }
    };

    void redesign (int band) noexcept;
    /** One band on the channel values x[0..1]; `useChannel` says which of them the band processes. */
    void processBand (int band, double* x, const bool* useChannel) noexcept;

    double sampleRate = 0.0;
    bool prepared = false;
    double crossfadeStep = 1.0;
    float gainCoeff = 1.0f;
    float targetGainDb = 0.0f;
    float smoothedGainDb = 0.0f;
    bool gainStarted = false;

    int activeList[numBands] {};
    int activeCount = 0;
    bool listen = false;

    BandCascade current[numBands];
    BandCascade previous[numBands];
    double crossfade[numBands] {};
    double state[numBands][maxSections][2][2] {};   // band, section, channel, (s1, s2)
    DesignCache cache[numBands];
    Detector detectors[numBands];
};
} // namespace lumivarex
