#pragma once

namespace lumivarex
{
/** One second-order low-pass section: double coefficients, float state. */
struct LowpassSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;   // identity until designed
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    /** Cookbook low-pass at f (limited to 10 Hz .. 0.99 of Nyquist) with quality q. */
    void design (double sampleRate, double f, double q) noexcept;
    /** One sample; a result that is not finite becomes 0 and is stored as 0. */
    float process (float x) noexcept;   // audio thread
    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

/** Three stereo bands of one crossover sample. */
struct SplitBands
{
    float left[3] {};
    float right[3] {};
};

/** The two-point crossover of the split kinds. Bands above the lowest are formed as the input
    minus the low-passed part, so the bands always add back up to the input exactly. The
    frequencies glide with a 5 ms one-pole per call of setFrequencies and the sections are only
    redesigned when the glide has moved more than 0.1 % from the current design. */
class FxSplitCrossover
{
public:
    static constexpr double butterworthQ = 0.70710678118;

    /** Stores the rate and the glide step, clears every section's state. Designs are kept at the
        same rate; a new rate has the next setFrequencies design every section again. */
    void prepare (double sampleRate) noexcept;

    /** Moves the gliding frequencies one step toward t1 and t2 and redesigns when needed. */
    void setFrequencies (float t1, float t2) noexcept;   // audio thread

    /** mode 0: both bands the input; 1: mid and side; 2: low and high at fc1; 3: low, mid and
        high at fc1 and fc2; anything else: silence. Unused bands are 0. */
    SplitBands split (float left, float right, int mode) noexcept;   // audio thread

    /** Clears the section states; coefficients, designs and the glide step stay. */
    void clearState() noexcept;

    double sampleRate = 48000.0;
    LowpassSection point1[4];   // left stage 1, left stage 2, right stage 1, right stage 2
    LowpassSection point2[4];
    float designedFc1 = -1.0f, designedFc2 = -1.0f;   // -1 = not designed
    float currentFc1 = 0.0f, currentFc2 = 0.0f;
    float smoothing = 0.0f;   // 0 until prepared
    bool initialised = false;

private:
    void designPoint (LowpassSection (&point)[4], float fc) noexcept;
};
} // namespace lumivarex
