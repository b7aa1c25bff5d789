/*
 * Checks the biquad section in two ways. The coefficient makers are compared with those of JUCE
 * over a grid of frequencies and Q values, while a counter confirms that they allocate nothing.
 * The running filter is then measured with a sine at its cutoff and fed an infinite sample to see
 * that it recovers.
 */
#include "dsp/blocks/Biquad.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

// The tolerance is relative for coefficients above 1 and absolute below: 4.0 may differ by 4e-5,
// but 0.01 still by 1e-5, so values near zero do not fail on rounding.
void expectSameAsJuce (const BiquadCoefficients& ours, const juce::dsp::IIR::Coefficients<float>& juceCoeffs, const char* what)
{
    const auto* c = juceCoeffs.getRawCoefficients();   // b0 b1 b2 a1 a2, normalised
    EXPECT_NEAR (ours.b0, c[0], 1e-5 * std::max (1.0f, std::fabs (c[0]))) << what;
    EXPECT_NEAR (ours.b1, c[1], 1e-5 * std::max (1.0f, std::fabs (c[1]))) << what;
    EXPECT_NEAR (ours.b2, c[2], 1e-5 * std::max (1.0f, std::fabs (c[2]))) << what;
    EXPECT_NEAR (ours.a1, c[3], 1e-5 * std::max (1.0f, std::fabs (c[3]))) << what;
    EXPECT_NEAR (ours.a2, c[4], 1e-5 * std::max (1.0f, std::fabs (c[4]))) << what;
}

TEST (BiquadTest, CoefficientsMatchJuceMakersWithoutAllocating)
{
    using J = juce::dsp::IIR::Coefficients<float>;
    for (double f : { 50.0, 1000.0, 12000.0 })
        for (double q : { 0.5, 0.7071, 4.0 })
        {
            BiquadCoefficients lp, hp, bp, no, ap, pk, ls, hs;
            {
                // The inner scope ends before the JUCE makers run. They return heap objects, which
                // must not be counted against our own makers.
                ScopedAllocationCounter counter;
                lp = BiquadCoefficients::lowPass (sr, f, q);
                hp = BiquadCoefficients::highPass (sr, f, q);
                bp = BiquadCoefficients::bandPass (sr, f, q);
                no = BiquadCoefficients::notch (sr, f, q);
                ap = BiquadCoefficients::allPass (sr, f, q);
                // The gains are linear factors, as in JUCE: 2.5 is about +8 dB. The shelves cover
                // both directions, with a cut at 0.3 and a boost at 4.0.
                pk = BiquadCoefficients::peak (sr, f, q, 2.5);
                ls = BiquadCoefficients::lowShelf (sr, f, q, 0.3);
                hs = BiquadCoefficients::highShelf (sr, f, q, 4.0);
                EXPECT_EQ (counter.count(), 0u);
            }
            const auto ff = static_cast<float> (f), qf = static_cast<float> (q);
            expectSameAsJuce (lp, *J::makeLowPass (sr, ff, qf), "low-pass");
            expectSameAsJuce (hp, *J::makeHighPass (sr, ff, qf), "high-pass");
            expectSameAsJuce (bp, *J::makeBandPass (sr, ff, qf), "band-pass");
            expectSameAsJuce (no, *J::makeNotch (sr, ff, qf), "notch");
            expectSameAsJuce (ap, *J::makeAllPass (sr, ff, qf), "all-pass");
            expectSameAsJuce (pk, *J::makePeakFilter (sr, ff, qf, 2.5f), "peak");
            expectSameAsJuce (ls, *J::makeLowShelf (sr, ff, qf, 0.3f), "low shelf");
            expectSameAsJuce (hs, *J::makeHighShelf (sr, ff, qf, 4.0f), "high shelf");
        }
}

TEST (BiquadTest, LowPassIsMinus3DbAtCutoffAndRecoversFromNonFinite)
{
    Biquad section;
    section.setCoefficients (BiquadCoefficients::lowPass (sr, 2000.0, 0.70710678));
    auto x = sine (2000.0, sr, 48000, 0.5);
    const auto input = x;
    for (auto& v : x)
        v = section.processSample (v);
    // Only the second half is measured, when the start-up transient has died away. Its 24000
    // samples hold exactly 1000 periods of 2 kHz, so no partial cycle distorts the result.
    const double gain = amplitudeAt (x.data() + 24000, 24000, sr, 2000.0) / amplitudeAt (input.data() + 24000, 24000, sr, 2000.0);
    // At the cutoff the gain of this low-pass equals its Q, and 20 * log10 (0.7071) is -3.0103 dB.
    EXPECT_NEAR (toDb (gain), -3.0103, 0.01);

    // An infinite input has to come out as silence, and the next samples must be finite, which
    // fails if the infinity stays in the filter's state.
    EXPECT_EQ (section.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_TRUE (std::isfinite (section.processSample (0.5f)));
    EXPECT_NEAR (section.processSample (0.5f), 0.0f, 0.5f);
}
} // namespace
} // namespace lumivarex::test
