// The ten "- G" types together: silence after the tail, a minute of noise at extreme settings, no
// allocation while running, bypass and listen, a reset that leaves each engine as new, and
// preparation again at a new rate.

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
    // How the extreme settings' tail ends once the input stops: silent within this many seconds,
    // or (0) not within a test's time, never rising and falling by at least this many dB a minute
    // (Duzorirarove's 0.985 on lines of 2.7 s, about an hour to silence; Zadizad Shimmer's
    // feedback 1 holds what stays in the band for ever, by design).
    double extremeTailSeconds = 0.0;
    double slowFallDbPerMinute = 0.0;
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
        cases.push_back ({ "Twin Delay", typical, extreme, dry, 20.0, false, 400.0 });
    }
    cases.push_back ({ "Ruvorir Reverb", ruvorir (0.5f, 20000.0f, 20.0f, 0.35f), ruvorir (1.0f, 20000.0f, 20.0f, 1.0f),
                       ruvorir (0.5f, 20000.0f, 20.0f, 0.0f), 10.0, false, 60.0 });
    cases.push_back ({ "Duzorirarove", duzorirarove ({ 300.0f, 50.0f, 0.0f, 0.5f, 50.0f, 10.0f, 20000.0f, 50.0f }, 0, 100.0f, 0.0f, 0.0f),
                       duzorirarove ({ 2000.0f, 100.0f, 100.0f, 10.0f, 100.0f, 10.0f, 20000.0f, 100.0f }, 5, -100.0f, 24.0f, 100.0f),
                       duzorirarove ({ 300.0f, 50.0f, 0.0f, 0.5f, 50.0f, 10.0f, 20000.0f, 0.0f }, 0, 100.0f, 0.0f, 0.0f), 30.0, false, 0.0, 2.0 });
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
        cases.push_back ({ "Psyche Delay", typical, extreme, dry, 40.0, true, 100.0 });
    }
    {
        NodeRecord typical = makeShimmerGNode();
        NodeRecord extreme = typical;
        extreme.rsg_timeSec = 20.0f;
        extreme.rsg_feedback = extreme.rsg_shimmer = extreme.rsg_diffusion = extreme.rsg_size = 1.0f;
        extreme.rsg_movement = extreme.rsg_mix = 1.0f;
        extreme.rsg_hiCutHz = 18000.0f;
        extreme.rsg_loCutHz = 20.0f;
        extreme.rsg_intervalSt = 24;
        NodeRecord dry = typical;
        dry.rsg_mix = 0.0f;
        cases.push_back ({ "Zadizad Shimmer", typical, extreme, dry, 25.0, false, 0.0, 0.0 });
    }
    {
        NodeRecord typical = makeNoiseTailReverbGNode();
        NodeRecord extreme = typical;
        extreme.rfg_predelayMs = 500.0f;
        extreme.rfg_size = 0.25f;   // four times the hall's 4 s
        extreme.rfg_decay = extreme.rfg_wet = extreme.rfg_dry = 1.0f;
        extreme.rfg_reverse = true;
        extreme.rfg_irCategory = 1;
        NodeRecord dry = typical;
        dry.rfg_wet = 0.0f;
        dry.rfg_dry = 1.0f;
        cases.push_back ({ "Rovivivid", typical, extreme, dry, 15.0, false, 50.0 });
    }
    {
        NodeRecord typical = makeHarmonicSynthGNode();
        NodeRecord extreme = typical;
        extreme.hsg_trig = 0.0f;
        extreme.hsg_subMix = extreme.hsg_dryMix = extreme.hsg_octMix = extreme.hsg_sqrMix = 1.0f;
        extreme.hsg_attMs = 0.1f;
        extreme.hsg_res = 0.95f;
        extreme.hsg_startHz = 50.0f;
        extreme.hsg_stopHz = 18000.0f;
        extreme.hsg_rateMs = 2000.0f;
        extreme.hsg_mode = 1;
        NodeRecord dry = typical;
        dry.hsg_subMix = dry.hsg_octMix = dry.hsg_sqrMix = 0.0f;
        dry.hsg_dryMix = 1.0f;   // listen is output minus input here
        cases.push_back ({ "Harmonic Synthesizer", typical, extreme, dry, 5.0, false, 25.0 });
    }
    {
        NodeRecord typical = makeTapeEchoGNode();
        typical.tpg_speedSyncIndex = -1;   // heads from 180 ms, so the echo sounds within the first half second
        NodeRecord extreme = typical;
        extreme.tpg_speed = 0.25f;
        extreme.tpg_speedSyncIndex = -1;
        extreme.tpg_feedback = 0.95f;
        extreme.tpg_echoBass = extreme.tpg_echoTreble = extreme.tpg_verbBass = extreme.tpg_verbTreble = 1.0f;
        extreme.tpg_echoVolDb = extreme.tpg_verbVolDb = 6.0f;
        extreme.tpg_sizeMs = 4.0f;
        extreme.tpg_decaySec = 30.0f;
        extreme.tpg_headB = 4;
        NodeRecord dry = typical;
        dry.tpg_echoVolDb = -60.0f;   // listen gives the echo alone, here silent
        cases.push_back ({ "Tape Echo", typical, extreme, dry, 20.0, false, 120.0 });
    }
    {
        NodeRecord typical = makeCharacterDelayGNode();
        NodeRecord extreme = typical;
        extreme.rgg_timeMs = 5.0f;
        extreme.rgg_feedback = extreme.rgg_saturation = extreme.rgg_depth = extreme.rgg_mix = 1.0f;
        extreme.rgg_hiCutHz = 20000.0f;
        extreme.rgg_loCutHz = 10.0f;
        extreme.rgg_rateHz = 8.0f;
        extreme.rgg_style = 2;
        extreme.rgg_stereoMode = 2;
        NodeRecord dry = typical;
        dry.rgg_mix = 0.0f;
        cases.push_back ({ "Zadizad GR", typical, extreme, dry, 15.0, false, 5.0 });
    }
    {
        NodeRecord typical = makeNode (NodeType::MulhollandDriveG);
        NodeRecord extreme = typical;
        extreme.mlg_drive = extreme.mlg_tone = extreme.mlg_feedback = 1.0f;
        extreme.mlg_fbInvert = true;
        NodeRecord dry = typical;
        dry.mlg_mix = 0.0f;
        cases.push_back ({ "Mulholland Drive", typical, extreme, dry, 2.0, false, 2.0 });
    }
    return cases;
}

/** Every type's bypass or listen flag, set on one record (each type reads its own). */
void setBypassed (NodeRecord& r)
{
    r.tdg_bypassed = r.trg_bypassed = r.smg_bypassed = r.pdg_bypassed = r.rsg_bypassed = r.rfg_bypassed = true;
    r.hsg_bypassed = r.tpg_bypassed = r.rgg_bypassed = r.mlg_bypassed = true;
}

void setListening (NodeRecord& r)
{
    r.tdg_listen = r.trg_listen = r.smg_listen = r.pdg_listen = r.rsg_listen = r.rfg_listen = true;
    r.hsg_listen = r.tpg_listen = r.rgg_listen = r.mlg_listen = true;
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
            const int n = static_cast<int> (std::min<size_t> (blockSize, tail - start));
            proc->processBlock (quietL.data() + start, quietR.data() + start, n, c.typical, sr, nullptr, true);
            if (stoppedAt == 0 && ! proc->isRinging (c.typical))
                stoppedAt = start + static_cast<size_t> (n);
        }
        ASSERT_GT (stoppedAt, 0u) << c.name;
        EXPECT_GT (peak (quietL.data(), stoppedAt - blockSize), 1e-4) << c.name;   // it did ring
        EXPECT_LT (peak (quietL.data() + stoppedAt, std::min<size_t> (4800, tail - stoppedAt)), 0.002) << c.name;

        EXPECT_TRUE (silentForASecond (*proc, c.typical, sr, blockSize)) << c.name;
    }
}

TEST (CreativeSoakTest, MinuteOfNoiseAtExtremeSettingsHoldsItsLevelAndEndsInSilence)
{
    for (const auto& c : typeCases())
    {
        SCOPED_TRACE (c.name);
        auto proc = makeProcessor();
        proc->prepareForRecord (c.extreme, sr, blockSize);
        const auto soak = soakWithNoise (*proc, c.extreme, sr, blockSize, 60.0);
        EXPECT_TRUE (soak.samples.clean()) << soak.badSamples();
        EXPECT_EQ (soak.allocations, 0u);
        // Legal extremes reach +44 dBFS (levels, gains and tone boosts at their tops) and stay
        // there; a gain that grows shows as a last ten seconds louder than all before them.
        EXPECT_LT (soak.largest, 200.0);
        ASSERT_GE (soak.windowPeaks.size(), 6u);
        const double before = *std::max_element (soak.windowPeaks.begin(), soak.windowPeaks.end() - 1);
        EXPECT_LT (soak.windowPeaks.back(), 1.4 * before);

        // Once the noise stops, the tail runs out: silent for good, without a denormal on the way.
        if (c.extremeTailSeconds > 0.0)
        {
            const auto ending = runUntilSilent (*proc, c.extreme, sr, blockSize, c.extremeTailSeconds);
            EXPECT_TRUE (ending.ended()) << "still sounding after " << c.extremeTailSeconds << " s";
            EXPECT_TRUE (ending.samples.clean()) << ending.samples.denormals << " denormal samples in the tail";
            continue;
        }
        // A tail longer than a test may wait: a minute of it, never above its first ten seconds.
        const auto minute = soakWith (*proc, c.extreme, sr, blockSize, 60.0, [] (std::vector<float>& l, std::vector<float>& r, int)
                                      { std::fill (l.begin(), l.end(), 0.0f), std::fill (r.begin(), r.end(), 0.0f); });
        EXPECT_TRUE (minute.samples.clean()) << minute.badSamples();
        EXPECT_GT (minute.windowPeaks.back(), 0.0);
        EXPECT_LE (minute.growth(), 1.0);
        EXPECT_GE (toDb (minute.windowPeaks.front() / minute.windowPeaks.back()), c.slowFallDbPerMinute);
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
        setBypassed (bypassed);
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
        setListening (record);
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

TEST (CreativeSoakTest, ResetLeavesEveryEngineAsNew)
{
    // After noise and a reset, a processor sounds exactly as one that never ran.
    for (const auto& c : typeCases())
    {
        auto used = makeProcessor(), fresh = makeProcessor();
        used->prepareForRecord (c.typical, sr, blockSize);
        fresh->prepareForRecord (c.typical, sr, blockSize);
        NoiseSource noise;
        Signal left (24000), right (24000);
        fillNoise (left, right, noise, 0.5f);
        runBlocks (*used, c.typical, sr, left, right, blockSize);
        used->reset();
        EXPECT_FALSE (used->isRinging (c.typical)) << c.name;

        fillNoise (left, right, noise, 0.5f);
        Signal freshL = left, freshR = right;
        runBlocks (*used, c.typical, sr, left, right, blockSize);
        runBlocks (*fresh, c.typical, sr, freshL, freshR, blockSize);
        EXPECT_EQ (left, freshL) << c.name;
        EXPECT_EQ (right, freshR) << c.name;
    }

    // The harmony engines: voices freed and no tail left.
    auto p = makeProcessor();
    NodeRecord human = makeNode (NodeType::HumanHarmony);
    p->prepareForRecord (human, sr, blockSize);
    auto& voices = p->creative.humanHarmony;
    voices.voices[3].note = 64;
    voices.voices[3].level = 0.5f;
    voices.soundingCount = 48000;
    EXPECT_TRUE (p->isRinging (human));
    p->reset();
    EXPECT_FALSE (p->isRinging (human));
    NodeRecord harmonizer = makeNode (NodeType::Harmonizer);
    p->prepareForRecord (harmonizer, sr, blockSize);
    p->creative.harmonizer.tailLevel = 0.5;
    EXPECT_TRUE (p->isRinging (harmonizer));
    p->reset();
    EXPECT_FALSE (p->isRinging (harmonizer));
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
