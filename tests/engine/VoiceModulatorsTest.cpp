/*
 * Tests the per-voice envelope, LFO and filter on their own, each against a result worked out
 * independently: a closed-form exponential for envelope times, known waveform values and a
 * repeated random sequence for the LFO, and analogue prototypes for the filter's gain. Each object
 * is prepared with a sample rate before it is configured and run. The envelope is stepped per
 * sample, the LFO per block, and the filter is fed sample by sample. Further tests cover limits,
 * long noise runs and recovery from non-finite input.
 */
#include <gtest/gtest.h>

#include "engine/VoiceEnvelope.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceLfo.h"
#include "support/SignalAnalysis.h"

#include <cmath>
#include <algorithm>
#include <complex>
#include <limits>
#include <cstdint>
#include <vector>

using namespace lumivarex;
using namespace lumivarex::test;

namespace
{
constexpr double sr = 48000.0;

// Samples an exponential approach needs to cross a threshold, computed in double:
// level_n = target + (start - target)·(1 - c)^n with c = 1 - exp(-5 / (T·sr)).
int samplesToCross (double seconds, double start, double target, double threshold)
{
    // The formula above solved for n and rounded up. For 0.01 s from 0 towards 1.02 across 1.0:
    // ln(0.02 / 1.02) = -3.932, divided by -5 / 480 gives 377.5, so 378. The threshold must lie
    // strictly between start and target, or the logarithm has no usable value.
    const double decayPerSample = std::exp (-5.0 / (seconds * sr));
    return static_cast<int> (std::ceil (std::log ((threshold - target) / (start - target)) / std::log (decayPerSample)));
}

// Calls next() until it returns a value that passes `done`; returns the 1-based call number, or -1.
template <typename Done>
int callsUntil (VoiceEnvelope& env, Done done, int limit = 10 * 48000)
{
    // The predicate runs after next(), so one that looks at the envelope's stage sees the state
    // that call left behind. The default limit is ten seconds at 48 kHz.
    for (int n = 1; n <= limit; ++n)
        if (done (env.next()))
            return n;
    return -1;
}
} // namespace

TEST (VoiceEnvelope, TenMillisecondAttackReachesFullScaleAtSample378)
{
    VoiceEnvelope env;
    env.prepare (sr);
    env.setAttack (0.01f);
    env.noteOn();
    // The attack aims at 1.02 rather than 1.0, because an exponential approach never arrives at
    // its own target.
    const int expected = samplesToCross (0.01, 0.0, 1.02, 1.0);
    ASSERT_EQ (expected, 378);
    for (int n = 1; n < expected; ++n)
    {
        const float v = env.next();
        ASSERT_LT (v, 1.0f) << n;
        ASSERT_GT (v, 0.0f) << n;
    }
    EXPECT_EQ (env.next(), 1.0f);              // sample 378: exactly full scale
    // The call that returns full scale also changes the stage, so the next sample already belongs
    // to the decay.
    EXPECT_EQ (env.getStage(), VoiceEnvelope::decayStage);
    EXPECT_LE (378, static_cast<int> (1.5 * 0.01 * sr));
}

TEST (VoiceEnvelope, ReleaseFromSustainEndsWhereTheCurveCrossesTheFloor)
{
    VoiceEnvelope env;
    env.prepare (sr);
    env.setAttack (0.001f);
    env.setDecay (0.0f);        // the first decay sample lands on the sustain level
    env.setSustain (0.7f);
    env.setRelease (0.2f);
    env.noteOn();
    // Runs the attack out, so that the next call is the first decay sample.
    ASSERT_GT (callsUntil (env, [] (float v) { return v >= 1.0f; }), 0);
    EXPECT_EQ (env.next(), 0.7f);
    EXPECT_EQ (env.getStage(), VoiceEnvelope::sustainStage);
    EXPECT_EQ (env.next(), 0.7f);

    env.noteOff (true);
    const int expected = samplesToCross (0.2, 0.7, 0.0, 0.0001);   // 17000 at 48 kHz
    EXPECT_NEAR (expected, 17000, 1);
    const int ended = callsUntil (env, [&] (float) { return env.isIdle(); });
    // The envelope steps in float and the expectation is in double, so the end may drift by a few
    // samples over some 17000 steps.
    EXPECT_NEAR (ended, expected, 10);
    // Crossing the floor sets the level to exactly 0 rather than leaving the last small value.
    EXPECT_EQ (env.getLevel(), 0.0f);
    EXPECT_EQ (env.next(), 0.0f);
}

TEST (VoiceEnvelope, StagesAndNoteOff)
{
    // Release from 0.5 ends by 2 x release at the latest.
    {
        VoiceEnvelope env;
        env.prepare (sr);
        env.setAttack (0.0f);
        env.setDecay (0.0f);
        env.setSustain (0.5f);
        env.noteOn();
        EXPECT_EQ (env.next(), 1.0f);      // attack of 0 s: coefficient 1
        EXPECT_EQ (env.next(), 0.5f);
        env.noteOff (true);
        // No release time is set here, so the default applies and 0.4 s is twice that. From 0.5
        // down to 0.0001 a 0.2 s release needs about 16350 samples, below the bound of 19201.
        const int ended = callsUntil (env, [&] (float) { return env.isIdle(); });
        EXPECT_GT (ended, 0);
        EXPECT_LE (ended, static_cast<int> (0.4 * sr) + 1);
    }
    // Delay and hold.
    {
        VoiceEnvelope env;
        env.prepare (sr);
        env.setDelay (0.01f);
        env.setHold (0.005f);
        env.setAttack (0.0f);
        env.noteOn();
        EXPECT_EQ (env.getStage(), VoiceEnvelope::delayStage);
        const int delayed = callsUntil (env, [] (float v) { return v > 0.0f; });
        EXPECT_NEAR (delayed, 481, 2);      // 480 silent samples, then the attack's first (full) sample
        EXPECT_EQ (env.getStage(), VoiceEnvelope::holdStage);
        // Counts the calls up to the one that leaves the hold stage: 0.005 s at 48 kHz is 240
        // samples.
        const int held = callsUntil (env, [&] (float v) { return v < 1.0f || env.getStage() != VoiceEnvelope::holdStage; });
        EXPECT_NEAR (held, 240, 2);
    }
    // Without tail-off, note-off silences at once; an idle envelope stays idle on note-off.
    {
        VoiceEnvelope env;
        env.prepare (sr);
        env.noteOn();
        for (int i = 0; i < 100; ++i)
            env.next();
        env.noteOff (false);
        EXPECT_TRUE (env.isIdle());
        EXPECT_EQ (env.next(), 0.0f);
        // A note-off with tail-off must not start a release from idle.
        env.noteOff (true);
        EXPECT_TRUE (env.isIdle());
    }
    // Sustain changes apply at once, and a release starts from what was heard.
    {
        VoiceEnvelope env;
        env.prepare (sr);
        env.setAttack (0.0f);
        env.setDecay (0.0f);
        env.noteOn();
        env.next();
        // No sustain was set, so this 0.7 is the default level.
        EXPECT_EQ (env.next(), 0.7f);
        env.setSustain (0.2f);
        EXPECT_EQ (env.next(), 0.2f);
        env.noteOff (true);
        // One release step from 0.2 lands just below it, between 0.199 and 0.2. Starting from the
        // earlier 0.7 or from full scale would give a value above 0.2.
        const float first = env.next();
        EXPECT_LT (first, 0.2f);
        EXPECT_GT (first, 0.199f);
    }
}

TEST (VoiceLfo, PhaseShapesFadeAndSampleAndHold)
{
    VoiceLfo lfo;
    lfo.prepare (sr);
    // Advanced without setting a rate, so the result also pins the default of 1 Hz.
    lfo.advance (512);
    EXPECT_NEAR (lfo.getPhase(), 512.0 / 48000.0, 1e-6);   // 0.010667

    struct Case { int shape; double phase; double value; };
    const std::vector<Case> cases {
        { VoiceLfo::sine, 0.25, 1.0 }, { VoiceLfo::sine, 0.75, -1.0 },
        { VoiceLfo::triangle, 0.0, -1.0 }, { VoiceLfo::triangle, 0.25, 0.0 }, { VoiceLfo::triangle, 0.5, 1.0 }, { VoiceLfo::triangle, 0.875, -0.5 },
        { VoiceLfo::saw, 0.25, -0.5 }, { VoiceLfo::saw, 0.75, 0.5 },
        { VoiceLfo::square, 0.25, 1.0 }, { VoiceLfo::square, 0.75, -1.0 },
        { 9, 0.25, 0.0 },
    };
    for (const auto& c : cases)
    {
        VoiceLfo l;
        l.prepare (sr);
        l.setShape (c.shape);
        l.setRate (1.0f);
        // At 1 Hz, phase · sr samples reach the wanted phase from zero: 0.875 takes 42000. value()
        // is the raw waveform, while advance() returns it scaled by depth. The last case, an
        // unknown shape, gives 0.
        const float out = l.advance (static_cast<int> (c.phase * sr));
        EXPECT_NEAR (l.value(), c.value, 1e-4) << c.shape << " @ " << c.phase;
        EXPECT_NEAR (out, c.value * 0.5, 1e-4) << c.shape << " @ " << c.phase;   // default depth 0.5
    }

    // The phase wraps, even across several periods in one block.
    VoiceLfo fast;
    fast.prepare (sr);
    fast.setRate (10.0f);
    // 49200 samples at 10 Hz are 10.25 periods, so a quarter period remains.
    fast.advance (48000 + 1200);
    EXPECT_NEAR (fast.getPhase(), 0.25, 1e-3);

    // Fade-in scales the output linearly over its time.
    VoiceLfo faded;
    faded.prepare (sr);
    faded.setShape (VoiceLfo::square);
    faded.setRate (0.1f);
    faded.setDepth (1.0f);
    faded.setFadeIn (1.0f);
    // At 0.1 Hz the phase reaches only 0.05 here and 0.15 after the next call, so the square stays
    // at +1 and the output is the fade alone: 0.5 s of 1 s, then held at 1 once the time has
    // passed.
    EXPECT_NEAR (faded.advance (24000), 0.5, 1e-4);
    EXPECT_NEAR (faded.advance (48000), 1.0, 1e-6);

    // Sample and hold draws a new value each time the phase wraps: xorshift of 1234567.
    uint32_t x = 1234567u;
    auto nextHeld = [&x] {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        return static_cast<float> (static_cast<int32_t> (x)) / 2147483648.0f;
    };
    VoiceLfo sh;
    sh.prepare (sr);
    sh.setShape (VoiceLfo::sampleAndHold);
    sh.setDepth (1.0f);
    // Each call is half a period at the default rate. The first does not wrap and still holds 0,
    // the second draws, the third keeps that value and the fourth draws again. nextHeld() must be
    // called in the same order as the draws.
    EXPECT_EQ (sh.advance (24000), 0.0f);
    const float firstHeld = nextHeld();
    EXPECT_EQ (sh.advance (24000), firstHeld);
    EXPECT_EQ (sh.advance (24000), firstHeld);
    EXPECT_EQ (sh.advance (24000), nextHeld());
    sh.reset();
    EXPECT_EQ (sh.getHeld(), 0.0f);
    EXPECT_EQ (sh.getPhase(), 0.0f);
}

// An LFO nobody reads only moves; read again, it gives what one advanced every block gives.
TEST (VoiceLfo, MovingWithoutReadingKeepsPhaseHeldValueAndFade)
{
    for (const int shape : { (int) VoiceLfo::sine, (int) VoiceLfo::triangle, (int) VoiceLfo::saw, (int) VoiceLfo::square,
                             (int) VoiceLfo::sampleAndHold })
    {
        VoiceLfo read, moved;
        for (auto* l : { &read, &moved })
        {
            l->prepare (sr);
            l->setShape (shape);
            l->setRate (3.7f);
            l->setDepth (0.8f);
            l->setFadeIn (2.0f);
        }
        for (int block = 0; block < 300; ++block)   // 3.2 s: several wraps and draws, past the fade-in
        {
            read.advance (512);
            moved.move (512);
            // Both advance once more here, so they stay in step. The first comparison comes after
            // 51 blocks, 0.544 s, while the 2 s fade-in is still running; later ones fall after it
            // has ended.
            if (block % 50 == 49)
                ASSERT_EQ (moved.advance (512), read.advance (512)) << "shape " << shape << ", block " << block;
        }
        EXPECT_EQ (moved.getPhase(), read.getPhase()) << shape;
        EXPECT_EQ (moved.getHeld(), read.getHeld()) << shape;
    }
}

// --- Filter -----------------------------------------------------------------------------------

namespace
{
// Gain in dB of a chain of identical stages at one frequency, from a steady sine.
double chainGainDb (int stages, float cutoff, float resonance, int mode, double frequency)
{
    std::vector<VoiceFilter> chain (static_cast<size_t> (stages));
    for (auto& f : chain)
    {
        f.prepare (sr);
        f.setMode (mode);
        f.setCutoff (cutoff);
        f.setResonance (resonance);
    }
    const size_t n = 48000;
    Signal out (n);
    for (size_t i = 0; i < n; ++i)
    {
        float y = static_cast<float> (std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sr));
        for (auto& f : chain)
            y = f.process (y);
        out[i] = y;
    }
    // The first half second is dropped so that the filter's start-up transient does not enter the
    // measured amplitude.
    const Signal settled (out.begin() + 24000, out.end());
    return toDb (amplitudeAt (settled, sr, frequency));
}

// The analogue second-order prototypes after the bilinear transform with the cutoff pre-warped.
double prototypeGainDb (float cutoff, float resonance, int mode, double frequency)
{
    // The floor matters from resonance 1 upwards: 1.2 would give -0.4, a negative damping, and
    // becomes 0.01 instead.
    const double k = std::max (2.0 * (1.0 - resonance), 0.01);
    // Scaled so that the cutoff falls at w = 1. There s² + 1 is zero and the low-pass gain is 1 /
    // k, so 0.5 or -6.02 dB at resonance 0.
    const double w = std::tan (M_PI * frequency / sr) / std::tan (M_PI * cutoff / sr);
    const std::complex<double> s (0.0, w);
    const auto denominator = s * s + k * s + 1.0;
    std::complex<double> h;
    switch (mode)
    {
        case VoiceFilter::highPass: h = s * s / denominator; break;
        case VoiceFilter::bandPass: h = s / denominator; break;
        case VoiceFilter::notch:    h = (s * s + 1.0) / denominator; break;
        default:                    h = 1.0 / denominator; break;
    }
    return toDb (std::abs (h));
}
} // namespace

TEST (VoiceFilter, TwoLowPassStagesAtEightKilohertz)
{
    // Two stages double the dB of one: 2 · -6.02 at the cutoff. At 12 kHz w² is 3, the
    // denominator's magnitude is 4, and two stages give 2 · -12.04.
    EXPECT_NEAR (chainGainDb (2, 8000.0f, 0.0f, VoiceFilter::lowPass, 8000.0), -12.04, 0.1);
    EXPECT_NEAR (chainGainDb (2, 8000.0f, 0.0f, VoiceFilter::lowPass, 12000.0), -24.08, 0.3);
    EXPECT_NEAR (chainGainDb (2, 8000.0f, 0.0f, VoiceFilter::lowPass, 100.0), 0.0, 0.05);
}

TEST (VoiceFilter, ModesFollowTheirPrototypes)
{
    struct Case { int mode; float cutoff; float resonance; double frequency; };
    const std::vector<Case> cases {
        { VoiceFilter::lowPass, 1000, 0.5f, 1000 }, { VoiceFilter::lowPass, 1000, 0.5f, 3000 },
        { VoiceFilter::highPass, 2000, 0.0f, 2000 }, { VoiceFilter::highPass, 2000, 0.0f, 500 },
        { VoiceFilter::bandPass, 3000, 0.7f, 3000 }, { VoiceFilter::bandPass, 3000, 0.7f, 9000 },
        { VoiceFilter::notch, 4000, 0.0f, 1000 }, { VoiceFilter::notch, 4000, 0.0f, 4000 },
    };
    for (const auto& c : cases)
    {
        const double expected = prototypeGainDb (c.cutoff, c.resonance, c.mode, c.frequency);
        const double measured = chainGainDb (1, c.cutoff, c.resonance, c.mode, c.frequency);
        // At a notch's own cutoff the prototype's numerator is zero, so a difference in dB means
        // nothing and the measured gain only has to be very low.
        if (expected < -60.0)
            EXPECT_LT (measured, -40.0) << "mode " << c.mode << " at " << c.frequency;
        else
            EXPECT_NEAR (measured, expected, 0.1) << "mode " << c.mode << " at " << c.frequency;
    }
}

TEST (VoiceFilter, CutoffAndResonanceAreLimited)
{
    VoiceFilter f;
    f.prepare (44100.0);
    f.setCutoff (30000.0f);
    // The upper limit follows the sample rate: 0.475 · 44100 = 20947.5. The lower one is 20 Hz.
    EXPECT_FLOAT_EQ (f.getCutoff(), 20947.5f);
    f.setCutoff (10.0f);
    EXPECT_FLOAT_EQ (f.getCutoff(), 20.0f);
    f.setResonance (5.0f);
    EXPECT_FLOAT_EQ (f.getResonance(), 1.2f);
    f.setResonance (-1.0f);
    EXPECT_FLOAT_EQ (f.getResonance(), 0.0f);

    // Damping: 2·(1 − r), but never at or below zero.
    for (float r : { 0.0f, 0.5f, 0.9f })
    {
        f.setResonance (r);
        EXPECT_FLOAT_EQ (f.getDamping(), 2.0f * (1.0f - r));
    }
    for (float r : { 1.0f, 1.1f, 1.2f })
    {
        f.setResonance (r);
        // The undamped formula would give 0 at resonance 1 and less beyond it, where the ringing
        // no longer dies away; the upper bound keeps the resonance strong.
        EXPECT_GT (f.getDamping(), 0.0f);
        EXPECT_LE (f.getDamping(), 0.02f);
    }
}

TEST (VoiceFilter, FullResonanceStaysFiniteOnSixtySecondsOfNoise)
{
    const float cutoffs[] { 20.0f, 150.0f, 1000.0f, 8000.0f, 16000.0f, 22800.0f };
    for (float cutoff : cutoffs)
    {
        // New filters for each cutoff, and the same noise seed below, so no state carries over and
        // the runs are repeatable.
        VoiceFilter a, b;
        for (auto* f : { &a, &b })
        {
            f->prepare (sr);
            f->setCutoff (cutoff);
            f->setResonance (1.2f);
        }
        uint32_t x = 2463534242u;
        double largest = 0.0;
        SampleCheck check;
        const size_t total = static_cast<size_t> (60.0 * sr);
        Signal block (4800);
        for (size_t done = 0; done < total; done += block.size())
        {
            for (auto& y : block)
            {
                x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                const float noise = static_cast<float> (static_cast<int32_t> (x)) / 2147483648.0f;
                y = b.process (a.process (noise));
            }
            const auto c = checkSamples (block);
            check.nans += c.nans;
            check.infinities += c.infinities;
            check.denormals += c.denormals;
            largest = std::max (largest, peak (block));
        }
        EXPECT_TRUE (check.clean()) << cutoff << " Hz: " << check.nans << " NaN, " << check.infinities << " inf, " << check.denormals << " denormal";
        // With damping 0.01 the low-pass prototype peaks at 1 / k = 100, or 10000 for two stages,
        // so the limit leaves room for the resonance yet catches a runaway.
        EXPECT_LT (largest, 1.0e5) << cutoff << " Hz";

        // After the noise stops the ringing dies away.
        Signal tail (static_cast<size_t> (20.0 * sr));
        for (auto& y : tail)
            y = b.process (a.process (0.0f));
        // Compares the last 0.1 s with the first. The max() turns this into a fixed limit of 0.001
        // when the tail already starts quietly.
        EXPECT_LT (rms (tail.data() + tail.size() - 4800, 4800), 1e-3 * std::max (1.0, rms (tail.data(), 4800))) << cutoff << " Hz";
        EXPECT_EQ (checkSamples (tail).denormals, 0u) << cutoff << " Hz";
    }
}

TEST (VoiceFilter, RecoversFromNonFiniteInput)
{
    VoiceFilter f;
    f.prepare (sr);
    // Feedback would keep a NaN or infinity in the states for good, so one bad sample could
    // silence or spoil the voice. What these two calls return is not checked, only that a constant
    // 0.5 passes again within 1000 samples.
    f.process (std::numeric_limits<float>::infinity());
    f.process (std::nanf (""));
    float y = 0.0f;
    for (int i = 0; i < 1000; ++i)
        y = f.process (0.5f);
    EXPECT_NEAR (y, 0.5f, 1e-3f);
}
