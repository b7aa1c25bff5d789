// Random patches of one node: any type, its values at their ends and anywhere between, held or
// moved by fast knob LFOs on one or two of them, in a voice chain, in the master rack or at the mix
// point, under a full chord at full velocity. The runaway guard is a last resort: no patch reaches
// it unless one of its gain stages asks for a level beyond it; modulation never makes a node
// louder than a margin over the loudest of the steady settings it moves between, nor silent where
// those sound; the rack sounds the same at every host block size, with global LFOs too.
//
// Each patch is made from its own seed. LUMIVAREX_SWEEP_PATCHES sets how many (the suite runs a
// minute's worth), LUMIVAREX_SWEEP_SEED the first seed: a failure names its seed, and
// LUMIVAREX_SWEEP_SEED=<seed> LUMIVAREX_SWEEP_PATCHES=1 plays that patch again.

#include "dsp/NodeParamInfo.h"
#include "engine/RunawayGuard.h"
#include "graph/NodeType.h"
#include "model/DefaultEffectNode.h"
#include "platform/Environment.h"
#include "support/ChordTakes.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
/** How far a moving setting may sound over the loudest steady setting it moves between. */
constexpr double moveMarginDb = 12.0;
/** Below this the output counts as silent: -100 dBFS. */
constexpr double silence = 1.0e-5;
constexpr int defaultPatches = 160;

std::vector<int> sweptTypes()
{
    std::vector<int> types;
    for (int t = firstNodeType; t <= lastNodeType; ++t)
    {
        NodeRecord r;
        // Audio In plays the side chain, not the chord.
        if (t != NodeType::AudioIn && getNodeTypeParams (t).count() > 0 && makeDefaultEffectNode (t, r))
            types.push_back (t);
    }
    return types;
}

/** The values a knob LFO moves a value between: most scale it towards 0, the pans move it by
    +-1, FX Split v2's crossovers by their whole range in octaves. */
std::pair<float, float> lfoRange (int type, int index, float value)
{
    if ((type == NodeType::Panner && index == 0) || (type == NodeType::StereoSplitter && index < 2))
        return { value - 1.0f, value + 1.0f };
    if (type == NodeType::FxSplitV2 && index < 2)
        return { 20.0f, 20000.0f };
    return { 0.0f, value };
}

/** The level in dB a node's gain stages ask for over their input, where it has any. A feedback
    loop asks for 1 / (1 - feedback) on the tones that fit its delay, as a comb does: its own
    limiter, not the guard, is what the engine holds it with. */
double askedGainDb (const NodeRecord& r)
{
    const auto v = [&r] (int i) { return (double) readNodeParam (r, i); };
    const auto linear = [] (double g) { return g > 0.0 ? 20.0 * std::log10 (g) : -120.0; };
    const auto loop = [&linear] (double feedback) { return feedback >= 1.0 ? 120.0 : linear (1.0 / (1.0 - feedback)); };
    switch (r.type)
    {
        case NodeType::FlangerK: return loop (std::abs (v (5)));
        case NodeType::Delay: return loop (v (1));
        case NodeType::DelayK: return loop (v (3));
        case NodeType::TwinDelayG: return loop (std::max ({ v (0), v (1), v (2) }));
        case NodeType::ZadizadShimmerG: return loop (v (1));
        case NodeType::PsycheDelayG: return loop (v (2));
        case NodeType::ZadizadGrG: return loop (v (1));
        case NodeType::MulhollandDriveG: return loop (v (2));
        case NodeType::DuzoriraroveG: return loop (v (1) / 100.0);
        case NodeType::Gain: return linear (v (0));
        case NodeType::ThreeBandEqK: return std::max (v (0), v (2)) - v (1);   // the middle band stays at unity
        case NodeType::CompressorK: return linear (v (5));
        case NodeType::DynamicsK: return v (0) + v (1);
        case NodeType::EqualizerZ: return v (3);
        case NodeType::MaximizerZ: return v (4);
        case NodeType::VintageCompressorZ: return v (4) + v (6);
        case NodeType::TapeEchoG: return std::max ({ v (4), v (7), loop (v (1)) });
        case NodeType::FxSplit: case NodeType::FxSplitV2: return v (4);
        case NodeType::FxJoin: return v (1);
        case NodeType::Harmonizer: return v (5);
        case NodeType::HumanHarmony: return linear (v (5));
        default: return 0.0;
    }
}

struct SweepCase
{
    uint32_t seed = 0;
    NodePlace place = NodePlace::voiceChain;
    NodeRecord record;
    std::vector<int> moved;   // values under a knob LFO
    bool global = false;
    int otherBlock = 0;       // in the rack: a second host block size
    bool changing = false;    // ... or blocks whose size changes from one to the next
    std::string text;
};

SweepCase makeCase (uint32_t seed, const std::vector<int>& types)
{
    std::mt19937 random (seed);
    const auto uniform = [&random] () { return std::uniform_real_distribution<double> (0.0, 1.0) (random); };
    SweepCase c;
    c.seed = seed;
    const int type = types[(size_t) (random() % types.size())];
    makeDefaultEffectNode (type, c.record);
    const auto& params = getNodeTypeParams (type);
    std::ostringstream text;
    text << "seed " << seed << ": " << nodeTypeName (type);

    std::vector<NodePlace> places { NodePlace::voiceChain, NodePlace::masterRateChain };
    if (isRackableNodeType (type))
        places.push_back (NodePlace::masterRack);
    c.place = places[(size_t) (random() % places.size())];

    std::vector<int> used;
    for (int i = 0; i < numNodeParams; ++i)
        if (params.uses (i))
        {
            used.push_back (i);
            const auto& p = params.params[i];
            const double u = uniform();
            float value = u < 0.3 ? p.minimum : u < 0.6 ? p.maximum : (float) (p.minimum + (p.maximum - p.minimum) * uniform());
            if (const int choices = numNodeParamChoices (p); choices > 0)
                value = p.minimum + (float) (random() % (unsigned) choices);
            writeNodeParam (c.record, i, value);
            text << ", " << p.name << " " << value;
        }

    const double m = uniform();
    const int lfos = std::min ((int) used.size(), m < 0.3 ? 0 : m < 0.7 ? 1 : 2);
    std::shuffle (used.begin(), used.end(), random);
    c.global = c.place == NodePlace::masterRack && lfos > 0 && uniform() < 0.4;
    for (int k = 0; k < lfos; ++k)
    {
        const int i = used[(size_t) k];
        const float interval = uniform() < 0.6 ? (k == 0 ? 10.0f : 13.0f) : (float) std::exp (std::log (5.0) + uniform() * std::log (400.0));
        c.record.paramMods[i] = triangleLfo (interval, 1.0f, c.global);
        c.moved.push_back (i);
        text << "; " << (c.global ? "global " : "") << "LFO " << juce::String (interval, 1) << " ms on " << params.params[i].name;
    }
    // A vintage Z dynamics node under knob modulation runs in every voice, whatever its flag said.
    if (lfos > 0 && c.place == NodePlace::masterRateChain
        && (type == NodeType::MaximizerZ || type == NodeType::VintageCompressorZ || type == NodeType::VintageLimiterZ))
        c.place = NodePlace::voiceChain;
    if (c.place == NodePlace::masterRack)
    {
        constexpr int sizes[] { 1, 17, 64, 333, 4096 };
        c.otherBlock = sizes[random() % 5];
        c.changing = random() % 4 == 0;
        if (c.changing)
            text << "; blocks 512 and a changing size";
        else
            text << "; blocks 512 and " << c.otherBlock;
    }
    c.text = text.str() + "; " + nodePlaceName (c.place);
    return c;
}

/** The steady settings the LFOs move between: each moved value at both ends of its move, and all
    of them half way. */
std::vector<NodeRecord> steadySettings (const SweepCase& c)
{
    NodeRecord still = c.record;
    for (int i : c.moved)
        still.paramMods[i] = KnobModSettings();
    std::vector<NodeRecord> settings { still };
    if (c.moved.empty())
        return settings;
    std::vector<std::pair<float, float>> ranges;
    for (int i : c.moved)
        ranges.push_back (lfoRange (c.record.type, i, readNodeParam (c.record, i)));
    for (int corner = 0; corner < (1 << c.moved.size()); ++corner)
    {
        NodeRecord r = still;
        for (size_t k = 0; k < c.moved.size(); ++k)
            writeNodeParam (r, c.moved[k], ((corner >> k) & 1) != 0 ? ranges[k].second : ranges[k].first);
        settings.push_back (r);
    }
    NodeRecord middle = still;
    for (size_t k = 0; k < c.moved.size(); ++k)
        writeNodeParam (middle, c.moved[k], 0.5f * (ranges[k].first + ranges[k].second));
    settings.push_back (middle);
    return settings;
}

/** The loudest steady setting on the LFOs' way, at least as loud as `enough` when one is: each
    moved value at points along its move (denser towards its lower end, where a frequency's
    octaves lie), the others held at the ends and the middle. A response that is not monotonic
    along the way (a band-pass passing the chord's partials) peaks between the ends. Stops as
    soon as it finds `enough`. */
double loudestOnTheWay (const SweepCase& c, const ChordPlay& play, double enough)
{
    const auto settings = steadySettings (c);   // [still, corners..., middle]
    std::vector<double> along;
    for (int j = 1; j <= 12; ++j)
        along.push_back (std::ldexp (1.0, -j));
    for (int j : { 3, 5, 6, 7 })   // the eighths the halvings leave out
        along.push_back (j / 8.0);
    double loudest = 0.0;
    for (size_t k = 0; k < c.moved.size(); ++k)
    {
        const int index = c.moved[k];
        const auto [low, high] = lfoRange (c.record.type, index, readNodeParam (c.record, index));
        std::vector<std::vector<float>> heldBefore;
        for (size_t held = 1; held < settings.size(); ++held)
        {
            std::vector<float> others;
            for (int other : c.moved)
                others.push_back (other == index ? 0.0f : readNodeParam (settings[held], other));
            if (std::find (heldBefore.begin(), heldBefore.end(), others) != heldBefore.end())
                continue;
            heldBefore.push_back (others);
            for (double t : along)
            {
                NodeRecord r = settings[held];
                writeNodeParam (r, index, (float) (low + (high - low) * t));
                loudest = std::max (loudest, playChord (c.place, { r }, play).peak());
                if (loudest >= enough)
                    return loudest;
            }
        }
    }
    return loudest;
}

std::string dbText (double x) { return juce::String (toDb (x), 1).toStdString() + " dBFS"; }

enum class Check
{
    clean,         // finite, no denormals
    guard,         // no guard line unless a gain stage asks beyond it
    move,          // moving: no louder than a margin over its steady settings, and not silent where they sound
    blockSize      // the rack alike at every host block size
};

struct Findings
{
    std::vector<std::string> lines;
    void add (const SweepCase& c, Check check, const std::string& what)
    {
        static const char* const names[] { "clean", "guard", "move", "block size" };
        lines.push_back (c.text + ": [" + names[(int) check] + "] " + what);
    }
};

void playCase (const SweepCase& c, double dryPeak, Findings& findings)
{
    ChordPlay play;
    const ChordTake take = playChord (c.place, { c.record }, play);
    const auto settings = steadySettings (c);
    double asked = askedGainDb (c.record);
    for (const auto& setting : settings)
        asked = std::max (asked, askedGainDb (setting));
    const bool asksBeyond = toDb (dryPeak) + std::max (0.0, asked) > toDb (RunawayGuard::ceiling) - 6.0;

    if (! take.clean())
        findings.add (c, Check::clean, "a sample not finite or denormal");
    if (take.runaways > 0 && ! asksBeyond)
        findings.add (c, Check::guard, "the guard stepped in (" + std::to_string (take.runaways) + " lines), peak " + dbText (take.peak()));

    if (! c.moved.empty())
    {
        double loudest = 0.0, quietest = HUGE_VAL;
        for (const auto& setting : settings)
        {
            const ChordTake steady = playChord (c.place, { setting }, play);
            loudest = std::max (loudest, steady.peak());
            quietest = std::min (quietest, steady.peak());
            if (steady.runaways > 0 && ! asksBeyond)
                findings.add (c, Check::guard, "a steady setting it moves between reaches the guard, peak " + dbText (steady.peak()));
        }
        const double margin = std::pow (10.0, moveMarginDb / 20.0);
        // The ends and the middle first: past those, the loudest steady setting on the way.
        if (take.peak() > loudest * margin)
            loudest = std::max (loudest, loudestOnTheWay (c, play, take.peak() / margin));
        if (take.peak() > loudest * margin)
            findings.add (c, Check::move, "moving, " + dbText (take.peak()) + ", over the loudest steady setting's " + dbText (loudest));
        // A moving value spends its time between its ends: where a steady setting on the way is
        // silent too (a delay's time half way, longer than the take), so may the moving one be.
        if (quietest > silence && take.peak() <= silence)
            findings.add (c, Check::move, "moving, silent where every steady setting it moves between sounds");
    }

    if (c.otherBlock > 0)
    {
        ChordPlay other = play;
        other.block = c.otherBlock;
        if (c.changing)
            other.schedule = { 17, 512, 1, 333, 64, 4096, 5, 128 };
        const ChordTake again = playChord (c.place, { c.record }, other);
        const auto d = differenceOf (take, again);
        // The guard measures whole host blocks: where it stepped in, the block size shows.
        if (d.largest > 0.0 && take.runaways == 0 && again.runaways == 0)
            findings.add (c, Check::blockSize, (c.changing ? std::string ("the changing size") : "block " + std::to_string (c.otherBlock)) + " differs from block 512 by " + juce::String (d.largest, 7).toStdString()
                                 + " at sample " + std::to_string (d.at) + " (first at " + std::to_string (d.first) + ")");
    }
}
} // namespace

TEST (RunawaySweep, RandomPatchesStayOffTheGuardAndSoundAlikeAtEveryBlockSize)
{
    const int patches = (int) platform::readEnvironmentNumber ("LUMIVAREX_SWEEP_PATCHES", defaultPatches, 1, 1 << 20);
    const auto first = (uint32_t) platform::readEnvironmentNumber ("LUMIVAREX_SWEEP_SEED", 8700, 0, 0xffffffffLL - (1 << 20));
    const auto types = sweptTypes();
    ASSERT_FALSE (types.empty());

    const ChordTake dry = playChord (NodePlace::masterRack, {});
    ASSERT_GT (dry.peak(), 1.0);   // the chord together is over full scale
    ASSERT_EQ (dry.runaways, 0u);

    Findings findings;
    for (int k = 0; k < patches; ++k)
    {
        const SweepCase c = makeCase (first + (uint32_t) k, types);
        const size_t before = findings.lines.size();
        playCase (c, dry.peak(), findings);
        for (size_t i = before; i < findings.lines.size(); ++i)
            ADD_FAILURE() << findings.lines[i];
    }
    std::cout << "[ sweep    ] " << patches << " patches from seed " << first << ", " << findings.lines.size() << " findings"
              << std::endl;
}
} // namespace lumivarex::test

namespace lumivarex::test
{
namespace
{
struct NamedPatch
{
    const char* what;
    int type;
    NodePlace place;
    std::vector<std::pair<const char*, float>> values;
    std::vector<std::pair<const char*, float>> lfos;   // value moved, the LFO's interval in ms
    bool global = false;
};

int paramIndex (int type, const char* name)
{
    const auto& params = getNodeTypeParams (type);
    for (int i = 0; i < numNodeParams; ++i)
        if (params.uses (i) && std::string (params.params[i].name) == name)
            return i;
    ADD_FAILURE() << nodeTypeName (type) << " has no value " << name;
    return 0;
}

SweepCase caseOf (const NamedPatch& row)
{
    SweepCase c;
    makeDefaultEffectNode (row.type, c.record);
    c.place = row.place;
    c.global = row.global;
    for (const auto& [name, value] : row.values)
        writeNodeParam (c.record, paramIndex (row.type, name), value);
    for (const auto& [name, interval] : row.lfos)
    {
        const int i = paramIndex (row.type, name);
        c.record.paramMods[i] = triangleLfo (interval, 1.0f, row.global);
        c.moved.push_back (i);
    }
    c.text = std::string (row.what) + "; " + nodePlaceName (c.place);
    return c;
}
} // namespace

// Patches earlier sweeps found on seeds beyond the suite's: a knob LFO moved each one out of what
// its steady settings sound like (louder by far, or sounding where they are all silent).
TEST (RunawaySweep, NamedPatchesFromEarlierSweepsStayWithinTheirSteadySettings)
{
    using T = NodeType;
    const NamedPatch rows[] {
        { "Vintage Compressor - Z, Ratio 20, LFO on Attack", T::VintageCompressorZ, NodePlace::masterRack, { { "Ratio", 20.0f } }, { { "Attack", 10.0f } } },
        { "Vintage Compressor - Z, Ratio 20, LFO on Character", T::VintageCompressorZ, NodePlace::voiceChain, { { "Ratio", 20.0f } }, { { "Character", 10.0f } } },
        { "3-Band EQ - K, LFO on High", T::ThreeBandEqK, NodePlace::voiceChain, { { "High", 25.0f } }, { { "High", 10.0f } } },
        { "3-Band EQ - K, global LFO on High Freq", T::ThreeBandEqK, NodePlace::masterRack, { { "High", 25.0f } }, { { "High Freq", 10.0f } }, true },
        { "Reverb - K, Size 0, Mix 1, slow LFO on Size", T::ReverbK, NodePlace::voiceChain, { { "Size", 0.0f }, { "Mix", 1.0f } }, { { "Size", 300.0f } } },
        { "Reverb - K, Size 0, Mix 1, slow LFO on Size, rack", T::ReverbK, NodePlace::masterRack, { { "Size", 0.0f }, { "Mix", 1.0f } }, { { "Size", 300.0f } } },
        { "Delay - K, Sync off, Time 4.53 s, Mix 1, LFO on Division", T::DelayK, NodePlace::voiceChain,
          { { "Sync", 0.0f }, { "Time", 4.53f }, { "Mix", 1.0f } }, { { "Division", 10.0f } } },
        { "Duzorirarove - G, Delay 2000 ms, Mix 100 %, LFO on Mod Depth", T::DuzoriraroveG, NodePlace::voiceChain,
          { { "Delay", 2000.0f }, { "Mix", 100.0f }, { "Mod Depth", 100.0f } }, { { "Mod Depth", 10.0f } } },
        { "Duzorirarove - G, Delay 2000 ms, Feedback 100 %, Mix 100 %, LFO on Delay", T::DuzoriraroveG, NodePlace::voiceChain,
          { { "Delay", 2000.0f }, { "Feedback", 100.0f }, { "Mix", 100.0f }, { "Mod Depth", 0.0f } }, { { "Delay", 15.1f } } },
        // A band-pass swept across the chord passes each partial in turn, as the steady settings
        // on its way do: louder by far than its ends and middle, no louder than the way.
        { "Filter - K, band-pass at 20 kHz, Q 0.5, Sections 4, LFO on Sections, slow LFO on Freq", T::FilterK, NodePlace::masterRateChain,
          { { "Mode", 1.0f }, { "Freq", 20000.0f }, { "Q", 0.5f }, { "Gain", 12.0f }, { "Sections", 3.95242f } }, { { "Sections", 10.0f }, { "Freq", 670.5f } } },
        { "Filter - K, band-pass at 20 kHz, Q 36, Sections 6, LFOs on Sections and Freq", T::FilterK, NodePlace::masterRateChain,
          { { "Mode", 1.0f }, { "Freq", 20000.0f }, { "Q", 36.0f }, { "Gain", 2.25957f }, { "Sections", 5.94627f } }, { { "Sections", 10.0f }, { "Freq", 13.0f } } },
        { "Filter - K, band-pass at 20 kHz, Q 36, Sections 6, slow LFO on Q, LFO on Freq", T::FilterK, NodePlace::masterRateChain,
          { { "Mode", 1.0f }, { "Freq", 20000.0f }, { "Q", 36.0f }, { "Gain", 0.29691f }, { "Sections", 6.0f } }, { { "Q", 1900.5f }, { "Freq", 75.9f } } },
        { "Filter - K, band-pass at 20 kHz, Q 21.5, LFO on Q, slow LFO on Freq", T::FilterK, NodePlace::masterRateChain,
          { { "Mode", 1.0f }, { "Freq", 20000.0f }, { "Q", 21.5149f }, { "Gain", 12.0f }, { "Sections", 1.0f } }, { { "Q", 10.0f }, { "Freq", 165.6f } } },
        { "Filter - K, high-pass at 20 kHz, Q 36, Sections 3, global LFOs on Q and Sections", T::FilterK, NodePlace::masterRack,
          { { "Mode", 2.0f }, { "Freq", 20000.0f }, { "Q", 36.0f }, { "Gain", 7.51978f }, { "Sections", 3.02859f } }, { { "Q", 10.0f }, { "Sections", 13.0f } }, true },
        // Bias at Drive 0 only offsets the curve, and its compensation takes the offset out
        // exactly: silent held or moving.
        { "Distortion - K, Drive 0, Mix 1, LFOs on Bias and Asymmetry", T::DistortionK, NodePlace::voiceChain,
          { { "Drive", 0.0f }, { "Bias", 0.183637f }, { "Asymmetry", 0.0f }, { "Curve", 1.0f }, { "Envelope", 0.0f }, { "Mix", 1.0f } },
          { { "Bias", 284.2f }, { "Asymmetry", 261.9f } } },
        { "Distortion - K, Drive 0, Mix 1, global LFOs on Envelope and Bias", T::DistortionK, NodePlace::masterRack,
          { { "Drive", 0.0f }, { "Bias", -0.131212f }, { "Asymmetry", 0.0f }, { "Curve", 1.0f }, { "Envelope", 1.0f }, { "Mix", 1.0f } },
          { { "Envelope", 10.0f }, { "Bias", 13.0f } }, true },
    };
    const ChordTake dry = playChord (NodePlace::masterRack, {});
    for (const auto& row : rows)
    {
        Findings findings;
        playCase (caseOf (row), dry.peak(), findings);
        for (const auto& line : findings.lines)
            ADD_FAILURE() << line;
    }
}
} // namespace lumivarex::test
