/*
 * Runs the classic node types through a NodeProcessor and compares what comes out with closed-form
 * values such as a filter magnitude, a pan law, an echo position or a compressor level. A test
 * builds a record with its parameters, then either hands whole channel vectors to runBlocks, which
 * overwrites them with the output, or calls beginBlock and processSample itself. The tests that
 * listen for an echo call prepareForRecord before any audio. Processors keep state between
 * samples, so loops over cases make a new one per case. The last tests cover nodes that must leave
 * their input alone and a reset between two runs.
 */
#include "dsp/NodeProcessor.h"
#include "graph/DisplayBlock.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr double pi = 3.14159265358979323846;

/** Steady-state gain in dB of a node for a sine at `frequency` fed to both channels. */
double measuredGainDb (const NodeRecord& record, double frequency, double rate = sr)
{
    // A new processor per measurement keeps the filter state of an earlier call out of the result.
    auto proc = makeProcessor();
    // At 48 kHz this is 48000 samples, and the first 24000 are discarded so the start-up transient
    // has died away. The measured half second holds a whole number of cycles for the frequencies
    // used here, for example 100 cycles at 200 Hz.
    const size_t n = static_cast<size_t> (rate);   // 1 s; the last half is measured
    auto left = sine (frequency, rate, n, 0.5);
    auto right = left;
    // runBlocks works in place, so the input has to be copied before the call or there would be
    // nothing left to compare with.
    const auto input = left;
    runBlocks (*proc, record, rate, left, right);
    const size_t half = n / 2;
    // The input is measured over the same window instead of assuming 0.5, so an error common to
    // both estimates cancels in the ratio.
    const double in = amplitudeAt (input.data() + half, n - half, rate, frequency);
    const double outL = amplitudeAt (left.data() + half, n - half, rate, frequency);
    const double outR = amplitudeAt (right.data() + half, n - half, rate, frequency);
    // Both channels got the same sine, so they must agree. The returned gain is then taken from
    // the left one alone.
    EXPECT_NEAR (outL, outR, 1e-6);
    return toDb (outL / in);
}

// ---------------------------------------------------------------------------------------------
// Gain

TEST (ClassicGainTest, LevelInDbAndChannelsIndependent)
{
    struct Case { float factor; };
    // The factors correspond to about +6.02, -6.02, -20 and +10 dB.
    for (float factor : { 2.0f, 0.5f, 0.1f, 3.1622777f })
    {
        auto proc = makeProcessor();
        const auto record = makeNode (NodeType::Gain, { factor });
        NoiseSource noise;
        std::vector<float> left (4096), right (4096);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The channels carry unrelated signals, noise on the left and a slow sine on the
            // right, so a swap or a leak between them would break the sample comparison below.
            left[i] = noise.next (0.3f);
            right[i] = 0.5f * std::sin (0.01f * static_cast<float> (i));
        }
        const auto inL = left, inR = right;
        runBlocks (*proc, record, sr, left, right);
        EXPECT_NEAR (toDb (rms (left) / rms (inL)), 20.0 * std::log10 (factor), 1e-4) << factor;
        // Starting at index 0 also requires the full gain on the very first sample, with no
        // fade-in. The odd step of 97 lands on changing positions within power-of-two block
        // lengths.
        for (size_t i = 0; i < left.size(); i += 97)
        {
            EXPECT_FLOAT_EQ (left[i], inL[i] * factor);
            EXPECT_FLOAT_EQ (right[i], inR[i] * factor);
        }
    }

    // A factor of 0 is tested apart from the loop because its level in dB is minus infinity; here
    // the output must be exactly zero.
    auto proc = makeProcessor();
    const auto silent = proc->processSample ({ 0.7f, -0.3f }, makeNode (NodeType::Gain, { 0.0f }), sr, nullptr, true);
    EXPECT_EQ (silent.left, 0.0f);
    EXPECT_EQ (silent.right, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Filter: a one-pole filter designed by the bilinear transform with pre-warping, so its response
// equals the analog prototype's at tan(pi f / sr) / tan(pi fc / sr).

std::complex<double> analogLowPass (double f, double fc, double rate)
{
    // At f = fc the ratio is 1 and the magnitude 0.7071, or -3.01 dB. For f = 4000 and fc = 1000
    // at 48 kHz, w is 0.26795 / 0.06554 = 4.088, which gives -12.48 dB. Without the tangents w
    // would be 4 and the result -12.30 dB, far outside the 0.02 dB tolerance.
    const double w = std::tan (pi * f / rate) / std::tan (pi * fc / rate);
    return 1.0 / std::complex<double> (1.0, w);
}

// Compares the measured gain with the magnitude of the complex prototype, for whole and fractional
// kind values and for one above 2.
TEST (ClassicFilterTest, ResponseMatchesPrewarpedPrototype)
{
    struct Case { float kind; float cutoff; double frequency; };
    const Case cases[] = {
        { 0.0f, 1000.0f, 1000.0 },  { 0.0f, 1000.0f, 4000.0 }, { 0.0f, 5000.0f, 5000.0 },
        { 1.0f, 1000.0f, 1000.0 },  { 1.0f, 2000.0f, 500.0 },
        { 2.0f, 1000.0f, 1000.0 },  { 1.5f, 1000.0f, 1000.0 }, { 2.5f, 1000.0f, 3000.0 }, { 3.0f, 1000.0f, 1000.0 },
    };
    for (const auto& c : cases)
    {
        const auto lp = analogLowPass (c.frequency, c.cutoff, sr);
        // In the default rounding mode nearbyint takes halves to the even neighbour, so 1.5 and
        // 2.5 both select kind 2. A kind of 3 matches neither test on the next line and falls
        // through to the low pass.
        const int kind = static_cast<int> (std::nearbyint (c.kind));
        // Kind 1 is the complement 1 - lp, a high pass. Kind 2 subtracts half of that high pass
        // from the low pass: at f = fc, lp is 0.5 - 0.5j, so h is 0.25 - 0.75j with magnitude
        // 0.79, about -2.04 dB.
        const std::complex<double> h = kind == 1 ? 1.0 - lp : (kind == 2 ? lp - 0.5 * (1.0 - lp) : lp);
        // The expected response never uses the 12345 in slot 1, so a filter that let this slot
        // influence its output would fail.
        const auto record = makeNode (NodeType::Filter, { c.cutoff, 12345.0f, c.kind });
        EXPECT_NEAR (measuredGainDb (record, c.frequency), toDb (std::abs (h)), 0.02)
            << "kind " << c.kind << " fc " << c.cutoff << " f " << c.frequency;
    }
}

TEST (ClassicFilterTest, CutoffIsMinus3DbAndLimitedBelowNyquist)
{
    // At the cutoff, low pass and high pass have the same magnitude, 10 log10 (0.5) = -3.0103 dB,
    // so one number serves this check and the next.
    EXPECT_NEAR (measuredGainDb (makeNode (NodeType::Filter, { 1000.0f }), 1000.0), -3.0103, 0.02);
    EXPECT_NEAR (measuredGainDb (makeNode (NodeType::Filter, { 1000.0f, 0.0f, 1.0f }), 1000.0), -3.0103, 0.02);
    // A cutoff above Nyquist is held at 0.49 x rate: still finite, nearly flat at 1 kHz.
    EXPECT_NEAR (measuredGainDb (makeNode (NodeType::Filter, { 1.0e9f }), 1000.0), 0.0, 0.01);
    // Below 20 Hz counts as 20 Hz.
    const double at20 = toDb (std::abs (analogLowPass (200.0, 20.0, sr)));
    // The 200 Hz sine lies ten times above the limited cutoff, so about -20.04 dB is expected. A
    // negative cutoff used unlimited could not give that level.
    EXPECT_NEAR (measuredGainDb (makeNode (NodeType::Filter, { -50.0f }), 200.0), at20, 0.05);
}

// The silent channel is compared with exactly zero, so the filter memory of one channel must not
// reach the other. The level check on the left, whose sine has an rms near 0.35, rules out passing
// merely because nothing came through.
TEST (ClassicFilterTest, ChannelWithSilentInputStaysSilent)
{
    auto proc = makeProcessor();
    std::vector<float> left = sine (440.0, sr, 24000, 0.5), right (24000, 0.0f);
    runBlocks (*proc, makeNode (NodeType::Filter, { 2000.0f }), sr, left, right);
    EXPECT_GT (rms (left), 0.1);
    EXPECT_EQ (peak (right), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Panner: equal power, sin / cos of (pan + 1) pi / 4, far side cut at a hard pan

TEST (ClassicPannerTest, EqualPowerLaw)
{
    // The list holds both hard positions, values between them, and 2.0, which must behave like
    // 1.0.
    for (float pan : { -1.0f, -0.75f, -0.5f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f })
    {
        auto proc = makeProcessor();
        const auto record = makeNode (NodeType::Panner, { pan });
        // The 64 samples that follow last only 1.3 ms, well short of the 5 ms pan smoothing. The
        // tight tolerance therefore holds only if the first block starts at its target and does
        // not glide there.
        proc->beginBlock (64, record, sr);
        StereoSample out;
        for (int i = 0; i < 64; ++i)
            out = proc->processSample ({ 0.6f, 0.2f }, record, sr, nullptr, true);
        // The node pans the average of its inputs, (0.6 + 0.2) / 2.
        const double mono = 0.4;
        // Pan 0 gives theta = pi / 4 and about 0.283 on both sides; pan -1 gives theta = 0,
        // everything on the left.
        const double theta = (std::clamp (static_cast<double> (pan), -1.0, 1.0) + 1.0) * pi / 4.0;
        const bool hard = std::fabs (pan) >= 0.999f;
        const double expectLeft = hard && pan > 0 ? 0.0 : std::cos (theta) * mono;
        const double expectRight = hard && pan < 0 ? 0.0 : std::sin (theta) * mono;
        EXPECT_NEAR (out.left, expectLeft, 1e-6) << pan;
        EXPECT_NEAR (out.right, expectRight, 1e-6) << pan;
        // Since cos squared plus sin squared is 1, the summed power stays at 0.16 wherever the pan
        // stands.
        if (! hard)
        {
            EXPECT_NEAR (out.left * out.left + out.right * out.right, mono * mono, 1e-6) << pan;
        }
    }
}

// The first block sits at hard left, where the right output must be exactly zero from its first
// sample. The second moves the pan inward and looks at the right side while it is still rising.
TEST (ClassicPannerTest, LeavingHardPanRampsFarSideBack)
{
    auto proc = makeProcessor();
    auto record = makeNode (NodeType::Panner, { -1.0f });
    proc->beginBlock (480, record, sr);
    for (int i = 0; i < 480; ++i)
        EXPECT_EQ (proc->processSample ({ 0.5f, 0.5f }, record, sr, nullptr, true).right, 0.0f);

    // The new pan is written between blocks and announced by the next beginBlock, so the ramp
    // starts at a known sample.
    record.p[0] = -0.5f;
    proc->beginBlock (480, record, sr);
    // After 2 ms the gate has covered 63 % and the angle (5 ms smoothing) about a third.
    StereoSample out;
    // Only 96 of the announced 480 samples are run, to catch both ramps midway.
    for (int i = 0; i < 96; ++i)
        out = proc->processSample ({ 0.5f, 0.5f }, record, sr, nullptr, true);
    // 96 samples are exactly one 2 ms time constant, so the gate stands at 1 - 1/e = 0.632.
    const double gate = 1.0 - std::exp (-96.0 / (sr * 0.002));
    // The pan has moved by 0.5 x 0.33 = 0.165 to about -0.835, so the sine is 0.129 and the
    // expected output 0.129 x 0.5 x 0.632 = 0.041. Without the gate it would be 0.065, outside the
    // tolerance.
    const double pan = -1.0 + 0.5 * (1.0 - std::exp (-96.0 / (sr * 0.005)));
    EXPECT_NEAR (out.right, std::sin ((pan + 1.0) * pi / 4.0) * 0.5 * gate, 2e-3);
}

// ---------------------------------------------------------------------------------------------
// Delay: exact delay in samples (impulse), limits, feedback repeats

TEST (ClassicDelayTest, ImpulseArrivesAfterExactDelay)
{
    struct Case { double rate; float timeMs; double expectSamples; };
    // Besides plain times, 0.5 ms is raised to 1 ms, or 48 samples, and 1000 ms, which would need
    // 48000 samples, is held at 32764. The 10.01 ms case lands between two samples.
    const Case cases[] = {
        { 48000.0, 10.0f, 480.0 },   { 48000.0, 10.01f, 480.48 }, { 44100.0, 20.0f, 882.0 },
        { 48000.0, 0.5f, 48.0 },     { 48000.0, 1000.0f, 32764.0 }, { 96000.0, 250.0f, 24000.0 },
    };
    for (const auto& c : cases)
    {
        auto proc = makeProcessor();
        // No feedback, so a single echo is due. The 0.8 scales that echo only; the direct impulse
        // is expected at full level.
        const auto record = makeNode (NodeType::Delay, { c.timeMs, 0.0f, 0.8f });
        proc->prepareForRecord (record, c.rate, 512);
        // Long enough to hold the latest echo, at index 32764, and its neighbour.
        std::vector<float> left (40000, 0.0f), right (40000, 0.0f);
        left[0] = right[0] = 1.0f;
        runBlocks (*proc, record, c.rate, left, right, 512);

        // A fractional delay splits the echo linearly over two samples: 480.48 gives 0.8 x 0.52 =
        // 0.416 at index 480 and 0.8 x 0.48 = 0.384 at 481.
        const auto whole = static_cast<size_t> (std::floor (c.expectSamples));
        const double frac = c.expectSamples - static_cast<double> (whole);
        EXPECT_FLOAT_EQ (left[0], 1.0f);
        EXPECT_NEAR (left[whole], 0.8 * (1.0 - frac), 2e-3) << c.timeMs << " ms at " << c.rate;
        EXPECT_NEAR (left[whole + 1], 0.8 * frac, 2e-3) << c.timeMs << " ms at " << c.rate;
        EXPECT_NEAR (right[whole], left[whole], 1e-7);
        // Finds the loudest sample apart from the direct impulse and the echo pair, so a stray
        // repeat or a misplaced echo is caught.
        double elsewhere = 0.0;
        for (size_t i = 1; i < left.size(); ++i)
            if (i != whole && i != whole + 1)
                elsewhere = std::max (elsewhere, static_cast<double> (std::fabs (left[i])));
        EXPECT_LT (elsewhere, 2e-3) << c.timeMs;
    }
}

TEST (ClassicDelayTest, FeedbackRepeatsDecayByFeedback)
{
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Delay, { 5.0f, 0.5f, 1.0f });   // 240 samples
    proc->prepareForRecord (record, sr, 256);
    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, record, sr, left, right);
    // The first echo has full level because feedback acts only on what re-enters the line; each
    // further pass of 240 samples halves it.
    EXPECT_NEAR (left[240], 1.0, 1e-5);
    EXPECT_NEAR (left[480], 0.5, 1e-5);
    EXPECT_NEAR (left[720], 0.25, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Compressor: static curve T + (L - T) / R above the threshold, unity below

TEST (ClassicCompressorTest, StaticCurve)
{
    struct Case { float thresholdDb, ratio; double inputDb; };
    // The first three rows lie above the threshold: -20 + 14 / 4 = -16.5 dB, then -5 dB and -27.3
    // dB. The fourth has a ratio below 1 and the last an input below the threshold, and both must
    // come out unchanged.
    const Case cases[] = { { -20.0f, 4.0f, -6.0 }, { -10.0f, 2.0f, 0.0 }, { -30.0f, 10.0f, -3.0 },
                           { -20.0f, 0.5f, -6.0 }, { -20.0f, 4.0f, -30.0 } };
    for (const auto& c : cases)
    {
        auto proc = makeProcessor();
        const auto record = makeNode (NodeType::Compressor, { c.thresholdDb, c.ratio, 0.005f, 0.05f });
        const auto level = static_cast<float> (std::pow (10.0, c.inputDb / 20.0));
        // A constant signal has equal peak and rms, so the expectation does not depend on which of
        // them is detected. Only the last sample of the 2 s is read, when the gain has settled.
        std::vector<float> left (96000, level), right (96000, level);
        runBlocks (*proc, record, sr, left, right);
        // A ratio below 1 would expand, so it counts as 1.
        const double ratio = std::max (1.0, static_cast<double> (c.ratio));
        const double expectDb = c.inputDb > c.thresholdDb ? c.thresholdDb + (c.inputDb - c.thresholdDb) / ratio : c.inputDb;
        EXPECT_NEAR (toDb (left.back()), expectDb, 0.01) << c.thresholdDb << " " << c.ratio << " " << c.inputDb;
    }
}

// ---------------------------------------------------------------------------------------------
// Distortion and WaveShaper transfer curves

TEST (ClassicShaperTest, TransferCurves)
{
    struct Case { int type; float p0, p1; };
    // The distortion rows reach past the limits: drive 0 counts as 1 and 100 as 50, and a mix of 2
    // counts as 1.
    const Case cases[] = { { NodeType::Distortion, 4.0f, 1.0f }, { NodeType::Distortion, 0.0f, 1.0f },
                           { NodeType::Distortion, 100.0f, 0.5f }, { NodeType::Distortion, 10.0f, 2.0f },
                           { NodeType::WaveShaper, 0.5f, 0.0f }, { NodeType::WaveShaper, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        auto proc = makeProcessor();
        const auto record = makeNode (c.type, { c.p0, c.p1 });
        // One block start serves all 201 samples, since the curve has no memory and the expected
        // output depends on x alone.
        proc->beginBlock (1, record, sr);
        for (int i = -100; i <= 100; ++i)
        {
            const double x = i / 100.0;
            double expect;
            if (c.type == NodeType::Distortion)
            {
                const double drive = std::clamp (static_cast<double> (c.p0), 1.0, 50.0);
                const double mix = std::clamp (static_cast<double> (c.p1), 0.0, 1.0);
                // Dividing by tanh (drive) keeps full scale at full scale, so x = 1 gives 1 for
                // any drive and mix. With drive 4, x = 0.5 gives 0.964 / 0.9993 = 0.965.
                expect = (1.0 - mix) * x + mix * std::tanh (drive * x) / std::tanh (drive);
            }
            else
            {
                // A shaping of 0 gives k = 1, which still bends the signal: x = 0.5 becomes 0.462
                // / 0.762 = 0.607.
                const double k = 9.0 * c.p0 + 1.0;
                expect = std::tanh (k * x) / std::tanh (k);
            }
            // The right channel gets the mirrored input. The curve is odd, so its output must be
            // the exact mirror as well.
            const auto out = proc->processSample ({ static_cast<float> (x), static_cast<float> (-x) }, record, sr, nullptr, true);
            EXPECT_NEAR (out.left, expect, 1e-5) << c.type << " " << c.p0 << " x " << x;
            EXPECT_NEAR (out.right, -expect, 1e-5);
        }
    }
}

TEST (ClassicShaperTest, WaveShaperWithZeroShapingIsIdentityNotNan)
{
    auto proc = makeProcessor();
    // With k at zero the formula becomes 0 / 0. Its limit for k towards zero is x itself, which is
    // the output wanted here.
    const auto record = makeNode (NodeType::WaveShaper, { -1.0f / 9.0f });   // factor 9 p0 + 1 = 0
    proc->beginBlock (1, record, sr);
    const auto out = proc->processSample ({ 0.25f, -0.5f }, record, sr, nullptr, true);
    EXPECT_NEAR (out.left, 0.25f, 1e-6);
    EXPECT_NEAR (out.right, -0.5f, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Chorus and Oscilloscope

TEST (ClassicChorusTest, ZeroDepthIsTwelveMillisecondDelay)
{
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Chorus, { 1.0f, 0.0f, 1.0f });
    proc->prepareForRecord (record, sr, 256);
    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, record, sr, left, right);
    EXPECT_NEAR (left[576], 1.0, 1e-6);   // 0.012 x 48000
    // Multiplying the rms by the root of the length gives the root of the summed squares. A value
    // of 1 means the echo is the only sound; a direct impulse left at index 0 would make it 1.414.
    EXPECT_NEAR (rms (left) * std::sqrt (2000.0), 1.0, 1e-5);
}

TEST (ClassicScopeTest, RingsGetUngatedMonoAndOutputIsGated)
{
    auto proc = makeProcessor();
    // The test owns both buffers; the processor and the record only receive plain pointers to
    // them.
    auto ring = std::make_unique<NodeMeterRing>();
    auto scope = std::make_unique<ScopeTapBuffer>();
    proc->setMeterRing (ring.get());
    auto record = makeNode (NodeType::Oscilloscope);
    record.scopeRing = scope.get();
    proc->beginBlock (3, record, sr);
    const auto a = proc->processSample ({ 0.4f, 0.0f }, record, sr, nullptr, true);
    proc->processSample ({ -0.2f, 0.0f }, record, sr, nullptr, true);
    EXPECT_EQ (ring->writeCount.load(), 2u);
    EXPECT_EQ (scope->writeCount.load(), 2u);
    // The rings store the average of both inputs: (0.4 + 0) / 2 = 0.2, then -0.1.
    EXPECT_FLOAT_EQ (ring->samples[0].load(), 0.2f);
    EXPECT_FLOAT_EQ (ring->samples[1].load(), -0.1f);
    EXPECT_FLOAT_EQ (scope->samples[1], -0.1f);
    // The first sample sets the peak to 0.2. The second is smaller in magnitude, so the held peak
    // only decays by one step.
    EXPECT_FLOAT_EQ (ring->peak.load(), 0.2f * 0.9999f);
    EXPECT_FLOAT_EQ (a.left, 0.2f);   // gate already open: 0.4 x 1 ms step > 0.001
    EXPECT_EQ (a.right, 0.0f);         // right input silent: gate closed
}

// ---------------------------------------------------------------------------------------------
// Passing and disabled nodes

TEST (NodeProcessorDispatchTest, UnbuiltAndMultiPortTypesPassInputAudioInIsSilent)
{
    // The range runs past both ends of the type list, so unknown type numbers must pass their
    // input too.
    for (int type = -3; type < numNodeTypes + 3; ++type)
    {
        // Reverb is not counted as classic here: with no prepareForRecord call it has to pass its
        // input like the rest.
        const bool classic = (type >= 0 && type <= 9 && type != NodeType::Reverb);
        // Engines without lines are ready at their first block and sound at once.
        const bool readyAtOnce = type == NodeType::HarmonicSynthesizerG || type == NodeType::MulhollandDriveG;
        if (classic || readyAtOnce)
            continue;
        auto proc = makeProcessor();
        const auto record = makeNode (type, { 0.3f, 0.4f, 0.5f });
        proc->beginBlock (8, record, sr);
        const auto out = proc->processSample ({ 0.25f, -0.75f }, record, sr, nullptr, true);
        if (type == NodeType::AudioIn)
        {
            EXPECT_EQ (out.left, 0.0f);
            EXPECT_EQ (out.right, 0.0f);
        }
        else
        {
            EXPECT_EQ (out.left, 0.25f) << type;
            EXPECT_EQ (out.right, -0.75f) << type;
        }
        // A node that only passes or mutes has no tail to play out.
        EXPECT_FALSE (proc->isRinging (record)) << type;
    }
}

// Covers types 0 to 9 with noise. The vectors are compared without a tolerance, so even a rounding
// error from a dry path would fail.
TEST (NodeProcessorDispatchTest, DisabledNodePassesInputBitForBit)
{
    for (int type = 0; type <= 9; ++type)
    {
        auto proc = makeProcessor();
        auto record = makeNode (type, { 0.1f, 0.5f, 0.5f, 0.1f });
        record.enabled = false;
        NoiseSource noise;
        std::vector<float> left (1024), right (1024);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = noise.next();
            right[i] = noise.next();
        }
        const auto inL = left, inR = right;
        runBlocks (*proc, record, sr, left, right);
        EXPECT_EQ (left, inL) << type;
        EXPECT_EQ (right, inR) << type;
        EXPECT_FALSE (proc->isRinging (record));
    }
}

TEST (NodeProcessorDispatchTest, ResetStartsDelayFromEmptyLine)
{
    auto proc = makeProcessor();
    const auto record = makeNode (NodeType::Delay, { 10.0f, 0.5f, 1.0f });
    proc->prepareForRecord (record, sr, 256);
    // 2000 samples are more than four times the 480-sample delay, so the line is full and feeding
    // back when reset is called.
    std::vector<float> left (2000, 0.5f), right (2000, 0.5f);
    runBlocks (*proc, record, sr, left, right);
    proc->reset();
    // 400 samples stay short of the 480-sample delay, so the new input cannot echo yet either.
    // Anything above 0.5 would be sound kept from before the reset.
    std::vector<float> l2 (400, 0.5f), r2 (400, 0.5f);
    runBlocks (*proc, record, sr, l2, r2);
    for (float v : l2)
        EXPECT_FLOAT_EQ (v, 0.5f);   // nothing from before the reset within 10 ms
}
} // namespace
} // namespace lumivarex::test
