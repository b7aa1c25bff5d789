#pragma once

#include "dsp/LargeBlocks.h"
#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace lumivarex
{
/** The 17 note lengths of the tempo-synced creative delays, in beats (quarter notes). */
struct TempoDivisionTable
{
    static constexpr int numDivisions = 17;

    /** Beats of a division; indices above 16 read entry 16, negative ones entry 0. */
    static double beats (int division) noexcept;

    /** Length of a division in samples at a tempo in beats per minute (one that is not above 0
        or not finite counts as 120). */
    static double samples (int division, double tempo, double sampleRate) noexcept;
};

/** What the "- G" engines share: tempo, tail level, listen output, line hygiene, the cubic read
    and the rule by which their sample storage is sized. Each engine keeps its storage on the
    heap, made by prepare() on the message thread; prepare() at a rate whose storage already
    fits allocates nothing, so the audio thread may do it. */
namespace creative
{
constexpr double defaultTempo = 120.0;
constexpr double tailDecay = 0.99990371;   // per sample, about -60 dB in 1.5 s at 48 kHz
constexpr double ringingLevel = 0.001;

/** The rate at which the engines' fixed lengths in samples (reverb lines, allpasses, combs) and
    per-sample coefficients were tuned. At other rates they are scaled, so that times, decays and
    pitches sound the same whatever the rate. */
constexpr double referenceRate = 48000.0;

/** A length given in samples at the reference rate, in samples at `rate`. */
inline double scaledLength (double samplesAtReference, double rate) noexcept { return samplesAtReference * rate / referenceRate; }

/** A length given in samples at the reference rate, in whole samples (at least one) at `rate`. */
inline int scaledSamples (int samplesAtReference, double rate) noexcept
{
    return std::max (1, static_cast<int> (std::lround (scaledLength (samplesAtReference, rate))));
}

/** The sum of a row of such lengths at `rate`: the storage that a chain of allpasses needs. */
template <size_t n>
int scaledSamplesTotal (const int (&samplesAtReference)[n], double rate) noexcept
{
    int total = 0;
    for (int length : samplesAtReference)
        total += scaledSamples (length, rate);
    return total;
}

/** A per-sample decay factor (a pole, a gain) tuned at the reference rate, for `rate`: the same
    decay per second. */
inline double scaledPole (double poleAtReference, double rate) noexcept { return std::pow (poleAtReference, referenceRate / rate); }

/** A per-sample smoothing step (the share of the distance covered each sample) tuned at the
    reference rate, for `rate`: the same time constant. */
inline double scaledStep (double stepAtReference, double rate) noexcept { return 1.0 - scaledPole (1.0 - stepAtReference, rate); }

/** The smallest power of two that is at least n (and at least 1). */
inline int powerOfTwoAtLeast (double n) noexcept
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p *= 2;
    return p;
}

/** The host tempo as the engines use it: 120 when the host gives none (0, negative, NaN). */
inline double validTempo (double bpm) noexcept
{
    return (bpm > 0.0 && bpm <= 1.0e4) ? bpm : defaultTempo;
}

/** x limited to lo..hi; a value that is not a number becomes lo. */
inline float limit (float x, float lo, float hi) noexcept { return x >= lo ? (x <= hi ? x : hi) : lo; }
inline double limit (double x, double lo, double hi) noexcept { return x >= lo ? (x <= hi ? x : hi) : lo; }

/** Decaying peak of the wet signal: the larger of |left| and |right| when above the level,
    otherwise the level times the decay. Read by the node's ringing test. */
inline void followTail (double& tail, double wetLeft, double wetRight, double decay = tailDecay) noexcept
{
    const double v = std::fmax (std::fabs (wetLeft), std::fabs (wetRight));
    tail = v > tail ? v : tail * decay;
    if (! (tail >= 1.0e-30 && tail <= 1.0e30))
        tail = tail > 1.0e30 ? 1.0e30 : 0.0;   // NaN or denormal-bound: settle
}

/** A value about to be written into a reverb or echo line: non-finite values and magnitudes
    below 1e-15 become exactly 0, so a bad sample cannot circulate and tails end in true zeros. */
inline float lineValue (float x) noexcept
{
    return (x >= 1.0e-15f && x <= 3.0e38f) || (x <= -1.0e-15f && x >= -3.0e38f) ? x : 0.0f;
}

/** A filter or smoother state: non-finite becomes 0, tiny values are flushed. */
inline float stateValue (float x) noexcept
{
    return (x >= 1.0e-20f && x <= 3.0e38f) || (x <= -1.0e-20f && x >= -3.0e38f) ? x : 0.0f;
}

/** tanh by its continued fraction, held to +-1: within 1e-6 of it up to |x| = 3 and 1e-4 beyond,
    without a library call, for the limiters that run on every line every sample. */
inline float tanhApprox (float x) noexcept
{
    x = x > 9.0f ? 9.0f : (x < -9.0f ? -9.0f : x);   // tanh(9) is 1 within 3e-8
    const float x2 = x * x;
    const float y = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2))) / (135135.0f + x2 * (62370.0f + x2 * (3150.0f + 28.0f * x2)));
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

/** An input sample as the harmony engines hear it: a non-finite one is silence. */
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

/** A sample leaving an engine: non-finite values become 0, and so do magnitudes below 1e-30,
    which only products of decaying gains reach (and which would be denormal a step later). */
inline float outputValue (float x) noexcept
{
    return (x >= 1.0e-30f && x <= 3.0e38f) || (x <= -1.0e-30f && x >= -3.0e38f) ? x : 0.0f;
}

/** A gain that decays toward 0: below 1e-9 (-180 dB) it is 0, so products with it stay normal. */
inline float fadingGain (float g) noexcept { return g >= 1.0e-9f ? g : 0.0f; }

/** The listen output: what the effect takes away from its input (out = in - out). */
inline void listenRemoved (float inL, float inR, float& outL, float& outR) noexcept
{
    outL = inL - outL;
    outR = inR - outR;
}

/** x brought into [0, n): reads sit within one ring length of the write position, so one step
    usually does; anything further off takes the division. */
inline double wrapInto (double x, double n) noexcept
{
    if (x < 0.0)
        x += n;
    else if (x >= n)
        x -= n;
    if (! (x >= 0.0 && x < n))
        x -= n * std::floor (x / n);
    return x;
}

/** Linear read of a ring of `size` samples at a fractional position, between the sample at its
    whole part and the next one (wrapping to 0); the position wraps into the ring. */
inline float readLinear (const float* ring, int size, double position) noexcept   // audio thread
{
    position = wrapInto (position, static_cast<double> (size));
    int i = static_cast<int> (position);
    const auto f = static_cast<float> (position - static_cast<double> (i));
    if (i >= size)
        i -= size;
    const int next = i + 1 < size ? i + 1 : 0;
    return (1.0f - f) * ring[i] + f * ring[next];
}

/** Four-point cubic (Catmull-Rom) read of a ring of `size` samples at a fractional position;
    the position and the four indices wrap into the ring. */
float readCubic (const float* ring, int size, double position) noexcept;

/** One step of a one-pole smoother that lands on its target once within `snap` of it (a
    non-finite value lands at once). */
inline void smoothToward (float& current, float target, float coefficient, float snap) noexcept
{
    current += (target - current) * coefficient;
    if (std::fabs (target - current) < snap || ! std::isfinite (current))
        current = target;
}

/** The tail level after n samples of silence: followTail's decay n times. */
inline void decayTail (double& tail, int n, double decay = tailDecay) noexcept { tail = decayedPeak (tail, decay, n); }

/** Silences lines that were written since the last clear; lines already silent are left alone,
    so a reset of an engine that never ran costs nothing. */
template <typename... Lines>
void clearWrittenLines (bool& written, Lines&... lines) noexcept
{
    (clearSamples (lines), ...);
    written = false;
}

/** The bypassed output when `bypassed`: the input unchanged, nothing of the engine touched.
    Returns `bypassed`, so an engine's sample starts with `if (bypass (...)) return;`. */
inline bool bypass (bool bypassed, float inL, float inR, float& outL, float& outR) noexcept
{
    if (bypassed)
    {
        outL = inL;
        outR = inR;
    }
    return bypassed;
}

/** Heap bytes of an engine's sample buffers, as allocated. */
template <typename... Buffers>
size_t sampleBytes (const Buffers&... buffers) noexcept
{
    return (buffers.capacity() + ... + size_t { 0 }) * sizeof (float);
}

/** Whether `buffer` must grow (allocate) to hold `size` samples. */
inline bool needsGrowth (const SampleVector& buffer, size_t size) noexcept { return size > buffer.capacity(); }

/** `size` zeros in `buffer`; allocates only when needsGrowth (message thread then). */
inline void zeroBuffer (SampleVector& buffer, size_t size) { zeroSamples (buffer, size); }

/** Start of an engine's prepare: a rate that is not positive changes nothing (null answered);
    otherwise the engine's state exists and the rate is taken. Message thread. */
template <typename State>
State* beginPrepare (std::unique_ptr<State>& state, double& sampleRate, double newSampleRate)
{
    if (newSampleRate <= 0.0)
        return nullptr;
    if (state == nullptr)
        state = std::make_unique<State>();
    sampleRate = newSampleRate;
    return state.get();
}
} // namespace creative
} // namespace lumivarex
