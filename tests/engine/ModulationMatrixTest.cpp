/*
 * Checks how modulation connections become per-target sums and how a voice applies those sums to
 * its level, cutoff and resonance. Small connection lists and an array of source values go through
 * evaluateMatrix, and the totals are read back by target id. The ids are signed 32-bit hashes, so
 * the hash is checked against fixed numbers and a second implementation. The last test passes
 * connections straight to a SynthVoice and compares its resulting fields with the base values set
 * beforehand.
 */
#include "engine/ModulationMatrix.h"
#include "engine/SynthVoice.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace lumivarex
{
namespace
{
// Reference FNV-1a written out independently of the engine's constexpr version.
int32_t referenceFnv1a (const std::string& text)
{
    // A 64-bit accumulator holds the whole product of a 32-bit value and the prime, and the mask
    // then reduces it modulo 2^32.
    uint64_t h = 2166136261ull;
    for (const char ch : text)
    {
        // Bytes of 0x80 and above would sign-extend where char is signed and disturb the upper
        // bits of the hash.
        const auto c = static_cast<unsigned char> (ch);
        h = ((h ^ c) * 16777619ull) & 0xffffffffull;
    }
    // Keeps the 32-bit pattern, so hashes with the top bit set come out negative, like the
    // literals expected below.
    return (int32_t) (uint32_t) h;
}

ModConnection connection (int source, int32_t target, float depth, int curve = 0, bool bipolar = false)
{
    ModConnection c;
    c.source = source;
    c.target = target;
    c.amount = depth;
    c.curve = (uint8_t) curve;
    c.bipolar = bipolar;
    return c;
}
} // namespace

TEST (ModulationMatrix, TargetIdsAreTheHashesOfTheParameterIds)
{
    // Literals pin the ids themselves: a change to the hash or to a parameter's text fails here.
    EXPECT_EQ (modTargets::ampLevel, -259839520);
    EXPECT_EQ (modTargets::filterCutoff, -2122885337);
    EXPECT_EQ (modTargets::filterResonance, -2011608756);
    EXPECT_EQ (modTargetId ("osc_1_level"), referenceFnv1a ("osc_1_level"));
}

TEST (ModulationMatrix, CurveShapes)
{
    struct Case { float x; int curve; float expected; };
    // Curve 3 rounds to eighths: 0.33 * 8 = 2.64 goes to 3, giving 0.375. Curve 1 squares and
    // keeps the sign. Curve 2 fits 1.5x - 0.5x^3, which is 0.6875 at 0.5. Curve 0 and the unknown
    // numbers 7 and 255 return x unchanged.
    const Case cases[] = {
        { 0.33f, 3, 0.375f }, { -0.06f, 3, 0.0f }, { 0.0625f, 3, 0.125f }, { -0.0625f, 3, -0.125f },   // halves away from zero
        { 0.5f, 1, 0.25f }, { -0.5f, 1, -0.25f },
        { 0.0f, 2, 0.0f }, { 1.0f, 2, 1.0f }, { -1.0f, 2, -1.0f }, { 0.5f, 2, 0.6875f },
        { 0.4f, 0, 0.4f }, { 0.4f, 7, 0.4f }, { -0.7f, 255, -0.7f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (shapeCurve (c.x, c.curve), c.expected, 1e-6f) << "x " << c.x << " curve " << c.curve;
}

TEST (ModulationMatrix, SumsPerTargetWithUnipolarReadingAndClamp)
{
    ModSources sources {};
    ModMatrixSums sums;

    // Amp envelope (unipolar) at 0 reads -1, at 1 reads +1.
    const ModConnection amp[] = { connection (0, modTargets::ampLevel, 1.0f) };
    evaluateMatrix (amp, 1, sources, sums);
    EXPECT_FLOAT_EQ (sums.get (modTargets::ampLevel), -1.0f);
    sources[0] = 1.0f;
    // Reuses the same sums: the result must be 1, not -1 + 1 = 0, so each evaluation has to
    // discard the previous totals.
    evaluateMatrix (amp, 1, sources, sums);
    EXPECT_FLOAT_EQ (sums.get (modTargets::ampLevel), 1.0f);

    // Two connections to one target add; a bipolar source beyond 1 is clamped first.
    sources[21] = 3.0f;
    sources[22] = 0.25f;
    const ModConnection two[] = { connection (21, modTargets::filterResonance, 0.5f, 0, true),
                                  connection (22, modTargets::filterResonance, 2.0f, 0, true) };
    // The first source is limited from 3 to 1 and adds 1 * 0.5; the second adds 0.25 * 2. Without
    // the limit the total would be 2.
    evaluateMatrix (two, 2, sources, sums);
    EXPECT_FLOAT_EQ (sums.get (modTargets::filterResonance), 0.5f + 0.5f);
    EXPECT_FLOAT_EQ (sums.get (modTargets::filterCutoff), 0.0f);
}

TEST (ModulationMatrix, OutOfRangeSourcesAndNonFiniteDepthsContributeNothing)
{
    ModSources sources;
    // With every source at 1, a wrongly accepted connection would show up as a non-zero sum.
    sources.fill (1.0f);
    ModMatrixSums sums;
    // Index 24 is still accepted while 25 is dropped, which fixes the upper edge. Sources 1 and 2
    // are in range, so only their depths disqualify them.
    const ModConnection conns[] = { connection (300, modTargets::ampLevel, 1.0f),
                                    connection (-1, modTargets::ampLevel, 1.0f),
                                    connection (25, modTargets::ampLevel, 1.0f),
                                    connection (1, modTargets::ampLevel, std::numeric_limits<float>::quiet_NaN()),
                                    connection (2, modTargets::ampLevel, std::numeric_limits<float>::infinity()),
                                    connection (24, modTargets::filterCutoff, 1.0f, 0, true) };
    evaluateMatrix (conns, 6, sources, sums);
    EXPECT_FLOAT_EQ (sums.get (modTargets::ampLevel), 0.0f);
    EXPECT_FLOAT_EQ (sums.get (modTargets::filterCutoff), 1.0f);
}

TEST (ModulationMatrix, ManyDistinctTargetsNeverDisplaceTheAppliedOnes)
{
    ModSources sources;
    sources.fill (1.0f);
    std::vector<ModConnection> conns;
    for (int i = 0; i < 100; ++i)
        conns.push_back (connection (0, 1000 + i, 1.0f));
    // Added last, after 100 other targets, so it must still be counted however many came before
    // it.
    conns.push_back (connection (0, modTargets::filterCutoff, 0.25f));
    ModMatrixSums sums;
    evaluateMatrix (conns.data(), (int) conns.size(), sources, sums);
    EXPECT_FLOAT_EQ (sums.get (modTargets::filterCutoff), 0.25f);
    EXPECT_LE (sums.count, ModMatrixSums::capacity);
}

TEST (ModulationMatrix, PublishedListKeepsAtMostItsCapacity)
{
    std::vector<ModConnection> list (ModMatrixList::maxConnections + 10, connection (1, 2, 3.0f));
    auto copy = std::make_unique<ModMatrixList>();
    copy->assign (list);
    EXPECT_EQ (copy->count, ModMatrixList::maxConnections);
    // Assigning an empty list replaces the earlier contents and leaves no connections behind.
    copy->assign ({});
    EXPECT_EQ (copy->count, 0);
}

TEST (ModulationMatrix, VoiceAppliesAmpCutoffAndResonanceTargets)
{
    auto voice = std::make_unique<SynthVoice>();
    voice->prepare (48000.0, 512);
    voice->ampLevelBase = 0.8f;
    voice->cutoffBase = 8000.0f;
    voice->resonanceBase = 1.0f;

    ModSources sources {};
    // Without connections: the parameter values, limited.
    voice->applyVoiceModulation (nullptr, 0, sources, 512);
    EXPECT_FLOAT_EQ (voice->ampLevel, 0.8f);
    EXPECT_FLOAT_EQ (voice->cutoff, 8000.0f);
    EXPECT_FLOAT_EQ (voice->resonance, 1.0f);

    sources[20] = 0.5f;   // pressure, read as bipolar
    const ModConnection conns[] = { connection (20, modTargets::filterCutoff, 1.0f, 0, true),
                                    connection (0, modTargets::ampLevel, 1.0f),         // idle amp envelope: -1
                                    connection (20, modTargets::filterResonance, 1.0f, 0, true) };
    // The sum of 0.5 raises cutoff by 5000 and resonance by 0.2, while the amp sum of -1 takes the
    // level from 0.8 to 0.
    voice->applyVoiceModulation (conns, 3, sources, 512);
    EXPECT_FLOAT_EQ (voice->cutoff, 13000.0f);
    EXPECT_FLOAT_EQ (voice->ampLevel, 0.0f);
    EXPECT_FLOAT_EQ (voice->resonance, 1.2f);
}
} // namespace lumivarex
