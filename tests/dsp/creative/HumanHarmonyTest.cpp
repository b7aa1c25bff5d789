// Human Harmony: the pitch estimate and its octave-jump rejection, pitch marks, the voices heard
// at the held notes (down to two octaves below the input, at every rate), their fades, pan and
// own outputs, unvoiced input, the gate, bypass and bad input.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "dsp/creative/HumanHarmonyEngine.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>
#include <memory>
#include <random>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int numVoices = HumanHarmonyEngine::numVoices;

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

std::unique_ptr<HumanHarmonyEngine> engine (std::initializer_list<int32_t> notes = {})
{
    auto e = std::make_unique<HumanHarmonyEngine>();
    e->prepare (sr);
    std::vector<int32_t> held (notes);
    e->setTargetNotes (held.data(), static_cast<int> (held.size()));
    return e;
}

/** The engine's outputs for a mono input: the mix and, when asked, per-voice outputs. */
struct Sung
{
    Signal left, right;
    std::vector<Signal> voices;
};

Sung sing (HumanHarmonyEngine& e, const Signal& in, int outputs = 0)
{
    Sung out { Signal (in.size()), Signal (in.size()), std::vector<Signal> ((size_t) outputs, Signal (in.size())) };
    float vl[numVoices], vr[numVoices];
    for (size_t i = 0; i < in.size(); ++i)
    {
        e.processSample (in[i], in[i], out.left[i], out.right[i], outputs > 0 ? vl : nullptr, outputs > 0 ? vr : nullptr, outputs);
        for (int v = 0; v < outputs; ++v)
        {
            out.voices[(size_t) v][i] = vl[v];
            EXPECT_EQ (vl[v], vr[v]);   // each voice is mono
        }
    }
    return out;
}

/** A sung-like tone: the first eight harmonics of hz at 1/k, peaking near `amplitude`. */
Signal voiceLike (double hz, size_t n, double amplitude = 0.5)
{
    Signal x (n);
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (2.0 * pi * k * hz * static_cast<double> (i) / sr) / k;
        x[i] = static_cast<float> (amplitude * v / 1.75);
    }
    return x;
}

/** A sine whose phase wanders (Gaussian steps) under added noise: periodic, but only weakly. */
Signal wanderingSine (const std::vector<std::pair<double, size_t>>& segments, double jitter, float noiseAmplitude)
{
    Signal x;
    std::mt19937 rng (5u);
    std::normal_distribution<double> step (0.0, jitter);
    NoiseSource noise;
    double phase = 0.0;
    for (const auto& [hz, length] : segments)
        for (size_t i = 0; i < length; ++i)
        {
            phase += 2.0 * pi * hz / sr + (jitter > 0.0 ? step (rng) : 0.0);
            x.push_back (0.5f * static_cast<float> (std::sin (phase)) + noise.next (noiseAmplitude));
        }
    return x;
}

/** The current pitch after each 256-sample estimate. */
std::vector<float> pitchTrack (HumanHarmonyEngine& e, const Signal& in)
{
    std::vector<float> track;
    float l = 0.0f, r = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        e.processSample (in[i], in[i], l, r);
        if (e.getSampleCount() % HumanHarmonyEngine::pitchInterval == 0)
            track.push_back (e.getCurrentPitch());
    }
    return track;
}

double level (const Signal& x, size_t from, size_t n) { return rms (x.data() + from, n); }

double amplitudeOfNote (const Signal& x, double note, size_t n = 32768)
{
    return amplitudeAt (x.data() + x.size() - n, n, sr, noteHz (note));
}
} // namespace

TEST (HumanHarmonyTest, EstimatesA220HzSineAndMarksItsPeaksOnePeriodApart)
{
    auto e = engine();
    const auto in = sine (220.0, sr, 48000, 0.5);
    sing (*e, in);
    EXPECT_NEAR (e->getCurrentPitch(), 220.0, 0.5);
    EXPECT_TRUE (e->isVoiced());
    EXPECT_LT (e->getAperiodicity(), 0.05f);

    // Every stored mark one period (218.18 samples) after the one before, on a peak.
    const int count = e->getMarkCount();
    ASSERT_EQ (count, HumanHarmonyEngine::maxMarks);
    const double period = sr / 220.0;
    for (int i = 0; i + 1 < count; ++i)
    {
        const auto gap = e->getMarkPosition (i) - e->getMarkPosition (i + 1);
        EXPECT_TRUE (gap == 218 || gap == 219) << gap;
    }
    EXPECT_NEAR (static_cast<double> (e->getMarkPosition (0) - e->getMarkPosition (count - 1)) / (count - 1), period, 0.05);
    for (int i = 0; i < count; ++i)
        EXPECT_GT (std::fabs (in[(size_t) e->getMarkPosition (i)]), 0.75 * 0.5) << i;
}

TEST (HumanHarmonyTest, OctaveJumpsOfWeaklyPeriodicInputAreHeldBackThenGlidedIn)
{
    const size_t second = static_cast<size_t> (sr);
    auto arrival = [] (const std::vector<float>& track, size_t from)
    {
        for (size_t k = from; k < track.size(); ++k)
            if (std::fabs (track[k] - 440.0f) < 22.0f)
                return k;
        return track.size();
    };

    // Clean input: the octave is taken in one step once the estimate's frame holds it (and the
    // median of five agrees).
    auto clean = engine();
    const auto direct = pitchTrack (*clean, wanderingSine ({ { 220.0, second }, { 440.0, second } }, 0.0, 0.0f));
    const size_t jump = second / HumanHarmonyEngine::pitchInterval;
    const size_t taken = arrival (direct, jump);
    EXPECT_NEAR (direct[jump - 1], 220.0, 1.0);
    ASSERT_LT (taken, jump + 12);
    EXPECT_GT (direct[taken], 1.5f * direct[taken - 1]);

    // Weakly periodic input (aperiodicity above 0.25): the first estimates at the octave are
    // rejected, then the pitch glides there in steps.
    auto weak = engine();
    const auto track = pitchTrack (*weak, wanderingSine ({ { 220.0, second }, { 440.0, second } }, 0.06, 0.2f));
    const float before = track[jump - 1];
    ASSERT_NEAR (before, 220.0, 25.0);
    for (size_t k = jump; k <= taken + 2; ++k)
        EXPECT_NEAR (track[k], before, 0.15 * before) << "estimate " << k - jump << " after the jump";
    const size_t glided = arrival (track, jump);
    EXPECT_GT (glided, taken + 6);
    EXPECT_LT (glided, jump + 60);
    for (size_t k = jump; k <= glided && k < track.size(); ++k)
        EXPECT_LT (track[k], 1.3f * track[k - 1]) << "no jump at estimate " << k - jump;
}

TEST (HumanHarmonyTest, SingsA220HzInputAtTheHeldNotes)
{
    auto r = makeHumanHarmonyNode();
    auto p = makeProcessor();
    p->prepareForRecord (r, sr, 256);
    const int32_t held[] { 64, 67 };
    p->setHeldNotes (held, 2);
    auto left = sine (220.0, sr, 96000, 0.5), right = left;
    runBlocks (*p, r, sr, left, right, 256);

    double loudestOther = 0.0;
    for (int note = 52; note <= 76; ++note)
        if (note != 64 && note != 67 && note != 76 && note != 79)
            loudestOther = std::max (loudestOther, amplitudeOfNote (left, note));
    EXPECT_GT (amplitudeOfNote (left, 64), 20.0 * loudestOther);
    EXPECT_GT (amplitudeOfNote (left, 67), 20.0 * loudestOther);
    EXPECT_LT (amplitudeOfNote (left, 57), 0.01 * amplitudeOfNote (left, 64));   // the input itself is gone
    EXPECT_TRUE (p->isRinging (r));
}

TEST (HumanHarmonyTest, VoicesRiseIn20MsAndFallAway150MsAfterTheirNotes)
{
    const auto in = voiceLike (220.0, 96000);
    const Signal first (in.begin(), in.begin() + 48000), second (in.begin() + 48000, in.end());
    auto e = engine();
    sing (*e, first);   // pitch and marks settle first

    const int32_t note = 69;
    e->setTargetNotes (&note, 1);
    const auto attack = sing (*e, second, 1);
    ASSERT_EQ (e->voices[0].note, 69);

    // The level 20 ms after the note: 1 - 1/e of the way.
    {
        auto probe = engine();
        sing (*probe, first);
        probe->setTargetNotes (&note, 1);
        sing (*probe, Signal (second.begin(), second.begin() + 960));
        EXPECT_NEAR (probe->voices[0].level, 1.0 - std::exp (-1.0), 0.002);
    }
    // Heard: the voice's own output rises as sin(level pi / 2).
    const double steady = level (attack.voices[0], 24000, 4364);
    EXPECT_GT (steady, 0.05);
    for (size_t centre : { 218u, 960u, 1920u })
    {
        const double expected = std::sin (pi / 2.0 * (1.0 - std::exp (-static_cast<double> (centre) / 960.0)));
        EXPECT_NEAR (level (attack.voices[0], centre - 109, 218) / steady, expected, 0.06) << centre;
    }

    // Released: after 150 ms the level is 1/e of where it was; the voice ends once below 1e-4.
    e->setTargetNotes (nullptr, 0);
    EXPECT_TRUE (e->voices[0].releasing);
    sing (*e, Signal (first.begin(), first.begin() + 7200));
    EXPECT_NEAR (e->voices[0].level, std::exp (-1.0), 0.002);
    const size_t ends = static_cast<size_t> (std::ceil (0.15 * std::log (1.0e4) * sr));   // about 1.38 s
    const auto fading = sing (*e, Signal (in.begin(), in.begin() + (long) (ends - 7200 - 100)), 1);
    EXPECT_EQ (e->voices[0].note, 69);
    const auto end = sing (*e, Signal (in.begin(), in.begin() + 200), 1);
    EXPECT_EQ (e->voices[0].note, -1);
    EXPECT_EQ (peak (end.voices[0].data() + 150, 50), 0.0);
    // Heard: 150 ms into the release at 1/e of the level, so sin(pi / 2e) of the sound.
    EXPECT_NEAR (level (fading.voices[0], 0, 436) / steady, std::sin (pi / 2.0 * std::exp (-1.0)), 0.06);
}

TEST (HumanHarmonyTest, VoicesArePannedByPitchAsFarAsTheSpreadAllows)
{
    struct Case
    {
        int note;
        float spread;
        double rightOverLeft;
    };
    const Case cases[] = {
        { 42, 1.0f, 0.0 },                          // fully left
        { 30, 1.0f, 0.0 },                          // beyond: still fully left
        { 78, 1.0f, std::numeric_limits<double>::infinity() },   // fully right
        { 60, 1.0f, 1.0 },                          // centre
        { 78, 0.0f, 1.0 },                          // no spread: centre
        { 78, 0.5f, std::tan (0.75 * pi / 2.0) },   // three quarters to the right
        { 51, 1.0f, std::tan (0.25 * pi / 2.0) },   // half-way to the left
    };
    const auto in = voiceLike (220.0, 48000);
    for (const auto& c : cases)
    {
        auto e = engine ({ c.note });
        e->settings.hh_params[3] = c.spread;
        const auto out = sing (*e, in);
        const double left = level (out.left, 24000, 24000), right = level (out.right, 24000, 24000);
        if (std::isinf (c.rightOverLeft))
        {
            EXPECT_LT (left, 1e-6 * right) << c.note;
            EXPECT_GT (right, 0.01) << c.note;
        }
        else
        {
            EXPECT_NEAR (right / left, c.rightOverLeft, 1e-3) << c.note << " spread " << c.spread;
            EXPECT_GT (left, 0.01) << c.note;
        }
    }
}

TEST (HumanHarmonyTest, EachVoiceHasItsOwnOutputInPitchOrderAndExtraVoicesShareTheLast)
{
    // Quiet enough that three voices at the input's level stay below the soft clip.
    const auto in = sine (220.0, sr, 72000, 0.25);
    // Notes given out of order: outputs follow pitch, lowest first.
    auto e = engine ({ 67, 60, 64 });
    const auto three = sing (*e, in, 3);
    auto share = [] (const Signal& x, double note) { return amplitudeOfNote (x, note, 24000); };
    for (int i = 0; i < 3; ++i)
    {
        const int own = std::array<int, 3> { 60, 64, 67 }[(size_t) i];
        for (int other : { 60, 64, 67 })
            if (other != own)
                EXPECT_GT (share (three.voices[(size_t) i], own), 30.0 * share (three.voices[(size_t) i], other)) << i << " " << other;
    }
    // The mix is the voices panned to the centre.
    for (size_t i = 48000; i < in.size(); i += 97)
        EXPECT_NEAR (three.left[i], std::sqrt (0.5) * (three.voices[0][i] + three.voices[1][i] + three.voices[2][i]), 1e-5);

    // Two outputs for three voices: the highest adds into the last output.
    auto f = engine ({ 67, 60, 64 });
    const auto two = sing (*f, in, 2);
    EXPECT_GT (share (two.voices[0], 60), 30.0 * share (two.voices[0], 64));
    EXPECT_GT (share (two.voices[0], 60), 30.0 * share (two.voices[0], 67));
    for (size_t i = 48000; i < in.size(); i += 97)
        EXPECT_NEAR (two.voices[1][i], three.voices[1][i] + three.voices[2][i], 1e-6);
}

TEST (HumanHarmonyTest, AVoiceMovedToAnotherOutputCrossfadesOver15Ms)
{
    const auto in = voiceLike (220.0, 50400);
    const Signal first (in.begin(), in.begin() + 48000), then (in.begin() + 48000, in.end());
    const int32_t both[] { 64, 52 };   // 52 comes in below 64 and takes output 0

    auto moved = engine ({ 64 });        // 64 moves from output 0 to output 1
    auto alone = engine ({ 64 });        // 64 stays where it is
    auto newcomer = engine();            // 52 alone
    sing (*moved, first, 2);
    sing (*alone, first, 2);
    sing (*newcomer, first, 2);
    moved->setTargetNotes (both, 2);
    newcomer->setTargetNotes (both + 1, 1);
    const auto m = sing (*moved, then, 2), a = sing (*alone, then, 2), n = sing (*newcomer, then, 2);

    // Over 720 samples (15 ms) 64 fades from output 0 into output 1.
    for (size_t k = 0; k < then.size(); ++k)
    {
        const float c = std::min (static_cast<float> (k) / 720.0f, 1.0f);
        ASSERT_NEAR (m.voices[1][k], c * a.voices[0][k], 1e-5) << k;
        ASSERT_NEAR (m.voices[0][k], (1.0f - c) * a.voices[0][k] + n.voices[0][k], 1e-5) << k;
    }
    EXPECT_GT (level (m.voices[1], 1000, 1000), 0.02);
}

TEST (HumanHarmonyTest, ASeventeenthNoteIsIgnoredUntilAVoiceIsFree)
{
    auto e = engine();
    int32_t notes[17];
    for (int i = 0; i < 17; ++i)
        notes[i] = 48 + i;
    e->setTargetNotes (notes, 17);   // only 16 are taken
    auto holds = [&] (int note)
    {
        for (const auto& v : e->voices)
            if (v.note == note)
                return true;
        return false;
    };
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (holds (48 + i)) << 48 + i;
    EXPECT_FALSE (holds (64));
    EXPECT_FALSE (e->hasWaitingNotes());   // dropped, not queued

    // The node keeps 16 of 17 held notes too.
    NodeProcessor p;
    p.setHeldNotes (notes, 17);
    EXPECT_EQ (p.heldNoteCount, 16);

    // Sixteen voices sound; 48 is let go and 64 asked for: 64 waits for 48's voice to end.
    sing (*e, sine (220.0, sr, 24000, 0.5));
    notes[0] = 64;
    e->setTargetNotes (notes, 16);
    EXPECT_FALSE (holds (64));
    EXPECT_TRUE (e->hasWaitingNotes());
    sing (*e, sine (220.0, sr, 48000, 0.5));
    EXPECT_FALSE (holds (64));   // 48 is still fading
    sing (*e, sine (220.0, sr, 24000, 0.5));
    EXPECT_TRUE (holds (64));
    EXPECT_FALSE (holds (48));
    EXPECT_FALSE (e->hasWaitingNotes());
}

TEST (HumanHarmonyTest, UnvoicedInputPassesDelayedInsteadOfResynthesised)
{
    auto e = engine ({ 72 });
    NoiseSource noise;
    Signal in (48000);
    for (auto& x : in)
        x = noise.next (0.5f);
    const auto out = sing (*e, in);
    EXPECT_FALSE (e->isVoiced());
    const size_t delay = static_cast<size_t> (e->getAnalysisLength());
    double worst = 0.0;
    for (size_t i = 24000; i < in.size(); ++i)
        worst = std::max ({ worst, std::fabs (static_cast<double> (out.left[i]) - in[i - delay]), std::fabs (static_cast<double> (out.right[i]) - in[i - delay]) });
    EXPECT_LT (worst, 1e-4);

    // The voice level scales it.
    auto quiet = engine ({ 72 });
    quiet->settings.hh_params[2] = 0.5f;
    const auto half = sing (*quiet, in);
    EXPECT_NEAR (level (half.left, 24000, 24000) / level (out.left, 24000, 24000), 0.5, 0.01);
}

TEST (HumanHarmonyTest, GateOpensAboveItsThresholdAndClosesSixDecibelsBelow)
{
    // Threshold 0.5: opens above -45 dB, closes below -51 dB (RMS).
    auto e = engine ({ 69 });
    e->settings.hh_params[4] = 0.5f;
    auto tone = [] (double rmsDb) { return sine (440.0, sr, 24000, std::sqrt (2.0) * std::pow (10.0, rmsDb / 20.0)); };
    struct Step
    {
        double rmsDb;
        bool open;
    };
    const Step steps[] = { { -44.0, true }, { -50.0, true }, { -52.0, false }, { -50.0, false }, { -46.0, false }, { -44.0, true } };
    for (const auto& s : steps)
    {
        const auto in = tone (s.rmsDb);
        const auto out = sing (*e, in);
        const double ratio = level (out.left, 12000, 12000) / level (in, 12000, 12000);
        if (s.open)
            EXPECT_GT (ratio, 0.3) << s.rmsDb;
        else
            EXPECT_LT (ratio, 0.01) << s.rmsDb;
    }
}

TEST (HumanHarmonyTest, BypassPassesTheInputAndSilencesTheVoiceOutputs)
{
    auto e = engine ({ 60, 64 });
    e->settings.hh_bypassed = true;
    const auto in = sine (220.0, sr, 4800, 0.5);
    const auto out = sing (*e, in, 2);
    EXPECT_EQ (out.left, in);
    EXPECT_EQ (out.right, in);
    EXPECT_EQ (peak (out.voices[0]), 0.0);
    EXPECT_EQ (peak (out.voices[1]), 0.0);
}

TEST (HumanHarmonyTest, SilenceGivesSilenceAndNonFiniteInputIsHeardAsSilence)
{
    auto e = engine ({ 60, 64, 67 });
    const auto quiet = sing (*e, Signal (48000, 0.0f), 3);
    EXPECT_EQ (peak (quiet.left), 0.0);
    EXPECT_EQ (peak (quiet.voices[2]), 0.0);

    auto in = sine (220.0, sr, 96000, 0.5);
    for (size_t i = 40000; i < 40100; ++i)
        in[i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    const auto out = sing (*e, in, 3);
    for (const auto* x : { &out.left, &out.right, &out.voices[0], &out.voices[1], &out.voices[2] })
        EXPECT_TRUE (checkSamples (*x).allFinite());
    // The voices go on after the bad samples.
    EXPECT_GT (level (out.left, 72000, 24000), 0.05);
    EXPECT_GT (amplitudeOfNote (out.voices[1], 64, 16384), 0.02);
}

TEST (HumanHarmonyTest, ANoteHeldThroughSilenceStartsCleanlyWhenTheSingingDoes)
{
    // Held from the start, two seconds before any input: its first grains wait for the first
    // pitch marks instead of being laid far in the past (where the voice buffer wraps).
    auto early = engine ({ 60 });
    auto late = engine();
    const Signal silence (96000, 0.0f);
    sing (*early, silence, 1);
    sing (*late, silence, 1);
    const int32_t note = 60;
    late->setTargetNotes (&note, 1);
    const auto in = voiceLike (220.0, 48000);
    const auto a = sing (*early, in, 1), b = sing (*late, in, 1);
    EXPECT_LT (peak (a.voices[0]), 1.2 * peak (b.voices[0]));
    // Once the later note has faded in, both sing the same grains.
    double worst = 0.0;
    for (size_t i = 14400; i < in.size(); ++i)
        worst = std::max (worst, std::fabs (static_cast<double> (a.voices[0][i]) - b.voices[0][i]));
    EXPECT_LT (worst, 1e-6);
}

TEST (HumanHarmonyTest, VoicesDownToTwoOctavesBelowTheInputSingAtTheirPitch)
{
    // A 220 Hz saw sung at notes from two octaves below to an octave above it, at each rate:
    // the pitch heard (the period of the voice) is the note's within 1 %. (Grains wider than
    // 1.25 input periods once rebuilt the input's own pitch in every voice below it.)
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Signal saw (static_cast<size_t> (1.5 * rate), 0.0f);
        for (int k = 1; k * 220.0 < 0.45 * rate && k <= 40; ++k)
            for (size_t i = 0; i < saw.size(); ++i)
                saw[i] += static_cast<float> (0.25 / k * std::sin (2.0 * pi * k * 220.0 * static_cast<double> (i) / rate));
        for (int shift : { -24, -19, -12, -7, -5, -1, 7, 12 })
        {
            const int note = 57 + shift;
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << note);
            HumanHarmonyEngine e;
            e.prepare (rate);
            e.setTargetNotes (&note, 1);
            Signal left (saw.size()), right (saw.size());
            for (size_t i = 0; i < saw.size(); ++i)
                e.processSample (saw[i], saw[i], left[i], right[i]);
            const auto tail = static_cast<size_t> (0.25 * rate);
            const double heard = fundamentalFrequency (left.data() + left.size() - tail, tail, rate, 0.8 * noteHz (note),
                                                      std::max (300.0, 1.3 * noteHz (note)));
            EXPECT_NEAR (heard / noteHz (note), 1.0, 0.01) << heard << " Hz";
            EXPECT_GT (rms (left.data() + left.size() - tail, tail), 0.02);
        }
    }
}
TEST (HumanHarmonyTest, EveryRateSingsTheSameNotesAtTheSameLevel)
{
    // Sung-like inputs from 41 Hz up, each sung at notes from two octaves below to an octave
    // above, at every rate: the pitch heard (the voice's period) within 10 cents of the note, the
    // level within 2 dB of 48 kHz and within 2 dB of the same input sung in unison. (The tracker
    // once looked for periods and the voices sang them in samples: at 192 kHz inputs below 165 Hz
    // passed unshifted and no voice went below 96 Hz; at 48 kHz inputs at 55 Hz and below passed
    // unshifted. Grains laid wider apart than the input's period left gaps: two octaves down sang
    // 8 dB below unison, an octave up 3 dB.)
    struct Case
    {
        int input;                  // MIDI note of the input
        std::vector<int> shifts;    // semitones to the notes sung, unison first
    };
    const Case cases[] = {
        { 28, { 0, -5, 7, 12 } },          // E1, 41.2 Hz
        { 33, { 0, -12, 12 } },            // A1, 55 Hz
        { 40, { 0, -12, -7, 7 } },         // E2, 82.4 Hz
        { 48, { 0, -24, -12, 12 } },       // C3, 130.8 Hz: C1 under it
        { 57, { 0, -24, -19, -12, -7, -5, -1, 3, 7, 12 } } // A3, 220 Hz
    };
    std::map<std::pair<int, int>, double> levelAt48k;
    for (double rate : { 48000.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto& c : cases)
        {
            const double inputHz = noteHz (c.input);
            Signal in (static_cast<size_t> (1.2 * rate), 0.0f);
            for (int k = 1; k <= 12 && k * inputHz < 0.45 * rate; ++k)
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] += static_cast<float> (0.3 / k * std::sin (2.0 * pi * k * inputHz * static_cast<double> (i) / rate));
            double unison = 0.0;
            for (int shift : c.shifts)
            {
                const int note = c.input + shift;
                SCOPED_TRACE (testing::Message() << rate << " Hz, input " << c.input << ", note " << note);
                HumanHarmonyEngine e;
                e.prepare (rate);
                e.setTargetNotes (&note, 1);
                Signal left (in.size()), right (in.size());
                for (size_t i = 0; i < in.size(); ++i)
                    e.processSample (in[i], in[i], left[i], right[i]);
                const auto tail = static_cast<size_t> (0.4 * rate);
                const float* sung = left.data() + left.size() - tail;
                const double wanted = noteHz (note);
                const auto span = std::min (tail, static_cast<size_t> (3.0 * rate / (0.8 * wanted)));
                const double heard = fundamentalFrequency (sung, span, rate, 0.8 * wanted, 1.25 * wanted);
                EXPECT_NEAR (1200.0 * std::log2 (std::max (heard, 1.0) / wanted), 0.0, 10.0) << heard << " Hz";
                const double db = toDb (rms (sung, tail));
                EXPECT_GT (db, -30.0);
                if (shift == 0)
                    unison = db;
                else
                    EXPECT_NEAR (db, unison, 2.0) << "against unison";
                const auto key = std::make_pair (c.input, note);
                if (rate == 48000.0)
                    levelAt48k[key] = db;
                else
                    EXPECT_NEAR (db, levelAt48k[key], 2.0) << "against 48 kHz";
                std::printf ("[ level ] %6.0f Hz input %d note %d: %.1f dB, %.2f Hz (%.1f cents)\n", rate, c.input, note, db, heard,
                             1200.0 * std::log2 (std::max (heard, 1.0) / wanted));
            }
        }
}
} // namespace lumivarex::test
