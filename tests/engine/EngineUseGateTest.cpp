// The gate between the audio thread's blocks and whatever replaces the engines they run: a block
// never waits and is silent while a replacement runs on another thread; a replacement waits for the
// block that is running; each thread's own nesting passes; and code that replaces engines outside
// the gate fails the test run.

#include "engine/EngineUseGate.h"
#include "engine/ProcessorTestRig.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumivarex
{
namespace
{
// A held note sounds; while another thread replaces engines the blocks are exact silence and come
// back at once (a block that waited for the replacement would come back only after it, sounding);
// afterwards the note sounds again.
TEST (EngineUseGate, ABlockWhileAnotherThreadReplacesEnginesIsSilentAndDoesNotWait)
{
    test::ProcessorRig rig;
    rig.render (juce::MidiMessage::noteOn (1, 69, 0.9f));
    ASSERT_GT (test::rms (rig.renderSeconds (0.1)), 0.01);

    std::atomic<bool> held { false }, rendered { false };
    std::thread replacer ([&]
    {
        const EngineUseGate::Replacement replacing (rig->engine().engineUse);
        held = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! rendered.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! held.load())
        std::this_thread::yield();
    std::vector<float> during;
    for (int b = 0; b < 4; ++b)
        rig.render (&during);
    rendered = true;
    replacer.join();

    EXPECT_EQ (test::peak (during), 0.0) << "a block ran while the engines were being replaced";
    EXPECT_GT (test::rms (rig.renderSeconds (0.1)), 0.01) << "the note sounds again afterwards";
}

// Straight on the gate: a replacement does not start while a block runs, and starts once it ended;
// blocks on other threads are refused while it runs; the replacing thread's own blocks (a
// preparation's priming) and a block's own replacements pass.
TEST (EngineUseGate, AReplacementWaitsForTheRunningBlockAndEachThreadsOwnNestingPasses)
{
    EngineUseGate gate;
    std::atomic<bool> blockEntered { false }, endBlock { false }, replaced { false };
    std::thread audio ([&]
    {
        const EngineUseGate::Block block (gate);
        blockEntered = block.entered();
        // A replacement the block makes itself starts at once.
        {
            const EngineUseGate::Replacement nested (gate);
            EXPECT_TRUE (gate.mayReplaceOnThisThread());
        }
        while (! endBlock.load())
            std::this_thread::yield();
    });
    while (! blockEntered.load())
        std::this_thread::yield();
    EXPECT_FALSE (gate.mayReplaceOnThisThread());

    std::thread replacer ([&]
    {
        const EngineUseGate::Replacement replacing (gate);
        replaced = true;
        EXPECT_TRUE (gate.mayReplaceOnThisThread());
        // The replacing thread's own block runs; another thread's is refused.
        {
            const EngineUseGate::Block own (gate);
            EXPECT_TRUE (own.entered());
        }
        bool otherEntered = true;
        std::thread other ([&] { otherEntered = EngineUseGate::Block (gate).entered(); });
        other.join();
        EXPECT_FALSE (otherEntered);
    });
    // However long this waits, the replacement must not have started: the block still runs.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (replaced.load()) << "a replacement started under a running block";
    endBlock = true;
    audio.join();
    replacer.join();
    EXPECT_TRUE (replaced.load());
    EXPECT_TRUE (EngineUseGate::Block (gate).entered()) << "blocks run again once the replacement ended";
}

// Code that replaces engines outside the gate (here the engine's own preparation called directly)
// fails the whole test run, whatever the test itself checks; run in a fresh process of its own.
TEST (EngineUseGate, EnginesReplacedOutsideTheGateFailTheTestRun)
{
    constexpr const char* role = "LUMIVAREX_TEST_UNGUARDED_REPLACEMENT";
    if (juce::SystemStats::getEnvironmentVariable (role, {}) == "1")
    {
        test::ProcessorRig rig;
        rig->engine().prepare (48000.0, 512);
        return;
    }
    juce::String output;
    const auto ended = test::runCurrentTestInFreshProcess (role, 120000, output);
    ASSERT_TRUE (ended.has_value());
    EXPECT_NE (*ended, 0) << output;
    EXPECT_TRUE (output.contains ("EngineUseGate.EnginesReplacedOutsideTheGateFailTheTestRun replaced engines outside the engine gate")) << output;
}
} // namespace
} // namespace lumivarex
