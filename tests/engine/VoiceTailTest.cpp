// What leaves a voice: the tails of its delays and reverbs after short notes, the fade where the
// tail cap ends a tail, and the ceiling no voice's sample may pass.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct TailType
{
    const char* name;
    std::function<NodeRecord()> make;
};

NodeRecord ofType (int type)
{
    NodeRecord r;
    r.type = type;
    return r;
}

NodeRecord withPreDelay (NodeRecord r, float ms)
{
    r.rfg_predelayMs = ms;
    return r;
}

// Every delay and reverb type, at settings a person would start from.
std::vector<TailType> tailTypes()
{
    return {
        { "Reverb, pre-delay 15 ms", [] { return makeReverbNode ({ 0.5f, 2.0f, 1.0f, 15.0f, 0.5f, 0.2f, 2.0f, 1.0f }); } },
        { "Reverb, pre-delay 200 ms", [] { return makeReverbNode ({ 0.5f, 2.0f, 1.0f, 200.0f, 0.5f, 0.2f, 2.0f, 1.0f }); } },
        { "Delay", [] { return makeDelayNode ({ 300.0f, 0.4f, 0.5f }); } },
        { "Delay - K", [] { return makeDelayKNode ({ 0.3f, 0.0f, 6.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.5f }); } },
        { "Reverb - K", [] { return makeReverbKNode ({ 0.8f, 0.6f, 0.3f, 1.0f, 0.5f, 0.5f }); } },
        { "Twin Delay - G", [] { return makeTwinDelayGNode(); } },
        { "Zadizad Shimmer - G", [] { return makeShimmerGNode(); } },
        { "Rovivivid - G, pre-delay 200 ms", [] { return withPreDelay (makeNoiseTailReverbGNode(), 200.0f); } },
        { "Ruvorir Reverb - G", [] { return ofType (NodeType::RuvorirReverbG); } },
        { "Psyche Delay - G", [] { return makePsycheDelayGNode(); } },
        { "Tape Echo - G", [] { return makeTapeEchoGNode(); } },
        { "Zadizad GR - G", [] { return makeCharacterDelayGNode(); } },
        { "Duzorirarove - G", [] { return makeModulatedFdnReverbGNode(); } },
    };
}

enum class Place { voiceChain, masterRack };

// Puts `node` in oscillator 0's chain (run by each voice) or in the master rack, after clearing
// that place, so nothing of an earlier node rings on.
void place (test::ProcessorRig& rig, NodeRecord node, Place where)
{
    auto& p = *rig;
    node.useMixPoint = false;   // per voice, not summed over the voices
    const int chainIndex = where == Place::voiceChain ? 0 : masterRackChainIndex;
    for (int count : { 0, 1 })
    {
        auto& chain = getChainForEdit (p.model(), chainIndex);
        chain.setNodeCount (count);
        chain.nodes[0] = node;
        commitChainEdit (p.model(), chainIndex, chain);
        p.model().compileGraphPlan();
        rig.render();
    }
}

// Oscillator 0 into a node in its chain, or into the master rack.
std::unique_ptr<test::ProcessorRig> rigFor (Place where)
{
    auto rig = std::make_unique<test::ProcessorRig> (rate, blockSize, false);
    if (where == Place::voiceChain)
    {
        rig->edge ("osc-0", makeChainNodeId (0, 0));
        rig->edge (makeChainNodeId (0, 0), "master-out");
    }
    else
    {
        rig->edge ("osc-0", "master-out");
    }
    rig->setParameter ("osc_1_phaseRand", 0.0f);
    return rig;
}

std::unique_ptr<test::ProcessorRig> rigWith (NodeRecord node, Place where, float releaseSeconds)
{
    auto rig = rigFor (where);
    place (*rig, node, where);
    rig->setParameter ("env_1_release", releaseSeconds);
    return rig;
}

// The larger channel's magnitude of `seconds` after a note of `noteSeconds`.
std::vector<float> playNote (test::ProcessorRig& rig, double seconds, double noteSeconds)
{
    std::vector<float> out;
    const int offAt = (int) std::lround (noteSeconds * rate);
    const int blocks = (int) std::ceil (seconds * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        if (offAt >= b * blockSize && offAt < (b + 1) * blockSize)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), offAt - b * blockSize);
        rig.render (midi);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (std::max (std::abs (rig.buffer.getSample (0, i)), std::abs (rig.buffer.getSample (1, i))));
    }
    return out;
}

double energyDb (const std::vector<float>& x, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    for (size_t i = (size_t) (fromSeconds * rate); i < std::min (x.size(), (size_t) (toSeconds * rate)); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (std::max (sum, 1.0e-30));
}
} // namespace

// A plucked or staccato note echoes in an oscillator chain as it does in the master rack: the
// voice lives on while what its nodes were given is still inside their lines. Notes of 50 ms with
// a 1 ms release through every type, and with the default 0.2 s release through the two delays
// whose tails it used to end; compared over their first two seconds.
TEST (VoiceTail, ShortNotesEchoThroughAChainAsThroughTheMasterRack)
{
    auto chain = rigFor (Place::voiceChain);
    auto rack = rigFor (Place::masterRack);
    for (const auto& type : tailTypes())
        for (float release : { 0.001f, 0.2f })
        {
            if (release > 0.01f && std::string (type.name) != "Psyche Delay - G" && std::string (type.name) != "Tape Echo - G")
                continue;
            place (*chain, type.make(), Place::voiceChain);
            place (*rack, type.make(), Place::masterRack);
            chain->setParameter ("env_1_release", release);
            rack->setParameter ("env_1_release", release);
            const auto inChain = playNote (*chain, 2.0, 0.05);
            const auto inRack = playNote (*rack, 2.0, 0.05);
            const double tailInRack = energyDb (inRack, 0.1, 2.0);
            ASSERT_GT (tailInRack, -20.0) << type.name << ": the rack's tail, the reference, is silent";
            EXPECT_NEAR (energyDb (inChain, 0.1, 2.0), tailInRack, 2.0) << type.name << ", release " << release << " s";
        }
}

// Where the tail cap ends a voice that still rings, the tail fades out over 5 ms instead of
// stepping from its level to silence, and the voice renders no more than the cap's samples.
TEST (VoiceTail, TheTailCapFadesTheTailOut)
{
    auto rig = rigWith (makeReverbKNode ({ 1.0f, 1.0f, 0.2f, 1.0f, 0.5f, 1.0f }), Place::voiceChain, 0.001f);
    const double noteSeconds = 0.3;
    const auto out = playNote (*rig, 3.6, noteSeconds);
    size_t last = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            last = i;
    const auto capEnd = (size_t) std::lround (noteSeconds * rate) + (size_t) std::ceil (3.0 * rate);
    ASSERT_GT (last, capEnd - (size_t) (0.1 * rate)) << "the reverb ended before the cap";
    EXPECT_LE (last, capEnd + 1) << "the voice rendered past the cap";
    EXPECT_EQ (rig->activeVoices(), 0);

    // 1 ms windows: the last before the fade, and the last of the fade.
    const auto ms = (size_t) (0.001 * rate);
    const double before = test::rms (out.data() + last + 1 - 6 * ms, ms);
    const double end = test::rms (out.data() + last + 1 - ms, ms);
    ASSERT_GT (before, 1.0e-4) << "the tail was too quiet to show a step";
    EXPECT_LT (end, 0.2 * before);
    EXPECT_LT (out[last], 0.02 * before);
}

// A voice whose sample goes beyond the ceiling (here a chain of Gain nodes that multiply it by
// 16384) is held under it and faded out from that sample on, then silent, and ends; the next note
// plays, whichever way the voices render.
TEST (VoiceTail, AVoiceBeyondTheCeilingIsSilencedFromItsFirstSampleThere)
{
    std::vector<float> outputs[2];
    for (bool sampleBySample : { false, true })
    {
        test::ProcessorRig rig (rate, blockSize, false);
        auto& p = *rig;
        auto& chain = getChainForEdit (p.model(), 0);
        constexpr int gains = 14;
        chain.setNodeCount (gains);
        juce::String previous = "osc-0";
        for (int n = 0; n < gains; ++n)
        {
            chain.nodes[n] = makeGainNode ({ 2.0f });
            rig.edge (previous, makeChainNodeId (0, n));
            previous = makeChainNodeId (0, n);
        }
        rig.edge (previous, "master-out");
        commitChainEdit (p.model(), 0, chain);
        p.model().compileGraphPlan();
        rig.setParameter ("master_volume", 1.0f);
        p.engine().voiceManager.setSampleBySample (sampleBySample);

        auto& out = outputs[sampleBySample ? 1 : 0];
        rig.render (juce::MidiMessage::noteOn (1, 60, 1.0f), &out);
        rig.render (&out);
        EXPECT_EQ (rig.activeVoices(), 0);
        float loudest = 0.0f;
        size_t firstSilent = out.size();
        for (size_t i = 0; i < out.size(); ++i)
        {
            loudest = std::max (loudest, std::abs (out[i]));
            if (out[i] == 0.0f && firstSilent == out.size() && i > 0)
                firstSilent = i;
        }
        EXPECT_LE (loudest, SynthVoice::outputCeiling);
        EXPECT_GT (loudest, 0.5f * SynthVoice::outputCeiling) << "the voice went silent before it reached the ceiling";
        for (size_t i = firstSilent; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << i;

        // The next note starts afresh and reaches the ceiling again, no sooner.
        rig.render (juce::MidiMessage::noteOff (1, 60));
        std::vector<float> again;
        rig.render (juce::MidiMessage::noteOn (1, 60, 1.0f), &again);
        EXPECT_GT (test::peak (again), 0.5 * SynthVoice::outputCeiling);
        EXPECT_LE (test::peak (again), SynthVoice::outputCeiling);
    }
    EXPECT_EQ (outputs[0], outputs[1]) << "the block render and the sample walk disagree";
}

// Oscillator 1 with three unison copies ringing itself in both warp slots, one spread: the
// output stays at the level of the plain wave, note after note.
TEST (VoiceTail, TwoRingWarpsOnAUnisonOscillatorStayAtTheWavesLevel)
{
    test::ProcessorRig rig (rate, blockSize);
    rig.setParameter ("osc_1_unison", 3.0f);
    rig.setParameter ("osc_1_warp1Mode", 36.0f);
    rig.setParameter ("osc_1_warp1Spread", 0.84f);
    rig.setParameter ("osc_1_warp2Mode", 36.0f);
    rig.setParameter ("osc_1_warp2Amount", 0.86f);
    juce::MidiBuffer chord;
    for (int note : { 60, 64, 67 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    std::vector<float> left;
    rig.render (chord, &left);
    for (int b = 0; b < (int) (2.0 * rate / blockSize); ++b)
        rig.render (&left);
    EXPECT_TRUE (test::checkSamples (left).allFinite());
    // Three copies of a sine add up to sqrt(3) of its peak at most, through oscillator level 0.7,
    // note gain 0.8, amp level 0.8 and master volume 0.8; three notes three times that.
    const double notePeak = std::sqrt (3.0) * 0.81649655 * 0.7 * 0.8 * 0.8 * 0.8;
    EXPECT_LT (test::peak (left), 3.0 * notePeak * 1.1);
    EXPECT_GT (test::rms (left.data() + left.size() - 4800, 4800), 0.01) << "the notes fell silent";
}
} // namespace lumivarex
