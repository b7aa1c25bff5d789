#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/BlockRamp.h"

#include <vector>

namespace lumivarex
{
/** Reverb - K: a stereo feedback delay network of 16 lines with gliding delay lengths, a DC
    blocker and a gliding second-order low-pass in every line, an orthogonal Walsh-Hadamard
    feedback matrix, an input spread between the short and the long lines, width and mix.
    Lines live on the heap and are sized by prepare (message thread). */
class FdnReverb16
{
public:
    static constexpr int numLines = 16;

    float size = 0.5f, decay = 0.5f, damping = 0.3f, width = 1.0f, spread = 0.5f, mix = 0.3f;

    /** Line delays in seconds at size 1. */
    static const float lineSeconds[numLines];
    /** RT60 in seconds for a decay control 0..1. */
    static double rt60For (float decay) noexcept;

    bool needsAllocation (double sampleRate) const noexcept;
    void prepare (double sampleRate);
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    /** The longest a sound stays in the lines before it is read out. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: the glides move on as process would move
        them; the lines, holding nothing audible within the longest delay, are not touched. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getCapacity() const noexcept { return capacity; }
    double getTailLevel() const noexcept { return tailLevel; }
    float getFeedbackTarget() const noexcept { return feedbackTarget; }
    int getDelaySamples (int line) const noexcept { return delaySamples[line]; }

private:
    /** One sample's glides: feedback, line delays and low-pass coefficients. */
    void glide() noexcept;
    void designLowPass (double warp, double* coefficients) const noexcept;
    bool glidesSettled() const noexcept;

    static int capacityFor (double sampleRate) noexcept;
    void updateTuning() noexcept;
    void clearWrittenLines() noexcept;

    float lastSize = -1.0f, lastDecay = -1.0f, lastDamping = -1.0f;
    double sampleRate = 0.0;
    int capacity = 0, mask = 0, writeIndex = 0;
    SampleVector lines;   // numLines rings of capacity
    // Whether anything went into the lines since they were last cleared: a reset of lines that
    // never ran (64 voices' worth after a restore) touches none of them.
    bool linesWritten = false;
    int delaySamples[numLines] {};
    float currentDelay[numLines] {};
    bool delaysSet = false;
    float smoothing = 0.0f;
    double coeffCurrent[5] { 1.0, 0.0, 0.0, 0.0, 0.0 }, coeffTarget[5] { 1.0, 0.0, 0.0, 0.0, 0.0 };
    double logWarpCurrent = 0.0, logWarpTarget = 0.0;   // log tan (pi cutoff / rate) of the low-passes
    float readGain[numLines] {};                  // below 1 while a line lengthens
    bool delaysMoving = false;
    bool coeffsSet = false;
    double lowpassS1[numLines] {}, lowpassS2[numLines] {};
    float dcX[numLines] {}, dcY[numLines] {};
    float dcCoeff = 0.9993f;
    float feedbackCurrent = 0.85f, feedbackTarget = 0.85f;
    bool feedbackSet = false;
    double tailLevel = 0.0;
    BlockRamp dry, wet, widthRamp, spreadRamp;
};
} // namespace lumivarex
