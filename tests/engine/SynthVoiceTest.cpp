#include <gtest/gtest.h>

#include "graph/NodeType.h"
#include "graph/NodeFactories.h"
#include "engine/ProcessorTestRig.h"
#include "engine/VoiceTestRig.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <cmath>
#include <string>

using namespace lumivarex;
using namespace lumivarex::test;

namespace
{
std::unique_ptr<VoiceRig> oscToMaster (double rate = 48000.0, int block = 512)
{
    auto rig = std::make_unique<VoiceRig> (rate, block);
    rig->edge ("osc-0", "master-out");
    rig->start();
    return rig;
}

std::vector<float> tail (const std::vector<float>& x, size_t skip)
{
    return std::vector<float> (x.begin() + (long) skip, x.end());
}

// Magnitude of two cascaded state-variable low-pass stages with damping 2 (Q 0.5) at f.
double voiceFilterGain (double f, double cutoff = 8000.0)
{
    const double r = f / cutoff;
    return 1.0 / ((1.0 + r * r) * (1.0 + r * r));
}

constexpr double sineGain = 0.81649655;   // the oscillator's sine sits at the RMS of the other waves
} // namespace

// Oscillator 0 routed to the master output: pitch by note and by a full pitch-wheel bend.
TEST (SynthVoice, PitchFollowsNoteAndBend)
{
    struct Case
    {
        int note;
        int wheel;   // 14-bit, 8192 centre
        double expectedHz;
    };
    const Case cases[] {
        { 69, 8192, 440.0 },
        { 60, 8192, 261.6256 },
        { 69, 16383, 1760.0 },   // +24 semitones
        { 69, 0, 110.0 },        // -24 semitones
        { 60, 12288, 261.6256 * std::pow (2.0, 24.0 * (4096.0 / 8191.0) / 12.0) },   // half way up
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " note " << c.note << " wheel " << c.wheel);
            auto rig = oscToMaster (rate);
            rig->render (VoiceRig::one (juce::MidiMessage::pitchWheel (1, c.wheel)));
            std::vector<float> out;
            rig->render (VoiceRig::one (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 127)), &out);
            rig->renderSeconds (1.0, &out);
            const auto steady = tail (out, (size_t) (0.4 * rate));   // past attack and decay
            EXPECT_NEAR (frequencyByZeroCrossings (steady, rate), c.expectedHz, 0.5);
            EXPECT_TRUE (checkSamples (out).clean());
        }
}

// A bend arriving while the note sounds moves it.
TEST (SynthVoice, BendWhileSounding)
{
    auto rig = oscToMaster();
    rig->noteOn (69);
    rig->renderSeconds (0.3);
    rig->render (VoiceRig::one (juce::MidiMessage::pitchWheel (1, 16383)));
    std::vector<float> out;
    rig->renderSeconds (0.5, &out);
    EXPECT_NEAR (frequencyByZeroCrossings (out, rig->rate), 1760.0, 0.5);
}

// Level: full velocity, amp level 0.8, sustain 0.7 and oscillator level 1 give the sine x 0.448;
// a Gain node of 0.5 in the chain halves it.
TEST (SynthVoice, LevelThroughPlanAndChain)
{
    auto measure = [] (bool withGain, float gain) {
        auto rig = std::make_unique<VoiceRig>();
        if (withGain)
        {
            rig->addNode (0, NodeType::Gain).p[0] = gain;
            rig->edge ("osc-0", "chain-0-0");
            rig->edge ("chain-0-0", "master-out");
        }
        else
        {
            rig->edge ("osc-0", "master-out");
        }
        rig->params.osc[0].level = 1.0f;
        rig->start();
        std::vector<float> left, right;
        rig->render (VoiceRig::one (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127)), &left, &right);
        for (int i = 0; i < 100; ++i)
            rig->render (juce::MidiBuffer(), &left, &right);
        const auto l = tail (left, 24000), r = tail (right, 24000);
        EXPECT_TRUE (checkSamples (left).clean());
        EXPECT_NEAR (rms (l), rms (r), 1e-6);
        return amplitudeAt (l, 48000.0, 440.0);
    };

    const double expected = sineGain * 0.8 * 0.8 * 0.7 * voiceFilterGain (440.0);
    const double plain = measure (false, 0.0f);
    EXPECT_NEAR (plain, expected, expected * 0.01);
    EXPECT_NEAR (measure (true, 0.5f) / plain, 0.5, 0.005);
    EXPECT_NEAR (measure (true, 0.0f), 0.0, 1e-6);
}

// Without a master output the voice is silent but its envelope still runs, so it ends.
TEST (SynthVoice, PlanWithoutMasterOutputIsSilentAndEnds)
{
    auto rig = std::make_unique<VoiceRig>();
    rig->start();
    ASSERT_FALSE (rig->planSet->plan.hasMasterOut);
    std::vector<float> out;
    rig->noteOn (60);
    rig->renderSeconds (0.2, &out);
    EXPECT_EQ (peak (out), 0.0);
    EXPECT_EQ (rig->activeCount(), 1);
    rig->noteOff (60);
    rig->renderSeconds (0.6);
    EXPECT_EQ (rig->activeCount(), 0);
}

// Released voices with tail-free chains free themselves once the amp envelope finished.
TEST (SynthVoice, ReleasedVoiceFreesAfterRelease)
{
    auto rig = std::make_unique<VoiceRig>();
    rig->addNode (0, NodeType::Gain).p[0] = 1.0f;
    rig->edge ("osc-0", "chain-0-0");
    rig->edge ("chain-0-0", "master-out");
    rig->params.release = 0.1f;
    rig->start();
    rig->noteOn (60);
    rig->renderSeconds (0.1);
    rig->noteOff (60);
    rig->renderSeconds (0.15);
    EXPECT_EQ (rig->activeCount(), 1);   // 2 x release not yet over
    rig->renderSeconds (0.1);
    EXPECT_EQ (rig->activeCount(), 0);
}

// A stolen voice does not jump: its old output fades out as a residual.
TEST (SynthVoice, StolenVoiceDoesNotClick)
{
    auto rig = oscToMaster();
    rig->voices->setVoiceLimit (1);
    rig->noteOn (69);
    rig->renderSeconds (0.3);
    std::vector<float> before, after;
    rig->render (&before);
    rig->render (VoiceRig::one (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127)), &after);
    const float last = before.back();
    // The sine moves by at most 2*pi*440/48000 x amplitude per sample; the new note starts
    // from silence, so without the residual the step would be the whole last value.
    const float maxStep = 0.06f * 0.45f + 0.01f;
    EXPECT_LT (std::abs (after.front() - last), maxStep);
    // The residual only fades: old and new note together stay within twice one note's peak
    // (the new note's attack overshoots its sustain level).
    EXPECT_LT (peak (after), 2.0 * peak (before));
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_LT (std::abs (after[i] - after[i - 1]), maxStep) << i;
}

// Notes starting, stopping, bending and stealing through a chain: no allocation, no NaN.
TEST (SynthVoice, RenderingDoesNotAllocate)
{
    auto rig = std::make_unique<VoiceRig>();
    rig->addNode (0, NodeType::Gain).p[0] = 0.7f;
    rig->addNode (0, NodeType::Filter).p[0] = 2000.0f;
    rig->addNode (1, NodeType::Delay);
    rig->edge ("osc-0", "chain-0-0");
    rig->edge ("chain-0-0", "chain-0-1");
    rig->edge ("chain-0-1", "master-out");
    rig->edge ("osc-1", "chain-1-0");
    rig->edge ("chain-1-0", "master-out");
    rig->params.osc[1].level = 0.5f;
    rig->params.osc[1].unison = 4;
    rig->start();
    rig->voices->setVoiceLimit (6);

    // All MIDI is built before counting: building a MidiBuffer allocates.
    std::vector<juce::MidiBuffer> blocks (200);
    for (int b = 0; b < 200; ++b)
    {
        auto& m = blocks[(size_t) b];
        const int ch = 1 + b % 4;
        m.addEvent (juce::MidiMessage::noteOn (ch, 40 + (b * 7) % 40, (juce::uint8) (30 + b % 90)), (b * 37) % 512);
        if (b >= 3)
            m.addEvent (juce::MidiMessage::noteOff (1 + (b - 3) % 4, 40 + ((b - 3) * 7) % 40), (b * 11) % 512);
        m.addEvent (juce::MidiMessage::pitchWheel (ch, (b * 997) % 16384), 100);
        m.addEvent (juce::MidiMessage::channelPressureChange (ch, b % 128), 200);
        m.addEvent (juce::MidiMessage::controllerEvent (ch, 74, b % 128), 300);
        if (b % 50 == 0)
            m.addEvent (juce::MidiMessage::controllerEvent (1, 64, b % 100 == 0 ? 127 : 0), 400);
    }
    rig->render (blocks[0]);   // first block outside the count

    std::vector<float> all;
    all.reserve (200 * 512);
    size_t allocations = 0;
    for (int b = 1; b < 200; ++b)
    {
        {
            ScopedAllocationCounter counter;
            rig->buffer.clear();
            rig->run (blocks[(size_t) b], rig->block);
            if (b == 100)
                rig->voices->chainChanged (0);
            allocations += counter.count();
        }
        all.insert (all.end(), rig->buffer.getReadPointer (0), rig->buffer.getReadPointer (0) + rig->block);
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (checkSamples (all).clean());
    EXPECT_GT (rms (all), 0.01);
    EXPECT_LT (peak (all), 8.0);
}

// A chain's processors are created once on the message thread; later chain changes only reset
// processors that left the chain.
TEST (SynthVoice, ChainShrinkResetsRemovedProcessors)
{
    auto rig = std::make_unique<VoiceRig>();
    for (int i = 0; i < 3; ++i)
        rig->addNode (0, NodeType::Delay).p[0] = 100.0f;
    rig->start();
    auto* v = rig->voices->getVoice (0);
    for (int n = 0; n < 3; ++n)
        ASSERT_NE (v->getProcessor (0, n), nullptr);
    EXPECT_EQ (v->getProcessor (0, 3), nullptr);
    v->getProcessor (0, 2)->filterState = 0.5f;
    (*rig->chains)[0].setNodeCount (2);
    rig->voices->chainChanged (0);
    EXPECT_EQ (v->getProcessor (0, 2)->filterState, 0.0f);
}

// A changed chain (an Equalizer - Z band, which is not in the node's parameter slots) is heard at
// once in the voice that is sounding, and in a silent voice that starts a note later.
TEST (SynthVoice, ChangedChainReachesSoundingAndLaterVoices)
{
    auto rig = std::make_unique<VoiceRig>();
    auto& eq = rig->addNode (0, NodeType::EqualizerZ);
    eq = makeEqualizerZNode();
    for (int b = 0; b < eq.usedBandCount(); ++b)
        eq.bands[b].enabled = false;
    eq.bands[1].enabled = true;
    eq.bands[1].shape = 0;
    eq.bands[1].freqHz = 440.0f;
    eq.bands[1].gainDb = 0.0f;
    rig->edge ("osc-0", "chain-0-0");
    rig->edge ("chain-0-0", "master-out");
    rig->start();

    const auto levelAt440 = [&rig]
    {
        std::vector<float> out;
        rig->renderSeconds (0.2, &out);
        return amplitudeAt (tail (out, 2400), rig->rate, 440.0);
    };
    rig->noteOn (69);
    rig->renderSeconds (0.4);
    const double flat = levelAt440();
    ASSERT_GT (flat, 0.05);

    (*rig->chains)[0].nodes[0].bands[1].gainDb = 12.0f;
    rig->voices->chainChanged (0);
    EXPECT_NEAR (levelAt440() / flat, std::exp (0.115129 * 12.0), 0.1);

    rig->noteOff (69);
    rig->renderSeconds (1.0);
    ASSERT_EQ (rig->activeCount(), 0);
    (*rig->chains)[0].nodes[0].bands[1].gainDb = -12.0f;
    rig->voices->chainChanged (0);
    rig->noteOn (69);
    rig->renderSeconds (0.4);
    EXPECT_NEAR (levelAt440() / flat, std::exp (-0.115129 * 12.0), 0.02);
}

// An oscillator's Ring warp whose source is the oscillator itself (no source wired, or a wire from
// itself) rings each copy with its own wave: at every amount the note sounds, finite and at the
// plain wave's level at most, whichever way the voice renders, and a sine at amount 1 becomes its
// square, the octave.
TEST (SynthVoice, RingOnItsOwnOutputSoundsAtEveryAmount)
{
    struct Wave
    {
        const char* name;
        int tab;
    };
    const Wave waves[] { { "sine", 0 }, { "triangle", 1 }, { "saw", 3 }, { "noise", 4 } };
    struct Source
    {
        const char* name;
        int slot;
        bool wired;   // a wire from the oscillator to its own slot
    };
    const Source sources[] { { "own output, slot 1", 0, false }, { "own output, slot 2", 1, false }, { "wired to itself", 0, true } };
    constexpr double rate = 48000.0;
    const size_t steadyFrom = (size_t) (0.3 * rate), length = (size_t) (0.5 * rate);
    const auto acRms = [] (const std::vector<float>& x, size_t from)
    {
        double mean = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            mean += x[i];
        mean /= (double) (x.size() - from);
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += ((double) x[i] - mean) * ((double) x[i] - mean);
        return std::sqrt (sum / (double) (x.size() - from));
    };

    for (const auto& wave : waves)
        for (const auto& source : sources)
            for (bool sampleBySample : { false, true })
            {
                std::vector<float> plain;
                for (float amount : { 0.0f, 0.5f, 1.0f })
                {
                    ProcessorRig rig (rate, 512);
                    rig.setParameter ("osc_1_shapeTab", (float) wave.tab);
                    const std::string warp = "osc_1_warp" + std::to_string (source.slot + 1);
                    rig.setParameter ((warp + "Mode").c_str(), 36.0f);
                    rig.setParameter ((warp + "Amount").c_str(), amount);
                    if (source.wired)
                    {
                        GraphEdge e;
                        e.fromId = e.toId = "osc-0";
                        e.toHandle = source.slot == 0 ? "warp1-src-in" : "warp2-src-in";
                        e.toParamIdx = 0;
                        rig->model().graphModel.addEdge (e);
                        rig->model().compileGraphPlan();
                    }
                    rig->engine().voiceManager.setSampleBySample (sampleBySample);
                    std::vector<float> out;
                    rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f), &out);
                    while (out.size() < length)
                        rig.render (&out);

                    const std::string where = std::string (wave.name) + ", " + source.name + ", amount "
                                              + std::to_string (amount) + (sampleBySample ? ", sample by sample" : ", in blocks");
                    EXPECT_TRUE (checkSamples (out).clean()) << where;
                    if (amount == 0.0f)
                    {
                        plain = out;
                        continue;
                    }
                    // The ring's factor never exceeds 1; a squared noise's mean adds up a little in
                    // the voice filter.
                    EXPECT_LE (peak (out), peak (plain) * 1.25) << where;
                    EXPECT_GT (acRms (out, steadyFrom), 0.1 * acRms (plain, steadyFrom)) << where << " is silent";
                    if (wave.tab == 0 && amount == 1.0f)
                    {
                        const std::vector<float> steady (out.begin() + (long) steadyFrom, out.end());
                        EXPECT_GT (amplitudeAt (steady, rate, 440.0), 10.0 * amplitudeAt (steady, rate, 220.0)) << where;
                    }
                }
            }
}
