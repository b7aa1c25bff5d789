/*
 * Feeds synthetic signals through three dynamics engines and checks each one's output, meters and
 * bypass against levels worked out by hand. Each test prepares an engine, applies settings, then
 * calls it sample by sample; processSample overwrites both channels in place, so the input is
 * written afresh for each call. The maximizer and limiter tests share one set of harsh transients
 * and ask whether the ceiling holds; the compressor tests check knee values, ballistics and the
 * detector path. Reduction carries opposite signs: the limiter reports it as zero or negative dB,
 * the compressor as positive dB.
 */
#include "dsp/LookaheadMaximizer.h"
#include "dsp/VintageCompressorEngine.h"
#include "dsp/VintageLimiterEngine.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace lumivarex::test
{
namespace
{
// Sample counts in the tests are tied to this rate: 480 samples are 10 ms and 96 samples are 2 ms.
// Changing it moves the expected look-ahead, hold and filter results.
constexpr double sr = 48000.0;

// The factor is ln(10) / 20 rounded to six digits, so -6 dB gives about 0.501. The rounding error
// is far below the tolerances used with it.
double dbToGain (double db) { return std::exp (0.115129 * db); }

/** Transients: single-sample spikes, a hard-edged burst, a full-scale square, a loud sine and
    loud noise with sudden onsets. */
std::vector<std::pair<float, float>> transientSet()
{
    // Five stretches are appended in turn, 28800 stereo samples in total, so an engine meets each
    // one with the state the previous one left behind.
    std::vector<std::pair<float, float>> x;
    // The fixed seed gives the same noise on each run, so a failing sample index can be
    // reproduced.
    NoiseSource noise (321u);
    auto add = [&x] (float l, float r) { x.emplace_back (l, r); };
    // The right spike comes one sample after the left one, at 500 and 501 of each thousand, so two
    // neighbouring samples peak in different channels.
    for (int i = 0; i < 4800; ++i)
        add (i % 1000 == 500 ? 4.0f : 0.01f, i % 1000 == 501 ? -3.0f : 0.0f);
    // Half a stretch of silence lets the gain recover before the burst starts at 2401. The right
    // channel then jumps straight from 0 to a constant -2.5.
    for (int i = 0; i < 4800; ++i)
        add (i > 2400 ? 2.5f * std::sin (i * 0.05f) : 0.0f, i > 2400 ? -2.5f : 0.0f);
    // Half periods of 40 and 55 samples make the channels flip at different times, so they move in
    // and out of agreement.
    for (int i = 0; i < 4800; ++i)
        add ((i / 40) % 2 ? 1.0f : -1.0f, (i / 55) % 2 ? 1.0f : -1.0f);
    // The two frequencies differ slightly, so the louder channel keeps changing while both peaks
    // stay at 1.4.
    for (int i = 0; i < 4800; ++i)
        add (1.4f * std::sin (i * 0.37f), 1.4f * std::sin (i * 0.41f));
    // Left switches level after 1200 samples and right after 700, so onsets and releases in one
    // channel fall at varying points of the other's.
    for (int i = 0; i < 9600; ++i)
        add ((i / 1200) % 2 ? noise.next (3.0f) : noise.next (0.02f), noise.next ((i / 700) % 2 ? 2.0f : 0.0f));
    return x;
}

// A -9 dB threshold with a -1 dB ceiling pushes the transients well into reduction. Tests override
// single fields; whatever is not set here keeps the engine's default.
LookaheadMaximizer::Settings maxSettings (int mode)
{
    LookaheadMaximizer::Settings s;
    s.mode = mode;
    s.thresholdDb = -9.0f;
    s.ceilingDb = -1.0f;
    s.character = 30.0f;
    return s;
}
} // namespace

// ---- Maximizer ----------------------------------------------------------------------------------

TEST (LookaheadMaximizerTest, NeverExceedsTheCeilingOnTransients)
{
    const auto x = transientSet();
    // Variant 0 is the plain case, 1 turns preventIsp off, 2 adds 6 dB of output gain, and 3
    // switches on the transient, soft clip, spectral and DC filter stages together.
    for (int mode = 0; mode <= 4; ++mode)
        for (int variant = 0; variant < 4; ++variant)
        {
            // A new engine for each combination keeps envelopes and delayed samples from leaking
            // into the next one.
            auto m = std::make_unique<LookaheadMaximizer>();
            auto s = maxSettings (mode);
            s.preventIsp = variant != 1;
            s.outputGainDb = variant == 2 ? 6.0f : 0.0f;
            s.transientEnabled = s.softClipEnabled = variant == 3;
            s.transientAmount = 100.0f;
            s.softClipMix = 60.0f;
            s.spectralStyle = variant == 3 ? 1 : 0;
            s.dcFilterEnabled = variant == 3;
            // Settings are applied after prepare, and updateBlock runs before the first sample is
            // processed.
            m->prepare (sr);
            m->applySettings (s);
            m->updateBlock();
            const double C = dbToGain (s.ceilingDb);
            // Transient emphasis lifts samples after the gain stage by design, and the last limit
            // cuts them; elsewhere the look-ahead gain (and the safety gain) hold the ceiling by themselves.
            const bool gainStagesHoldTheCeiling = ! s.transientEnabled;
            for (size_t i = 0; i < x.size(); ++i)
            {
                float l = x[i].first, r = x[i].second;
                m->processSample (l, r);
                if (gainStagesHoldTheCeiling)
                {
                    // The level is read straight after processSample, so it belongs to the same
                    // call as the outputs below. The slack is relative and covers float rounding
                    // only.
                    ASSERT_LE (m->getLevelBeforeCeiling(), C * (1.0 + 1e-5)) << "mode " << mode << " variant " << variant << " at " << i;
                }
                // This holds for the final output in each variant, including the one whose level
                // before the ceiling is not checked. For -1 dB the limit is about 0.891.
                ASSERT_LE (std::abs (l), C + 1e-6) << "mode " << mode << " variant " << variant << " at " << i;
                ASSERT_LE (std::abs (r), C + 1e-6) << "mode " << mode << " variant " << variant << " at " << i;
            }
        }
}

TEST (LookaheadMaximizerTest, SteadyLevelsAndLookahead)
{
    auto m = std::make_unique<LookaheadMaximizer>();
    auto s = maxSettings (1);
    s.thresholdDb = -6.0f;
    s.ceilingDb = -0.3f;
    s.preventIsp = false;
    m->prepare (sr);
    m->applySettings (s);
    m->updateBlock();
    // 96 samples at 48 kHz are 2 ms.
    EXPECT_EQ (m->getLookahead(), 96);

    // A steady -20 dBFS input comes out 6 dB louder.
    float l = 0, r = 0;
    for (int i = 0; i < 4800; ++i)
    {
        l = r = static_cast<float> (dbToGain (-20.0));
        m->processSample (l, r);
    }
    // The gain comes from the threshold alone: -20 + 6 = -14. Were the ceiling added as well, the
    // result would be -14.3, outside the tolerance.
    EXPECT_NEAR (20.0 * std::log10 (l), -14.0, 0.01);

    // A steady 0 dBFS input settles at the ceiling.
    for (int i = 0; i < 48000; ++i)
    {
        // With 6 dB of gain this would reach +6 dB, so 6.3 dB of reduction is needed to settle at
        // -0.3. One second of input leaves time for that.
        l = r = 1.0f;
        m->processSample (l, r);
    }
    EXPECT_NEAR (20.0 * std::log10 (l), -0.3, 0.01);

    // A spike: the output is already turned down for look-ahead - 1 samples before it arrives.
    m->reset();
    m->applySettings (s);
    // Outputs are stored so that they can be looked up by time afterwards; index i holds what came
    // out while input i went in.
    std::vector<float> out;
    for (int i = 0; i < 400; ++i)
    {
        // The background reaches only about 0.1 after the gain, far under the ceiling, so the
        // spike is the only sample that calls for reduction.
        l = r = i == 200 ? 1.0f : 0.05f;
        m->processSample (l, r);
        out.push_back (l);
    }
    // The spike fed in at 200 leaves the delay this many samples later. The 400 samples recorded
    // must reach past that point.
    const int arrival = 200 + m->getLatency();
    EXPECT_NEAR (out[static_cast<size_t> (arrival)], dbToGain (-0.3), 1e-4);
    for (int i = 200; i < arrival; ++i)
        EXPECT_LT (out[static_cast<size_t> (i)], 0.05f * 2.0f * 0.999f) << i;   // gain already reduced
    // This is the last output before the spike enters, so the gain must still be the full 6 dB:
    // 0.05 * 1.995 = 0.0998.
    EXPECT_NEAR (out[199], 0.05 * dbToGain (6.0), 1e-5);   // not yet
}

TEST (LookaheadMaximizerTest, ListenComparesTimeAlignedSignals)
{
    // No gain reduction (threshold 0, quiet input): what the maximizer removes is nothing.
    auto m = std::make_unique<LookaheadMaximizer>();
    // With threshold and ceiling both at 0 dB the gain is one, so anything heard in listen mode
    // would come from the two paths being out of step.
    auto s = maxSettings (2);
    s.thresholdDb = 0.0f;
    s.ceilingDb = 0.0f;
    s.listen = true;
    m->prepare (sr);
    m->applySettings (s);
    m->updateBlock();
    const auto x = sine (440.0, sr, 4800, 0.3);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        float l = x[i], r = -x[i];
        m->processSample (l, r);
        worst = std::max ({ worst, std::abs (static_cast<double> (l)), std::abs (static_cast<double> (r)) });
    }
    // The bound is tight enough to catch one sample of misalignment: at 440 Hz and amplitude 0.3
    // neighbouring samples differ by up to 0.3 * 2 * pi * 440 / 48000, about 0.017.
    EXPECT_LT (worst, 1e-6);
}

TEST (LookaheadMaximizerTest, ModeTwoHoldsBeforeReleasing)
{
    auto m = std::make_unique<LookaheadMaximizer>();
    auto s = maxSettings (2);
    s.subMode = 3;   // 10 ms hold
    s.thresholdDb = 0.0f;
    // Only the spike needs reduction here: 1.0 must come down to 0.501, while the 0.1 background
    // lies under the ceiling at unity gain.
    s.ceilingDb = -6.0f;
    s.preventIsp = false;
    m->prepare (sr);
    m->applySettings (s);
    m->updateBlock();
    // The processed samples are dropped, since this test reads the gain itself and not the delayed
    // audio.
    auto step = [&m] (float x) {
        float l = x, r = x;
        m->processSample (l, r);
    };
    for (int i = 0; i < 1000; ++i)
        step (0.1f);
    step (1.0f);   // a new reduction, entering the look-ahead window
    // Read right after the spike goes in: the reduction is already complete although the spike
    // itself is still waiting in the delay.
    const float held = m->getGain();
    EXPECT_NEAR (held, dbToGain (-6.0), 1e-3);
    for (int i = 0; i < 479; ++i)   // 10 ms = 480 samples of hold, the spike's window time included
        step (0.1f);
    // Spike plus 479 quiet samples make 480, the whole 10 ms. Exact float equality is wanted
    // because a hold must not drift at all.
    EXPECT_FLOAT_EQ (m->getGain(), held);
    for (int i = 0; i < 600; ++i)
        step (0.1f);
    EXPECT_GT (m->getGain(), held * 1.01f);   // released once the hold ran out
}

TEST (LookaheadMaximizerTest, BypassedPassesInputExactly)
{
    auto m = std::make_unique<LookaheadMaximizer>();
    auto s = maxSettings (0);
    s.bypassed = true;
    m->prepare (sr);
    m->applySettings (s);
    // The right value lies beyond the ceiling, so limiting would show. Getting the very first
    // sample back at once also shows that bypass goes round the look-ahead delay.
    float l = 0.77f, r = -1.5f;
    m->processSample (l, r);
    EXPECT_EQ (l, 0.77f);
    EXPECT_EQ (r, -1.5f);
}

// ---- Vintage Limiter -------------------------------------------------------------------------

namespace
{
// Builds a limiter that is ready for processSample. Memory is allocated first, then the state is
// prepared, then settings are applied and the block values updated. The caller owns the result.
std::unique_ptr<VintageLimiterEngine> makeLimiter (const VintageLimiterEngine::Settings& s)
{
    auto v = std::make_unique<VintageLimiterEngine>();
    v->allocateFor (sr);
    v->prepare (sr);
    v->applySettings (s);
    v->updateBlock();
    return v;
}
} // namespace

TEST (VintageLimiterTest, NeverExceedsTheCeilingAndSlewIsLimited)
{
    const auto x = transientSet();
    // Each character value runs with true peak off and on, and each combination gets its own
    // limiter.
    for (int mode : { 0, 1, 2, 7 })
        for (float character : { 0.0f, 5.0f, 60.0f })
            for (bool truePeak : { false, true })
            {
                VintageLimiterEngine::Settings s;
                s.mode = std::min (mode, 2);
                s.character = character;
                s.thresholdDb = -8.0f;
                s.ceilingDb = -0.5f;
                s.truePeak = truePeak;
                auto v = makeLimiter (s);
                if (mode == 0)
                {
                    // 72 samples at 48 kHz are 1.5 ms, whatever the character setting.
                    EXPECT_EQ (v->getLookahead(), 72);
                }
                const double C = dbToGain (s.ceilingDb);
                // Starting at zero puts the first sample under the slew check too: a fresh limiter
                // may not jump straight into reduction.
                float lastGr = 0.0f;
                for (size_t i = 0; i < x.size(); ++i)
                {
                    float l = x[i].first, r = x[i].second;
                    v->processSample (l, r);
                    // The gain computer holds the ceiling before the knee and the last limit shape it.
                    ASSERT_LE (v->getLevelBeforeCeiling(), C * (1.0 + 1e-4)) << mode << " at " << i;
                    ASSERT_LE (std::abs (l), C + 1e-6) << mode << " at " << i;
                    ASSERT_LE (std::abs (r), C + 1e-6) << mode << " at " << i;
                    const float gr = v->getGainReductionDb();
                    ASSERT_GE (gr, -60.0f - 1e-3f);
                    // The slew limit has to fit the look-ahead. A spike of 4.0 needs about 20.9 dB
                    // with this threshold and ceiling in mode 0; at 24/58 dB per sample that takes
                    // some 51 samples, within the 72 available.
                    ASSERT_LE (std::abs (gr - lastGr), v->getSlewLimitDb() + 1e-3f) << i;
                    lastGr = gr;
                }
            }
}

TEST (VintageLimiterTest, FullScaleSineStaysAtOrBelowZeroDb)
{
    VintageLimiterEngine::Settings s;
    s.mode = 0;
    s.thresholdDb = 0.0f;
    s.ceilingDb = 0.0f;
    auto v = makeLimiter (s);
    EXPECT_NEAR (v->getSlewLimitDb(), 24.0 / 58.0, 1e-6);   // 0.414 dB per sample in mode 0
    const auto x = sine (997.0, sr, 48000);
    for (float in : x)
    {
        float l = in, r = in;
        v->processSample (l, r);
        // No tolerance is given. Even at a 0 dB threshold the input gain of 0.352 dB would lift a
        // full-scale sine to about 1.04, so the limiter has to act.
        ASSERT_LE (std::abs (l), 1.0f);
    }
}

// The input gain B lifts the signal toward the ceiling: a loud input is held at the ceiling, not at
// the ceiling divided by B, and a signal whose peaks times B stay below the ceiling passes untouched.
struct LimiterLevelCase
{
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    // Also the index into the three input offsets in the test body, so it must be 0, 1 or 2.
    int mode;
    float thresholdDb;
    double amplitude;
    // Measured against the smaller of the ceiling and the boosted peak, so quiet cases are
    // compared with their own expected level.
    double lowestPeakOverCeiling;   // of the level before the knee, once settled
};

class VintageLimiterLevel : public ::testing::TestWithParam<LimiterLevelCase> {};

TEST_P (VintageLimiterLevel, InputGainBringsPeaksUpToTheCeiling)
{
    const auto c = GetParam();
    VintageLimiterEngine::Settings s;
    s.mode = c.mode;
    s.thresholdDb = c.thresholdDb;
    s.ceilingDb = -0.5f;
    s.truePeak = false;
    auto v = makeLimiter (s);
    // Linear form of -0.5 dB, about 0.944.
    const double C = dbToGain (s.ceilingDb);

    const auto x = sine (220.0, sr, 24000, c.amplitude);
    double settledPeak = 0.0, settledOutput = 0.0;
    float mostReduction = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        float l = x[i], r = x[i];
        v->processSample (l, r);
        mostReduction = std::min (mostReduction, v->getGainReductionDb());
        // Peaks count only from sample 12000, a quarter of a second in, when the first attack is
        // over. The strongest reduction is tracked over the whole run.
        if (i >= x.size() / 2)
        {
            settledPeak = std::max (settledPeak, (double) v->getLevelBeforeCeiling());
            settledOutput = std::max (settledOutput, (double) std::abs (l));
        }
    }

    const double inputOffsetDb[] { 0.351983, 0.351983, 0.124835 };
    // Lowering the threshold raises the input gain one for one. For mode 0 at -8 dB it is 8.352
    // dB; for -6 dB it is 6.352 dB, a factor of about 2.08.
    const double B = dbToGain (inputOffsetDb[c.mode] - c.thresholdDb);
    EXPECT_LE (settledPeak, C * (1.0 + 1e-4));
    EXPECT_GE (settledPeak, c.lowestPeakOverCeiling * std::min (C, B * c.amplitude));
    EXPECT_LE (settledOutput, C);

    // The reduction the peaks need, and not much more.
    const double neededDb = std::min (0.0, 8.68589 * std::log (C / (B * c.amplitude)));
    if (neededDb < 0.0)
    {
        EXPECT_LE (mostReduction, neededDb + 0.05);
        EXPECT_GE (mostReduction, neededDb - 3.0);
    }
    else
    {
        // For amplitude 0.4 at -6 dB the boosted peak is about 0.83, below the 0.944 ceiling, so
        // the gain must never have moved, not even by rounding.
        EXPECT_EQ (mostReduction, 0.0f);
    }
}

// Loud cases may settle up to 3 % under the ceiling; the quiet ones must keep 99.9 % of their
// boosted peak because nothing turns them down.
INSTANTIATE_TEST_SUITE_P (Cases, VintageLimiterLevel,
                          ::testing::Values (LimiterLevelCase { "LoudMode0", 0, -8.0f, 1.0, 0.97 },
                                             LimiterLevelCase { "LoudMode1", 1, -8.0f, 1.0, 0.97 },
                                             LimiterLevelCase { "LoudMode2", 2, -8.0f, 1.0, 0.97 },
                                             LimiterLevelCase { "LoudAtZeroThreshold", 0, 0.0f, 1.0, 0.97 },
                                             LimiterLevelCase { "BelowTheCeilingAfterTheInputGain", 0, -6.0f, 0.4, 0.999 },
                                             LimiterLevelCase { "BelowTheCeilingMode2", 2, -6.0f, 0.4, 0.999 }),
                          [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (VintageLimiterTest, QuietSignalGetsNoReductionAndListenIsAligned)
{
    VintageLimiterEngine::Settings s;
    s.mode = 1;
    s.thresholdDb = 0.351983f;   // input gain B = 1
    s.ceilingDb = 0.0f;
    s.truePeak = false;
    auto v = makeLimiter (s);
    const auto x = sine (300.0, sr, 9600, 0.2);
    for (float in : x)
    {
        float l = in, r = in;
        v->processSample (l, r);
        ASSERT_EQ (v->getGainReductionDb(), 0.0f);
    }

    s.listen = true;
    // A second limiter is built with listen on, so it starts with empty delays just as the first
    // one did.
    auto listening = makeLimiter (s);
    double worst = 0.0;
    for (float in : x)
    {
        float l = in, r = -in;
        listening->processSample (l, r);
        worst = std::max (worst, std::abs (static_cast<double> (l)));
    }
    // One sample of misalignment would leave up to about 0.008 at 300 Hz and amplitude 0.2, far
    // above this bound.
    EXPECT_LT (worst, 1e-6);
}

TEST (VintageLimiterTest, BypassStillMovesInputMeters)
{
    VintageLimiterEngine::Settings s;
    s.bypassed = true;
    auto v = makeLimiter (s);
    float l = 0.6f, r = -0.25f;
    v->processSample (l, r);
    EXPECT_EQ (l, 0.6f);
    EXPECT_EQ (r, -0.25f);
    // The meters show magnitudes, so -0.25 on the right reads as 0.25.
    EXPECT_FLOAT_EQ (v->getInputPeakLeft(), 0.6f);
    EXPECT_FLOAT_EQ (v->getInputPeakRight(), 0.25f);
}

// ---- Vintage Compressor ----------------------------------------------------------------------

TEST (VintageCompressorTest, KneeCurves)
{
    // Hard knee: 10 dB over the threshold at ratio 4 gives 10 * (1 - 1/4) = 7.5 dB, returned as a
    // positive number.
    EXPECT_NEAR (VintageCompressorEngine::gainReductionDb (-10, -20, 4, 0), 7.5, 1e-5);
    // Exactly at the threshold a soft knee already reduces. The value matches a quadratic knee 6
    // dB wide: 0.75 * 3 * 3 / (2 * 6) = 0.5625. The next case fits a width of 24 dB: 0.75 * 12 *
    // 12 / 48 = 2.25.
    EXPECT_NEAR (VintageCompressorEngine::gainReductionDb (-20, -20, 4, 1), 0.5625, 1e-5);
    EXPECT_NEAR (VintageCompressorEngine::gainReductionDb (-20, -20, 4, 2), 2.25, 1e-5);
    // The plain formula would give about 0.004 dB here; a ratio this close to one must return
    // exactly zero.
    EXPECT_EQ (VintageCompressorEngine::gainReductionDb (0, -40, 1.0001f, 0), 0.0f);
    EXPECT_EQ (VintageCompressorEngine::gainReductionDb (-30, -20, 4, 1), 0.0f);
}

namespace
{
// Baseline with known arithmetic: ratio 4 at -20 dB in both channels, a short attack, and no
// filter in front of the detector that would shift the expected levels.
VintageCompressorEngine::Settings plainCompressor (int knee)
{
    VintageCompressorEngine::Settings s;
    s.kneeMode = knee;
    s.thresholdDb = s.thresholdDbR = -20.0f;
    s.ratio = 4.0f;
    s.attackMs = 1.0f;
    s.dcFilterEnabled = false;
    for (auto& b : s.bands)
        b.enabled = false;   // detector hears the input itself
    return s;
}
} // namespace

TEST (VintageCompressorTest, MetersReportInputLevelAndGainReduction)
{
    VintageCompressorEngine c;
    c.prepare (sr);
    c.applySettings (plainCompressor (0));
    const auto level = static_cast<float> (dbToGain (-10.0));
    float l = 0, r = 0;
    for (int i = 0; i < 24000; ++i)
    {
        l = level;
        r = level * 0.5f;
        c.processSample (l, r);
    }
    // The louder left channel sets this: (-10 + 20) * 0.75 = 7.5. The right one at about -16 dB
    // would need only some 3 dB by itself.
    EXPECT_NEAR (c.getGainReductionDb(), 7.5, 0.01);
    // A steady input refreshes the peak on every other sample (equal is not larger, so it decays once).
    EXPECT_NEAR (c.getInputPeakLeft(), level, level * 1e-4);
    EXPECT_NEAR (c.getInputPeakRight(), level * 0.5f, level * 1e-4);
    // Taken before the input stops, as the starting point for the decay check.
    const float peakBefore = c.getInputPeakLeft();
    EXPECT_NEAR (20.0 * std::log10 (l / level), -7.5, 0.01);   // the gain the meter reports

    // Input peaks fall by 0.99994 per sample once the input stops.
    for (int i = 0; i < 1000; ++i)
    {
        l = r = 0.0f;
        c.processSample (l, r);
    }
    // 0.99994 to the power 1000 is about 0.942, so the peak falls from about 0.316 to 0.298.
    EXPECT_NEAR (c.getInputPeakLeft(), peakBefore * std::pow (0.99994, 1000), 1e-5);

    // Separate thresholds: the meter shows the larger reduction.
    auto s = plainCompressor (0);
    // Unlinking makes the right threshold count. Right is then 30 dB over and needs 22.5 dB, while
    // left still needs 7.5.
    s.thresholdLinked = false;
    s.thresholdDbR = -40.0f;
    VintageCompressorEngine split;
    split.prepare (sr);
    split.applySettings (s);
    for (int i = 0; i < 24000; ++i)
    {
        l = r = level;
        split.processSample (l, r);
    }
    EXPECT_NEAR (split.getGainReductionDb(), 30.0 - 7.5, 0.02);
    // The right output ends near -32.5 dB against -17.5 on the left, so the reductions are applied
    // per channel and not only metered.
    EXPECT_LT (r, l);
}

TEST (VintageCompressorTest, OutputStaysUnderTheSoftClipAndBypassKeepsMeters)
{
    VintageCompressorEngine c;
    c.prepare (sr);
    auto s = plainCompressor (2);
    // Makeup gain, auto gain and noise of amplitude 2 drive the output hard, so the soft
    // saturation has to hold the bound.
    s.makeupGainDb = 30.0f;
    s.autoGainEnabled = true;
    s.softSaturation = true;
    c.applySettings (s);
    NoiseSource noise;
    for (int i = 0; i < 48000; ++i)
    {
        float l = noise.next (2.0f), r = noise.next (2.0f);
        c.processSample (l, r);
        ASSERT_LE (std::abs (l), 0.944061f);   // 0.891251 + 0.052809954
        ASSERT_LE (std::abs (r), 0.944061f);
    }
    // Meter values are stored before bypass is applied to the same running engine, which keeps its
    // state across applySettings.
    const float gr = c.getGainReductionDb();
    const float peak = c.getInputPeakLeft();
    s.bypassed = true;
    c.applySettings (s);
    float l = 0.123f, r = 5.0f;
    c.processSample (l, r);
    EXPECT_EQ (l, 0.123f);
    EXPECT_EQ (r, 5.0f);
    EXPECT_EQ (c.getGainReductionDb(), gr);
    // Exact equality catches even one step of the peak decay. Bypass freezes these meters, unlike
    // the limiter's, whose input peaks keep moving.
    EXPECT_EQ (c.getInputPeakLeft(), peak);
}

TEST (VintageCompressorTest, DetectorSoloOutputsTheFilteredDetector)
{
    VintageCompressorEngine c;
    c.prepare (sr);
    auto s = plainCompressor (1);
    s.detectorSolo = true;
    s.bands[0] = { true, 0, 1000.0f, 0.0f, 0.707f, 24 };   // 4th-order high-pass at 1 kHz
    s.bands[1] = { true, 7, 1000.0f, 12.0f, 1.0f, 12 };    // type 7: no effect
    c.applySettings (s);
    // Each channel carries one test tone, so a single run measures both the stop band and the pass
    // band.
    const auto low = sine (100.0, sr, 24000, 0.5), high = sine (8000.0, sr, 24000, 0.5);
    std::vector<float> outLow, outHigh;
    for (size_t i = 0; i < low.size(); ++i)
    {
        float l = low[i], r = high[i];
        c.processSample (l, r);
        outLow.push_back (l);
        outHigh.push_back (r);
    }
    // A fourth-order slope one decade under its corner gives 0.1 to the power 4, or -80 dB; the
    // bound allows -60 dB. The first half is left out so that the filter's start-up does not
    // count.
    EXPECT_LT (rms (outLow.data() + 12000, 12000), 0.5 / std::sqrt (2.0) * 0.001);   // about -80 dB at 100 Hz
    // The tone peaks about 14 dB over the threshold yet keeps its level, so solo delivers the
    // detector signal without the gain reduction.
    EXPECT_NEAR (rms (outHigh.data() + 12000, 12000), 0.5 / std::sqrt (2.0), 0.01);
}
} // namespace lumivarex::test
