/*
 * Exercises Published, a hand-over of the latest value from one writer thread to one reader, first
 * on a single thread and then under load. The writer either passes a value to publish() or fills
 * writeBuffer() and then calls publish(); the reader calls acquireLatest() and current(), or
 * read(). Payload can check itself for mixed contents, while the last test compares compiled plan
 * sets byte for byte. Both threaded tests run for a fixed time, then stop and join the writer
 * before judging the counts.
 */
#include "graph/Published.h"

#include "graph/GraphPlanCompiler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace lumivarex
{
namespace
{

// A value large enough that a torn copy would show: every word derives from the sequence
// number, and the last word is a checksum over the others.
struct Payload
{
    static constexpr int numWords = 2048;
    uint64_t sequence = 0;
    uint64_t words[numWords] {};
    uint64_t checksum = 0;

    // Unsigned arithmetic wraps, so any seq gives a repeatable pattern. For seq 0 word i is simply
    // i, which means a default Payload, all zeros, is not whole: its word 1 is 0 instead of 1.
    static Payload make (uint64_t seq)
    {
        Payload p;
        p.sequence = seq;
        uint64_t sum = seq;
        for (size_t i = 0; i < (size_t) numWords; ++i)
        {
            p.words[i] = seq * 0x9E3779B97F4A7C15ull + static_cast<uint64_t> (i);
            sum ^= p.words[i] + static_cast<uint64_t> (i);
        }
        p.checksum = sum;
        return p;
    }

    bool isWhole() const
    {
        uint64_t sum = sequence;
        for (size_t i = 0; i < (size_t) numWords; ++i)
        {
            if (words[i] != sequence * 0x9E3779B97F4A7C15ull + static_cast<uint64_t> (i))
                return false;
            sum ^= words[i] + static_cast<uint64_t> (i);
        }
        // Getting here means every word fits sequence, so a mismatch now can only come from a
        // checksum that belongs to another value.
        return sum == checksum;
    }
};

TEST (PublishedTest, ReaderGetsInitialThenLatestValue)
{
    Published<int> value (7);
    // The constructor's value is readable at once but does not count as new.
    EXPECT_FALSE (value.acquireLatest());
    EXPECT_EQ (value.current(), 7);

    // Three publishes with no read between them: the reader skips 1 and 2 and gets only 3.
    value.publish (1);
    value.publish (2);
    value.writeBuffer() = 3;
    value.publish();

    EXPECT_TRUE (value.acquireLatest());
    EXPECT_EQ (value.current(), 3);
    EXPECT_FALSE (value.acquireLatest()); // nothing new
    EXPECT_EQ (value.read(), 3);
}

TEST (PublishedTest, ReaderValueStaysPutWhileWriterPublishes)
{
    Published<int> value (0);
    value.publish (1);
    // Held by reference, so a writer reusing this slot would show up as a changed value in the
    // loop below.
    const int& held = value.read();
    ASSERT_EQ (held, 1);

    // The writer cycles through its slots; the reader's slot is never among them.
    for (int i = 2; i < 10; ++i)
    {
        value.publish (i);
        EXPECT_EQ (held, 1);
    }
    EXPECT_EQ (value.read(), 9);
}

TEST (PublishedTest, ReaderSideDoesNotAllocate)
{
    auto value = std::make_unique<Published<Payload>>();
    value->publish (Payload::make (5));

    // Starts after the setup above, so that only the reads are counted.
    test::ScopedAllocationCounter allocations;
    bool whole = value->read().isWhole();
    whole = whole && value->read().sequence == 5;
    // Checked before the next expectation, with the result kept in a plain bool until then.
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_TRUE (whole);
}

TEST (PublishedTest, ConcurrentReaderNeverSeesATornValue)
{
    // Starts from make (0) because a default Payload would fail isWhole() if read before the first
    // publish.
    auto value = std::make_unique<Published<Payload>> (Payload::make (0));
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> published { 0 };

    std::thread writer ([&]
    {
        uint64_t seq = 0;
        while (! stop.load (std::memory_order_relaxed))
        {
            value->writeBuffer() = Payload::make (++seq);
            value->publish();
            published.store (seq, std::memory_order_relaxed);
        }
    });

    uint64_t reads = 0, changes = 0, torn = 0, backwards = 0, lastSeq = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (600);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const bool changed = value->acquireLatest();
        const auto& p = value->current();
        ++reads;
        changes += changed ? 1u : 0u;
        torn += p.isWhole() ? 0u : 1u;
        // Equal or skipped numbers are fine: 5, 5, 7 passes, but 7 followed by 6 counts.
        backwards += p.sequence < lastSeq ? 1u : 0u;
        lastSeq = p.sequence;
    }
    stop = true;
    writer.join();

    EXPECT_EQ (torn, 0u);
    EXPECT_EQ (backwards, 0u);
    // Guards against a run that passes only because the reader hardly ever saw a new value.
    EXPECT_GT (changes, 10u) << "reads " << reads << ", published " << published.load();
    // After the writer stops, the reader gets its final value.
    EXPECT_EQ (value->read().sequence, published.load());
}

TEST (PublishedTest, ConcurrentPlanSetsArriveWhole)
{
    // Two compiled sets that differ everywhere the voices look; the reader must always see
    // one of them exactly.
    using Chains = std::array<NodeChain, numOscillators>;
    auto chains = std::make_unique<Chains>();
    GraphModel a, b;
    for (int n = 0; n < 4; ++n)
        (*chains)[0].nodes[n].type = n;
    (*chains)[0].setNodeCount (4);
    a.addEdge ({ {}, "osc-0", 0, "chain-0-0", 0, -1, {} });
    a.addEdge ({ {}, "chain-0-0", 0, "master-out", 0, -1, {} });
    b.addEdge ({ {}, "osc-1", 0, "chain-0-3", 0, -1, {} });
    b.addEdge ({ {}, "chain-0-3", 0, "chain-0-2", 0, -1, {} });
    b.addEdge ({ {}, "chain-0-2", 0, "master-out", 1, -1, {} });
    b.addEdge ({ {}, "osc-2", 0, "osc-1", 0, -1, "warp2-src-in" });

    auto setA = std::make_unique<GraphPlanSet>();
    auto setB = std::make_unique<GraphPlanSet>();
    compileGraphPlan (a, *chains, *setA);
    compileGraphPlan (b, *chains, *setB);
    // Equal sets would make the counts below meaningless. This must come before the thread starts,
    // since a failed ASSERT returns and destroying a joinable std::thread terminates the program.
    ASSERT_NE (std::memcmp (setA.get(), setB.get(), sizeof (GraphPlanSet)), 0);

    auto value = std::make_unique<Published<GraphPlanSet>> (*setA);
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        // The value starts as A, and i = 0 publishes B, i = 1 A, so each publish differs from the
        // one before.
        for (uint64_t i = 0; ! stop.load (std::memory_order_relaxed); ++i)
            value->publish ((i & 1) ? *setA : *setB);
    });

    auto copy = std::make_unique<GraphPlanSet>();
    int mismatches = 0, seenA = 0, seenB = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (400);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Raw byte copies and compares need GraphPlanSet to stay trivially copyable.
        std::memcpy (copy.get(), &value->read(), sizeof (GraphPlanSet)); // as a voice takes it
        if (std::memcmp (copy.get(), setA.get(), sizeof (GraphPlanSet)) == 0)
            ++seenA;
        else if (std::memcmp (copy.get(), setB.get(), sizeof (GraphPlanSet)) == 0)
            ++seenB;
        else
            ++mismatches;
    }
    stop = true;
    writer.join();

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (seenA, 0);
    EXPECT_GT (seenB, 0);
}

} // namespace
} // namespace lumivarex
