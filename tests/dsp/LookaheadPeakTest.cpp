/*
 * Checks a sliding stereo peak window and a true-peak limiter against slow references worked out
 * separately in the tests. The window is fed noise through a series of length changes, and each
 * output is compared with the maximum and the delayed sample read from a plain history of inputs.
 * The limiter's estimate is recomputed from a second copy of the interpolation table, first under
 * a ceiling too high to act, then with a constant input that must be scaled down.
 */
#include "dsp/SlidingPeakWindow.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

namespace lumivarex::test
{
TEST (SlidingPeakWindowTest, DelayAndMaximumMatchABruteForceWindow)
{
    auto w = std::make_unique<SlidingPeakWindow>();
    w->prepare (48000.0);
    NoiseSource noise;
    std::deque<std::pair<float, float>> history;   // newest at the back
    const int windows[] = { 2, 5, 72, 2048, 3, 700 };
    int pushes = 0;
    for (int window : windows)
    {
        // A window that grows knows only the peaks its shorter predecessor kept; compare once it
        // has filled.
        const int settle = window > w->getWindow() ? window : 0;
        // The window is resized without a reset, so the sequence covers growing (72 to 2048) and
        // shrinking (2048 to 3) on live contents. After shrinking, settle is 0 and the peak must
        // be right from the first push.
        w->setWindow (window);
        for (int i = 0; i < 5000; ++i, ++pushes)
        {
            // Bursts of large values among small ones, so the maximum changes often.
            const float l = noise.next ((i / 97) % 3 == 0 ? 1.0f : 0.05f);
            const float r = noise.next (0.3f);
            history.emplace_back (l, r);
            // 4096 entries are more than the longest window of 2048, so trimming never drops a
            // sample the comparisons still need.
            if (history.size() > 4096)
                history.pop_front();
            const auto out = w->push (l, r);

            float want = 0.0f;
            // The window holds the current input and the window - 1 before it. The span is shorter
            // only while fewer inputs than that have been pushed.
            const int span = std::min<int> (window, static_cast<int> (history.size()));
            for (int k = 0; k < span; ++k)
            {
                const auto& s = history[history.size() - 1 - static_cast<size_t> (k)];
                want = std::max ({ want, std::fabs (s.first), std::fabs (s.second) });
            }
            if (i >= settle)
            {
                ASSERT_EQ (out.peak, want) << "window " << window << " push " << i;
            }
            if (static_cast<int> (history.size()) >= window)
            {
                // The delayed output is the oldest sample in the window, so the delay is window -
                // 1 pushes: with window 2 it is the previous input. It is compared even while a
                // grown window is still settling.
                const auto& d = history[history.size() - static_cast<size_t> (window)];
                ASSERT_EQ (out.left, d.first);
                ASSERT_EQ (out.right, d.second);
            }
        }
    }
}

TEST (SlidingPeakWindowTest, EdgeCases)
{
    auto w = std::make_unique<SlidingPeakWindow>();
    w->prepare (48000.0);
    w->setWindow (2);
    w->push (0.25f, 0.0f);
    auto o = w->push (-0.5f, 0.1f);
    EXPECT_EQ (o.left, 0.25f);      // previous input
    EXPECT_EQ (o.peak, 0.5f);       // previous and current

    for (int window : { 7, 2048 })
    {
        w->setWindow (window);
        w->reset();
        int held = 0;
        o = w->push (1.0f, 0.0f);
        // Counts the outputs that still see the impulse: its own push plus window - 1 zeros, so 7
        // for window 7. The 5000 limit ends the loop if the peak never falls.
        while (o.peak == 1.0f && held < 5000)
        {
            ++held;
            o = w->push (0.0f, 0.0f);
        }
        EXPECT_EQ (held, window);
        EXPECT_EQ (o.peak, 0.0f);
    }

    // Requested lengths are clamped to 2..2048.
    w->setWindow (5000);
    EXPECT_EQ (w->getWindow(), 2048);
    w->setWindow (0);
    EXPECT_EQ (w->getWindow(), 2);
    w->setWindow (1);
    EXPECT_EQ (w->getWindow(), 2);
}

namespace
{
// The interpolation table written out again; phases 5..7 are 3..1 reversed.
const float phaseTable[5][8] = {
    { 0, 0, 0, 1, 0, 0, 0, 0 },
    { -0.00203125f, 0.010625f, -0.04125f, 0.96f, 0.08625f, -0.01625f, 0.00409375f, -0.0003125f },
    { -0.0040625f, 0.0165f, -0.0825f, 0.85f, 0.305f, -0.0475f, 0.010625f, -0.001015625f },
    { -0.0040625f, 0.02375f, -0.1075f, 0.65f, 0.385f, -0.06125f, 0.015f, -0.001328125f },
    { 0, 0.0125f, -0.13f, 0.5f, 0.5f, -0.13f, 0.0125f, 0 },
};

float tap (int phase, int k)
{
    // Mirrors both the row and the tap order: phase 6, tap 2 reads row 2, column 5, which is
    // -0.0475.
    return phase <= 4 ? phaseTable[phase][k] : phaseTable[8 - phase][7 - k];
}

/** Largest absolute interpolated value over the 8 phases; newest[k] is the sample k steps back. */
double referenceEstimate (const float* newestL, const float* newestR)
{
    // Summed in double, so the reference adds little rounding of its own. Phase 0 has a single tap
    // of 1 at k = 3, so the plain sample three steps back counts as well.
    double best = 0.0;
    for (int phase = 0; phase < 8; ++phase)
    {
        double sl = 0.0, sr = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            sl += static_cast<double> (tap (phase, k)) * newestL[k];
            sr += static_cast<double> (tap (phase, k)) * newestR[k];
        }
        best = std::max ({ best, std::abs (sl), std::abs (sr) });
    }
    return best;
}
} // namespace

TEST (TruePeakLimiterTest, EstimateFollowsThePhaseTable)
{
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ (TruePeakLimiter::table[p][k], tap (p, k)) << p << " " << k;

    TruePeakLimiter t;
    t.prepare (48000.0);
    t.setCeiling (100.0f);
    NoiseSource noise;
    float histL[8] {}, histR[8] {};
    for (int i = 0; i < 2000; ++i)
    {
        float l = noise.next (0.9f), r = noise.next (0.4f);
        // Shifts towards higher indexes from the end, because the ranges overlap; a forward copy
        // would smear the newest value over the whole history.
        std::copy_backward (histL, histL + 7, histL + 8);
        std::copy_backward (histR, histR + 7, histR + 8);
        histL[0] = l;
        histR[0] = r;
        const float inL = l, inR = r;
        t.process (l, r);
        ASSERT_NEAR (t.getLastEstimate(), referenceEstimate (histL, histR), 1e-5) << i;
        ASSERT_EQ (l, inL);   // ceiling above every estimate: unchanged
        ASSERT_EQ (r, inR);
    }
}

TEST (TruePeakLimiterTest, ConstantInputIsScaledToTheCeiling)
{
    TruePeakLimiter t;
    t.prepare (48000.0);
    t.setCeiling (0.5f);
    float l = 0.5f, r = 0.5f;
    for (int i = 0; i < 8; ++i)
    {
        l = r = 0.5f;
        t.process (l, r);
    }
    // With all eight taps at 0.5, each phase gives 0.5 times the sum of its row. Row 2 has the
    // largest sum, 1.0470469, so the gain is 0.5 / 0.52352 = 0.95507 and the output is about
    // 0.47753.
    EXPECT_NEAR (t.getLastEstimate(), 0.5 * 1.0470469, 1e-6);
    EXPECT_NEAR (l, 0.5 / 1.0470469, 1e-6);
    EXPECT_NEAR (r, 0.5 / 1.0470469, 1e-6);

    t.reset();
    EXPECT_EQ (t.getLastEstimate(), 0.0f);
}
} // namespace lumivarex::test
