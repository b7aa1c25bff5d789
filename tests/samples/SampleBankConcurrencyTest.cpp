#include "samples/DrumKitBank.h"
#include "samples/SampleRackBank.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace lumivarex::test
{
namespace
{
// Kits are freed, claimed, loaded and read from a state while another thread reads them the way
// the drum voices do. The reader never sees a deleted kit and never frees memory itself: retired
// kits and dropped buffers are released on the writing side once it has passed them.
TEST (SampleBankConcurrency, KitsDeletedAndReloadedWhileAnotherThreadRenders)
{
    clearTestHome();
    DrumKitBank bank;
    const auto file = writeAudioFile (getTestHome().getChildFile ("Samples/kick.wav"), { ".wav", 1, 44100.0, 256, 16 });
    ASSERT_NE (file, juce::File());
    for (int s = 0; s < 2; ++s)
    {
        ASSERT_EQ (bank.claimSlot (NodeUuid::generate()), s);
        ASSERT_TRUE (bank.loadSample (s, 0, 0, file));
    }
    const auto saved = bank.writeState();

    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    std::atomic<size_t> readerHeapCalls { 0 };
    std::atomic<bool> readWrongSound { false };

    std::thread reader ([&]
    {
        const ScopedAllocationCounter heap;
        SamplePlayback held;   // kept across passes, as a sounding voice keeps its sample
        while (! stop.load())
        {
            const SampleSlotTable<DrumKit>::AudioPass pass (bank.getTable());
            for (int s = 0; s < 2; ++s)
            {
                if (const auto* kit = bank.getTable().get (s))
                {
                    auto voice = kit->copySlotForVoice (0, 0);
                    if (voice.buffer != nullptr)
                    {
                        float sum = 0.0f;
                        for (int i = 0; i < voice.buffer->getNumSamples(); ++i)
                            sum += std::abs (voice.buffer->getSample (0, i));
                        readWrongSound = readWrongSound || voice.buffer->getNumSamples() != 256 || ! (sum > 1.0f);
                        held = voice;   // the previous sample's reference goes here
                    }
                    const auto mappings = kit->copyNoteMappings (3);
                    readWrongSound = readWrongSound || mappings.count < 0 || mappings.count > DrumPiece::maxNotes;
                    juce::ignoreUnused (kit->copyMixGains());
                }
            }
            passes.fetch_add (1);
        }
        held = {};
        readerHeapCalls = heap.count();
    });

    while (passes.load() == 0)
        std::this_thread::yield();

    for (int round = 0; round < 150; ++round)
    {
        bank.freeSlot (0);
        ASSERT_EQ (bank.claimSlot (NodeUuid::generate()), 0);
        ASSERT_TRUE (bank.loadSample (0, 0, 0, file));
        bank.clearSample (1, 0, 0);
        ASSERT_TRUE (bank.loadSample (1, 0, 0, file));
        if (round % 10 == 0)
            bank.readState (saved);
    }

    stop = true;
    reader.join();

    EXPECT_FALSE (readWrongSound.load());
    EXPECT_EQ (readerHeapCalls.load(), 0u) << "the reading thread allocated or freed memory";
    EXPECT_GT (passes.load(), 0);

    // Once the reader has passed, everything retired is released by the next change.
    bank.freeSlot (1);
    EXPECT_EQ (bank.getTable().getNumRetired(), 0u);
    EXPECT_EQ (bank.getTable().getNumKeptBuffers(), 1u);   // slot 0's sample only
    clearTestHome();
}

// A record taken out while the reader is inside a pass stays until that pass ends.
TEST (SampleBankConcurrency, ARetiredRackLivesUntilThePassEnds)
{
    SampleRackBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    std::optional<SampleSlotTable<SampleRack>::AudioPass> pass;
    pass.emplace (bank.getTable());
    auto* seen = bank.getTable().get (slot);
    bank.freeSlot (slot);
    EXPECT_EQ (bank.getTable().get (slot), nullptr);
    EXPECT_EQ (bank.getTable().getUsedMask(), 0u);
    EXPECT_EQ (bank.getTable().getNumRetired(), 1u);
    EXPECT_EQ (seen->cellNote (0), -1);   // still readable
    pass.reset();
    bank.claimSlot (NodeUuid::generate());
    EXPECT_EQ (bank.getTable().getNumRetired(), 0u);
}
} // namespace
} // namespace lumivarex::test
