// The time-stretcher as the sample player uses it: primed with the start of a sound, then fed
// block by block. Pitch and duration are measured on the output.

#include "dsp/creative/TimeStretcher.h"
#include "dsp/NodeTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex::test
{
namespace
{
// Both channels are expected to have the same length; render sizes its padded copies from the left
// one.
struct Stereo
{
    Signal left, right;
};

// The block and interval lengths follow from the sample rate. A transpose factor of 1 leaves the
// pitch alone, and 2 raises it by an octave.
std::unique_ptr<TimeStretcher> stretcherFor (double rate, float transpose = 1.0f)
{
    auto s = std::make_unique<TimeStretcher>();
    s->configure (TimeStretcher::blockSamplesFor (rate), TimeStretcher::intervalSamplesFor (rate));
    s->transposeFactor = transpose;
    return s;
}

/** Primes with the sound's first inputLatency + outputLatency samples, then feeds the rest in
    calls of inputBlock input and outputBlock output samples (zeros past the end) until
    outputLength samples are out. */
Stereo render (TimeStretcher& s, const Stereo& in, size_t outputLength, int inputBlock = 512, int outputBlock = 512)
{
    const auto primeLength = static_cast<size_t> (s.inputLatency() + s.outputLatency());
    // The padding covers the longest possible read. With 1000 output samples in blocks of 170 in
    // and 510 out, two calls read 340 samples, and 1000 · 170 / 510 + 170 = 503 are reserved
    // beyond the sound and the primed part.
    const size_t padded = std::max (in.left.size(), primeLength) + outputLength * static_cast<size_t> (inputBlock) / static_cast<size_t> (outputBlock)
                        + static_cast<size_t> (inputBlock);
    Signal left (padded, 0.0f), right (padded, 0.0f);
    std::copy (in.left.begin(), in.left.end(), left.begin());
    std::copy (in.right.begin(), in.right.end(), right.begin());

    const float* prime[] = { left.data(), right.data() };
    s.primeWithInput (prime, static_cast<int> (primeLength));

    // The last call may run past outputLength, so there is room for one more block, which is cut
    // off at the end: 1000 samples in blocks of 512 take two calls that write 1024.
    Stereo out { Signal (outputLength + static_cast<size_t> (outputBlock)), Signal (outputLength + static_cast<size_t> (outputBlock)) };
    // Feeding continues right after the primed samples. With equal block sizes, the input read
    // therefore stays primeLength samples ahead of the output written.
    size_t read = primeLength;
    for (size_t written = 0; written < outputLength; written += static_cast<size_t> (outputBlock))
    {
        const float* ins[] = { left.data() + read, right.data() + read };
        float* outs[] = { out.left.data() + written, out.right.data() + written };
        s.process (ins, inputBlock, outs, outputBlock);
        read += static_cast<size_t> (inputBlock);
    }
    out.left.resize (outputLength);
    out.right.resize (outputLength);
    return out;
}

Stereo toneBurst (double frequency, double rate, size_t toneLength, size_t totalLength, double amplitude = 0.5)
{
    // The burst starts at sample 0 and zeros fill the rest; both channels get identical copies.
    Signal x = sine (frequency, rate, toneLength, amplitude);
    x.resize (totalLength, 0.0f);
    return { x, x };
}

/** First and last sample whose 10 ms RMS reaches half the level of the steady part. */
std::pair<size_t, size_t> audibleSpan (const Signal& x, double rate, double steadyRms)
{
    // At 48 kHz the window is 480 samples and moves by 120, so an edge is located to about 2.5 ms.
    // The position reported is the window's middle, start + 240.
    const auto window = static_cast<size_t> (rate * 0.01);
    // With these starting values the first hit sets both ends. If no window is loud enough, the
    // result is { x.size(), 0 }.
    size_t first = x.size(), last = 0;
    for (size_t start = 0; start + window <= x.size(); start += window / 4)
        if (rms (x.data() + start, window) >= 0.5 * steadyRms)
        {
            first = std::min (first, start + window / 2);
            last = start + window / 2;
        }
    return { first, last };
}

/** Frequency resolution of the support's power spectrum over n samples. */
double binHz (size_t n, double rate)
{
    // Only the largest power of two that fits in n counts: 16320 samples give p = 8192, and at 48
    // kHz a bin of about 5.86 Hz.
    size_t p = 1;
    while (p * 2 <= n)
        p *= 2;
    return rate / static_cast<double> (p);
}
} // namespace

TEST (TimeStretcherTest, SizesLatenciesAndRingsAtTheSampleRates)
{
    // At 22050 Hz the window's peak is one sample past its middle, so the latencies differ.
    struct Case { double rate; int L, I, N, ring, inLatency, outLatency; };
    for (const Case c : { Case { 44100.0, 5292, 1323, 6144, 6616, 2646, 2646 }, Case { 48000.0, 5760, 1440, 6144, 7201, 2880, 2880 },
                          Case { 88200.0, 10584, 2646, 12288, 13231, 5292, 5292 }, Case { 96000.0, 11520, 2880, 12288, 14401, 5760, 5760 },
                          Case { 22050.0, 2646, 661, 3072, 3308, 1322, 1324 } })
    {
        SCOPED_TRACE (c.rate);
        ASSERT_EQ (TimeStretcher::blockSamplesFor (c.rate), c.L);
        ASSERT_EQ (TimeStretcher::intervalSamplesFor (c.rate), c.I);
        auto stretcher = std::make_unique<TimeStretcher>();
        stretcher->configure (c.L, c.I);
        const auto& frame = stretcher->frame();
        EXPECT_EQ (frame.fftSizeUsed(), c.N);
        EXPECT_EQ (frame.bins(), static_cast<size_t> (c.N / 2));
        EXPECT_EQ (frame.inputLength(), static_cast<size_t> (c.ring));
        EXPECT_EQ (frame.interval(), static_cast<size_t> (c.I));
        EXPECT_EQ (stretcher->inputLatency(), c.inLatency);
        EXPECT_EQ (stretcher->outputLatency(), c.outLatency);
    }
}

TEST (TimeStretcherTest, UntransposedOutputIsThePrimedInputAlignedWithIt)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto s = stretcherFor (rate);
        const auto n = static_cast<size_t> (rate * 1.5);
        Stereo in { sine (440.0, rate, n, 0.5), sine (440.0, rate, n, 0.5) };
        // The right channel gets its own frequency, level and phase, so swapped or mixed channels
        // would show up in the comparison.
        for (size_t i = 0; i < n; ++i)
            in.right[i] = 0.25f * std::sin (2.0f * 3.14159265f * 1000.0f * static_cast<float> (i) / static_cast<float> (rate) + 0.3f);
        // The input is read 0.12 s ahead of the output, so stopping 0.2 s early keeps the zeros of
        // the padding away from the compared samples.
        const auto out = render (*s, in, n - static_cast<size_t> (rate * 0.2));

        // The same samples at the same times, once the first frames have overlapped.
        const auto settled = static_cast<size_t> (s->frame().blockLength());
        double worstLeft = 0.0, worstRight = 0.0;
        for (size_t i = settled; i < out.left.size(); ++i)
        {
            worstLeft = std::max (worstLeft, std::abs (static_cast<double> (out.left[i]) - in.left[i]));
            worstRight = std::max (worstRight, std::abs (static_cast<double> (out.right[i]) - in.right[i]));
        }
        EXPECT_LT (worstLeft, 0.005);
        EXPECT_LT (worstRight, 0.005);

        // From the first sample on, the level and phase are the input's.
        const auto early = static_cast<size_t> (rate * 0.02);
        Signal difference (early);
        for (size_t i = 0; i < early; ++i)
            difference[i] = out.left[i] - in.left[i];
        EXPECT_LT (rms (difference), 0.1 * rms (in.left.data(), early));
    }
}

TEST (TimeStretcherTest, TranspositionMovesThePitchAndKeepsTheDuration)
{
    struct Case { double rate, frequency; float factor; };
    for (const Case c : { Case { 48000.0, 440.0, 2.0f }, Case { 48000.0, 880.0, 0.5f }, Case { 48000.0, 440.0, 1.5f },
                          Case { 44100.0, 440.0, 2.0f }, Case { 96000.0, 440.0, 2.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.frequency << " Hz × " << c.factor);
        auto s = stretcherFor (c.rate, c.factor);
        const auto tone = static_cast<size_t> (c.rate * 0.6);
        // The output runs for twice the burst's length, so a burst that came out too long would be
        // seen and not cut off.
        const auto out = render (*s, toneBurst (c.frequency, c.rate, tone, tone * 2), tone * 2);

        // The measured part runs from 0.15 s to 0.49 s, clear of both ends of the 0.6 s burst.
        const size_t steadyStart = static_cast<size_t> (c.rate * 0.15), steadyLength = static_cast<size_t> (c.rate * 0.34);
        const double measured = frequencyByFft (out.left.data() + steadyStart, steadyLength, c.rate);
        EXPECT_NEAR (measured, c.frequency * c.factor, binHz (steadyLength, c.rate));
        EXPECT_NEAR (frequencyByFft (out.right.data() + steadyStart, steadyLength, c.rate), measured, 0.01);

        const double steady = rms (out.left.data() + steadyStart, steadyLength);
        // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354, which is the 0 dB reference
        // here.
        EXPECT_NEAR (toDb (steady / (0.5 / std::sqrt (2.0))), 0.0, 1.0);
        const auto [first, last] = audibleSpan (out.left, c.rate, steady);
        // Plain resampling by a factor of 2 would halve the burst to 0.3 s; here it must stay at
        // 0.6 s and still start at the beginning.
        EXPECT_NEAR (static_cast<double> (last - first) / c.rate, 0.6, 0.02);
        EXPECT_NEAR (static_cast<double> (first) / c.rate, 0.0, 0.02);
        EXPECT_TRUE (checkSamples (out.left).clean());
    }
}

TEST (TimeStretcherTest, TransposedNotesAreInTune)
{
    // Within a cent of the note: reading the previous input between two bands must not bend the
    // phase advance that sets the pitch (it did, by up to 20 cents).
    struct Case { double rate, frequency; int semitones; };
    for (const Case c : { Case { 48000.0, 440.0, -1 }, Case { 48000.0, 440.0, 1 }, Case { 48000.0, 440.0, 4 },
                          Case { 48000.0, 261.63, 7 }, Case { 48000.0, 97.0, 1 }, Case { 48000.0, 97.0, 12 },
                          Case { 44100.0, 440.0, 1 }, Case { 44100.0, 261.63, -1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.frequency << " Hz " << c.semitones << " semitones");
        // Twelve semitones give a factor of 2, and 7 give about 1.498.
        const float factor = std::pow (2.0f, static_cast<float> (c.semitones) / 12.0f);
        auto s = stretcherFor (c.rate, factor);
        const auto n = static_cast<size_t> (c.rate * 1.2);
        // The tone lasts twice as long as the output, so its end never reaches the measured part.
        const auto tone = sine (c.frequency, c.rate, n * 2, 0.5);
        const auto out = render (*s, { tone, tone }, n);
        // An FFT over these 0.9 s at 48 kHz would have bins of 48000 / 32768 = 1.46 Hz, nearly 6
        // cents at 440 Hz. Counting zero crossings can resolve the one cent allowed, which is
        // about 0.25 Hz there.
        const double measured = frequencyByZeroCrossings (out.left.data() + n / 6, n * 3 / 4, c.rate);
        EXPECT_NEAR (1200.0 * std::log2 (measured / (c.frequency * factor)), 0.0, 1.0);
    }
}

TEST (TimeStretcherTest, MoreOutputThanInputStretchesTheDurationAtTheSamePitch)
{
    // The burst starts after the primed part, which plays at the rate it was primed with. Beyond
    // a factor of 2 the phase steps are randomly jittered, which blurs pitch and edges a little.
    struct Case { int inputBlock, outputBlock; double factor, pitchBins, edgeSeconds; };
    // The factor is output over input per call: 512 / 256 = 2, 510 / 170 = 3 and 256 / 512 = 0.5.
    for (const Case c : { Case { 256, 512, 2.0, 1.0, 0.03 }, Case { 170, 510, 3.0, 2.0, 0.06 }, Case { 512, 256, 0.5, 1.0, 0.03 },
                          Case { 512, 512, 1.0, 1.0, 0.03 } })
    {
        SCOPED_TRACE (c.factor);
        const double rate = 48000.0;
        auto s = stretcherFor (rate);
        // The pause of 0.2 s is longer than the primed 0.12 s, so the whole burst passes through
        // process and is stretched.
        const auto pause = static_cast<size_t> (rate * 0.2), tone = static_cast<size_t> (rate * 0.6);
        Stereo in = toneBurst (440.0, rate, tone, tone * 4);
        in.left.insert (in.left.begin(), pause, 0.0f);
        in.right.insert (in.right.begin(), pause, 0.0f);
        const auto outLength = static_cast<size_t> (static_cast<double> (pause + tone) * c.factor + rate * 0.5);
        const auto out = render (*s, in, outLength, c.inputBlock, c.outputBlock);

        // The first 0.06 s of output keep their primed timing and only the rest of the pause is
        // stretched: for a factor of 2 the burst is expected at 0.06 + 0.14 · 2 = 0.34 s, for 0.5
        // at 0.13 s.
        const auto latency = static_cast<double> (s->outputLatency()) / rate;
        const auto expectedStart = latency + (0.2 - latency) * c.factor;
        const auto steadyStart = static_cast<size_t> ((expectedStart + 0.1) * rate);
        // Together with the 0.1 s added to the start, this leaves 0.1 s free at each end of the
        // stretched burst. A factor of 0.5 leaves just 0.1 s to measure, hence a wider bin.
        const auto steadyLength = static_cast<size_t> (rate * (0.6 * c.factor - 0.2));
        EXPECT_NEAR (frequencyByFft (out.left.data() + steadyStart, steadyLength, rate), 440.0, c.pitchBins * binHz (steadyLength, rate));
        const double steady = rms (out.left.data() + steadyStart, steadyLength);
        EXPECT_NEAR (toDb (steady / (0.5 / std::sqrt (2.0))), 0.0, 1.5);
        const auto [first, last] = audibleSpan (out.left, rate, steady);
        EXPECT_NEAR (static_cast<double> (last - first) / rate, 0.6 * c.factor, c.edgeSeconds);
        EXPECT_NEAR (static_cast<double> (first) / rate, expectedStart, c.edgeSeconds);
        EXPECT_TRUE (checkSamples (out.left).clean());
    }
}

TEST (TimeStretcherTest, BothChannelsKeepTheirLevelsAndPhaseRelation)
{
    // The weaker channel is locked to the stronger one: a half-level copy stays a half-level copy.
    const double rate = 48000.0;
    for (const float factor : { 1.0f, 2.0f, 0.75f })
    {
        SCOPED_TRACE (factor);
        auto s = stretcherFor (rate, factor);
        auto in = toneBurst (523.0, rate, static_cast<size_t> (rate), static_cast<size_t> (rate));
        for (auto& v : in.right)
            v *= 0.5f;
        const auto out = render (*s, in, static_cast<size_t> (rate * 0.8));
        double worst = 0.0;
        // The comparison runs sample by sample, so a shift in phase between the channels fails it
        // just as a change in level does.
        for (size_t i = static_cast<size_t> (rate * 0.15); i < out.left.size(); ++i)
            worst = std::max (worst, std::abs (static_cast<double> (out.right[i]) - 0.5 * out.left[i]));
        EXPECT_LT (worst, 1e-3);
        // Two silent channels would also satisfy the ratio, so the left one must carry sound.
        EXPECT_GT (rms (out.left), 0.25);
    }
}

TEST (TimeStretcherTest, SilenceStaysSilentAndQuietInputPassesStraightThrough)
{
    const double rate = 48000.0;
    auto s = stretcherFor (rate, 1.5f);
    const int L = static_cast<int> (s->frame().blockLength());
    Signal zeros (512, 0.0f), outLeft (1024, 1.0f), outRight (1024, 1.0f);
    const float* ins[] = { zeros.data(), zeros.data() };
    float* outs[] = { outLeft.data(), outRight.data() };

    // Zeros give zeros, through running blocks and then through the silence path.
    for (int done = 0; done < 4 * L; done += 512)
    {
        s->process (ins, 512, outs, 512);
        ASSERT_EQ (peak (outLeft.data(), 512), 0.0);
        ASSERT_EQ (peak (outRight.data(), 512), 0.0);
    }

    // Past 2 L silent samples, input below the silence threshold is copied, repeated when more
    // output than input is asked for.
    NoiseSource noise (5u);
    Signal quietLeft (256), quietRight (256);
    for (size_t i = 0; i < 256; ++i)
    {
        quietLeft[i] = noise.next (1e-9f);
        quietRight[i] = noise.next (1e-9f);
    }
    const float* quiet[] = { quietLeft.data(), quietRight.data() };
    // The transpose factor is still 1.5, yet the samples must be exactly equal, so no transform
    // may touch them. The 1000 output samples are three full copies of the 256 inputs and 232
    // samples of a fourth.
    s->process (quiet, 256, outs, 1000);
    for (size_t i = 0; i < 1000; ++i)
    {
        ASSERT_EQ (outLeft[i], quietLeft[i % 256]);
        ASSERT_EQ (outRight[i], quietRight[i % 256]);
    }
}

TEST (TimeStretcherTest, SoundAfterALongSilenceStartsAFreshBlockAtTheRegularInterval)
{
    // The first block after a silence compares its input position with the last block's; the
    // silence must not leave a stale position behind (it gave a wrong time factor and a
    // needless re-analysis).
    const double rate = 48000.0;
    auto s = stretcherFor (rate);
    const auto L = s->frame().blockLength();
    const auto tone = static_cast<size_t> (rate * 0.5) + 300;   // ends between two blocks
    // Three block lengths exceed the 2 L of silence after which input is passed straight through,
    // so the stretcher has left its block processing when the sound returns.
    const auto silence = 3 * L;
    Stereo in = toneBurst (440.0, rate, tone, tone + silence);
    const Signal again = sine (440.0, rate, static_cast<size_t> (rate), 0.5);
    in.left.insert (in.left.end(), again.begin(), again.end());
    in.right.insert (in.right.end(), again.begin(), again.end());

    const float* prime[] = { in.left.data(), in.right.data() };
    const auto primeLength = static_cast<size_t> (s->inputLatency() + s->outputLatency());
    s->primeWithInput (prime, static_cast<int> (primeLength));

    Stereo out { Signal (in.left.size()), Signal (in.left.size()) };
    bool checkedFirstBlock = false;
    // Equal steps in and out keep the time factor at 1, and written stays primeLength behind read,
    // so the output buffer is never overrun.
    for (size_t read = primeLength, written = 0; read + 512 <= in.left.size(); read += 512, written += 512)
    {
        const float* ins[] = { in.left.data() + read, in.right.data() + read };
        float* outs[] = { out.left.data() + written, out.right.data() + written };
        s->process (ins, 512, outs, 512);
        // The sound resumes at 24300 + 17280 = 41580. Calls start at 5760 + 512 k, so this check
        // falls on the one at 41600; the call before it has already fed the first 20 samples, and
        // both lie within one interval of 1440.
        if (! checkedFirstBlock && read >= tone + silence)
        {
            checkedFirstBlock = true;
            EXPECT_TRUE (s->lastBlock().newSpectrum);
            EXPECT_FALSE (s->lastBlock().reanalysePrevious);
            EXPECT_EQ (s->lastBlock().timeFactor, 1.0f);
        }
    }
    ASSERT_TRUE (checkedFirstBlock);

    // The sound comes back whole, at its level and pitch.
    const size_t resumed = tone + silence + static_cast<size_t> (rate * 0.15);
    const auto steadyLength = static_cast<size_t> (rate * 0.5);
    EXPECT_NEAR (frequencyByFft (out.left.data() + resumed, steadyLength, rate), 440.0, binHz (steadyLength, rate));
    EXPECT_NEAR (toDb (rms (out.left.data() + resumed, steadyLength) / (0.5 / std::sqrt (2.0))), 0.0, 0.5);
}

TEST (TimeStretcherTest, BlocksReanalyseOnlyWhenTheInputMovedMoreThanOneSampleOffTheInterval)
{
    const double rate = 48000.0;
    const int I = TimeStretcher::intervalSamplesFor (rate);
    struct Case { int inputPerBlock; bool reanalyses; };
    // A step of one sample either side of I = 1440 is tolerated and two samples are not. The time
    // factor follows the real step in every case, for example 1440 / 1442 for I + 2.
    for (const Case c : { Case { I, false }, Case { I + 1, false }, Case { I - 1, false }, Case { I + 2, true }, Case { I - 2, true } })
    {
        SCOPED_TRACE (c.inputPerBlock);
        auto s = stretcherFor (rate);
        // Three calls read at most 3 · 1442 = 4326 samples after the primed part, within the 4 I =
        // 5760 provided.
        const auto x = sine (440.0, rate, static_cast<size_t> (s->inputLatency() + s->outputLatency() + 4 * I), 0.5);
        const float* prime[] = { x.data(), x.data() };
        s->primeWithInput (prime, s->inputLatency() + s->outputLatency());
        Signal outLeft (static_cast<size_t> (I)), outRight (static_cast<size_t> (I));
        float* outs[] = { outLeft.data(), outRight.data() };
        // lastBlock is read after the third call, so the distance it reflects lies between two
        // blocks fed by process, not between a block and the primed input.
        for (int call = 0; call < 3; ++call)   // one block per call, each at the call's start
        {
            const float* ins[] = { x.data() + s->inputLatency() + s->outputLatency() + call * c.inputPerBlock,
                                   x.data() + s->inputLatency() + s->outputLatency() + call * c.inputPerBlock };
            s->process (ins, c.inputPerBlock, outs, I);
        }
        EXPECT_EQ (s->lastBlock().reanalysePrevious, c.reanalyses);
        EXPECT_FLOAT_EQ (s->lastBlock().timeFactor, static_cast<float> (I) / static_cast<float> (c.inputPerBlock));
        EXPECT_FALSE (s->lastBlock().mappedFrequencies);
    }
}

TEST (TimeStretcherTest, LongRunsOfNoiseStayFiniteAndAtTheirLevel)
{
    const double rate = 44100.0;
    for (const float factor : { 1.0f, 1.5f, 0.7f })
    {
        SCOPED_TRACE (factor);
        auto s = stretcherFor (rate, factor);
        NoiseSource noise (9u);
        const auto n = static_cast<size_t> (rate * 6);
        Stereo in { Signal (n), Signal (n) };
        // Drawing left and right in turn from one source makes the channels differ, so neither is
        // a scaled copy of the other.
        for (size_t i = 0; i < n; ++i)
        {
            in.left[i] = noise.next (0.3f);
            in.right[i] = noise.next (0.3f);
        }
        const auto out = render (*s, in, n - static_cast<size_t> (rate));
        EXPECT_TRUE (checkSamples (out.left).clean());
        EXPECT_TRUE (checkSamples (out.right).clean());
        // Only the last 2 s of the 5 s output are measured, so a level that slowly drifts up or
        // down over the run would show.
        const auto tail = static_cast<size_t> (rate * 2);
        EXPECT_NEAR (toDb (rms (out.left.data() + out.left.size() - tail, tail) / rms (in.left)), 0.0, 3.0);
        EXPECT_NEAR (toDb (rms (out.right.data() + out.right.size() - tail, tail) / rms (in.right)), 0.0, 3.0);
    }
}

TEST (TimeStretcherTest, PrimingAndProcessingAllocateNothing)
{
    const double rate = 48000.0;
    auto s = stretcherFor (rate, 1.5f);
    const auto L = static_cast<size_t> (s->frame().blockLength());
    // The tone and all buffers are made before the counter starts, so their own allocations are
    // not counted. Priming and the 36 calls use 5760 + 14328 = 20088 samples of the 46080 here.
    const auto x = sine (440.0, rate, 8 * L, 0.5);
    Signal zeros (L, 0.0f), outLeft (L), outRight (L);
    float* outs[] = { outLeft.data(), outRight.data() };

    ScopedAllocationCounter counter;
    const float* prime[] = { x.data(), x.data() };
    s->reset();
    s->primeWithInput (prime, static_cast<int> (L));
    size_t read = L;
    for (const auto& [in, out] : { std::pair { 512, 512 }, std::pair { 170, 510 }, std::pair { 512, 256 } })   // time factor 1, 3 (jitter), 0.5
        for (int call = 0; call < 12; ++call, read += static_cast<size_t> (in))
        {
            const float* ins[] = { x.data() + read, x.data() + read };
            s->process (ins, in, outs, out);
        }
    // The level is taken now because the silent calls below overwrite outLeft; 256 is the length
    // of the last output block. It is checked after the count has been read.
    const double soundLevel = rms (outLeft.data(), 256);
    const float* silent[] = { zeros.data(), zeros.data() };
    // Eight calls of L / 2 make 4 L samples of silence, well past the 2 L limit.
    for (int call = 0; call < 8; ++call)   // into the silence path
        s->process (silent, static_cast<int> (L / 2), outs, static_cast<int> (L / 2));
    // Feeding sound once more also covers the way back out of the silence path.
    const float* ins[] = { x.data(), x.data() };
    s->process (ins, 2048, outs, 2048);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (soundLevel, 0.1);
}

TEST (TimeStretcherTest, HoldsNoAudioMemoryUntilConfiguredAndAfterRelease)
{
    TimeStretcher s;
    EXPECT_FALSE (s.isConfigured());
    EXPECT_EQ (s.memoryBytes(), 0u);

    // The outputs start at 1, so a process call that returned without writing would fail the peak
    // checks. Without a configuration it must still deliver zeros, even for a real tone.
    Signal left (512, 1.0f), right (512, 1.0f);
    const auto x = sine (440.0, 48000.0, 512, 0.5);
    const float* ins[] = { x.data(), x.data() };
    float* outs[] = { left.data(), right.data() };
    s.process (ins, 512, outs, 512);
    EXPECT_EQ (peak (left), 0.0);
    EXPECT_EQ (peak (right), 0.0);

    s.configure (TimeStretcher::blockSamplesFor (48000.0), TimeStretcher::intervalSamplesFor (48000.0));
    EXPECT_GT (s.memoryBytes(), 500000u);
    // Releasing must bring back the initial state: not configured, no memory held, and process
    // still callable.
    s.release();
    EXPECT_FALSE (s.isConfigured());
    EXPECT_EQ (s.memoryBytes(), 0u);
    // The earlier call left zeros in this buffer, so it is filled again; otherwise the last check
    // would pass without any write.
    std::fill (left.begin(), left.end(), 1.0f);
    s.process (ins, 512, outs, 512);
    EXPECT_EQ (peak (left), 0.0);
}
} // namespace lumivarex::test
