#pragma once

namespace lumivarex
{
/** 3-Band EQ - K: a low shelf and a high shelf in series, topology-preserving state-variable
    filters in double precision whose coefficients glide linearly across each block. The middle
    band is the reference: both shelves are set relative to the mid gain. */
class ThreeBandShelfEq
{
public:
    float lowGainDb = 0.0f, midGainDb = 0.0f, highGainDb = 0.0f, lowFreqHz = 220.0f, highFreqHz = 2200.0f;

    void prepare (double sampleRate) noexcept;
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Both sections return to their constructed state. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    struct Section
    {
        double s1[2] {}, s2[2] {};
        double current[5] { 0.0, 1.4142135623730951, 1.0, 0.0, 0.0 };   // g, k, m0, m1, m2
        double target[5] { 0.0, 1.4142135623730951, 1.0, 0.0, 0.0 };
        double step[5] {};
        bool jump = true;

        void setTargets (double g, double k, double m0, double m1, double m2) noexcept;
        void advanceBlock (int n) noexcept;
        double process (double x, int channel) noexcept;
    };

    double sampleRate = 48000.0;
    Section low, high;
    int rampRemaining = 0;   // samples left of the current glide
};
} // namespace lumivarex
