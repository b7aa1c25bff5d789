// Sounds that once ran away, jumped or fell silent, played through the built bundle the way a host
// meets them: the patch arrives as a state, notes arrive as MIDI, blocks come at the host's size and
// rate. Every row stays finite, free of denormals and within its bound, and sounds where sound is
// asked for; some rows also compare against a reference patch or against themselves at other block
// sizes. A host moves no node value but by a state, which starts the rack and the voices afresh, so
// values move while a note plays by the node's own knob modulation.

#include "engine/ProcessorTestRig.h"
#include "engine/RunawayGuard.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/DefaultEffectNode.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
using Patch = std::function<void (test::ProcessorRig&)>;

// Both channels of what the host heard, from the note (or the restore) on.
struct Take
{
    std::vector<float> left, right;
    double beforeRms = 0.0;   // what the state before played

    std::vector<float> both() const
    {
        auto all = left;
        all.insert (all.end(), right.begin(), right.end());
        return all;
    }
    double peak() const { return std::max (test::peak (left), test::peak (right)); }
    size_t at (double seconds, double rate) const { return std::min (left.size(), (size_t) (seconds * rate)); }
};

struct Row
{
    const char* what = "";
    Patch patch;
    double holdSeconds = 1.0;   // the note held, then released
    double lengthSeconds = 1.5;
    int note = 57;              // A3
    double rate = 48000.0;
    std::vector<int> blocks { 512 };   // more than one: each a fresh instance, all alike
    double ceiling = 3.9810717;        // no sample above it: +12 dBFS
    std::vector<Patch> references;     // played alike: the first for the row's own check
    std::optional<double> overReferenceDb;   // no sample louder than the loudest reference's peak by more
    std::optional<Patch> before;       // sounds first in the same instance; the take starts at the restore
    bool sounds = true;
    std::function<void (const Row&, const Take&, const Take*)> check;   // what else the row asks
    int noteAt = 0;                    // the note's first sample
    std::vector<int> chord;            // played in place of `note` when given
    float velocity = 0.9f;
};

juce::MemoryBlock hostedStateOf (const Patch& patch)
{
    test::ProcessorRig rig (48000.0, 512, false);
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    patch (rig);
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return test::asHostedState (state);
}

// A fresh bundle instance at the row's rate and `block`, given the state, the note played as the
// row asks; with `before`, that state's note first, then the row's state restored while it is
// held, and the row's note from the block after.
std::optional<Take> play (const Row& row, const Patch& patch, int block)
{
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, row.rate, block);
    if (instance == nullptr)
    {
        ADD_FAILURE() << host.error;
        return std::nullopt;
    }
    const auto restore = [&] (const Patch& p)
    {
        const auto state = hostedStateOf (p);
        instance->setStateInformation (state.getData(), (int) state.getSize());
    };
    // As a host opens a project: the state, then the preparation.
    restore (row.before ? *row.before : patch);
    instance->prepareToPlay (row.rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    const auto render = [&] (int length, Take* take)
    {
        for (int start = 0; start < length; start += block)
        {
            juce::MidiBuffer midi;
            const int on = row.noteAt - start, off = row.noteAt + (int) (row.holdSeconds * row.rate) - start;
            for (const int note : row.chord.empty() ? std::vector<int> { row.note } : row.chord)
            {
                if (on >= 0 && on < block)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, row.velocity), on);
                if (off >= 0 && off < block)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), off);
            }
            buffer.clear();
            instance->processBlock (buffer, midi);
            if (take != nullptr)
            {
                take->left.insert (take->left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
                take->right.insert (take->right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
            }
        }
    };
    Take take, before;
    if (row.before)
    {
        render ((int) (row.holdSeconds * row.rate), &before);
        take.beforeRms = test::rms (before.both());
        restore (patch);
    }
    render ((int) std::ceil (row.lengthSeconds * row.rate), &take);
    instance->releaseResources();
    take.left.resize ((size_t) (row.lengthSeconds * row.rate));
    take.right.resize (take.left.size());
    return take;
}

double dB (double db) { return std::pow (10.0, db / 20.0); }

//==============================================================================
KnobModSettings lfo (float intervalMs, float weight, std::initializer_list<KnobModPoint> points)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeLfo;
    m.weight = weight;
    m.intervalMs = intervalMs;
    m.shapeTab = KnobModSettings::shapeCustom;
    int i = 0;
    for (const auto& p : points)
        m.points[i++] = p;
    m.setPointCount (i);
    return m;
}

KnobModSettings triangle (float intervalMs, float weight) { return lfo (intervalMs, weight, { { 0, 0 }, { 50, 100 }, { 100, 0 } }); }

// The value at (1 - weight) of the set one for the first half of each period, at it for the second.
KnobModSettings step (float intervalMs, float weight) { return lfo (intervalMs, weight, { { 0, 0 }, { 50, 0 }, { 50, 100 }, { 100, 100 } }); }

NodeRecord defaults (int type)
{
    NodeRecord r;
    EXPECT_TRUE (makeDefaultEffectNode (type, r));
    return r;
}

NodeRecord with (NodeRecord r, std::initializer_list<std::pair<int, float>> values, std::initializer_list<std::pair<int, KnobModSettings>> mods = {})
{
    for (const auto& [index, value] : values)
        r.p[index] = value;
    for (const auto& [index, mod] : mods)
        r.paramMods[index] = mod;
    return r;
}

Patch in (test::NodePlace place, std::vector<NodeRecord> nodes, int shapeTab = 0)
{
    return [=] (test::ProcessorRig& rig)
    {
        test::placeNodes (rig, place, nodes);
        rig.setParameter ("osc_1_shapeTab", (float) shapeTab);
    };
}

constexpr auto rack = test::NodePlace::masterRack;
constexpr auto chain = test::NodePlace::voiceChain;
constexpr int saw = 3;

// Filter - K: Mode, Freq, Q, Gain, Sections.
NodeRecord filterK (float mode, float hz, float q, float gainDb, float sections)
{
    return makeFilterKNode ({ mode, hz, q, gainDb, sections });
}
constexpr float highShelf = 6.0f;

// In and out +24 dB, no expansion below -60 dB, no compression, knee 0, fully wet.
constexpr float dynamicsAtFullGain[] { 24.0f, 24.0f, -60.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };

NodeRecord delayK (double seconds) { return makeDelayKNode ({ (float) seconds, 0.0f, 6.0f, 0.6f, 0.0f, 0.0f, 0.0f, 0.5f }); }

NodeRecord rovivivid (float level)
{
    auto r = makeNoiseTailReverbGNode();
    r.rfg_wet = r.rfg_dry = level;
    return r;
}

// The voice filter's cutoff and resonance on the default sine.
Patch voiceFilter (float cutoff, float resonance)
{
    return [=] (test::ProcessorRig& rig)
    {
        rig.edge ("osc-0", "master-out");
        rig->model().compileGraphPlan();
        rig.setParameter ("flt_1_cutoff", cutoff);
        rig.setParameter ("flt_1_res", resonance);
    };
}

Patch ringOnItself (float amount)
{
    return [=] (test::ProcessorRig& rig)
    {
        rig.edge ("osc-0", "master-out");
        rig->model().compileGraphPlan();
        rig.setParameter ("osc_1_warp1Mode", 36.0f);   // Ring, its source left unwired: the oscillator itself
        rig.setParameter ("osc_1_warp1Amount", amount);
    };
}

// Where the output falls silent (2 ms of zeros or more) after sounding, the sample before the
// silence: a fade leaves it near zero, a cut leaves it at the level it was cut from.
float loudestStepIntoSilence (const std::vector<float>& out, double rate)
{
    const size_t silence = (size_t) (0.002 * rate);
    float loudest = 0.0f;
    size_t zeros = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        zeros = out[i] == 0.0f ? zeros + 1 : 0;
        if (zeros == silence && i >= silence)
            loudest = std::max (loudest, std::abs (out[i - silence]));
    }
    return loudest;
}

void noStepIntoSilence (const Row& row, const Take& take, const Take*)
{
    for (const auto* channel : { &take.left, &take.right })
        EXPECT_LT (loudestStepIntoSilence (*channel, row.rate), 0.25f) << "the output stepped to silence";
}

// Each repeat's peak (its first 100 ms) as loud as the reference's, where the reference's is heard.
std::function<void (const Row&, const Take&, const Take*)> repeatsLikeTheReference (double period)
{
    return [=] (const Row& row, const Take& take, const Take* reference)
    {
        const auto peakOver = [&] (const Take& t, double from)
        { return std::max (test::peak (t.left.data() + t.at (from, row.rate), (size_t) (0.1 * row.rate)),
                           test::peak (t.right.data() + t.at (from, row.rate), (size_t) (0.1 * row.rate))); };
        int heard = 0;
        for (int k = 1; k * period + 0.1 < row.lengthSeconds; ++k)
        {
            const double expected = peakOver (*reference, k * period), got = peakOver (take, k * period);
            std::cout << "[ sound    ]   repeat " << k << ": " << juce::String (test::toDb (got), 1) << " dBFS against "
                      << juce::String (test::toDb (expected), 1) << std::endl;
            if (expected < 1.0e-3)
                continue;
            ++heard;
            EXPECT_NEAR (test::toDb (std::max (got, 1.0e-9) / expected), 0.0, 1.5) << "repeat " << k;
        }
        EXPECT_GE (heard, 1) << "the reference plays no repeat";
    };
}

// Ringing at the cutoff near full scale, well over the note through the plain filter.
void ringsAt440 (const Row& row, const Take& take, const Take* reference)
{
    const size_t from = take.at (0.5, row.rate), n = take.at (1.0, row.rate) - from;
    const double ringing = test::amplitudeAt (take.left.data() + from, n, row.rate, 440.0);
    const double plain = test::amplitudeAt (reference->left.data() + from, n, row.rate, 440.0);
    std::cout << "[ sound    ]   at 440 Hz: " << juce::String (ringing, 3) << " against " << juce::String (plain, 3) << std::endl;
    EXPECT_GT (ringing, 0.25);
    EXPECT_GT (ringing, 2.0 * plain);
}

double acRms (const std::vector<float>& x, size_t from)
{
    const double m = test::mean (x.data() + from, x.size() - from);
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (x[i] - m) * (x[i] - m);
    return std::sqrt (sum / (double) (x.size() - from));
}

void soundsLikeTheReference (const Row& row, const Take& take, const Take* reference)
{
    const size_t from = take.at (0.2, row.rate);
    EXPECT_GT (acRms (take.left, from), 0.1 * acRms (reference->left, from)) << "silent";
}

void silentFor60Ms (const Row& row, const Take& take, const Take*)
{
    const size_t n = take.at (0.06, row.rate);
    const double loudest = std::max (test::peak (take.left.data(), n), test::peak (take.right.data(), n));
    std::cout << "[ sound    ]   first 60 ms after the restore: " << juce::String (test::toDb (loudest), 1) << " dBFS" << std::endl;
    EXPECT_LT (loudest, 1.0e-5);
}

// The tail after the release (from 0.15 to 0.25 s after it) no louder than the held sound.
void tailNoLouderThanTheHeldSound (const Row& row, const Take& take, const Take*)
{
    const auto rmsOver = [&] (double from, double to)
    {
        const size_t a = take.at (from, row.rate), b = take.at (to, row.rate);
        return std::max (test::rms (take.left.data() + a, b - a), test::rms (take.right.data() + a, b - a));
    };
    const double held = rmsOver (row.holdSeconds - 0.2, row.holdSeconds), tail = rmsOver (row.holdSeconds + 0.15, row.holdSeconds + 0.25);
    std::cout << "[ sound    ]   held " << juce::String (test::toDb (held), 1) << " dBFS, tail " << juce::String (test::toDb (tail), 1) << " dBFS" << std::endl;
    EXPECT_GT (held, 1.0e-3);
    EXPECT_LE (tail, held);
}

// As loud as the reference where the note is held, within half a dB.
void asLoudAsTheReference (const Row& row, const Take& take, const Take* reference)
{
    const size_t from = take.at (0.2, row.rate), to = take.at (row.holdSeconds, row.rate);
    const double got = test::rms (take.left.data() + from, to - from), expected = test::rms (reference->left.data() + from, to - from);
    std::cout << "[ sound    ]   held " << juce::String (test::toDb (got), 1) << " dBFS against " << juce::String (test::toDb (expected), 1) << std::endl;
    EXPECT_GT (expected, 1.0e-5);
    EXPECT_NEAR (test::toDb (std::max (got, 1.0e-12) / expected), 0.0, 0.5);
}

Row row (const char* what, Patch patch, double holdSeconds = 1.0, double lengthSeconds = 1.5, int note = 57)
{
    Row r;
    r.what = what;
    r.patch = std::move (patch);
    r.holdSeconds = holdSeconds;
    r.lengthSeconds = lengthSeconds;
    r.note = note;
    return r;
}

std::vector<Row> rows()
{
    std::vector<Row> r;
    // Reverb - K: Size, Decay, Damping, Width, Spread, Mix.
    r.push_back (row ("rack Reverb - K, Damping 1, triangle LFO on Size (2000 ms, weight 1)",
                      in (rack, { with (defaults (NodeType::ReverbK), { { 2, 1.0f } }, { { 0, triangle (2000.0f, 1.0f) } }) }), 1.0, 2.0));
    r.push_back (row ("rack Reverb - K, Size 0, Decay 1, Damping 0.94, triangle LFO on Width (37 ms, weight 0.34)",
                      in (rack, { with (defaults (NodeType::ReverbK), { { 0, 0.0f }, { 1, 1.0f }, { 2, 0.94f } }, { { 3, triangle (37.0f, 0.34f) } }) }), 1.0, 2.0));
    r.push_back (row ("chain Reverb - K, Size 0, Damping 1", in (chain, { with (defaults (NodeType::ReverbK), { { 0, 0.0f }, { 2, 1.0f } }) }), 1.0, 2.0));

    // Distortion - K: Drive, Bias, Asymmetry, Curve, Envelope, Mix; Crush is curve 5.
    r.push_back (row ("rack Distortion - K Crush, Drive 0", in (rack, { with (defaults (NodeType::DistortionK), { { 0, 0.0f }, { 3, 5.0f } }) })));
    r.push_back (row ("rack Distortion - K Crush, Drive 0, Bias -1, Asymmetry 1, Envelope 0",
                      in (rack, { with (defaults (NodeType::DistortionK), { { 0, 0.0f }, { 1, -1.0f }, { 2, 1.0f }, { 3, 5.0f }, { 4, 0.0f } }) })));

    // Filter - K: a move between two designs sounds like one of them; a shelf rises about its gain.
    {
        auto moved = row ("rack Filter - K High Shelf 20 Hz Q 0.5 +12 dB, Sections 1 to 6 at 1 s, A3 held",
                          in (rack, { with (filterK (highShelf, 20.0f, 0.5f, 12.0f, 6.0f), {}, { { 4, step (2000.0f, 5.0f / 6.0f) } }) }, saw), 1.9, 2.0);
        for (const float sections : { 1.0f, 6.0f })
            moved.references.push_back (in (rack, { filterK (highShelf, 20.0f, 0.5f, 12.0f, sections) }, saw));
        moved.overReferenceDb = 4.0;
        r.push_back (moved);
    }
    r.push_back (row ("rack Filter - K, LFOs on Mode, Freq and Sections",
                      in (rack, { with (filterK (highShelf, 2000.0f, 8.0f, 12.0f, 6.0f), {},
                                     { { 0, triangle (310.0f, 1.0f) }, { 1, triangle (730.0f, 1.0f) }, { 4, triangle (90.0f, 1.0f) } }) }, saw), 1.5, 1.5));
    r.push_back (row ("chain Filter - K High Shelf 20 kHz Q 36 +12 dB 6 sections, triangle LFO on Mode",
                      in (chain, { with (filterK (highShelf, 20000.0f, 36.0f, 12.0f, 6.0f), {}, { { 0, triangle (310.0f, 1.0f) } }) }, saw), 1.5, 1.5));
    for (const auto& [what, hz, gain, sections] : { std::tuple { "rack Filter - K High Shelf 154 Hz Q 36 +12 dB", 154.0f, 12.0f, 1.0f },
                                                     std::tuple { "rack Filter - K High Shelf 198 Hz Q 36 +12 dB, 6 sections", 198.0f, 12.0f, 6.0f } })
    {
        auto shelf = row (what, in (rack, { filterK (highShelf, hz, 36.0f, gain, sections) }, saw), 1.0, 1.0);
        shelf.references.push_back (in (rack, { filterK (highShelf, hz, 0.707f, gain, sections) }, saw));
        shelf.overReferenceDb = 3.0;
        r.push_back (shelf);
    }

    // A full chord at full velocity, the saw: +4.7 dBFS dry.
    const std::vector<int> fullChord { 45, 52, 57, 60, 64, 69, 72, 76 };
    const auto chordRow = [&] (const char* what, Patch patch, double ceilingDb)
    {
        auto c = row (what, std::move (patch), 0.5, 0.8);
        c.chord = fullChord;
        c.velocity = 1.0f;
        c.ceiling = dB (ceilingDb);
        return c;
    };
    r.push_back (chordRow ("rack Distortion - K Crush, Drive 15, the chord",
                           in (rack, { with (defaults (NodeType::DistortionK), { { 0, 15.0f }, { 3, 5.0f } }) }, saw), 12.0));
    {
        // In a chain every voice is shaped near full scale on its own: the steady curves there
        // already bring the chord to about +14 dBFS.
        auto moved = chordRow ("chain Distortion - K Crush, Drive 15, LFOs on Drive and Curve (10 and 13 ms), the chord at velocity 100",
                               in (chain, { with (defaults (NodeType::DistortionK), { { 0, 15.0f }, { 3, 5.0f } },
                                                  { { 0, triangle (10.0f, 1.0f) }, { 3, triangle (13.0f, 1.0f) } }) }, saw), 18.0);
        moved.velocity = 100.0f / 127.0f;
        r.push_back (moved);
    }
    r.push_back (chordRow ("chain Filter - K low-pass 440 Hz Q 36, 6 sections, the chord",
                           in (chain, { filterK (0.0f, 440.0f, 36.0f, 0.0f, 6.0f) }, saw), 17.0));
    r.push_back (chordRow ("rack Filter - K low-pass 1 kHz, LFOs on Freq and Q (10 and 13 ms), the chord",
                           in (rack, { with (filterK (0.0f, 1000.0f, 0.70710677f, 0.0f, 1.0f), {}, { { 1, triangle (10.0f, 1.0f) }, { 2, triangle (13.0f, 1.0f) } }) }, saw), 12.0));
    r.push_back (chordRow ("chain Reverb Mix 1, the chord", in (chain, { with (defaults (NodeType::Reverb), { { 0, 1.0f } }) }, saw), 12.0));
    {
        auto reverb = row ("chain Reverb Mix 1, A3", in (chain, { with (defaults (NodeType::Reverb), { { 0, 1.0f } }) }, saw), 1.0, 1.5);
        reverb.ceiling = dB (-6.0);
        reverb.check = tailNoLouderThanTheHeldSound;
        r.push_back (reverb);
    }
    {
        auto global = row ("rack Gain with a global LFO (37 ms, weight 0.7) at blocks 1, 17, 64, 512, 4096",
                           in (rack, { with (defaults (NodeType::Gain), { { 0, 1.0f } }, { { 0, [] { auto m = triangle (37.0f, 0.7f); m.globalMode = true; return m; }() } }) }, saw),
                           0.4, 0.5);
        global.blocks = { 512, 1, 17, 64, 4096 };
        r.push_back (global);
    }
    for (const int note : { 12, 120 })
    {
        auto mixPoint = row (note == 12 ? "mix point Gain, MIDI 12, against the same Gain in the chain" : "mix point Gain, MIDI 120, against the same Gain in the chain",
                             in (test::NodePlace::masterRateChain, { defaults (NodeType::Gain) }, saw), 0.5, 0.6, note);
        mixPoint.references.push_back (in (chain, { defaults (NodeType::Gain) }, saw));
        mixPoint.check = asLoudAsTheReference;
        r.push_back (mixPoint);
    }

    // The guards: nothing beyond the ceiling, faded rather than stepped.
    for (const auto place : { chain, rack })
    {
        auto guarded = row (place == chain ? "chain two Dynamics - K at +24/+24 dB" : "rack two Dynamics - K at +24/+24 dB",
                            in (place, { makeDynamicsKNode (dynamicsAtFullGain, 8), makeDynamicsKNode (dynamicsAtFullGain, 8) }), 1.0, 1.5);
        guarded.ceiling = RunawayGuard::ceiling;
        guarded.check = noStepIntoSilence;
        r.push_back (guarded);
    }

    // The master rack at every host block size, a note starting inside a block.
    for (const auto& [what, node] : { std::pair { "rack Harmonic Synthesizer - G defaults at blocks 64, 512, 2048", makeHarmonicSynthGNode() },
                                      std::pair { "rack Dynamics - K In +7.7 Out +19.7 Low Thresh -17.4 Ratio 22.5 Knee 18.9 Mix 0.33 at blocks 64, 512, 2048",
                                                  makeDynamicsKNode ({ 7.7f, 19.7f, -17.4f, 22.5f, -10.0f, 0.5f, 18.9f, 0.33f }) } })
    {
        auto sizes = row (what, in (rack, { node }), 0.25, 0.25);
        sizes.blocks = { 64, 512, 2048 };
        sizes.noteAt = 1000;
        r.push_back (sizes);
    }

    // Echoes kept by time: a chain plays every repeat the rack plays.
    for (const auto& [what, period, rate] : { std::tuple { "chain Delay - K 2.5 s at 48 kHz", 2.5, 48000.0 },
                                              std::tuple { "chain Delay - K 0.7 s at 192 kHz", 0.7, 192000.0 },
                                              std::tuple { "chain Delay - K 1.3 s at 96 kHz", 1.3, 96000.0 } })
    {
        auto echo = row (what, in (chain, { delayK (period) }), 0.05, 2.9);
        echo.rate = rate;
        echo.references.push_back (in (rack, { delayK (period) }));
        echo.check = repeatsLikeTheReference (period);
        r.push_back (echo);
    }

    // The voice filter's resonance: bounded, and ringing at the cutoff.
    for (const auto& [what, resonance] : { std::pair { "voice filter Cutoff 440 Hz Resonance 1.0, A4", 1.0f },
                                           std::pair { "voice filter Cutoff 440 Hz Resonance 1.2, A4", 1.2f } })
    {
        auto resonant = row (what, voiceFilter (440.0f, resonance), 1.0, 1.0, 69);
        resonant.references.push_back (voiceFilter (440.0f, 0.0f));
        resonant.check = ringsAt440;
        r.push_back (resonant);
    }

    // A restore starts from the restored mix.
    {
        auto restored = row ("rack Rovivivid - G sounding, then a state with it silent restored", in (rack, { rovivivid (0.0f) }), 0.5, 0.3);
        restored.before = in (rack, { rovivivid (1.0f) });
        restored.sounds = false;
        restored.check = silentFor60Ms;
        r.push_back (restored);
    }

    // Ring on the oscillator's own output at full amount.
    {
        auto ring = row ("Ring on the oscillator's own output, Amount 1", ringOnItself (1.0f), 0.5, 0.5);
        ring.references.push_back (ringOnItself (0.0f));
        ring.check = soundsLikeTheReference;
        r.push_back (ring);
    }
    return r;
}

TEST (Vst3SoundBounds, SettingsMovesAndBlockSizesThatOnceRanAwayPlayBoundedThroughTheBundle)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.what);
        std::optional<Take> first;
        for (const int block : row.blocks)
        {
            const auto take = play (row, row.patch, block);
            ASSERT_TRUE (take.has_value());
            const auto all = take->both();
            const auto samples = test::checkSamples (all);
            std::cout << "[ sound    ] " << row.what << (row.blocks.size() > 1 ? ", block " + std::to_string (block) : std::string())
                      << ": peak " << juce::String (test::toDb (take->peak()), 1) << " dBFS, rms " << juce::String (test::toDb (test::rms (all)), 1)
                      << " dBFS" << (samples.clean() ? "" : ", NOT CLEAN") << std::endl;
            EXPECT_TRUE (samples.allFinite());
            EXPECT_EQ (samples.denormals, 0u);
            EXPECT_LE (take->peak(), row.ceiling) << test::toDb (take->peak()) << " dBFS";
            if (row.sounds)
            {
                EXPECT_GT (test::rms (all), 1.0e-3) << "silent";
            }

            if (row.before)
            {
                EXPECT_GT (take->beforeRms, 1.0e-3) << "the state before is silent";
            }
            std::vector<Take> references;
            double loudestReference = 0.0;
            for (const auto& patch : row.references)
            {
                const auto reference = play (row, patch, block);
                ASSERT_TRUE (reference.has_value());
                std::cout << "[ sound    ]   reference: peak " << juce::String (test::toDb (reference->peak()), 1) << " dBFS" << std::endl;
                loudestReference = std::max (loudestReference, reference->peak());
                references.push_back (*reference);
            }
            if (row.overReferenceDb)
            {
                EXPECT_LE (take->peak(), loudestReference * dB (*row.overReferenceDb))
                    << test::toDb (take->peak() / loudestReference) << " dB over the loudest reference";
            }
            if (row.check)
                row.check (row, *take, references.empty() ? nullptr : &references.front());

            if (! first)
            {
                first = take;
                continue;
            }
            // The same sound at every block size.
            double worst = 0.0;
            size_t worstAt = 0;
            for (size_t i = 0; i < first->left.size(); ++i)
                for (const auto d : { std::abs ((double) take->left[i] - first->left[i]), std::abs ((double) take->right[i] - first->right[i]) })
                    if (d > worst || ! std::isfinite (d))
                    {
                        worst = std::isfinite (d) ? d : 1.0e30;
                        worstAt = i;
                    }
            std::cout << "[ sound    ]   largest difference to block " << row.blocks.front() << ": " << juce::String (test::toDb (worst / first->peak()), 1)
                      << " dB under the peak, at sample " << worstAt << std::endl;
            EXPECT_LE (worst, 1.0e-4 * first->peak()) << "block " << block << " differs at sample " << worstAt;
        }
    }
}
} // namespace
} // namespace lumivarex

#endif
