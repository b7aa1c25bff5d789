#include "dsp/NodeProcessor.h"
#include "dsp/ParametricEqualizer.h"
#include "dsp/ZFamilyEngines.h"
#include "support/SignalAnalysis.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;

EqZBand band (int shape, float freq, float gain, float q)
{
    EqZBand b;
    b.enabled = true;
    b.shape = shape;
    b.freqHz = freq;
    b.gainDb = gain;
    b.q = q;
    return b;
}

/** Runs a stereo signal through an engine, in place. */
void run (ParametricEqualizer& eq, std::vector<float>& l, std::vector<float>& r)
{
    for (size_t i = 0; i < l.size(); ++i)
        eq.processSample (l[i], r[i]);
}

struct Stereo
{
    std::vector<float> l, r;
};

Stereo noisePair (size_t n)
{
    NoiseSource a (7u), b (99u);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.l[i] = a.next (0.5f);
        s.r[i] = b.next (0.3f);
    }
    return s;
}

void prepareEq (ParametricEqualizer& eq, std::initializer_list<EqZBand> bands, int channelMode = 0)
{
    eq.prepare (sr);
    eq.channelMode = channelMode;
    int i = 0;
    for (const auto& b : bands)
        eq.bands[i++] = b;
    eq.bandCount = i;
    eq.setOutputGainTarget (0.0f);
    eq.updateBlock();
}
} // namespace

TEST (ParametricEqualizerTest, ListeningToOneSoloedBandSoundsLikeThatBandAlone)
{
    auto in = noisePair (4800);
    auto soloed = band (0, 1000, 9, 2);
    soloed.solo = 1;

    ParametricEqualizer withSolo, alone;
    prepareEq (withSolo, { band (4, 200, -12, 0.7f), soloed, band (15, 8000, 6, 0.7f) });
    prepareEq (alone, { band (0, 1000, 9, 2) });
    EXPECT_TRUE (withSolo.isListening());

    auto a = in, b = in;
    run (withSolo, a.l, a.r);
    run (alone, b.l, b.r);
    for (size_t i = 0; i < a.l.size(); ++i)
    {
        ASSERT_NEAR (a.l[i], b.l[i], 1e-6) << i;
        ASSERT_NEAR (a.r[i], b.r[i], 1e-6) << i;
    }

    // A disabled band's solo does not switch listening on.
    ParametricEqualizer off;
    auto disabled = soloed;
    disabled.enabled = false;
    prepareEq (off, { band (0, 300, 3, 1), disabled });
    EXPECT_FALSE (off.isListening());
}

TEST (ParametricEqualizerTest, MidSideListeningIsDecodedBackToLeftRight)
{
    // A soloed band on the mid signal: listening must sound like that band in mid/side, decoded
    // to left/right, not like "left + mid change, right + side change".
    auto in = noisePair (4800);
    auto soloed = band (0, 2000, 12, 1);
    soloed.route = 1;
    soloed.solo = 1;
    auto plain = soloed;
    plain.solo = 0;

    ParametricEqualizer listening, reference;
    prepareEq (listening, { band (0, 300, -9, 1), soloed }, 1);
    prepareEq (reference, { plain }, 1);
    auto a = in, b = in;
    run (listening, a.l, a.r);
    run (reference, b.l, b.r);
    double maxRightChange = 0.0;
    for (size_t i = 0; i < a.l.size(); ++i)
    {
        ASSERT_NEAR (a.l[i], b.l[i], 1e-5) << i;
        ASSERT_NEAR (a.r[i], b.r[i], 1e-5) << i;
        maxRightChange = std::max (maxRightChange, std::abs (static_cast<double> (a.r[i]) - in.r[i]));
    }
    EXPECT_GT (maxRightChange, 0.01);   // a mid change reaches the right channel too
}

TEST (ParametricEqualizerTest, MidSideRoutesAndBandCounts)
{
    auto in = noisePair (2400);
    // Route 2 (side only) on a mono signal changes nothing; route 3 is inactive in mid/side.
    for (int route : { 2, 3 })
    {
        auto b = band (0, 1000, 12, 1);
        b.route = route;
        ParametricEqualizer eq;
        prepareEq (eq, { b }, 1);
        auto x = in;
        x.r = x.l;   // mono: side is 0
        auto orig = x;
        run (eq, x.l, x.r);
        for (size_t i = 0; i < x.l.size(); ++i)
            ASSERT_NEAR (x.l[i], orig.l[i], 1e-6) << route;
    }

    // No band enabled: output is the input times the output gain.
    ParametricEqualizer eq;
    prepareEq (eq, {});
    eq.setOutputGainTarget (-6.0f);
    eq.reset();
    eq.setOutputGainTarget (-6.0f);
    auto x = in;
    run (eq, x.l, x.r);
    EXPECT_NEAR (x.l[100] / in.l[100], std::exp (0.115129 * -6.0), 1e-5);
}

TEST (ParametricEqualizerTest, DynamicBandEnvelopeStepsOncePerFrame)
{
    // A 0 dB peak band passes the signal unchanged, so its envelope follows the input directly.
    ParametricEqualizer eq;
    auto b = band (0, 1000, 0, 1);
    b.dynamicEnable = true;
    b.dynamicAttackMs = 10.0f;
    b.dynamicThresholdDb = 0.0f;
    prepareEq (eq, { b });
    const double c = 1.0 - std::exp (-1.0 / (10.0 * 0.001 * sr));
    constexpr int frames = 200;
    for (int i = 0; i < frames; ++i)
    {
        float l = 0.5f, r = 0.5f;
        eq.processSample (l, r);
    }
    const double perFrame = 0.5 * (1.0 - std::pow (1.0 - c, frames));
    EXPECT_NEAR (eq.getDetector (0).envelope, perFrame, 1e-4);
}

TEST (ParametricEqualizerTest, DynamicBandMovesTowardFlatAboveThreshold)
{
    // DC passes a peak band unchanged; at -12 dB with threshold -24 and ratio 2 the band moves
    // its output by 6 dB, up for a cut band and down for a boost band.
    for (float gain : { -6.0f, 6.0f })
    {
        ParametricEqualizer eq;
        auto b = band (0, 1000, gain, 1);
        b.dynamicEnable = true;
        b.dynamicThresholdDb = -24.0f;
        b.dynamicRatio = 2.0f;
        b.dynamicAttackMs = 1.0f;
        prepareEq (eq, { b });
        const float x = static_cast<float> (std::exp (0.115129 * -12.0));
        float l = 0, r = 0;
        for (int i = 0; i < 48000; ++i)
        {
            l = r = x;
            eq.processSample (l, r);
        }
        EXPECT_NEAR (20.0 * std::log10 (l / x), gain < 0 ? 6.0 : -6.0, 0.05) << gain;
    }
}

TEST (ParametricEqualizerTest, RedesignCrossfadesAfterTheFirstDesign)
{
    // One engine changes +12 dB to -12 dB; the other starts at -12 dB (a first design is heard at
    // once). Right after the change they differ, 5 ms later (plus the filter's memory) they agree.
    ParametricEqualizer changed, direct;
    prepareEq (changed, { band (0, 1000, 12, 1) });
    prepareEq (direct, { band (0, 1000, -12, 1) });
    changed.bands[0].gainDb = -12.0f;
    changed.updateBlock();
    auto in = noisePair (4800);
    auto a = in, b = in;
    run (changed, a.l, a.r);
    run (direct, b.l, b.r);
    double early = 0.0, late = 0.0;
    for (size_t i = 0; i < 120; ++i)
        early = std::max (early, std::abs (static_cast<double> (a.l[i]) - b.l[i]));
    for (size_t i = 2400; i < a.l.size(); ++i)
        late = std::max (late, std::abs (static_cast<double> (a.l[i]) - b.l[i]));
    EXPECT_GT (early, 0.01);
    EXPECT_LT (late, 1e-5);

    // boost/flatten 0 makes the effective gain 0 dB.
    ParametricEqualizer flat;
    flat.prepare (sr);
    flat.boostFlattenPct = 0.0f;
    flat.bands[0] = band (0, 1000, 12, 1);
    flat.updateBlock();
    EXPECT_NEAR (flat.getCascade (0).sections[0].b0, 1.0, 1e-12);
}

TEST (ParametricEqualizerTest, NodeAppliesSettingsBandModulationAndBandCount)
{
    auto proc = makeProcessor();
    NodeRecord r = makeNode (NodeType::EqualizerZ);
    r.setBandCount (12);   // stored as 8
    r.bandCount = 12;      // as if from outside
    for (int i = 0; i < 8; ++i)
        r.bands[i] = band (0, 200.0f * (i + 1), 0.0f, 1.0f);
    r.bands[2].gainDb = 30.0f;   // limited to 18
    // Band 1's gain moved by a constant curve at 100 with weight 0.5: +9 dB.
    auto& mod = r.bandKnobMods[0];
    mod.bandIdx = 1;
    mod.field = 7;
    mod.settings = makeCurve ({ { 0.0f, 100.0f }, { 100.0f, 100.0f } }, KnobModSettings::typeLfo, 0.5f, 100.0f);
    // Slots that fail a test do nothing.
    r.bandKnobMods[1] = mod;
    r.bandKnobMods[1].bandIdx = 8;
    r.bandKnobMods[2] = mod;
    r.bandKnobMods[2].field = 10;
    r.setBandKnobModCount (3);

    proc->prepareForRecord (r, sr, 256);
    std::vector<float> l (256, 0.1f), rr (256, 0.1f);
    runBlocks (*proc, r, sr, l, rr);
    const auto* eq = proc->zEngines.equalizer.get();
    ASSERT_NE (eq, nullptr);
    EXPECT_EQ (eq->getActiveCount(), 8);
    const auto nine = EqBandDesigner::designBand (0, sr, 400, 9, 1);
    EXPECT_NEAR (eq->getCascade (1).sections[0].b0, nine.sections[0].b0, 1e-12);
    const auto eighteen = EqBandDesigner::designBand (0, sr, 600, 18, 1);
    EXPECT_NEAR (eq->getCascade (2).sections[0].b0, eighteen.sections[0].b0, 1e-12);
    const auto flat = EqBandDesigner::designBand (0, sr, 800, 0, 1);
    EXPECT_NEAR (eq->getCascade (3).sections[0].b0, flat.sections[0].b0, 1e-12);

    // A positive slot 0 overrides the stored boost/flatten.
    r.p[0] = 50.0f;
    r.bandKnobMods[0].settings.enabled = false;
    runBlocks (*proc, r, sr, l, rr);
    EXPECT_NEAR (eq->getCascade (1).sections[0].b0, EqBandDesigner::designBand (0, sr, 400, 0, 1).sections[0].b0, 1e-12);
    EXPECT_NEAR (eq->getCascade (2).sections[0].b0, EqBandDesigner::designBand (0, sr, 600, 9, 1).sections[0].b0, 1e-12);
}
} // namespace lumivarex::test
