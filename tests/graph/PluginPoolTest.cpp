/*
 * Drives a PluginPool from its two sides: control code that claims slots, installs, clears and
 * collects instances, and an audio side that fetches instances and reports finished passes. The
 * fakes write to a FakeInstanceLog that each test shares, so counts of prepares, releases and
 * deletions stay readable after an instance is gone. The usual path is claim, install, clear or
 * replace, enough finished passes, a collection, and then pumped messages that carry out the
 * deletion. The first tests check single rules step by step; others set real threads against each
 * other, and the last one runs real plug-ins if the fixture paths are defined.
 */
#include "graph/PluginHostManager.h"
#include "graph/PluginPool.h"

#include "fixtures/plugins/FixtureInfo.h"
#include "support/FakePluginInstance.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
using test::FakeInstanceLog;
using test::FakePluginInstance;

// The caller keeps its own reference to the log, so it can go on reading the counters once the
// pool has destroyed the instance.
std::unique_ptr<juce::AudioPluginInstance> makeFake (const std::shared_ptr<FakeInstanceLog>& log, float gain = 1.0f,
                                                     bool throwOnRelease = false)
{
    return std::make_unique<FakePluginInstance> (log, gain, throwOnRelease);
}

// Finishes as many audio passes as the retire delay asks for.
void passAudio (PluginPool& pool, int64_t passes)
{
    // No audio is processed here: only the pool's pass counter moves, which is what a retired
    // instance waits for.
    for (int64_t i = 0; i < passes; ++i)
        pool.notePassFinished();
}

// Instances the pool let go are deleted by messages of their own: runs them.
bool deliverDeletions (const FakeInstanceLog& log, int expected)
{
    // The wait ends once the count reaches the expected number, and the second test then demands
    // an exact match. With 1 expected, a count of 2 would end the wait but still return false.
    return test::pumpMessagesUntil ([&] { return log.deleted.load() >= expected; }, 5000) && log.deleted.load() == expected;
}

TEST (PluginPool, PrepareLimitsTheBlockAndPreparesInstancesOnlyOnChange)
{
    PluginPool pool;
    auto log = std::make_shared<FakeInstanceLog>();
    ASSERT_EQ (pool.claimFreeSlot(), 0);
    // Installed before the first prepare, and setInstance does not prepare it: the first row below
    // expects a total of exactly 1.
    ASSERT_TRUE (pool.setInstance (0, makeFake (log)));

    struct Case
    {
        double rate;
        int block;
        // The requested size capped at 4096, so 8192 is stored as 4096 while 256 stays 256.
        int storedBlock;
        int preparesAfter;   // total prepareToPlay calls the instance has seen
    };
    // The rows share one pool and the totals are cumulative, so their order matters. Going from
    // 48000 to 44100 at an unchanged block of 256 raises the total from 2 to 3, and repeating that
    // row leaves it at 3.
    const Case cases[] = {
        { 48000.0, 8192, 4096, 1 },   // the first prepare always counts as a change
        { 48000.0, 8192, 4096, 1 },   // same rate, same stored size: nothing to redo
        { 48000.0, 4096, 4096, 1 },   // 4096 is what 8192 was stored as
        { 48000.0, 256, 256, 2 },
        { 44100.0, 256, 256, 3 },
        { 44100.0, 256, 256, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block));
        pool.prepare (c.rate, c.block);
        EXPECT_EQ (pool.getBlockSize(), c.storedBlock);
        EXPECT_EQ (pool.getSampleRate(), c.rate);
        EXPECT_EQ (log->prepareCalls.load(), c.preparesAfter);
        EXPECT_EQ (log->lastBlock, c.storedBlock);
    }
}

// A stand-in that records a prepare made while the audio thread is inside its block.
class OverlapRecordingInstance final : public FakePluginInstance
{
public:
    using FakePluginInstance::FakePluginInstance;
    // Public and atomic: the preparing thread counts here and the test reads the result through a
    // raw pointer.
    std::atomic<int> overlaps { 0 };

    // The flag is read on entry, before the base class does its work, so a block already under way
    // is counted once per prepare.
    void prepareToPlay (double rate, int block) override
    {
        if (playing.load())
            ++overlaps;
        FakePluginInstance::prepareToPlay (rate, block);
    }

    using FakePluginInstance::processBlock;
    // The using-declaration above keeps the base's other processBlock overloads visible, which
    // this override would otherwise hide.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        playing = true;
        FakePluginInstance::processBlock (buffer, midi);
        std::this_thread::yield();   // a prepare that comes meanwhile finds it playing
        playing = false;
    }

private:
    // Written by the audio thread and read by whichever thread prepares, hence atomic.
    std::atomic<bool> playing { false };
};

// A host that prepares several times in a row from its own thread: the instances are prepared
// once, for the latest rate and block size, and never while the audio thread plays them.
TEST (PluginPool, PreparesInARowPrepareEachInstanceOnceForTheLatest)
{
    struct Prepare
    {
        double rate;
        int block;
    };
    // The last sequence ends on the same values it began with, yet one prepare is still due,
    // because the pool stood at 22050 Hz and 1024 before it. In the third, the two earlier
    // requests must leave no trace: only 192000 Hz with 64 may reach the instance.
    const std::vector<std::vector<Prepare>> cases = {
        { { 48000.0, 512 }, { 96000.0, 256 } },
        { { 48000.0, 512 }, { 48000.0, 128 } },
        { { 96000.0, 512 }, { 44100.0, 512 }, { 192000.0, 64 } },
        { { 48000.0, 256 }, { 44100.0, 256 }, { 48000.0, 256 } },
    };
    for (const auto& sequence : cases)
    {
        SCOPED_TRACE (juce::String (sequence.size()) + " prepares, the last " + juce::String (sequence.back().rate));
        PluginPool pool;
        // Done before the instance is installed, so it adds nothing to the log. No sequence uses
        // 22050 Hz or 1024, so each of them is a real change.
        pool.prepare (22050.0, 1024);   // on the message thread: at once
        auto log = std::make_shared<FakeInstanceLog>();
        auto owned = std::make_unique<OverlapRecordingInstance> (log);
        // Ownership moves to the pool below; this pointer stays valid because nothing replaces or
        // clears the slot before the pool goes out of scope.
        auto* instance = owned.get();
        ASSERT_EQ (pool.claimFreeSlot(), 0);
        ASSERT_TRUE (pool.setInstance (0, std::move (owned)));

        // Joined before any message is pumped, so all the requests are in before the first one can
        // be acted on. That is what makes a count of exactly one prepare predictable.
        std::thread ([&] { for (const auto& p : sequence) pool.prepare (p.rate, p.block); }).join();

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                // A null result means there is nothing to play in this pass. The pass is reported
                // all the same, so the pool sees the audio thread moving on.
                if (auto* playing = pool.getPreparedInstance (0))
                {
                    playing->processBlock (buffer, midi);
                    ++blocks;
                }
                pool.notePassFinished();
                std::this_thread::yield();
            }
        });
        // Waiting for a played block as well as the prepare matters: with no block played, the
        // overlap count would be zero without proving anything. EXPECT rather than ASSERT, since
        // returning here would destroy a thread that is still joinable and end the program.
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return log->prepareCalls.load() > 0 && blocks.load() > 0; }, 10000));
        test::pumpMessagesFor (200);   // any later message for the same prepares runs now
        stop = true;
        // The thread uses the pool and the counters by reference, so it has to end before this
        // iteration's locals do.
        audio.join();

        EXPECT_EQ (log->prepareCalls.load(), 1);
        EXPECT_EQ (log->lastRate, sequence.back().rate);
        EXPECT_EQ (log->lastBlock, sequence.back().block);
        EXPECT_EQ (instance->overlaps.load(), 0) << "prepared while the audio thread played it";
    }
}

TEST (PluginPool, PrepareLeavesEverySlotBufferSizedSilentAndMarkedClear)
{
    PluginPool pool;
    for (int s = 0; s < PluginPool::numSlots; ++s)
    {
        auto& buffer = pool.getBuffer (s);
        buffer.setSample (0, 10, 0.5f);
        // Sample 4095 lies far beyond the block of 512 prepared below. Clearing just the first 512
        // samples would leave this value behind and the buffer not marked clear.
        buffer.setSample (1, 4095, -0.25f);
        pool.getMidiBuffer (s).addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    }
    pool.prepare (48000.0, 512);

    for (int s = 0; s < PluginPool::numSlots; ++s)
    {
        SCOPED_TRACE (s);
        const auto& buffer = pool.getBuffer (s);
        ASSERT_EQ (buffer.getNumChannels(), 2);
        // The buffers keep the largest block size, 4096, although the pool was prepared for 512.
        ASSERT_EQ (buffer.getNumSamples(), 4096);
        // Writing a sample drops this JUCE flag and clearing the whole buffer sets it again, so it
        // shows that prepare cleared the full length.
        EXPECT_TRUE (buffer.hasBeenCleared());
        EXPECT_EQ (buffer.getMagnitude (0, 4096), 0.0f);
        EXPECT_TRUE (pool.getMidiBuffer (s).isEmpty());
    }
}

TEST (PluginPool, ClaimsSlotsInIndexOrderUntilFullAndReusesClearedOnes)
{
    PluginPool pool;
    for (int s = 0; s < PluginPool::numSlots; ++s)
        ASSERT_EQ (pool.claimFreeSlot(), s);

    EXPECT_EQ (pool.claimFreeSlot(), -1);
    for (int s = 0; s < PluginPool::numSlots; ++s)
        EXPECT_TRUE (pool.isInUse (s));

    // Freed in the order 17, 5 but handed out again as 5, 17: the lowest free index wins, not the
    // slot freed first.
    pool.clearSlot (17);
    pool.clearSlot (5);
    EXPECT_FALSE (pool.isInUse (5));
    EXPECT_EQ (pool.claimFreeSlot(), 5);
    EXPECT_EQ (pool.claimFreeSlot(), 17);
    EXPECT_EQ (pool.claimFreeSlot(), -1);
}

TEST (PluginPool, ReplacedInstanceLivesUntilFourPassesAndACollection)
{
    PluginPool pool;
    auto oldLog = std::make_shared<FakeInstanceLog>();
    auto newLog = std::make_shared<FakeInstanceLog>();
    const int slot = pool.claimFreeSlot();
    pool.setInstance (slot, makeFake (oldLog));
    passAudio (pool, 10);   // marks count from the counter at retirement, not from zero

    // The replaced instance is retired with the counter at 10, so it falls due at 10 plus the
    // delay. Were the mark taken from zero, the first collection below could already let it go.
    ASSERT_TRUE (pool.setInstance (slot, makeFake (newLog)));
    EXPECT_EQ (pool.getNumRetired(), 1);

    // Each turn collects first and finishes a pass afterwards, so the last collection in the loop
    // sees one pass fewer than the delay and must still keep the instance.
    for (int64_t passes = 0; passes < PluginPool::retireDelayPasses; ++passes)
    {
        pool.collectRetired();
        EXPECT_EQ (pool.getNumRetired(), 1) << "after " << passes << " passes";
        pool.notePassFinished();
    }
    EXPECT_EQ (oldLog->deleted.load(), 0) << "passes alone delete nothing";

    // The first collection after the full delay takes the instance off the retired list; the
    // deletion itself comes with the message pumped next.
    pool.collectRetired();
    EXPECT_TRUE (deliverDeletions (*oldLog, 1));
    EXPECT_EQ (oldLog->releaseCalls.load(), 1);
    EXPECT_EQ (pool.getNumRetired(), 0);
    EXPECT_EQ (newLog->deleted.load(), 0);
    EXPECT_NE (pool.getInstance (slot), nullptr);
}

// The ways an instance leaves the pool, each run on the thread it is given.
struct LetGo
{
    const char* name;
    // Brings the pool to the point where one more call lets the instance go. The pool is passed as
    // a reference to its owning pointer so that a case can also destroy it.
    std::function<void (std::unique_ptr<PluginPool>&, const std::shared_ptr<FakeInstanceLog>&)> prepare;
    std::function<void (std::unique_ptr<PluginPool>&, const std::shared_ptr<FakeInstanceLog>&)> letGo;
};

// The first case does its retiring and its passes in the prepare step, leaving collectRetired as
// the one call under test. The other two need no preparation, as the pool does not keep their
// instance at all.
const LetGo sentAway[] = {
    { "a collection of a retired instance",
      [] (auto& pool, const auto& log)
      {
          const int slot = pool->claimFreeSlot();
          pool->setInstance (slot, makeFake (log));
          pool->clearSlot (slot);
          passAudio (*pool, PluginPool::retireDelayPasses);
      },
      [] (auto& pool, const auto&) { pool->collectRetired(); } },
    { "an instance for a slot nobody claimed", [] (auto&, const auto&) {},
      [] (auto& pool, const auto& log) { pool->setInstance (7, makeFake (log)); } },
    { "an instance that never entered the pool", [] (auto&, const auto&) {},
      [] (auto& pool, const auto& log) { pool->disposeInstance (makeFake (log)); } },
};

// The plug-in host loads modules under its module lock; an instance is never deleted beside that,
// whichever way the pool deletes it.
TEST (PluginPool, InstancesAreDeletedOnlyUnderTheDeletionLock)
{
    std::vector<LetGo> cases (std::begin (sentAway), std::end (sentAway));
    // Added for this test alone. The other user of the table reads the pool after the call and
    // expects the deletion to come later, whereas a pool being destroyed deletes its instances
    // before it is gone.
    cases.push_back ({ "the pool's destruction",
                       [] (auto& pool, const auto& log) { pool->setInstance (pool->claimFreeSlot(), makeFake (log)); },
                       [] (auto& pool, const auto&) { pool.reset(); } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto moduleLock = std::make_shared<std::recursive_mutex>();
        auto pool = std::make_unique<PluginPool>();
        pool->setDeletionLock (moduleLock);
        auto log = std::make_shared<FakeInstanceLog>();
        c.prepare (pool, log);

        std::atomic<bool> held { false }, released { false };
        std::atomic<int> deletedWhileHeld { 0 };
        // Runs as part of the deletion and counts it if the holder has not yet announced the
        // release.
        log->onDeleted = [&] { deletedWhileHeld += released.load() ? 0 : 1; };
        // The holder must be a thread of its own: the mutex is recursive, so a thread that already
        // owned it would get straight in and never wait.
        std::thread holder ([&]
                            {
                                const std::lock_guard<std::recursive_mutex> sl (*moduleLock);
                                held = true;
                                std::this_thread::sleep_for (std::chrono::milliseconds (150));
                                // Set while the lock is still held, since the guard unlocks at the
                                // end of the scope. A deletion that waited for the lock therefore
                                // finds this true; setting it after unlocking could count a
                                // correct deletion as too early.
                                released = true;
                            });
        // Without this wait the deletion could run before the holder has the lock, and nothing
        // would be tested.
        while (! held)
            std::this_thread::yield();

        std::thread deleter ([&] { c.letGo (pool, log); });
        deleter.join();
        EXPECT_TRUE (deliverDeletions (*log, 1));
        holder.join();
        EXPECT_EQ (deletedWhileHeld.load(), 0) << "deleted while the lock was held elsewhere";
    }
}

// A VST3 instance's destructor waits for the message thread, so an instance is never deleted
// inside the call that lets it go (a restore on a host's thread, an edit under the edit lock):
// a message of its own deletes it on the message thread.
TEST (PluginPool, InstancesLetGoAreDeletedLaterOnTheMessageThread)
{
    for (const bool fromMessageThread : { true, false })
        for (const auto& c : sentAway)
        {
            SCOPED_TRACE (juce::String (c.name) + (fromMessageThread ? ", on the message thread" : ", on a host's thread"));
            auto pool = std::make_unique<PluginPool>();
            auto log = std::make_shared<FakeInstanceLog>();
            c.prepare (pool, log);

            if (fromMessageThread)
                c.letGo (pool, log);
            else
                std::thread ([&] { c.letGo (pool, log); }).join();
            // This check cannot race with the deletion: the test runs on the message thread and
            // has pumped nothing since the call.
            EXPECT_EQ (log->deleted.load(), 0) << "deleted inside the call";
            // The instance has already left the retired list although it still exists, waiting for
            // its message.
            EXPECT_EQ (pool->getNumRetired(), 0);

            EXPECT_TRUE (deliverDeletions (*log, 1));
            EXPECT_EQ (log->deletedOnMessageThread.load(), 1);
            EXPECT_EQ (log->releaseCalls.load(), 1);
        }
}

TEST (PluginPool, ReleaseThatThrowsStillDeletesTheInstance)
{
    PluginPool pool;
    auto log = std::make_shared<FakeInstanceLog>();
    const int slot = pool.claimFreeSlot();
    pool.setInstance (slot, makeFake (log, 1.0f, true));
    pool.clearSlot (slot);
    passAudio (pool, PluginPool::retireDelayPasses);

    // Neither the collection nor the message that deletes may let the exception out, so both steps
    // are checked. The release still counts as one call and is not repeated.
    EXPECT_NO_THROW (pool.collectRetired());
    EXPECT_NO_THROW (deliverDeletions (*log, 1));
    EXPECT_EQ (log->releaseCalls.load(), 1);
    EXPECT_EQ (log->deleted.load(), 1);
}

TEST (PluginPool, InstancesWithoutAClaimedSlotAreDeletedAtOnce)
{
    PluginPool pool;
    const int claimed = pool.claimFreeSlot();
    // In range but never claimed: on a fresh pool the claimed slot is 0 and this one is 1.
    const int unclaimed = claimed + 1;

    struct Case
    {
        const char* what;
        int slot;
    };
    const Case cases[] = { { "slot 32", PluginPool::numSlots }, { "slot -1", -1 }, { "slot not claimed", unclaimed } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto log = std::make_shared<FakeInstanceLog>();
        EXPECT_FALSE (pool.setInstance (c.slot, makeFake (log)));
        // No passes and no collection are needed, because an instance that never reached a slot
        // cannot be in the audio thread's hands. Only the message has to run.
        EXPECT_TRUE (deliverDeletions (*log, 1));
        EXPECT_EQ (pool.getInstance (c.slot), nullptr);
        EXPECT_EQ (pool.getNumRetired(), 0);
    }
    // The node was removed while its instance was being created: it must not land in the freed slot.
    auto log = std::make_shared<FakeInstanceLog>();
    pool.clearSlot (claimed);
    EXPECT_FALSE (pool.setInstance (claimed, makeFake (log)));
    EXPECT_TRUE (deliverDeletions (*log, 1));
    EXPECT_EQ (pool.getInstance (claimed), nullptr);
}

TEST (PluginPool, ClearingRetiresTheInstanceAndResetsTheSlot)
{
    PluginPool pool;
    auto log = std::make_shared<FakeInstanceLog>();
    const int slot = pool.claimFreeSlot();
    pool.setInstance (slot, makeFake (log));
    // Set so that the check after clearing proves the flag goes with the instance and is not
    // inherited by the slot's next user.
    pool.setWantsMidi (slot, true);
    ASSERT_TRUE (pool.wantsMidi (slot));

    pool.clearSlot (slot);
    EXPECT_EQ (pool.getInstance (slot), nullptr);
    EXPECT_FALSE (pool.wantsMidi (slot));
    EXPECT_FALSE (pool.isInUse (slot));
    EXPECT_EQ (log->deleted.load(), 0) << "the audio thread may still hold the pointer";
    EXPECT_EQ (pool.getNumRetired(), 1);
}

TEST (PluginPool, SlotsOutsideTheRangeAreHarmless)
{
    PluginPool pool;
    // One below the range, one just past its end, and one far outside it.
    for (const int slot : { -1, PluginPool::numSlots, 1000 })
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (pool.getInstance (slot), nullptr);
        pool.setWantsMidi (slot, true);
        EXPECT_FALSE (pool.wantsMidi (slot));
        EXPECT_FALSE (pool.isInUse (slot));
        // A bad slot still yields a buffer, but one with no samples, so callers have to look at
        // its length before writing.
        EXPECT_EQ (pool.getBuffer (slot).getNumSamples(), 0);
        pool.clearSlot (slot);
    }
}

TEST (PluginPool, DestructionDeletesSlotAndRetiredInstances)
{
    auto inSlot = std::make_shared<FakeInstanceLog>();
    auto retired = std::make_shared<FakeInstanceLog>();
    {
        PluginPool pool;
        const int slot = pool.claimFreeSlot();
        pool.setInstance (slot, makeFake (retired));
        pool.setInstance (slot, makeFake (inSlot));
        ASSERT_EQ (pool.getNumRetired(), 1);
    }
    // Nothing was pumped and no pass was finished: the destructor deletes both instances itself.
    // The audio thread must therefore have stopped using a pool before it is destroyed.
    EXPECT_EQ (inSlot->deleted.load(), 1);
    EXPECT_EQ (retired->deleted.load(), 1);
}

// An audio thread runs the slots while the message thread keeps swapping and clearing instances
// and collecting the retired ones: every instance the audio thread reaches must still be alive.
TEST (PluginPool, SwappingWhileTheAudioThreadRunsNeverDeletesAnInstanceInUse)
{
    PluginPool pool;
    pool.prepare (48000.0, 64);
    constexpr int slotsUsed = 4;
    // On a fresh pool the claims return 0 to 3, which is why both threads can use these indices
    // directly.
    for (int s = 0; s < slotsUsed; ++s)
        pool.claimFreeSlot();

    std::atomic<bool> stop { false };
    std::atomic<int> deadInstancesSeen { 0 };
    std::atomic<int64_t> passes { 0 };
    std::thread audio ([&]
                       {
                           juce::MidiBuffer midi;
                           while (! stop.load())
                           {
                               for (int s = 0; s < slotsUsed; ++s)
                               {
                                   // The cast holds because this test puts nothing but fakes into
                                   // the pool.
                                   auto* instance = static_cast<FakePluginInstance*> (pool.getInstance (s));
                                   if (instance == nullptr)
                                       continue;
                                   // Asked with the bare pointer before the instance is used, so a
                                   // dead one is counted instead of being called.
                                   if (! FakePluginInstance::isAlive (instance))
                                   {
                                       ++deadInstancesSeen;
                                       continue;
                                   }
                                   // Refers to the slot's own memory rather than copying it, and
                                   // covers the 64 samples the pool was prepared for.
                                   juce::AudioBuffer<float> view (pool.getBuffer (s).getArrayOfWritePointers(), 2, 64);
                                   instance->processBlock (view, midi);
                                   // Asked again to catch an instance deleted while its block was
                                   // running.
                                   if (! FakePluginInstance::isAlive (instance))
                                       ++deadInstancesSeen;
                               }
                               // Reported only once the pass has finished with all its pointers.
                               // Reporting earlier would let the retire delay run out while an
                               // instance is still being played.
                               pool.notePassFinished();
                               ++passes;
                           }
                       });

    auto log = std::make_shared<FakeInstanceLog>();
    int created = 0;
    // The fixed seed repeats the same choices in every run; how the two threads interleave still
    // varies.
    std::mt19937 random (7);
    // At least 800 ms and enough work on both sides, however loaded the machine is.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds (800);
    const auto limit = start + std::chrono::seconds (30);
    // Goes on past 800 ms until passes and created instances both exceed 200, but stops at 30
    // seconds whatever the counts. With 150 passes after 800 ms, for example, it keeps running.
    while (std::chrono::steady_clock::now() < limit
           && (std::chrono::steady_clock::now() < end || passes.load() <= 200 || created <= 200))
    {
        const int slot = (int) (random() % slotsUsed);
        if (random() % 5 == 0)
        {
            pool.clearSlot (slot);
            // Takes back the slot just cleared: indices from 4 up are free too, but the lowest one
            // wins. Without this, later instances for the slot would be refused.
            pool.claimFreeSlot();
        }
        else
        {
            pool.setInstance (slot, makeFake (log));
            ++created;
        }
        pool.collectRetired();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_EQ (deadInstancesSeen.load(), 0);
    EXPECT_GT (passes.load(), 100);
    EXPECT_GT (created, 100);

    // The instances still in their slots are retired too, so each one created has to be deleted by
    // the end. The audio thread is gone, so the test supplies the passes itself.
    for (int s = 0; s < slotsUsed; ++s)
        pool.clearSlot (s);
    passAudio (pool, PluginPool::retireDelayPasses);
    pool.collectRetired();
    EXPECT_EQ (pool.getNumRetired(), 0);
    // One deletion for each instance made: a lower count means one was lost, a higher one that
    // something was deleted twice.
    EXPECT_TRUE (deliverDeletions (*log, created));
}

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3) && defined(LUMIVAREX_FIXTURE_MONO_VST3) && defined(LUMIVAREX_FIXTURE_TONE_VST3)

// Real plug-ins created by the host manager go into the pool and out again while an audio thread
// runs them the way the hosted-plug-in path does.
TEST (PluginPool, RealPluginsLoadAndLeaveWhileAudioRuns)
{
    test::clearTestHome();
    // Declared before the pool and therefore destroyed after it, so instances left in the pool go
    // before the host that made them.
    PluginHostManager host;
    const auto folder = test::makePluginFolder ("live",
                                                { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_MONO_VST3,
                                                  LUMIVAREX_FIXTURE_TONE_VST3 });
    host.setSearchPaths ({ folder.getFullPathName() });
    // Negative means the scan is still running. A scan that finds nothing reports 0, which ends
    // the wait and fails the count check instead of timing out.
    int known = -1;
    host.scanAsync ([&] (int n) { known = n; });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return known >= 0; }, test::pluginScanWaitMs));
    ASSERT_EQ (known, 3);

    juce::StringArray ids;
    for (const auto& d : host.getKnownPlugins())
        ids.add (d.createIdentifierString());

    constexpr double rate = 48000.0;
    constexpr int block = 128;
    PluginPool pool;
    pool.prepare (rate, block);
    constexpr int slotsUsed = 3;
    for (int s = 0; s < slotsUsed; ++s)
        pool.claimFreeSlot();

    std::atomic<bool> stop { false };
    std::atomic<int> nonFinite { 0 };
    std::atomic<int64_t> blocksRun { 0 };
    std::thread audio ([&]
                       {
                           juce::MidiBuffer midi;
                           midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
                           while (! stop.load())
                           {
                               for (int s = 0; s < slotsUsed; ++s)
                               {
                                   auto* instance = pool.getInstance (s);
                                   if (instance == nullptr)
                                       continue;
                                   auto& buffer = pool.getBuffer (s);
                                   // JUCE processes in place, one buffer serving as input and
                                   // output, so it needs the larger of the two counts: 1 in and 2
                                   // out takes 2 channels.
                                   const int channels = juce::jmax (instance->getTotalNumInputChannels(),
                                                                    instance->getTotalNumOutputChannels());
                                   // A layout with no channels, or with more than the slot buffer
                                   // has, is skipped rather than run on memory that is not there.
                                   if (channels < 1 || channels > buffer.getNumChannels())
                                       continue;
                                   // Refilled for each block because the plug-in wrote its output
                                   // over the input; otherwise one block's result would feed the
                                   // next.
                                   for (int c = 0; c < channels; ++c)
                                       juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, block);
                                   juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, block);
                                   instance->processBlock (view, midi);
                                   for (int c = 0; c < channels; ++c)
                                       for (int i = 0; i < block; ++i)
                                           if (! std::isfinite (view.getSample (c, i)))
                                               ++nonFinite;
                                   ++blocksRun;
                               }
                               pool.notePassFinished();
                               // Paces the loop, leaving the message thread room to load and
                               // delete plug-ins.
                               std::this_thread::sleep_for (std::chrono::microseconds (200));
                           }
                       });

    int requested = 0, arrived = 0;
    std::mt19937 random (11);
    const auto end = juce::Time::getMillisecondCounter() + 2500;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const int slot = (int) (random() % slotsUsed);
        if (random() % 4 == 0)
        {
            pool.clearSlot (slot);
            pool.claimFreeSlot();
        }
        else if (requested - arrived < 2)
        {
            // At most two creations are under way at a time. With 5 requested and 3 arrived, this
            // turn only collects and pumps.
            ++requested;
            // The slot is captured by value because it is local to this turn of the loop, while
            // the callback may run during a later one.
            host.createInstanceAsync (ids[(int) (random() % (unsigned) ids.size())], rate, block,
                                      [&, slot] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
                                      {
                                          // Counted before the check, so a failed creation still
                                          // lets the final wait reach its total.
                                          ++arrived;
                                          ASSERT_NE (instance, nullptr) << error;
                                          instance->enableAllBuses();
                                          // Comes before setInstance, since the audio thread may
                                          // call processBlock as soon as the instance is in its
                                          // slot. The buses are enabled first because preparing
                                          // has to see the final layout.
                                          instance->prepareToPlay (pool.getSampleRate(), pool.getBlockSize());
                                          pool.setInstance (slot, std::move (instance));
                                      });
        }
        pool.collectRetired();
        // Pumping lets pending creations and the deletion messages of collected instances run
        // between turns.
        test::pumpMessagesFor (10);
    }
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return arrived == requested; }));
    stop = true;
    audio.join();

    // Minimum amounts of work, so that a run in which hardly anything loaded or played does not
    // pass merely for lack of bad samples.
    EXPECT_GT (arrived, 5);
    EXPECT_GT (blocksRun.load(), 50);
    EXPECT_EQ (nonFinite.load(), 0);

    // With the audio thread joined, the remaining instances are retired and the passes supplied by
    // hand, so a single collection must empty the list.
    for (int s = 0; s < slotsUsed; ++s)
        pool.clearSlot (s);
    passAudio (pool, PluginPool::retireDelayPasses);
    pool.collectRetired();
    EXPECT_EQ (pool.getNumRetired(), 0);
    test::pumpMessagesFor (50);   // the last instances go before their host
}
#endif
} // namespace
} // namespace lumivarex
