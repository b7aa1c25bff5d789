// Harmonizer: the spectral shaper's delay and bin weights, scale snapping, the three tuning
// modes heard through the node, the input gate, mix and listen, bad input, and the same level
// and balance at every rate.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "dsp/creative/HarmonizerEngine.h"
#include "dsp/creative/HarmonizerShaper.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr double pi = 3.14159265358979323846;

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

//======================================================================================
// Spectral shaper

struct ShaperRun
{
    Signal in, out;
};

ShaperRun runShaper (HarmonizerShaper& shaper, const Signal& in, float filterHz, float presenceDb)
{
    ShaperRun run { in, Signal (in.size()) };
    for (size_t i = 0; i < in.size(); ++i)
        run.out[i] = shaper.process (in[i], filterHz, presenceDb);
    return run;
}

/** Gain in dB of the shaper for a sine at `hz`, measured after its 1024-sample delay. */
double shaperGainDb (HarmonizerShaper& shaper, double hz, float filterHz, float presenceDb)
{
    shaper.reset();
    const auto run = runShaper (shaper, sine (hz, sr, 12288, 0.01), filterHz, presenceDb);
    const size_t from = 4096, n = 8192;
    return toDb (amplitudeAt (run.out.data() + from, n, sr, hz) / amplitudeAt (run.in.data() + from - 1024, n, sr, hz));
}

/** A bin-centred frequency near `hz` (bin spacing sr / 1024), so each sine sits on one gain. */
double binCentre (double hz) { return std::round (hz / (sr / 1024.0)) * (sr / 1024.0); }

double pitchOf (double hz) { return 12.0 * std::log2 (hz / 440.0) + 69.0; }

std::unique_ptr<HarmonizerShaper> flatShaper()
{
    auto shaper = std::make_unique<HarmonizerShaper>();
    shaper->prepare (sr);
    auto& curve = shaper->formantCurve();
    std::fill (curve.begin(), curve.end(), 1.0f);
    return shaper;
}

// The vocal formant response the shaper follows: frequency, level in dB.
constexpr double formantPoints[40][2] = {
    { 63.6, -15.32 },   { 132.9, -11.52 },  { 208.5, -15.11 },  { 291.0, 8.81 },     { 381.0, 27.56 },
    { 479.2, 10.6 },    { 586.2, 1.28 },    { 703.0, 4.23 },    { 830.4, 6.45 },     { 969.4, 6.33 },
    { 1121.0, 6.67 },   { 1286.3, 1.92 },   { 1466.7, 3.18 },   { 1663.5, 6.45 },    { 1878.1, 10.56 },
    { 2112.2, 13.9 },   { 2367.5, 8.79 },   { 2646.0, 3.14 },   { 2949.9, -5.71 },   { 3281.3, -6.68 },
    { 3642.8, -10.84 }, { 4037.1, -14.2 },  { 4467.3, -13.04 }, { 4936.5, -9.87 },   { 5448.3, -8.36 },
    { 6006.6, -7.93 },  { 6615.6, -7.03 },  { 7279.9, -3.68 },  { 8004.4, 1.49 },    { 8794.8, 5.42 },
    { 9657.0, 7.38 },   { 10597.4, 8.51 },  { 11623.3, 9.25 },  { 12742.3, 9.47 },   { 13962.9, 8.23 },
    { 15294.3, 6.15 },  { 16746.6, 3.02 },  { 18330.8, -5.13 }, { 20058.9, -11.42 }, { 21943.9, -8.93 },
};

/** The formant gain of one bin in dB: table level held to -26..12 dB, faded in below 55 Hz and
    out from 14 to 18 kHz, scaled by 0.78, then averaged in dB over seven bins. */
double referenceFormantDb (int bin)
{
    auto unsmoothed = [] (int k)
    {
        const double hz = sr * k / 1024.0;
        if (hz <= 20.0)
            return 0.0;
        double db = formantPoints[0][1];
        if (hz >= formantPoints[39][0])
            db = formantPoints[39][1];
        else
            for (int j = 0; j < 39; ++j)
                if (hz > formantPoints[j][0] && hz <= formantPoints[j + 1][0])
                    db = formantPoints[j][1] + (std::log (hz) - std::log (formantPoints[j][0]))
                                                   / (std::log (formantPoints[j + 1][0]) - std::log (formantPoints[j][0]))
                                                   * (formantPoints[j + 1][1] - formantPoints[j][1]);
        const double weight = hz < 55.0 ? hz / 55.0 : std::clamp (1.0 - (hz - 14000.0) / 4000.0, 0.0, 1.0);
        return std::clamp (db, -26.0, 12.0) * weight * 0.78;
    };
    double sum = 0.0;
    int count = 0;
    for (int k = std::max (0, bin - 3); k <= std::min (512, bin + 3); ++k, ++count)
        sum += unsmoothed (k);
    return sum / count;
}

//======================================================================================
// The node

/** The node's output for the same mono input on both channels. */
Rendered render (NodeProcessor& p, const NodeRecord& r, const Signal& in) { return test::render (p, r, in, in, in.size()); }

std::unique_ptr<NodeProcessor> prepared (const NodeRecord& r, std::initializer_list<int32_t> held = {})
{
    auto p = makeProcessor();
    p->prepareForRecord (r, sr, 256);
    std::vector<int32_t> notes (held);
    p->setHeldNotes (notes.data(), static_cast<int> (notes.size()));
    return p;
}

NodeRecord harmonizer (int mode, float mix = 1.0f)
{
    auto r = makeHarmonizerNode();
    r.hz_tuningMode = mode;
    r.p[7] = mix;
    return r;
}

/** The longest run of exact zeros from `from` on. */
size_t longestSilence (const Signal& x, size_t from)
{
    size_t longest = 0, run = 0;
    for (size_t i = from; i < x.size(); ++i)
    {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

/** Amplitude at each MIDI note's frequency over the last `n` samples. */
double levelAtNote (const Signal& x, double note, size_t n = 32768)
{
    return amplitudeAt (x.data() + x.size() - n, n, sr, noteHz (note));
}
} // namespace

TEST (HarmonizerShaperTest, FlatSettingsPassTheInputUnchanged1024SamplesLate)
{
    auto shaper = flatShaper();

    // An impulse comes out whole, 1024 samples later.
    Signal impulse (8192, 0.0f);
    impulse[3000] = 1.0f;
    const auto pulse = runShaper (*shaper, impulse, 24000.0f, 0.0f);
    const auto at = static_cast<size_t> (std::max_element (pulse.out.begin(), pulse.out.end()) - pulse.out.begin());
    EXPECT_EQ (at, 4024u);
    EXPECT_NEAR (pulse.out[at], 1.0f, 0.01f);
    Signal rest = pulse.out;
    rest[at] = 0.0f;
    EXPECT_LT (peak (rest), 0.01);

    // A mixture of tones matches the input delayed by 1024 samples, and by no other delay.
    shaper->reset();
    Signal mixture (16384, 0.0f);
    for (double hz : { 100.0, 1000.0, 5000.0, 12000.0 })
    {
        const auto tone = sine (hz, sr, mixture.size(), 0.25);
        for (size_t i = 0; i < mixture.size(); ++i)
            mixture[i] += tone[i];
    }
    const auto run = runShaper (*shaper, mixture, 24000.0f, 0.0f);
    auto worstError = [&] (size_t delay)
    {
        double worst = 0.0;
        for (size_t i = 4096; i < run.out.size(); ++i)
            worst = std::max (worst, std::fabs (static_cast<double> (run.out[i]) - run.in[i - delay]));
        return worst;
    };
    EXPECT_LT (worstError (1024), 0.01);
    EXPECT_GT (worstError (1023), 0.1);
    EXPECT_GT (worstError (1025), 0.1);
}

TEST (HarmonizerShaperTest, RollOffAboveTheFilterAndPresenceBump)
{
    struct Case
    {
        double hz;
        float filterHz, presenceDb;
    };
    const Case cases[] = {
        { 4000.0, 8000.0f, 0.0f },    // below the filter: untouched
        { 9514.0, 8000.0f, 0.0f },    // three semitones above: -24 dB
        { 14000.0, 8000.0f, 0.0f },   // nine semitones above: held at -36 dB
        { 2489.0, 24000.0f, 22.0f },  // the bump's centre (pitch 99)
        { 1760.0, 24000.0f, 22.0f },  // half-way down its cosine
        { 1109.0, 24000.0f, 22.0f },  // its edge (pitch 85)
        { 700.0, 24000.0f, 22.0f },   // outside it
        { 2489.0, 24000.0f, -20.0f }, // a cut of the same shape
    };
    auto shaper = flatShaper();
    for (const auto& c : cases)
    {
        const double hz = binCentre (c.hz);
        const double p = pitchOf (hz), q = pitchOf (c.filterHz);
        const double rollOff = p > q ? std::max (-8.0 * (p - q), -36.0) : 0.0;
        const double presence = std::fabs (p - 99.0) <= 14.0 ? (std::cos ((p - 99.0) * 2.0 * pi / 28.0) + 1.0) * c.presenceDb * 0.5 : 0.0;
        EXPECT_NEAR (shaperGainDb (*shaper, hz, c.filterHz, c.presenceDb), rollOff + presence, 0.5)
            << hz << " Hz, filter " << c.filterHz << ", presence " << c.presenceDb;
    }
}

TEST (HarmonizerShaperTest, FormantCurveFollowsTheVocalResponse)
{
    HarmonizerShaper shaper;
    shaper.prepare (sr);
    for (int bin : { 2, 8, 12, 32, 45, 86, 150, 213, 300, 390, 405 })
    {
        const double hz = sr * bin / 1024.0;
        EXPECT_NEAR (shaperGainDb (shaper, hz, 24000.0f, 0.0f), referenceFormantDb (bin), 0.6) << hz << " Hz";
    }
    // Above 18 kHz the curve takes no level: unity there.
    EXPECT_NEAR (shaper.formantCurve()[420], 1.0f, 1e-6f);
}

//======================================================================================

TEST (HarmonizerTest, ScaleSnapTakesTheNearestScaleNoteAndTheLowerOnATie)
{
    struct Case
    {
        double pitch;
        int key, scale, expected;
    };
    const Case cases[] = {
        { 61.3, 0, 0, 60 },   // C sharp in C major: C and D equally near, C wins
        { 61.6, 0, 0, 62 },   // rounds to D
        { 66.0, 0, 0, 65 },   // F sharp: F and G, F wins
        { 63.0, 0, 1, 63 },   // E flat belongs to C minor
        { 64.0, 0, 1, 63 },   // E in C minor: E flat and F, E flat wins
        { 61.3, 1, 0, 61 },   // C sharp major
        { 61.3, 0, 2, 61 },   // chromatic keeps every note
        { 58.0, 2, 0, 57 },   // B flat in D major: A and B, A wins
    };
    for (const auto& c : cases)
        EXPECT_EQ (HarmonizerEngine::snapToScale (c.pitch, c.key, c.scale), c.expected)
            << c.pitch << " key " << c.key << " scale " << c.scale;
}

TEST (HarmonizerTest, TrackedModeSingsTheInputSnappedToCMajor)
{
    // A sung C sharp, a little sharp (61.3): the harmonizer answers with C (60).
    const auto r = harmonizer (0);
    auto p = prepared (r);
    const auto out = render (*p, r, sine (noteHz (61.3), sr, 96000, 0.5));
    EXPECT_NEAR (p->creative.harmonizer.getTrackedFrequency(), noteHz (61.3), 1.0);
    EXPECT_NEAR (p->creative.harmonizer.getVoiceFrequency (0), noteHz (60.0), 0.5);
    const double c = levelAtNote (out.left, 60.0);
    EXPECT_GT (c, 0.005);
    for (double other : { 59.0, 61.0, 61.3, 62.0 })
        EXPECT_GT (c, 10.0 * levelAtNote (out.left, other)) << other;
}

TEST (HarmonizerTest, HeldNotesModeSingsTheChord)
{
    const auto r = harmonizer (2);
    auto p = prepared (r, { 60, 64, 67 });
    const auto out = render (*p, r, sine (330.0, sr, 96000, 0.5));
    double loudestOther = 0.0;
    for (int note = 58; note <= 69; ++note)
        if (note != 60 && note != 64 && note != 67)
            loudestOther = std::max (loudestOther, levelAtNote (out.left, note));
    for (int note : { 60, 64, 67 })
        EXPECT_GT (levelAtNote (out.left, note), 4.0 * loudestOther) << note;
}

TEST (HarmonizerTest, VoicePitchesOfEachMode)
{
    struct Case
    {
        const char* name;
        int mode;
        bool octave;
        std::vector<int32_t> held;
        std::vector<double> expectedNotes;
        float shift = 0.0f;
    };
    const Case cases[] = {
        { "fixed note with its octave", 1, true, {}, { 69.0, 57.0 } },
        { "fixed note shifted", 1, false, {}, { 71.0 }, 2.0f },
        { "held notes, octaves while room is left", 2, true, { 60, 64, 67, 71, 72 }, { 60.0, 48.0, 64.0, 52.0, 67.0 } },
        { "held notes, the first five", 2, false, { 60, 62, 64, 65, 67, 69, 71 }, { 60.0, 62.0, 64.0, 65.0, 67.0 } },
        { "a voice's own note", 2, false, { 57 }, { 57.0 } },
    };
    for (const auto& c : cases)
    {
        auto r = harmonizer (c.mode);
        r.hz_pitchMono = 69;
        r.hz_octaveOn = c.octave;
        r.hz_noteShift = c.shift;
        r.p[0] = 0.0f;   // shortest glide
        auto p = makeProcessor();
        p->prepareForRecord (r, sr, 256);
        p->setHeldNotes (c.held.data(), static_cast<int> (c.held.size()));
        render (*p, r, sine (220.0, sr, 4800, 0.5));
        for (size_t v = 0; v < c.expectedNotes.size(); ++v)
            EXPECT_NEAR (p->creative.harmonizer.getVoiceFrequency ((int) v), noteHz (c.expectedNotes[v]), 0.01) << c.name << ", voice " << v;
    }
}

TEST (HarmonizerTest, HeldNotesModeWithoutNotesGivesTheDryPartOnly)
{
    const auto r = harmonizer (2, 0.3f);
    auto p = prepared (r);
    NoiseSource noise;
    Signal in (48000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * static_cast<float> (std::sin (2.0 * pi * 220.0 * i / sr)) + noise.next (0.2f);
    const auto out = render (*p, r, in);
    double worst = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
        worst = std::max (worst, std::fabs (out.left[i] - 0.7 * in[i]));
    EXPECT_LT (worst, 1e-6);
    EXPECT_EQ (p->creative.harmonizer.getGateGain(), 0.0f);
}

TEST (HarmonizerTest, InputBelowTheThresholdKeepsTheGateClosedAndThePitch)
{
    const auto r = harmonizer (0);
    auto p = prepared (r);
    const auto out = render (*p, r, sine (330.0, sr, 48000, 0.004));
    EXPECT_EQ (peak (out.left), 0.0);
    EXPECT_EQ (p->creative.harmonizer.getTrackedFrequency(), 110.0f);
}

TEST (HarmonizerTest, MixZeroPassesTheInputAndListenThenIsSilent)
{
    auto r = harmonizer (0, 0.0f);
    auto p = prepared (r);
    const auto in = sine (330.0, sr, 24000, 0.5);
    EXPECT_EQ (render (*p, r, in).left, in);

    r.hz_listen = true;
    auto q = prepared (r);
    EXPECT_EQ (peak (render (*q, r, in).left), 0.0);

    // Listening at full mix gives the harmony minus the input.
    auto wet = harmonizer (0);
    auto listen = wet;
    listen.hz_listen = true;
    auto a = prepared (wet), b = prepared (listen);
    const auto plain = render (*a, wet, in), minus = render (*b, listen, in);
    double worst = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
        worst = std::max (worst, std::fabs (static_cast<double> (plain.left[i] - in[i]) - minus.left[i]));
    EXPECT_LT (worst, 1e-6);
    EXPECT_GT (rms (plain.left), 0.01);
}

TEST (HarmonizerTest, SilenceGivesSilenceAndNonFiniteInputIsHeardAsSilence)
{
    const auto r = harmonizer (2);
    auto p = prepared (r, { 60, 64, 67 });
    EXPECT_EQ (peak (render (*p, r, Signal (24000, 0.0f)).left), 0.0);

    // Not-a-number and infinite samples in the middle of a sung note: nothing bad comes out,
    // and the harmony goes on through them instead of dropping out.
    auto in = sine (330.0, sr, 96000, 0.5);
    for (size_t i = 20000; i < 20100; ++i)
        in[i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const auto out = render (*p, r, in);
    EXPECT_TRUE (checkSamples (out.left).allFinite());
    EXPECT_TRUE (checkSamples (out.right).allFinite());
    EXPECT_LT (longestSilence (out.left, 9600), 100u);
    EXPECT_GT (levelAtNote (out.left, 64.0), 0.005);
}

TEST (HarmonizerTest, LevelAndBalanceAreTheSameAt44100And48000And96000Hz)
{
    // A 220 Hz sine through each tuning mode, with and without the comb: the output's level,
    // and the share of it at the voices' own fundamentals, at 44.1 and 96 kHz within 1 dB of
    // 48 kHz. (The formant filter's peak once rose with the rate, 6 dB louder at 96 kHz, and
    // lifted the comb's ring over the voice.)
    struct Case
    {
        const char* name;
        int mode;
        float comb;
        std::vector<int32_t> held;
        std::vector<double> voices;   // MIDI notes sung
    };
    const Case cases[] = {
        { "tracked", 0, 0.0f, {}, { 57.0 } },
        { "tracked with the comb", 0, 1.0f, {}, { 57.0 } },
        { "fixed note", 1, 0.0f, {}, { 60.0 } },
        { "fixed note with the comb", 1, 1.0f, {}, { 60.0 } },
        { "a held chord with the comb", 2, 1.0f, { 60, 64, 67 }, { 60.0, 64.0, 67.0 } },
    };
    for (const auto& c : cases)
    {
        double levelDb[3] {}, voiceShareDb[3] {};
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        for (int i = 0; i < 3; ++i)
        {
            const double rate = rates[i];
            auto r = harmonizer (c.mode);
            r.p[1] = c.comb;
            r.hz_pitchMono = 60;
            auto p = makeProcessor();
            p->prepareForRecord (r, rate, 256);
            p->setHeldNotes (c.held.data(), static_cast<int> (c.held.size()));
            const auto n = static_cast<size_t> (1.5 * rate), tail = static_cast<size_t> (0.75 * rate);
            const Signal in = sine (220.0, rate, n, 0.5);
            const auto out = test::render (*p, r, in, in, n, rate).left;
            const float* steady = out.data() + n - tail;
            levelDb[i] = toDb (rms (steady, tail));
            double share = 0.0;
            for (double note : c.voices)
                share += powerShareNear (steady, tail, rate, noteHz (note), 0.03 * noteHz (note));
            voiceShareDb[i] = 10.0 * std::log10 (share);
        }
        SCOPED_TRACE (testing::Message() << c.name << ": level " << levelDb[0] << ", " << levelDb[1] << ", " << levelDb[2]
                                         << " dB; voices' share " << voiceShareDb[0] << ", " << voiceShareDb[1] << ", " << voiceShareDb[2] << " dB");
        EXPECT_GT (levelDb[1], -40.0);
        EXPECT_NEAR (levelDb[0], levelDb[1], 1.0);
        EXPECT_NEAR (levelDb[2], levelDb[1], 1.0);
        EXPECT_NEAR (voiceShareDb[0], voiceShareDb[1], 1.0);
        EXPECT_NEAR (voiceShareDb[2], voiceShareDb[1], 1.0);
    }
}
} // namespace lumivarex::test
