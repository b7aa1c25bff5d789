#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int goodNote = 60;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// A Sample Rack node to the master output whose cells name, in this order, a WAV whose list chunk
// runs past its end, one whose cue chunk claims 2 GiB, one whose sampler chunk does, and a good
// sample on note 60.
juce::MemoryBlock craftedState()
{
    const auto folder = test::getTestHome().getChildFile ("Vst3Crafted");
    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "cutlist.wav", test::wavWithCutOffList() },
        { "cues.wav", test::wavWithHugeCueChunk() },
        { "smpl.wav", test::wavWithHugeSamplerChunk() },
        { "good.wav", test::makeAudioFileBytes ({ ".wav", 1, rate, 24000, 16 }) },
    };

    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ProcessorRig rig (rate, blockSize, false);
    auto& p = *rig;
    const int rack = p.model().sampleRackBank.claimSlot (NodeUuid::generate());
    {
        const juce::ScopedLock hold (p.model().sampleRackBank.getTable().getLock());
        auto& cells = p.model().sampleRackBank.getRack (rack)->cells;
        for (size_t c = 0; c < std::size (files); ++c)
        {
            const auto file = folder.getChildFile (files[c].first);
            EXPECT_TRUE (folder.createDirectory() && file.replaceWithData (files[c].second.getData(), files[c].second.getSize()));
            cells[c].filePath = file.getFullPathName();
            cells[c].displayName = file.getFileNameWithoutExtension();
        }
        cells[3].midiNote = goodNote;
    }
    NodeRecord node;
    node.type = NodeType::SampleRack;
    node.sampleRackSlot = rack;
    auto& chain = getChainForEdit (p.model(), 0);
    chain.setNodeCount (1);
    chain.nodes[0] = node;
    commitChainEdit (p.model(), 0, chain);
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    p.model().compileGraphPlan();
    updateUsedSampleSlots (p.model());

    juce::MemoryBlock state;
    p.getStateInformation (state);
    return test::asHostedState (state);
}

// Plays note 60 and a few blocks after it; whether anything sounded.
bool goodSampleSounds (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    bool sounded = false;
    for (int b = 0; b < 4; ++b)
    {
        midi.clear();
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, goodNote, (juce::uint8) 127), 0);
        buffer.clear();
        instance.processBlock (buffer, midi);
        sounded = sounded || buffer.getMagnitude (0, blockSize) > 0.0f;
    }
    return sounded;
}
} // namespace

// Through the built plug-in, as a host opens a project: a state naming WAVs whose metadata chunks
// run past their end or claim 2 GiB restores, its good sample plays within a time and memory
// bound, and the instance closes at once. (The cut-off list hung the loader for good, no later
// sample loaded, and closing the plug-in hung the host.)
TEST (Vst3Samples, AStateNamingCraftedFilesPlaysItsGoodSampleAndCloses)
{
    const auto state = craftedState();
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
    ASSERT_NE (instance, nullptr) << host.error;

    test::PeakWatch heap;
    const auto started = Clock::now();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->prepareToPlay (rate, blockSize);
    bool sounded = false;
    while (! sounded && secondsSince (started) < 30.0)
    {
        sounded = goodSampleSounds (*instance);
        if (! sounded)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    const auto restoreSeconds = secondsSince (started);
    heap.stop();
    instance->releaseResources();
    if (! sounded)
    {
        // Closing it would wait for the stuck load for good.
        instance.release();
        FAIL() << "the good sample never arrived";
    }
    EXPECT_LT (restoreSeconds, 10.0);
    EXPECT_LT (heap.grown(), 64.0 * 1024 * 1024);

    const auto closing = Clock::now();
    instance.reset();
    const auto teardownSeconds = secondsSince (closing);
    EXPECT_LT (teardownSeconds, 5.0);
    std::printf ("[ vst3     ] good sample sounding %.3f s after the restore, heap grown by %.1f MiB, closed in %.3f s\n",
                 restoreSeconds, heap.grown() / (1024.0 * 1024.0), teardownSeconds);
}
} // namespace lumivarex

#endif
