#include "engine/ProcessorTestRig.h"
#include "graph/ChainEditing.h"
#include "graph/NodeFactories.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
// A state built without a host: oscillator 0 to "master-out", a short release, and whatever the
// caller puts in the master rack.
juce::MemoryBlock headlessState (std::initializer_list<NodeRecord> masterRack, float masterVolume = 0.8f)
{
    test::ProcessorRig rig (48000.0, 512);
    auto& p = *rig;
    NodeRecord slots[numMasterFxSlots];
    int count = 0;
    for (const auto& r : masterRack)
        slots[count++] = r;
    setMasterFxSlots (p, count, slots);
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    rig.setParameter ("env_1_release", 0.01f);
    rig.setParameter ("master_volume", masterVolume);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Left channel of `seconds` of blocks; a note 69 starts at the first block when noteOn, and
// note 69 ends at the first block when noteOff.
std::vector<float> play (juce::AudioPluginInstance& instance, double rate, double seconds, bool noteOn, bool noteOff)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 512);
    const int blocks = (int) std::ceil (seconds * rate / 512.0);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0 && noteOn)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
        if (b == 0 && noteOff)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        instance.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return out;
}

// The level 0.3 s to 0.8 s after a 0.25 s note ends; the note itself is gone after 10 ms.
double tailAfterTheNote (juce::AudioPluginInstance& instance, double rate)
{
    play (instance, rate, 0.25, true, false);
    const auto after = play (instance, rate, 0.8, false, true);
    const auto from = (size_t) (0.3 * rate);
    EXPECT_TRUE (test::checkSamples (after).allFinite());
    return test::rms (after.data() + from, after.size() - from);
}

TEST (Vst3HostRate, AMasterReverbRingsAfterTheNoteAtEveryHostRate)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto reverb = test::asHostedState (headlessState ({ makeReverbKNode ({ 0.8f, 0.6f, 0.3f, 1.0f, 0.5f, 0.5f }) }));
    const auto dry = test::asHostedState (headlessState ({}));

    // The state arrives before the host prepares, the host plays at 44.1 kHz, then moves.
    std::vector<double> tails;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        test::Vst3Host host;
        auto instance = host.load (LUMIVAREX_VST3_BUNDLE, 44100.0, 512);
        ASSERT_NE (instance, nullptr) << host.error;
        instance->setStateInformation (reverb.getData(), (int) reverb.getSize());
        instance->prepareToPlay (44100.0, 512);
        play (*instance, 44100.0, 0.1, true, false);
        instance->prepareToPlay (rate, 512);
        tails.push_back (tailAfterTheNote (*instance, rate));
        std::printf ("[ tail     ] master Reverb - K at %.0f Hz: rms %.5f\n", rate, tails.back());
        instance->releaseResources();
    }

    test::Vst3Host host;
    auto plain = host.load (LUMIVAREX_VST3_BUNDLE, 96000.0, 512);
    ASSERT_NE (plain, nullptr) << host.error;
    plain->setStateInformation (dry.getData(), (int) dry.getSize());
    plain->prepareToPlay (96000.0, 512);
    const double dryTail = tailAfterTheNote (*plain, 96000.0);

    const auto [quietest, loudest] = std::minmax_element (tails.begin(), tails.end());
    EXPECT_GT (*quietest, 0.003);
    EXPECT_LT (dryTail, 0.01 * *quietest);
    EXPECT_LT (*loudest / *quietest, 2.0);
}

TEST (Vst3Restore, AFreshInstancePlaysAStateLikeTheInstanceItCameFrom)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    // Smoothed gain and pan in the master rack, and a master volume away from its default.
    auto stereo = makeStereoKNode ({ 0.7f, 0.2f, 0.0f });
    const auto start = test::asHostedState (headlessState ({ stereo, makeGainNode ({ 0.7f }) }, 0.45f));

    // The original has played its state for a while and gone quiet.
    test::Vst3Host host;
    auto original = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    ASSERT_NE (original, nullptr) << host.error;
    original->prepareToPlay (48000.0, 512);
    original->setStateInformation (start.getData(), (int) start.getSize());
    play (*original, 48000.0, 0.3, true, false);
    play (*original, 48000.0, 1.0, false, true);

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    auto copy = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    ASSERT_NE (copy, nullptr) << host.error;
    copy->prepareToPlay (48000.0, 512);
    copy->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto a = play (*original, 48000.0, 0.5, true, false);
    const auto b = play (*copy, 48000.0, 0.5, true, false);
    ASSERT_GT (test::rms (a), 0.01);
    size_t first = a.size();
    for (size_t i = 0; i < a.size() && first == a.size(); ++i)
        if (a[i] != b[i])
            first = i;
    EXPECT_EQ (first, a.size()) << "first differing sample " << first;
    original->releaseResources();
    copy->releaseResources();
}
} // namespace
} // namespace lumivarex

#endif
