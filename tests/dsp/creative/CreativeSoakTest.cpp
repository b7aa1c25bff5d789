// Twin Delay - G, Ruvorir Reverb - G, Duzorirarove - G and Psyche Delay - G together: silence
// after the tail, a minute of noise at extreme settings, no allocation while running, bypass and
// listen, and preparation again at a new rate.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "graph/NodeFactories.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr int blockSize = 256;

struct TypeCase
{
    std::string name;
    NodeRecord typical;    // ordinary settings with a tail
    NodeRecord extreme;    // settings at the edges of their ranges
    NodeRecord dry;        // mix 0, so listen (input minus output) is silent
    double tailSeconds;    // silence expected after this long
    bool listenIsWet;      // listen gives the wet signal instead of input minus output
};

NodeRecord ruvorir (float size, float lp, float hp, float mix, bool freeze = false)
{
    NodeRecord r = makeNode (NodeType::RuvorirReverbG);
    r.trg_size = size;
    r.trg_lpHz = lp;
    r.trg_hpHz = hp;
    r.trg_mix = mix;
    r.trg_freeze = freeze;
    return r;
}

NodeRecord duzorirarove (std::initializer_list<float> p, int mode, float width, float gainDb, float warp)
{
    NodeRecord r = makeModulatedFdnReverbGNode();
    int i = 0;
    for (float v : p)
        r.p[i++] = v;
    r.smg_mode = mode;
    r.smg_width = width;
    r.smg_outGainDb = gainDb;
    r.smg_delayWarp = warp;
    return r;
}

std::vector<TypeCase> typeCases()
{
    std::vector<TypeCase> cases;

    {
        NodeRecord typical = makeTwinDelayGNode();
        NodeRecord extreme = typical;
        extreme.tdg_feedbackLeft = extreme.tdg_feedbackRight = extreme.tdg_crossFeedback = 0.95f;
        extreme.tdg_timeLeftMs = 1.0f;
        extreme.tdg_timeRightMs = 5000.0f;
        extreme.tdg_preDelayLeftMs = 3000.0f;
        extreme.tdg_levelLeftDb = 12.0f;
        extreme.tdg_mix = 1.0f;
        extreme.tdg_width = 0.0f;
        NodeRecord dry = typical;
        dry.tdg_mix = 0.0f;
        cases.push_back ({ "Twin Delay", typical, extreme, dry, 20.0, false });
    }
    cases.push_back ({ "Ruvorir Reverb", ruvorir (0.5f, 20000.0f, 20.0f, 0.35f), ruvorir (1.0f, 20000.0f, 20.0f, 1.0f),
                       ruvorir (0.5f, 20000.0f, 20.0f, 0.0f), 10.0, false });
    cases.push_back ({ "Duzorirarove", duzorirarove ({ 300.0f, 50.0f, 0.0f, 0.5f, 50.0f, 10.0f, 20000.0f, 50.0f }, 0, 100.0f, 0.0f, 0.0f),
                       duzorirarove ({ 2000.0f, 100.0f, 100.0f, 10.0f, 100.0f, 10.0f, 20000.0f, 100.0f }, 5, -100.0f, 24.0f, 100.0f),
                       duzorirarove ({ 300.0f, 50.0f, 0.0f, 0.5f, 50.0f, 10.0f, 20000.0f, 0.0f }, 0, 100.0f, 0.0f, 0.0f), 30.0, false });
    {
        NodeRecord typical = makePsycheDelayGNode();
        NodeRecord extreme = typical;
        extreme.p[0] = 1.0f;      // shortest time
        extreme.p[1] = 100.0f;    // detune
        extreme.p[2] = 0.95f;     // feedback
        extreme.p[3] = 12.0f;     // pitch
        extreme.p[4] = 1.0f;      // mix
        extreme.pdg_tempoSync = false;
        extreme.pdg_crossFeedback = 0.95f;
        extreme.pdg_stereoDelayMs = 2000.0f;
        NodeRecord dry = typical;
        dry.p[4] = 0.0f;
        cases.push_back ({ "Psyche Delay", typical, extreme, dry, 40.0, true });
    }
    return cases;
}

} // namespace

TEST (CreativeSoakTest, SilenceAfterTheTail)
{
    for (const auto& c : typeCases())
    {
        auto proc = makeProcessor();
        proc->prepareForRecord (c.typical, sr, blockSize);
        NoiseSource noise;
        Signal left (static_cast<size_t> (0.5 * sr)), right (left.size());
        fillNoise (left, right, noise, 0.5f);
        runBlocks (*proc, c.typical, sr, left, right, blockSize);
        EXPECT_TRUE (proc->isRinging (c.typical)) << c.name;

        // Ringing is reported while the tail is audible, and ends before the tail is silent.
        const auto tail = static_cast<size_t> (c.tailSeconds * sr);
        Signal quietL (tail, 0.0f), quietR (tail, 0.0f);
        size_t stoppedAt = 0;
        for (size_t start = 0; start < tail; start += blockSize)
        {
            proc->processBlock (quietL.data() + start, quietR.data() + start, blockSize, c.typical, sr, nullptr, true);
            if (stoppedAt == 0 && ! proc->isRinging (c.typical))
                stoppedAt = start + blockSize;
        }
        ASSERT_GT (stoppedAt, 0u) << c.name;
        EXPECT_GT (peak (quietL.data(), stoppedAt - blockSize), 1e-4) << c.name;   // it did ring
        EXPECT_LT (peak (quietL.data() + stoppedAt, std::min<size_t> (4800, tail - stoppedAt)), 0.002) << c.name;

        EXPECT_TRUE (silentForASecond (*proc, c.typical, sr, blockSize)) << c.name;
    }
}

TEST (CreativeSoakTest, MinuteOfNoiseAtExtremeSettingsStaysFiniteWithoutAllocating)
{
    for (const auto& c : typeCases())
    {
        auto proc = makeProcessor();
        proc->prepareForRecord (c.extreme, sr, blockSize);
        const auto soak = soakWithNoise (*proc, c.extreme, sr, blockSize, 60.0);
        EXPECT_TRUE (soak.samples.clean()) << c.name << ": " << soak.badSamples();
        EXPECT_LT (soak.largest, 1000.0) << c.name;
        EXPECT_EQ (soak.allocations, 0u) << c.name;
    }
}

TEST (CreativeSoakTest, ModulatedSettingsAndResetAllocateNothing)
{
    for (const auto& c : typeCases())
    {
        NodeRecord record = c.typical;
        for (int i = 0; i < 5; ++i)
            record.paramMods[i] = makeCurve ({ { 0.0f, 0.0f }, { 50.0f, 1.0f }, { 100.0f, 0.0f } }, KnobModSettings::typeLfo, 0.5f, 50.0f);
        auto proc = makeProcessor();
        proc->prepareForRecord (record, sr, blockSize);
        NoiseSource noise;
        Signal left (blockSize), right (blockSize);
        ScopedAllocationCounter counter;
        for (int b = 0; b < 200; ++b)
        {
            fillNoise (left, right, noise, 0.5f);
            proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);
        }
        proc->reset();
        proc->processBlock (left.data(), right.data(), blockSize, record, sr, nullptr, true);
        EXPECT_EQ (counter.count(), 0u) << c.name;
        EXPECT_TRUE (checkSamples (left).clean()) << c.name;
    }
}

TEST (CreativeSoakTest, BypassPassesTheInputAndFreezesTheTail)
{
    for (const auto& c : typeCases())
    {
        auto proc = makeProcessor();
        proc->prepareForRecord (c.typical, sr, blockSize);
        NoiseSource noise;
        Signal left (4800), right (4800);
        fillNoise (left, right, noise, 0.5f);
        runBlocks (*proc, c.typical, sr, left, right, blockSize);

        auto bypassed = c.typical;
        bypassed.tdg_bypassed = bypassed.trg_bypassed = bypassed.smg_bypassed = bypassed.pdg_bypassed = true;
        const bool ringing = proc->isRinging (c.typical);
        fillNoise (left, right, noise, 0.5f);
        const Signal inL = left, inR = right;
        runBlocks (*proc, bypassed, sr, left, right, blockSize);
        EXPECT_EQ (left, inL) << c.name;
        EXPECT_EQ (right, inR) << c.name;
        EXPECT_EQ (proc->isRinging (bypassed), ringing) << c.name;
    }
}

TEST (CreativeSoakTest, ListenPlaysWhatTheEffectRemoves)
{
    for (const auto& c : typeCases())
    {
        auto record = c.dry;
        record.tdg_listen = record.trg_listen = record.smg_listen = record.pdg_listen = true;
        auto proc = makeProcessor();
        proc->prepareForRecord (record, sr, blockSize);
        NoiseSource noise;
        Signal left (24000), right (24000);
        fillNoise (left, right, noise, 0.5f);
        const Signal input = left;
        runBlocks (*proc, record, sr, left, right, blockSize);
        if (c.listenIsWet)
        {
            // The raw wet reads: the input one beat (24000 samples at 120) later, nothing now.
            EXPECT_LT (peak (left.data() + 1000, 20000), 1e-6) << c.name;
        }
        else
        {
            EXPECT_LT (peak (left.data() + 1000, 23000), 1e-6) << c.name;   // a fully dry effect removes nothing
        }
        EXPECT_GT (rms (input), 0.1);
    }
}

TEST (CreativeSoakTest, AnEnginePreparedAtOneRateIsPreparedAgainAtAnother)
{
    for (const auto& c : typeCases())
    {
        const int type = c.typical.type;
        auto proc = makeProcessor();
        proc->prepareForType (type, 44100.0);
        ASSERT_TRUE (proc->isPreparedFor (type, 44100.0)) << c.name;
        proc->prepareForType (type, 96000.0);   // message thread: may grow the lines
        EXPECT_TRUE (proc->isPreparedFor (type, 96000.0)) << c.name;

        // Back to 48 kHz on the audio thread: the lines are large enough, so no memory moves.
        Signal left (blockSize, 0.1f), right (blockSize, 0.1f);
        ScopedAllocationCounter counter;
        proc->processBlock (left.data(), right.data(), blockSize, c.typical, sr, nullptr, true);
        EXPECT_EQ (counter.count(), 0u) << c.name;
        EXPECT_TRUE (proc->isPreparedFor (type, sr)) << c.name;
    }

    // Used at a higher rate before the message thread has grown the lines: the node passes its
    // input rather than run with lines too short.
    {
        auto proc = makeProcessor();
        proc->prepareForType (NodeType::TwinDelayG, 44100.0);
        const auto r = makeTwinDelayGNode();
        Signal left (blockSize, 0.25f), right (blockSize, -0.25f);
        ScopedAllocationCounter counter;
        runBlocks (*proc, r, 96000.0, left, right, blockSize);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (left, Signal (blockSize, 0.25f));
        EXPECT_FALSE (proc->isPreparedFor (NodeType::TwinDelayG, 96000.0));
    }

    // Prepared at 96 kHz and run at 48 kHz: 10 ms is 480 samples, the echo comes at 481.
    NodeRecord r = makeTwinDelayGNode();
    r.tdg_timeLeftMs = r.tdg_timeRightMs = 10.0f;
    r.tdg_mix = 1.0f;
    r.tdg_feedbackLeft = r.tdg_feedbackRight = 0.5f;
    r.p[1] = r.p[2] = 0.5f;
    r.p[4] = 1.0f;
    auto proc = makeProcessor();
    proc->prepareForType (NodeType::TwinDelayG, 96000.0);
    Signal warm (48000, 0.0f), warmR (48000, 0.0f);
    runBlocks (*proc, r, sr, warm, warmR, blockSize);
    Signal left (2000, 0.0f), right (2000, 0.0f);
    left[0] = right[0] = 1.0f;
    runBlocks (*proc, r, sr, left, right, blockSize);
    EXPECT_NEAR (left[481], 0.5f, 1e-5);
    EXPECT_EQ (proc->creative.twinDelay.getFrameCount(), TwinDelayEngine::frameCountFor (sr));
}
} // namespace lumivarex::test
