// The voice output's filter runs many voices side by side in lanes and settles (sanitizes) its
// states only every few samples; the sample-by-sample walk must give the same samples through
// what the settling is for: non-finite input, values that overflow, and tails that decay away.

#include "engine/VoiceOutputStage.h"

#include "dsp/blocks/SimdDispatch.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int voices = 40;   // two full groups of sixteen lanes and one with spare lanes
constexpr int soundLength = 1500;
constexpr int length = 4000;   // the rest is the tail, long enough to decay to nothing

// Each voice a sine of its own until soundLength, then silence; a NaN, an infinity and a value
// that overflows the states land at the voice's own places, so that every position within a
// settling interval and every lane sees one.
std::vector<float> voiceInput (int v, int channel)
{
    std::vector<float> x ((size_t) length, 0.0f);
    const double hz = 180.0 + 97.0 * v + 31.0 * channel;
    for (int i = 0; i < soundLength; ++i)
        x[(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * hz * i / sampleRate));
    x[(size_t) (100 + 7 * v)] = std::numeric_limits<float>::quiet_NaN();
    x[(size_t) (500 + 11 * v + channel)] = std::numeric_limits<float>::infinity();
    x[(size_t) (900 + 5 * v)] = 3.0e38f;
    return x;
}

void prepare (VoiceOutputStage& o, int v)
{
    for (auto& f : o.filters)
    {
        f.prepare (sampleRate);
        f.setCutoff (2000.0f + 350.0f * (float) v);
        f.setResonance (0.02f * (float) (v % 10));
    }
}

// Render calls of many lengths, as host blocks and note events cut them.
std::vector<int> callLengths()
{
    const int pattern[] { 256, 37, 1, 100, 16, 255, 15, 17, 64, 3, 200 };
    std::vector<int> lengths;
    for (int done = 0, k = 0; done < length; ++k)
    {
        const int n = std::min (pattern[k % 11], length - done);
        lengths.push_back (n);
        done += n;
    }
    return lengths;
}

struct Rendered
{
    std::vector<float> left[voices], right[voices];
    // Per render call (lanes only): the peak processVoices gave, and the residual de-click at its start.
    std::vector<float> peaks[voices], residuals[voices];
};

Rendered walk (bool mono)
{
    Rendered out;
    for (int v = 0; v < voices; ++v)
    {
        VoiceOutputStage o;
        prepare (o, v);
        const auto inLeft = voiceInput (v, 0);
        const auto inRight = voiceInput (v, mono ? 0 : 1);
        int done = 0;
        for (int n : callLengths())
        {
            for (int i = 0; i < n; ++i)
            {
                const auto y = o.declick (o.filter ({ inLeft[(size_t) (done + i)], inRight[(size_t) (done + i)] }, done + i));
                out.left[v].push_back (y.left);
                out.right[v].push_back (y.right);
            }
            done += n;
        }
    }
    return out;
}

Rendered inLanes (bool mono, const std::vector<int>& calls = callLengths())
{
    std::vector<VoiceOutputStage> stages ((size_t) voices);
    std::vector<float> inputs[voices][2];
    Rendered out;
    for (int v = 0; v < voices; ++v)
    {
        prepare (stages[(size_t) v], v);
        inputs[v][0] = voiceInput (v, 0);
        inputs[v][1] = voiceInput (v, 1);
        out.left[v].resize ((size_t) length);
        out.right[v].resize ((size_t) length);
    }
    int done = 0;
    for (int n : calls)
    {
        VoiceOutputStage* s[voices];
        const float* inL[voices];
        const float* inR[voices];
        float* outL[voices];
        float* outR[voices];
        for (int v = 0; v < voices; ++v)
        {
            s[v] = &stages[(size_t) v];
            inL[v] = inputs[v][0].data() + done;
            inR[v] = mono ? inL[v] : inputs[v][1].data() + done;
            outL[v] = out.left[v].data() + done;
            outR[v] = out.right[v].data() + done;
            out.residuals[v].push_back (std::max (std::abs (s[v]->declickResidual[0]), std::abs (s[v]->declickResidual[1])));
        }
        float peaks[voices];
        VoiceOutputStage::processVoices (s, voices, inL, inR, outL, outR, n, peaks, done);
        for (int v = 0; v < voices; ++v)
            out.peaks[v].push_back (peaks[v]);
        done += n;
    }
    return out;
}

double rmsOver (const std::vector<float>& x, int from, int to)
{
    return test::rms (std::vector<float> (x.begin() + from, x.begin() + to));
}
} // namespace

TEST (VoiceOutputStage, LanesGiveTheWalksSamplesThroughNonFiniteInputAndDecayingTails)
{
    std::vector<simd::Level> levels { simd::Level::baseline };
    for (auto level : { simd::Level::avx2, simd::Level::avx512 })
        if (simd::supported() >= level)
            levels.push_back (level);

    for (bool mono : { true, false })
    {
        std::vector<float> baselinePeaks[voices];
        const Rendered expected = walk (mono);
        for (int v = 0; v < voices; ++v)
            for (const auto* channel : { &expected.left[v], &expected.right[v] })
            {
                const auto& x = *channel;
                const auto check = test::checkSamples (x.data(), x.size());
                EXPECT_TRUE (check.clean()) << "voice " << v << ": " << check.nans << " NaN, " << check.infinities
                                            << " inf, " << check.denormals << " denormals";
                // The sound comes back after each bad value, and the tail ends in exact silence.
                for (int bad : { 100 + 7 * v, 900 + 5 * v })
                    EXPECT_GT (rmsOver (x, bad + 2 * VoiceOutputStage::settleInterval, bad + 300), 0.1) << "voice " << v;
                EXPECT_GT (rmsOver (x, soundLength - 300, soundLength), 0.1) << "voice " << v;
                EXPECT_EQ (rmsOver (x, length - 500, length), 0.0) << "voice " << v;
            }

        for (auto level : levels)
        {
            const simd::ScopedLimit limit (level);
            const Rendered got = inLanes (mono);
            for (int v = 0; v < voices; ++v)
                for (int c = 0; c < 2; ++c)
                {
                    const auto& e = c == 0 ? expected.left[v] : expected.right[v];
                    const auto& g = c == 0 ? got.left[v] : got.right[v];
                    EXPECT_EQ (std::memcmp (e.data(), g.data(), e.size() * sizeof (float)), 0)
                        << (mono ? "mono" : "stereo") << " input, instruction-set level " << (int) level << ", voice "
                        << v << ", channel " << c;
                }

            // Each call's peak bounds the voice's output, above it by no more than the de-click
            // residual can add, and is the same on every instruction set.
            if (level == simd::Level::baseline)
                for (int v = 0; v < voices; ++v)
                    baselinePeaks[v] = got.peaks[v];
            for (int v = 0; v < voices; ++v)
            {
                EXPECT_EQ (std::memcmp (got.peaks[v].data(), baselinePeaks[v].data(), got.peaks[v].size() * sizeof (float)), 0)
                    << (mono ? "mono" : "stereo") << " input, instruction-set level " << (int) level << ", voice " << v;
                int done = 0, call = 0;
                for (int n : callLengths())
                {
                    float largest = 0.0f;
                    for (int i = done; i < done + n; ++i)
                        largest = std::max ({ largest, std::abs (got.left[v][(size_t) i]), std::abs (got.right[v][(size_t) i]) });
                    const float peak = got.peaks[v][(size_t) call], residual = got.residuals[v][(size_t) call];
                    ASSERT_TRUE (std::isfinite (peak)) << "voice " << v << ", call " << call;
                    EXPECT_LE (largest, peak * (1.0f + 1.0e-6f)) << "voice " << v << ", call " << call;
                    EXPECT_LE (peak, (largest + 2.0f * residual) * (1.0f + 1.0e-6f) + 1.0e-30f) << "voice " << v << ", call " << call;
                    done += n;
                    ++call;
                }
            }
        }
    }
}

// However a host's blocks cut a voice's samples into render calls, its filter settles after the
// same samples of the step: a tail that decays through the values a settle flushes comes out the
// same to the bit in calls of 256 and in calls of 1, 3, 15, 17, 37 ... samples.
TEST (VoiceOutputStage, CallsCutAnywhereGiveTheSameSamples)
{
    std::vector<int> wholeCalls;
    for (int done = 0; done < length; done += 256)
        wholeCalls.push_back (std::min (256, length - done));
    for (bool mono : { true, false })
    {
        const Rendered whole = inLanes (mono, wholeCalls);
        const Rendered cut = inLanes (mono);
        for (int v = 0; v < voices; ++v)
            for (int c = 0; c < 2; ++c)
            {
                const auto& a = c == 0 ? whole.left[v] : whole.right[v];
                const auto& b = c == 0 ? cut.left[v] : cut.right[v];
                size_t first = 0;
                while (first < a.size() && std::memcmp (&a[first], &b[first], sizeof (float)) == 0)
                    ++first;
                EXPECT_EQ (first, a.size()) << (mono ? "mono" : "stereo") << " input, voice " << v << ", channel " << c
                                            << ": first differs at sample " << first << " (" << a[std::min (first, a.size() - 1)]
                                            << " against " << b[std::min (first, b.size() - 1)] << ")";
            }
    }
}
} // namespace lumivarex
