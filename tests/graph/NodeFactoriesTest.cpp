/*
 * Checks the functions that build node records of the various types. One group takes a list of
 * generic parameters and copies as many as the type uses; the other takes no arguments and fills
 * in a complete default node with a fresh id. Both are driven by tables of expected types and mix
 * point flags, and the tests after them look at values a table can't express, such as equalizer
 * bands and settings held both in a named field and in a generic parameter.
 */
#include "graph/NodeFactories.h"

#include "graph/NodeType.h"

#include "graph/NodeRecordFieldTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{

using ParamFactory = NodeRecord (*) (std::initializer_list<float>);

// One factory that takes parameters, with the record it must produce.
struct ParamFactoryCase
{
    std::string name;
    ParamFactory make;
    int type;
    // How many leading parameters the factory copies. Further values are ignored even if the
    // caller passes them.
    int numTaken;
    bool mixPoint;
};

// The types are written as plain numbers, so renumbering a node type fails here even if the
// factories and the enum still agree with each other.
const std::vector<ParamFactoryCase> paramFactoryCases = {
    { "Gain", makeGainNode, 0, 1, false },
    { "Filter", makeFilterNode, 1, 2, false },
    { "Compressor", makeCompressorNode, 4, 4, false },
    { "Reverb", makeReverbNode, 6, 8, true },
    { "Delay", makeDelayNode, 7, 3, false },
    { "Chorus", makeChorusNode, 9, 3, false },
    { "DelayK", makeDelayKNode, 10, 8, true },
    { "ReverbK", makeReverbKNode, 11, 6, true },
    { "StereoK", makeStereoKNode, 12, 3, false },
    { "ThreeBandEqK", makeThreeBandEqKNode, 13, 5, false },
    { "ChorusK", makeChorusKNode, 14, 6, false },
    { "CompressorK", makeCompressorKNode, 16, 8, false },
    { "DistortionK", makeDistortionKNode, 17, 6, false },
    { "DynamicsK", makeDynamicsKNode, 18, 8, false },
    { "SaturationK", makeSaturationKNode, 19, 5, false },
    { "FilterK", makeFilterKNode, 20, 5, false },
    { "FlangerK", makeFlangerKNode, 21, 8, false },
};

TEST (NodeFactoriesTest, ParamFactoriesSetTypeMixPointAndOnlyTheirParameters)
{
    for (const auto& c : paramFactoryCases)
    {
        // Each value is its index plus one, so a parameter that is swapped, shifted or copied too
        // far shows up. Filter takes two and must give 1, 2 and then zeros.
        const auto rec = c.make ({ 1, 2, 3, 4, 5, 6, 7, 8 });
        EXPECT_EQ (rec.type, c.type) << c.name;
        EXPECT_EQ (rec.useMixPoint, c.mixPoint) << c.name;
        EXPECT_TRUE (rec.enabled) << c.name;
        for (int i = 0; i < numNodeParams; ++i)
            EXPECT_EQ (rec.p[i], i < c.numTaken ? static_cast<float> (i + 1) : 0.0f) << c.name << " p" << i;
    }
}

TEST (NodeFactoriesTest, ParamFactoriesLeaveParametersNotPassedAtZero)
{
    const auto rec = makeFlangerKNode ({ 0.5f, 0.25f });
    EXPECT_EQ (rec.p[0], 0.5f);
    EXPECT_EQ (rec.p[1], 0.25f);
    for (int i = 2; i < numNodeParams; ++i)
        EXPECT_EQ (rec.p[i], 0.0f) << i;

    const float values[] = { 9.0f, 8.0f, 7.0f };
    // The overload with pointer and count reads no more than the count: index 2 holds the third
    // value and index 3 stays zero.
    const auto fromArray = makeReverbKNode (values, 3);
    EXPECT_EQ (fromArray.p[2], 7.0f);
    EXPECT_EQ (fromArray.p[3], 0.0f);

    // A null pointer with a count of 8 must not be read. The result is still a ReverbK node, with
    // its first parameter at zero.
    const auto fromNull = makeReverbKNode (nullptr, 8);
    EXPECT_EQ (fromNull.p[0], 0.0f);
    EXPECT_EQ (fromNull.type, 11);
}

// One factory without arguments. Its parameters are not listed here, because the test compares two
// of its nodes with each other instead.
struct DefaultFactoryCase
{
    std::string name;
    std::function<NodeRecord()> make;
    int type;
    bool mixPoint;
};

const std::vector<DefaultFactoryCase> defaultFactoryCases = {
    { "EqualizerZ", makeEqualizerZNode, 24, false },
    { "MaximizerZ", makeMaximizerZNode, 25, true },
    { "VintageCompressorZ", makeVintageCompressorZNode, 26, true },
    { "VintageLimiterZ", makeVintageLimiterZNode, 27, true },
    { "TwinDelayG", makeTwinDelayGNode, 28, true },
    { "ShimmerG", makeShimmerGNode, 29, true },
    { "NoiseTailReverbG", makeNoiseTailReverbGNode, 30, true },
    { "HarmonicSynthG", makeHarmonicSynthGNode, 32, false },
    { "PsycheDelayG", makePsycheDelayGNode, 33, true },
    { "TapeEchoG", makeTapeEchoGNode, 34, true },
    { "CharacterDelayG", makeCharacterDelayGNode, 35, true },
    { "FxSplit", makeFxSplitNode, 37, false },
    { "Harmonizer", makeHarmonizerNode, 41, false },
    { "HumanHarmony", makeHumanHarmonyNode, 42, true },
    { "ModulatedFdnReverbG", makeModulatedFdnReverbGNode, 45, true },
};

// Everything but the id must be identical between two nodes of one factory.
bool sameExceptId (const NodeRecord& a, const NodeRecord& b)
{
    // The common fields and p are compared by name and the rest through the field table. A new
    // field takes part once it has an entry there; one that is in neither place is not compared.
    bool same = a.type == b.type && a.useMixPoint == b.useMixPoint && a.enabled == b.enabled;
    for (int i = 0; i < numNodeParams; ++i)
        same = same && a.p[i] == b.p[i];
    for (const auto& field : nodeRecordFieldTable())
        same = same && field.read (a) == field.read (b);
    return same;
}

TEST (NodeFactoriesTest, DefaultFactoriesSetTypeAndMixPointAndDrawFreshIds)
{
    for (const auto& c : defaultFactoryCases)
    {
        // Two calls to the same factory: the ids must differ and everything else compared must
        // match, so no other value may depend on a counter or on chance.
        const auto a = c.make();
        const auto b = c.make();
        EXPECT_EQ (a.type, c.type) << c.name;
        EXPECT_EQ (a.useMixPoint, c.mixPoint) << c.name;
        EXPECT_FALSE (a.id.isNull()) << c.name;
        EXPECT_NE (a.id, b.id) << c.name;
        EXPECT_TRUE (sameExceptId (a, b)) << c.name;
    }
}

TEST (NodeFactoriesTest, BlocksOfDefaultFactoriesKeepConstructorValues)
{
    // A record straight from the constructor. The maximizer threshold is compared with it rather
    // than with a number, so the default can change without touching this test.
    const NodeRecord plain;
    EXPECT_EQ (makeVintageCompressorZNode().vz_b[1].freqHz, 1000.0f);
    EXPECT_EQ (makeTwinDelayGNode().tdg_timeLeftMs, 375.0f);
    EXPECT_EQ (makeTwinDelayGNode().tdg_timeLeftDivision, 12);
    EXPECT_EQ (makeMaximizerZNode().mz_thresholdDb, plain.mz_thresholdDb);
    EXPECT_EQ (makeTapeEchoGNode().tpg_headA, 4);
    EXPECT_EQ (makeCharacterDelayGNode().rgg_timeDivision, 11);
    // Shimmer keeps its first generic parameter at zero, unlike the factories in the test on main
    // values, which fill theirs.
    EXPECT_EQ (makeShimmerGNode().p[0], 0.0f);
}

TEST (NodeFactoriesTest, EqualizerZHasFourBandsOn)
{
    struct Band
    {
        int shape;
        float freq;
        float q;
        uint32_t argb;
    };
    // Expected bands in order of frequency. Gain is not listed since it must be 0 dB in all four.
    const Band expected[] = {
        { 4, 200.0f, 0.7f, 0xFF4A82FFu },
        { 0, 800.0f, 1.0f, 0xFF50C878u },
        { 0, 3000.0f, 1.0f, 0xFFE6B85Cu },
        { 7, 8000.0f, 0.7f, 0xFFFF5050u },
    };

    const auto rec = makeEqualizerZNode();
    EXPECT_EQ (rec.bandCount, 4);
    EXPECT_EQ (rec.bandKnobModCount, 0);
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_TRUE (rec.bands[b].enabled) << b;
        EXPECT_EQ (rec.bands[b].shape, expected[b].shape) << b;
        EXPECT_EQ (rec.bands[b].freqHz, expected[b].freq) << b;
        EXPECT_EQ (rec.bands[b].gainDb, 0.0f) << b;
        EXPECT_EQ (rec.bands[b].q, expected[b].q) << b;
        // Opaque colors such as 0xFF4A82FF are above the signed 32-bit maximum, so the comparison
        // is made on unsigned values.
        EXPECT_EQ (static_cast<uint32_t> (rec.bands[b].colorArgb), expected[b].argb) << b;
    }
    // Bands beyond bandCount are still present in the record, switched off and with the neutral
    // values 1000 Hz and a q of 1.
    for (int b = 4; b < 8; ++b)
    {
        EXPECT_FALSE (rec.bands[b].enabled) << b;
        EXPECT_EQ (rec.bands[b].freqHz, 1000.0f) << b;
        EXPECT_EQ (rec.bands[b].q, 1.0f) << b;
    }
}

TEST (NodeFactoriesTest, MainValuesAgreeWithTheirGenericParameters)
{
    const auto split = makeFxSplitNode();
    EXPECT_EQ (split.fxs_mode, 3);
    const float splitExpected[] = { 250.0f, 2500.0f, 1.0f, 1.0f, 0.0f };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (split.p[i], splitExpected[i]) << i;
    // The split frequencies are held twice, in the named fields and in p[0] and p[1]. Whoever
    // changes one default has to change the other.
    EXPECT_EQ (split.p[0], split.fxs_fc1);
    EXPECT_EQ (split.p[1], split.fxs_fc2);

    const auto harmonizer = makeHarmonizerNode();
    const float hzExpected[] = { 0.2f, 1, 0, 1, 0, 0, 0, 1 };
    const auto human = makeHumanHarmonyNode();
    const float hhExpected[] = { 0.1f, 0, 1, 0, 0, 1, 0, 1 };
    const auto fdn = makeModulatedFdnReverbGNode();
    const float fdnExpected[] = { 300, 50, 0, 0.5f, 50, 10, 20000, 50 };
    // The loop runs over numNodeParams and indexes all three expected arrays, so each needs at
    // least that many entries. They have to grow if the number of parameters does.
    for (int i = 0; i < numNodeParams; ++i)
    {
        EXPECT_EQ (harmonizer.p[i], hzExpected[i]) << i;
        EXPECT_EQ (human.p[i], hhExpected[i]) << i;
        EXPECT_EQ (fdn.p[i], fdnExpected[i]) << i;
    }
    EXPECT_EQ (human.hh_addOutputs, 5);
    EXPECT_FALSE (human.hh_bypassed);
}

TEST (NodeFactoriesTest, ConstructorAloneLeavesSplitModeZero)
{
    // The constructor already gives the factory's two frequencies, but mode 0 where
    // makeFxSplitNode sets 3. A record that merely has its type set to the split is therefore not
    // the same as one from the factory.
    const NodeRecord rec;
    EXPECT_EQ (rec.fxs_mode, 0);
    EXPECT_EQ (rec.fxs_fc1, 250.0f);
    EXPECT_EQ (rec.fxs_fc2, 2500.0f);
}

} // namespace
} // namespace lumivarex
