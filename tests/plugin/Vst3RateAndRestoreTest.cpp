#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>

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
    setMasterFxSlots (p.model(), count, slots);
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

// The first sample at which a reopened instance's note differs from the original's; the original
// has played its state for a while and gone quiet, as in a session that is saved and reopened.
size_t firstSampleAReopenedInstanceDiffers (const juce::MemoryBlock& state, double& level)
{
    test::Vst3Host host;
    auto original = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    if (original == nullptr)
    {
        ADD_FAILURE() << host.error;
        return 0;
    }
    original->prepareToPlay (48000.0, 512);
    original->setStateInformation (state.getData(), (int) state.getSize());
    play (*original, 48000.0, 0.3, true, false);
    play (*original, 48000.0, 1.0, false, true);

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    auto copy = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    if (copy == nullptr)
    {
        ADD_FAILURE() << host.error;
        return 0;
    }
    copy->prepareToPlay (48000.0, 512);
    copy->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto a = play (*original, 48000.0, 0.5, true, false);
    const auto b = play (*copy, 48000.0, 0.5, true, false);
    level = test::rms (a);
    size_t first = a.size();
    for (size_t i = 0; i < a.size() && first == a.size(); ++i)
        if (a[i] != b[i])
            first = i;
    original->releaseResources();
    copy->releaseResources();
    return first;
}

// Oscillators 0..count-1 to "master-out", each through `filters` Filter nodes of its chain.
juce::MemoryBlock oscillatorState (int count, int shapeTab, int filters)
{
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    for (int o = 0; o < count; ++o)
    {
        auto& chain = getChainForEdit (p.model(), o);
        chain.setNodeCount (filters);
        juce::String previous = makeOscNodeId (o);
        for (int n = 0; n < filters; ++n)
        {
            chain.nodes[n] = makeFilterNode ({ 900.0f + 700.0f * (float) n + 300.0f * (float) o });
            rig.edge (previous, makeChainNodeId (o, n));
            previous = makeChainNodeId (o, n);
        }
        rig.edge (previous, masterOutNodeId);
        commitChainEdit (p.model(), o, chain);
        const auto prefix = "osc_" + juce::String (o + 1) + "_";
        rig.setParameter ((prefix + "level").toRawUTF8(), 0.8f / (float) count);
        rig.setParameter ((prefix + "shapeTab").toRawUTF8(), (float) shapeTab);
        rig.setParameter ((prefix + "fine").toRawUTF8(), 3.0f * (float) o);
    }
    p.model().compileGraphPlan();
    rig.setParameter ("env_1_release", 0.01f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Oscillator 0 through a Duzorirarove - G in its chain to "master-out", saved straight from the
// edited chain (no engines are made for it).
juce::MemoryBlock chainReverbState()
{
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = makeModulatedFdnReverbGNode();
    chain.nodes[0].useMixPoint = false;
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "master-out");
    p.model().compileGraphPlan();
    rig.setParameter ("env_1_release", 0.01f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Through the bundle, a memory budget that cannot hold a chain's reverb leaves it out, and the
// error output says so at the restore and again every time the host prepares, at the same rate
// or another; the note still plays.
TEST (Vst3HostRate, ANodeTheMemoryBudgetLeavesOutIsSaidEveryTimeTheHostPrepares)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment budget ("LUMIVAREX_MEMORY_BUDGET_MB", "64");
    const auto hosted = test::asHostedState (chainReverbState());

    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.error;
    instance->prepareToPlay (48000.0, 512);
    {
        test::CapturedErrorOutput errors;
        instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
        const auto said = errors.text();
        EXPECT_TRUE (said.contains ("Lumivarex: restored at 48000 Hz: its effects need ")
                     && said.contains ("; 1 effect left out passes its input unprocessed"))
            << said;
    }
    for (const double rate : { 48000.0, 48000.0, 192000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        test::CapturedErrorOutput errors;
        instance->releaseResources();
        instance->prepareToPlay (rate, 512);
        const auto said = errors.text();
        EXPECT_TRUE (said.contains ("Lumivarex: prepared at " + juce::String (juce::roundToInt (rate)) + " Hz: its effects need ")
                     && said.contains ("over the memory budget of 64 MB") && said.contains ("; 1 effect left out passes its input unprocessed"))
            << said;
        const auto out = play (*instance, rate, 0.2, true, false);
        play (*instance, rate, 0.1, false, true);
        EXPECT_TRUE (test::checkSamples (out).allFinite());
        EXPECT_GT (test::rms (out), 1.0e-3) << "the note passes the reverb left out";
    }
    instance->releaseResources();
}

TEST (Vst3Restore, AReopenedInstancePlaysLikeTheOriginalFromTheFirstSample)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    // Smoothed gain and pan in the master rack, and a master volume away from its default.
    auto stereo = makeStereoKNode ({ 0.7f, 0.2f, 0.0f });
    const struct
    {
        const char* name;
        juce::MemoryBlock state;
    } patches[] = {
        { "master rack", headlessState ({ stereo, makeGainNode ({ 0.7f }) }, 0.45f) },
        { "8 saws", oscillatorState (8, 3, 0) },
        { "2 oscillators x 4 Filter nodes", oscillatorState (2, 2, 4) },
    };
    for (const auto& patch : patches)
    {
        SCOPED_TRACE (patch.name);
        double level = 0.0;
        const auto hosted = test::asHostedState (patch.state);
        const size_t first = firstSampleAReopenedInstanceDiffers (hosted, level);
        EXPECT_GT (level, 0.01);
        EXPECT_EQ (first, (size_t) std::ceil (0.5 * 48000.0 / 512.0) * 512) << "first differing sample " << first;
    }
}

// A host reopening a project through the bundle saves the same bytes whether it restores into a
// fresh instance, one that held another project, or one that restored the same project before, and
// that save restores to itself: for every parameter at values the parameter does not hold as they
// are (its default as a fresh parameter tree holds it, values across its range).
TEST (Vst3Restore, AFreshAndAUsedInstanceSaveTheSameBytesAfterTheSameRestore)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ProcessorRig rig;
    const auto base = headlessState ({ makeGainNode ({ 0.7f }) });
    std::mt19937 random (777u);
    const auto withValues = [&] (bool acrossTheRange)
    {
        auto tree = parseStateBlock (base.getData(), (int) base.getSize());
        for (auto child : tree)
            if (const auto* p = rig->parameters.getParameter (child.getProperty (stateIds::id).toString()))
            {
                const auto& range = p->getNormalisableRange();
                child.setProperty (stateIds::value,
                                   acrossTheRange ? std::uniform_real_distribution<double> (range.start, range.end) (random)
                                                  : (double) range.convertFrom0to1 (p->getDefaultValue()),
                                   nullptr);
            }
        return test::asHostedState (makeStateBlock (tree));
    };
    const juce::MemoryBlock states[] = { withValues (false), withValues (true), withValues (true) };

    test::Vst3Host host;
    auto used = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
    ASSERT_NE (used, nullptr) << host.error;
    const auto restoreAndSave = [] (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hosted)
    {
        instance.setStateInformation (hosted.getData(), (int) hosted.getSize());
        juce::MemoryBlock saved;
        instance.getStateInformation (saved);
        return test::pluginStateFromHosted (saved);
    };
    for (size_t s = 0; s < std::size (states); ++s)
    {
        SCOPED_TRACE ("state " + std::to_string (s));
        auto fresh = host.load (LUMIVAREX_VST3_BUNDLE, 48000.0, 512);
        ASSERT_NE (fresh, nullptr) << host.error;
        const auto first = restoreAndSave (*fresh, states[s]);
        ASSERT_GT (first.getSize(), 0u);
        for (const auto& before : states)
        {
            restoreAndSave (*used, before);
            EXPECT_TRUE (restoreAndSave (*used, states[s]) == first);
        }
        EXPECT_TRUE (restoreAndSave (*fresh, test::asHostedState (first)) == first) << "the save does not restore to itself";
    }
}
} // namespace
} // namespace lumivarex

#endif
