/*
 * Turns a stereo stream into reverb by collecting input in blocks and running a feedback network
 * once per full block. processSample stores one input sample, plays one sample of the block
 * computed before, and calls processBlock when the block fills. processBlock reads sixteen delay
 * lines, sums them into two output channels, rotates a copy of the reads into each other and
 * writes that back with the new input. All running values live in the heap State, so prepare() has
 * to come first; updateParameters then turns settings into targets and coefficients, several of
 * which the audio path glides towards.
 */
#include "dsp/creative/ModulatedFdnReverb.h"

#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivarex
{
namespace
{
using creative::limit;
constexpr int numModes = ModulatedFdnReverb::numModes;
constexpr int numLines = ModulatedFdnReverb::numLines;
constexpr int blockSize = ModulatedFdnReverb::blockSize;

// Multiplies the feedback gain per mode; updateParameters caps the product at 0.985, so the larger
// ratios reach the cap before the control is at full.
constexpr float feedbackRatio[numModes] = { 1.0f, 1.15f, 0.85f, 1.25f, 1.3f, 1.35f, 1.2f, 1.1f, 1.28f, 1.1f, 0.95f,
                                            0.9f, 1.05f, 1.15f, 1.0f, 1.12f, 0.8f, 1.22f, 1.33f, 0.75f, 1.08f, 1.02f };
// Percent of a quarter turn, added to the density setting and clamped at 100: a mode at 85 with
// density 30 ends at 100, not 115.
constexpr float rotationPercent[numModes] = { 0, 35, 15, 60, 75, 85, 45, 25, 70, 30, 20, 10, 40, 55, 50, 65, 5, 60, 80, 0, 38, 28 };
constexpr float sizeFactor[numModes] = { 1.0f, 1.4f, 0.8f, 2.2f, 2.6f, 3.0f, 1.6f, 1.2f, 2.4f, 1.1f, 0.9f,
                                         0.7f, 1.3f, 1.7f, 1.0f, 1.5f, 0.6f, 1.8f, 2.8f, 0.5f, 1.3f, 1.1f };
// Without delay warp all lines share one base delay, so these offsets alone keep their echoes from
// coinciding.
constexpr float lineOffsets[numLines] = { 0, 43, 89, 137, 181, 233, 281, 337, 389, 439, 487, 547, 599, 653, 701, 769 };   // at 48 kHz
constexpr double shortestBase = 8.0;   // samples at 48 kHz
constexpr double modulationReach = 2.0 * 500.0;   // samples at 48 kHz: the largest offset the depth gives, with room
constexpr int maxPowerOfTwoLine = 1 << 18;
constexpr int maxLineLength = 1 << 20;   // two seconds at rates up to 384 kHz

// Line positions wrapped into a line: masked for a power-of-two length, else by whole lengths
// (positions stay below three lengths).
struct MaskWrap
{
    int mask;
    int operator() (int i) const noexcept { return i & mask; }
};

struct LengthWrap
{
    int length;
    int operator() (int i) const noexcept
    {
        while (i >= length)
            i -= length;
        return i;
    }
};

// One line's reads for a block, its modulation offset moving from `previous` to `target`.
// Positions are kept two line lengths ahead (a modulated delay may pass the line's end by the
// depth), so truncation is the floor.
template <typename Wrap>
void readLine (const float* line, double ahead, float delay, float previous, float target, float* reads, Wrap wrap) noexcept   // audio thread
{
    for (int j = 0; j < blockSize; ++j)
    {
        // A linear ramp whose first sample uses `previous` exactly and whose last stops one step
        // short of `target`; the next block starts there, so the offset has no jump. From 0 to 32
        // it runs 0, 1, ... 31, and the next block begins at 32.
        const float o = previous + static_cast<float> (j) / blockSize * (target - previous);
        // A block is read before it is written, so the nearest usable delay is 32: at j = 31 that
        // reads the last sample written, one before the write position.
        const float d = std::max (static_cast<float> (blockSize), delay - o);
        // Kept in double because positions reach about three line lengths; near 700000 a float has
        // steps of 1/16 sample, too coarse for the interpolation.
        const double position = ahead + j - static_cast<double> (d);
        const int i = static_cast<int> (position);
        const float a = line[wrap (i)];
        reads[j] = a + (line[wrap (i + 1)] - a) * static_cast<float> (position - i);
    }
}

struct Tables
{
    std::array<float, 256> sine {};
    // Sine and cosine of a fixed angle per line, 22.5 degrees apart, so the sixteen lines spread
    // evenly round one modulation cycle.
    std::array<float, numLines> lineSine {}, lineCosine {};
    Tables()
    {
        for (int i = 0; i < 256; ++i)
            sine[(size_t) i] = static_cast<float> (std::sin (2.0 * M_PI * i / 256.0));
        for (int k = 0; k < numLines; ++k)
        {
            lineSine[(size_t) k] = static_cast<float> (std::sin ((k + 1) * M_PI / 8.0));
            lineCosine[(size_t) k] = static_cast<float> (std::cos ((k + 1) * M_PI / 8.0));
        }
    }
};
const Tables tables;   // shared by every engine, made when the library loads

inline float softClip (float v) noexcept
{
    // Linear up to 0.7, then a tanh scaled to the remaining 0.3. Value and slope both match at the
    // joint, and the limit is 1: an input of 1.0 gives 0.7 + 0.3 * tanh(1), about 0.93.
    if (v > 0.7f)
        return 0.7f + 0.3f * std::tanh ((v - 0.7f) / 0.3f);
    if (v < -0.7f)
        return -0.7f + 0.3f * std::tanh ((v + 0.7f) / 0.3f);
    return v;
}
} // namespace

int ModulatedFdnReverb::lineLengthFor (double rate) noexcept
{
    // At 48 kHz this is 96040 samples, and the doubling below goes 16384, 32768, 65536 and stops
    // at 131072.
    const double wanted = std::ceil (2.0 * rate) + 40.0;
    int n = 16384;
    while (n < maxPowerOfTwoLine && static_cast<double> (n) < wanted)
        n *= 2;
    if (static_cast<double> (n) >= wanted)
        return n;
    // Above that a power of two would leave up to half of every line unused, in every voice (at
    // 192 kHz one chain node would pass the memory budget). The line holds two seconds of base
    // delay with the largest offset and the modulation beyond it, in whole blocks; the bound only
    // keeps a nonsense rate from asking for gigabytes.
    const double reach = wanted + creative::scaledLength (lineOffsets[numLines - 1] + modulationReach, rate);
    // Whole blocks let processBlock write 32 samples without checking for the line's end. At 192
    // kHz the reach of 391116 rounds up to 391136.
    const double blocks = std::ceil (reach / blockSize) * blockSize;
    // The upper bound is itself a multiple of the block, so the clamp keeps the whole-block rule.
    return static_cast<int> (std::min (blocks, static_cast<double> (maxLineLength)));
}

bool ModulatedFdnReverb::needsAllocation (double rate) const noexcept
{
    // All sixteen lines share one buffer, so a single size check covers them; before the first
    // prepare() the answer is true.
    return state == nullptr || creative::needsGrowth (state->lines, numLines * static_cast<size_t> (lineLengthFor (rate)));
}

void ModulatedFdnReverb::prepare (double newSampleRate)
{
    if (state == nullptr)
        state = std::make_unique<State>();
    sampleRate = newSampleRate;
    // The member keeps the rate as given, while the sums use 48000 for a rate that is not
    // positive. updateParameters makes the same substitution, so both work from one rate.
    const double r = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    auto& s = *state;
    s.lineLength = lineLengthFor (r);
    // A power of two shares no bit with itself minus one: 131072 gives the mask 131071, while
    // 391136 gives -1, which makes processBlock wrap by subtraction.
    s.mask = (s.lineLength & (s.lineLength - 1)) == 0 ? s.lineLength - 1 : -1;
    creative::zeroBuffer (s.lines, numLines * static_cast<size_t> (s.lineLength));
    s.dirty = false;
    // A 70 ms time constant, applied once per block and therefore with 32 samples in the exponent;
    // about 0.0095 at 48 kHz. The mix coefficient below is applied per sample and has 5 ms.
    s.feedbackCoefficient = static_cast<float> (1.0 - std::exp (-32.0 / (0.07 * r)));
    // Makes updateParameters take the first feedback value at once instead of gliding from an
    // earlier one.
    s.feedbackStarted = false;
    s.mixCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * r)));
    mixCurrent = limit (settings.smg_mix / 100.0f, 0.0f, 1.0f);
    mixStarted = false;
    // updateParameters clamps the delays to the line length, so it can run only after the length
    // is set above.
    reset();
    updateParameters();
}

size_t ModulatedFdnReverb::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->lines) : 0;
}

void ModulatedFdnReverb::reset() noexcept   // audio thread
{
    // Cleared before the state check, so an engine that was not prepared also reports no tail.
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.lines);
    s.writePosition = 0;
    // Matches the zero depth below: the next block's ramps start from zero offset and the
    // modulation fades in. Feedback and the coefficients keep their values through a reset.
    std::fill (std::begin (s.previousOffset), std::end (s.previousOffset), 0.0f);
    for (float* block : { s.inLeft, s.inRight, s.outLeft, s.outRight })
        std::fill (block, block + blockSize, 0.0f);
    s.blockIndex = 0;
    s.phase = 0;
    s.smoothSine = s.smoothCosine = 0.0f;
    s.depth = 0.0f;
    for (int c = 0; c < 2; ++c)
        s.allpassIn[c] = s.allpassOut[c] = s.highCutState[c] = s.lowCutIn[c] = s.lowCutOut[c] = 0.0f;
}

void ModulatedFdnReverb::updateParameters() noexcept   // audio thread
{
    ++parameterUpdates;
    if (state == nullptr)
        return;
    auto& s = *state;
    const auto& t = settings;
    const double r = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int mode = std::clamp (t.smg_mode, 0, numModes - 1);
    // One-based mode number, 1 to 22. It slows the two modulation smoothers and shifts the allpass
    // corner, and being at least 1 it is safe as a divisor.
    const double u = mode + 1;

    s.outputGain = std::pow (10.0f, limit (t.smg_outGainDb, -24.0f, 24.0f) / 20.0f);

    const double amount = limit (static_cast<double> (t.smg_feedback) / 100.0, 0.0, 1.0);
    // The square root raises low settings: 25 percent gives 0.5 before the mode's ratio. The
    // rotations preserve the energy across the lines, so holding this gain under one is what lets
    // the loop decay.
    s.feedbackTarget = static_cast<float> (std::min ((std::sqrt (amount) * 0.9999999 + 1.0e-7) * feedbackRatio[mode], 0.985));
    if (! s.feedbackStarted)
    {
        s.feedback = s.feedbackTarget;
        s.feedbackStarted = true;
    }

    // One modulation cycle is the full 32-bit range, so the phase wraps by itself. The step is the
    // frequency over the sample rate times 2^32: 0.5 Hz at 48 kHz gives 44739 per sample.
    s.phaseIncrement = static_cast<uint32_t> (limit (static_cast<double> (t.smg_modRate), 0.01, 10.0) * 256.0 / r * 16777216.0);
    const double depth = limit (static_cast<double> (t.smg_modDepth) / 100.0, 0.0, 1.0);
    // Squaring gives finer control at small depths: 50 percent moves a line by up to 125 samples
    // at 48 kHz, 100 percent by 500.
    s.depthTarget = static_cast<float> (r / 48000.0 * depth * depth * 500.0);
    // Steps per 32-sample block and the allpass's corner were tuned at 48 kHz; at other rates
    // they keep their time constants and frequency.
    s.depthCoefficient = static_cast<float> (creative::scaledStep (std::clamp (1.0 - std::exp (-1000.0 / (300.0 * u)), 0.0005, 1.0), r));
    // In mode 0 this is about 0.031 per block at 48 kHz, a time constant near 21 ms; it grows in
    // proportion to the mode number, to roughly 470 ms in the last mode.
    s.sineCoefficient = static_cast<float> (creative::scaledStep (std::clamp (1.0 - std::exp (-(M_PI / 2.0) / (50.0 * u)), 0.0005, 1.0), r));

    // At 48 kHz the tangent undoes the arctangent and the corner is u / pi. At lower rates the
    // angle grows, and the cap keeps it below a quarter turn, where the tangent would change sign.
    const double corner = std::tan (std::min (std::atan (u / M_PI) * creative::referenceRate / r, 0.499 * M_PI));
    s.allpass = static_cast<float> ((1.0 - corner) / (1.0 + corner));
    s.highCutPole = static_cast<float> (std::exp (-2.0 * M_PI * limit (static_cast<double> (t.smg_highCut), 200.0, 20000.0) / r));
    // Scales the odd lines' share in the width matrix: 0 leaves both sides with the even lines
    // alone, and a negative value swaps left and right.
    s.width = limit (t.smg_width / 100.0f, -1.0f, 1.0f);
    s.lowCutPole = static_cast<float> (std::exp (-2.0 * M_PI * limit (static_cast<double> (t.smg_lowCut), 10.0, 2000.0) / r));

    // Offsets and the shortest base are samples at 48 kHz. No line is shorter than a block: the
    // reads of a block come before its writes, so a shorter one would read a lap of the line
    // (seconds) too early.
    const double longest = s.lineLength - 4;
    const double shortest = creative::scaledLength (shortestBase, r);
    double base = limit (static_cast<double> (t.smg_delayMs), 0.0, 2000.0) * 0.001 * r * sizeFactor[mode];
    // Long settings run into this: 2000 ms in the mode with factor 3 asks for 288000 samples at 48
    // kHz, but the line allows 131068.
    base = std::clamp (base, shortest, longest);
    const double spacing = 1.0 - limit (static_cast<double> (t.smg_delayWarp) / 100.0, 0.0, 1.0) * 0.5;
    for (int i = 0; i < numLines; ++i)
    {
        s.delay[i] = static_cast<float> (std::clamp (creative::scaledLength (lineOffsets[i], r) + base, static_cast<double> (blockSize), longest));
        base = std::max (base * spacing, shortest);
    }

    // At 0 the rotation changes nothing and each line feeds only itself; at 45 degrees a pair
    // mixes evenly; at 90 the two trade places, one with its sign turned.
    const double angle = limit (rotationPercent[mode] / 100.0 + static_cast<double> (t.smg_density) / 100.0, 0.0, 1.0) * M_PI / 2.0;
    s.rotationSine = static_cast<float> (std::sin (angle));
    s.rotationCosine = static_cast<float> (std::cos (angle));
}

void ModulatedFdnReverb::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    // Leaves before any state changes, so lines, modulation and mix stand still while bypassed.
    if (creative::bypass (settings.smg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    s.dirty = true;
    const int index = s.blockIndex;
    // Taken before processBlock can overwrite the output arrays. Read afterwards, the last sample
    // of each block would come from the new block and break the constant 32-sample delay.
    const float c = s.outLeft[index];
    const float d = s.outRight[index];
    s.inLeft[index] = inL;
    s.inRight[index] = inR;
    if (++s.blockIndex >= blockSize)
    {
        s.blockIndex = 0;
        processBlock();
    }

    const float mixTarget = limit (settings.smg_mix / 100.0f, 0.0f, 1.0f);
    creative::smoothToward (mixCurrent, mixTarget, s.mixCoefficient, 1.0e-6f);
    const float m = mixCurrent;
    // The soft clip bounds c and d to 1, so the wet signal can reach 4.57 before mix and gain. The
    // tail follower below gets this value, which makes the tail independent of mix and output
    // gain.
    const float wetL = 4.57f * c;
    const float wetR = 4.57f * d;
    outL = ((1.0f - m) * inL + m * wetL) * s.outputGain;
    outR = ((1.0f - m) * inR + m * wetR) * s.outputGain;
    if (settings.smg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
    creative::followTail (tailLevel, wetL, wetR);
}

void ModulatedFdnReverb::processBlock() noexcept   // audio thread
{
    auto& s = *state;
    float x[blockSize];
    // The factor is 1 / (2 * sqrt 2). With the 0.25 at the write, the sixteen lines together
    // receive the energy of x, as 16 * 0.25 * 0.25 is 1.
    for (int j = 0; j < blockSize; ++j)
        x[j] = (s.inLeft[j] + s.inRight[j]) * 0.35355338f;

    float targets[numLines];
    advanceModulation (targets);

    const float* lines = s.lines.data();
    // Two lengths are added so that subtracting a delay of almost a whole line plus its modulation
    // still leaves a positive position.
    const double ahead = static_cast<double> (s.writePosition + 2 * s.lineLength);
    for (int k = 0; k < numLines; ++k)
    {
        const float* line = lines + static_cast<size_t> (k) * static_cast<size_t> (s.lineLength);
        // The wrapping rule is chosen once per line, outside the sample loop, so each version of
        // readLine runs with a single kind of wrap.
        if (s.mask >= 0)
            readLine (line, ahead, s.delay[k], s.previousOffset[k], targets[k], s.reads[k], MaskWrap { s.mask });
        else
            readLine (line, ahead, s.delay[k], s.previousOffset[k], targets[k], s.reads[k], LengthWrap { s.lineLength });
        s.previousOffset[k] = targets[k];
    }

    // Turns the output down as feedback builds up the level: 1 up to a feedback of 0.2, about 0.53
    // at 0.707 and 0.45 at the cap of 0.985.
    const float g = std::sqrt (1.0f / std::max (1.0f, 5.0f * s.feedback));
    float even[blockSize], odd[blockSize];
    for (int j = 0; j < blockSize; ++j)
    {
        // Even lines feed one channel and odd lines the other, from the reads before rotation, so
        // density shapes the output only through what returns to the lines.
        float e = 0.0f, o = 0.0f;
        for (int k = 0; k < numLines; k += 2)
        {
            e += s.reads[k][j];
            o += s.reads[k + 1][j];
        }
        even[j] = g * e;
        odd[j] = g * o;
    }

    rotateLines();

    // Lines are whole blocks long and blocks start at multiples of the block: a block's writes
    // never pass a line's end.
    float* writable = s.lines.data();
    for (int k = 0; k < numLines; ++k)
    {
        float* line = writable + static_cast<size_t> (k) * static_cast<size_t> (s.lineLength) + s.writePosition;
        for (int j = 0; j < blockSize; ++j)
            line[j] = creative::lineValue (0.25f * x[j] + s.feedback * s.rotated[k][j]);
    }
    // The length is a multiple of the block and the position starts at 0, so it lands exactly on
    // the end before it wraps.
    s.writePosition += blockSize;
    if (s.writePosition >= s.lineLength)
        s.writePosition = 0;

    const float a = s.allpass;
    for (int j = 0; j < blockSize; ++j)
    {
        float lowPassed[2];
        const float sums[2] = { even[j], odd[j] };
        for (int c = 0; c < 2; ++c)
        {
            // First-order allpass: it shifts phase without changing level. The old input and
            // output must be used here before the next two lines replace them.
            const float y = a * sums[c] + s.allpassIn[c] - a * s.allpassOut[c];
            s.allpassIn[c] = sums[c];
            s.allpassOut[c] = creative::stateValue (y);
            s.highCutState[c] = creative::stateValue (s.highCutPole * s.highCutState[c] + (1.0f - s.highCutPole) * y);
            lowPassed[c] = s.highCutState[c];
        }
        // The even sum acts as the middle and the odd sum as the difference between the sides.
        const float sides[2] = { lowPassed[0] + s.width * lowPassed[1], lowPassed[0] - s.width * lowPassed[1] };
        float* out[2] = { s.outLeft, s.outRight };
        for (int c = 0; c < 2; ++c)
        {
            // First-order high pass: constant input cancels in the difference, and the factor
            // (pole + 1) / 2 brings the gain to one at the top of the band.
            const float y = (s.lowCutPole + 1.0f) * 0.5f * (sides[c] - s.lowCutIn[c]) + s.lowCutPole * s.lowCutOut[c];
            s.lowCutIn[c] = sides[c];
            s.lowCutOut[c] = creative::stateValue (y);
            out[c][j] = softClip (s.lowCutOut[c]);
        }
    }
}

void ModulatedFdnReverb::advanceModulation (float* targets) noexcept   // audio thread
{
    auto& s = *state;
    creative::smoothToward (s.feedback, s.feedbackTarget, s.feedbackCoefficient, 1.0e-7f);

    // The phase moves by the 32 samples this block stands for.
    const uint32_t p = s.phase;
    s.phase = p + s.phaseIncrement * static_cast<uint32_t> (blockSize);
    // The top 8 bits choose the table entry and the lower 24 the way to the next: phase 0x40800000
    // is entry 64 and a fraction of 0.5.
    const uint32_t n = p >> 24;
    const float f = static_cast<float> (p & 0xFFFFFFu) / 16777216.0f;
    const auto& table = tables.sine;
    const float sine = table[n] + (table[(n + 1) & 255u] - table[n]) * f;
    // The cosine is the sine table read 64 entries, a quarter cycle, further on; the mask carries
    // the index past the table's end back to its start.
    const float cosine = table[(n + 64) & 255u] + (table[(n + 65) & 255u] - table[(n + 64) & 255u]) * f;
    s.smoothSine = creative::stateValue (s.smoothSine + (sine - s.smoothSine) * s.sineCoefficient);
    s.smoothCosine = creative::stateValue (s.smoothCosine + (cosine - s.smoothCosine) * s.sineCoefficient);
    s.depth = creative::stateValue (s.depth + (s.depthTarget - s.depth) * s.depthCoefficient);

    // By the angle-difference formula this is the cosine of the phase minus the line's own angle,
    // times the depth. Lines eight apart therefore move in opposite directions.
    for (int k = 0; k < numLines; ++k)
        targets[k] = (tables.lineSine[(size_t) k] * s.smoothSine + tables.lineCosine[(size_t) k] * s.smoothCosine) * s.depth;
}

int ModulatedFdnReverb::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    float longest = 0.0f;
    // Counts the offset as lengthening the delay whatever its sign, using the offset reached by
    // the last block.
    for (int k = 0; k < numLines; ++k)
        longest = std::max (longest, s.delay[k] + std::abs (s.previousOffset[k]));
    // Reads interpolate one sample further; the network's output is a block late.
    return static_cast<int> (longest) + 2 + 2 * blockSize;
}

void ModulatedFdnReverb::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.smg_bypassed || state == nullptr || n <= 0)
        return;
    auto& s = *state;
    const float mixTarget = limit (settings.smg_mix / 100.0f, 0.0f, 1.0f);
    for (int i = 0; i < n && mixCurrent != mixTarget; ++i)
        creative::smoothToward (mixCurrent, mixTarget, s.mixCoefficient, 1.0e-6f);

    // The write position stays: what the lines hold within the longest delay is the silent tail.
    s.blockIndex += n;
    bool blocksPassed = false;
    // Steps the modulation once per block boundary crossed: from index 20, 50 samples make two
    // steps and leave index 6. Writing straight into previousOffset lets the next real block ramp
    // on from there.
    while (s.blockIndex >= blockSize)
    {
        s.blockIndex -= blockSize;
        advanceModulation (s.previousOffset);
        blocksPassed = true;
    }
    // A crossed boundary would have replaced the output arrays with silence. If none was crossed,
    // the rest of the current block is still due and is kept.
    if (blocksPassed)
        for (float* block : { s.outLeft, s.outRight })
            std::fill (block, block + blockSize, 0.0f);
    creative::decayTail (tailLevel, n);
}

void ModulatedFdnReverb::rotateLines() noexcept   // audio thread
{
    auto& s = *state;
    for (int k = 0; k < numLines; ++k)
        std::copy (s.reads[k], s.reads[k] + blockSize, s.rotated[k]);
    const float cs = s.rotationCosine, sn = s.rotationSine;
    for (int stride = 8; stride >= 1; stride /= 2)
        for (int group = 0; group < numLines; group += 2 * stride)
            for (int i = group; i < group + stride; ++i)
            {
                float* a = s.rotated[i];
                float* b = s.rotated[i + stride];
                for (int j = 0; j < blockSize; ++j)
                {
                    // Both values are saved first because b needs the old a. A rotation keeps x *
                    // x + y * y, so this step adds no energy to the loop.
                    const float x = a[j], y = b[j];
                    a[j] = x * cs - y * sn;
                    b[j] = x * sn + y * cs;
                }
            }
}
} // namespace lumivarex
