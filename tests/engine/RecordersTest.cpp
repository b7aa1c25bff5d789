/*
 * Checks the recorders that an audio block passes through: a ring of block durations with
 * statistics, a ten-second capture buffer, and a ring of recent output samples with peak levels.
 * Most audio input comes from numberedBlock, whose sample values tell which frame they came from.
 * The tests call the recorders directly and read their public counters and storage, so the slot
 * positions and wrap points asserted here are behaviour that a change to the recorders has to
 * keep. The last test runs the audio-side calls together and requires that they allocate nothing.
 */
#include "engine/Recorders.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
// Frame f of a take carries f + 1 on the left and -(f + 1) on the right, so any misplaced copy shows.
juce::AudioBuffer<float> numberedBlock (int channels, int firstFrame, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, (float) (firstFrame + i + 1) * (ch == 0 ? 1.0f : -1.0f));
    return b;
}
} // namespace

//==============================================================================
TEST (BlockTiming, StatisticsOfFiveDurations)
{
    auto ring = std::make_unique<BlockTimingRing>();
    // Out of order on purpose: the percentiles below hold only if the durations are ranked first.
    for (double ms : { 4.0, 1.0, 5.0, 3.0, 2.0 })
        recordBlockDuration (*ring, ms);

    const auto s = ring->computeStats();
    EXPECT_DOUBLE_EQ (s.meanMs, 3.0);
    EXPECT_DOUBLE_EQ (s.p50Ms, 3.0);
    // The percentiles fit an index of p × (n - 1) rounded down: 0.95 × 4 = 3.8 gives index 3 of
    // the sorted 1 to 5, which is 4. 0.99 × 4 = 3.96 lands there too, so only worstMs reports the
    // 5.
    EXPECT_DOUBLE_EQ (s.p95Ms, 4.0);
    EXPECT_DOUBLE_EQ (s.p99Ms, 4.0);
    EXPECT_DOUBLE_EQ (s.worstMs, 5.0);
    EXPECT_EQ (s.sampleCount, 5);
    EXPECT_EQ (s.blockCount, 5);
    EXPECT_EQ (s.overBudgetCount, 0); // the default budget is 5.333 ms
    EXPECT_DOUBLE_EQ (s.budgetMs, 5.333);
}

TEST (BlockTiming, CountsBlocksAndKeepsOnlyTheLatestDurations)
{
    auto ring = std::make_unique<BlockTimingRing>();
    for (int i = 0; i < 10; ++i)
        recordBlockDuration (*ring, 1.0);

    // Until the ring is full, the statistics cover just the slots written so far, so both counts
    // agree.
    EXPECT_EQ (ring->computeStats().sampleCount, 10);
    EXPECT_EQ (ring->computeStats().blockCount, 10);

    // 990 slow blocks, then 1024 fast ones overwrite every slot.
    for (int i = 0; i < 990; ++i)
        recordBlockDuration (*ring, 100.0);
    for (int i = 0; i < 1000; ++i)
        recordBlockDuration (*ring, 0.5);

    // 10 + 990 + 1000 = 2000 blocks have been recorded. The 1024 slots now hold the 1000 fast ones
    // and the last 24 slow ones; the first ten are gone.
    const auto s = ring->computeStats();
    EXPECT_EQ (s.sampleCount, 1024);
    EXPECT_EQ (s.blockCount, 2000);
    EXPECT_DOUBLE_EQ (s.p50Ms, 0.5);
    EXPECT_DOUBLE_EQ (s.worstMs, 100.0); // 24 slow blocks are still among the last 1024
    EXPECT_NEAR (s.meanMs, (24 * 100.0 + 1000 * 0.5) / 1024.0, 1e-9);
    // A running total, not a count over the ring: all 990 slow blocks are included although only
    // 24 of them still have a slot.
    EXPECT_EQ (s.overBudgetCount, 990);
}

TEST (BlockTiming, BudgetDecidesWhatIsOverAndZeroCountsNothing)
{
    auto ring = std::make_unique<BlockTimingRing>();

    ring->setBudget (48000.0, 96); // 2 ms
    EXPECT_DOUBLE_EQ (ring->budgetMs, 2.0);
    for (double ms : { 1.0, 2.0, 2.5, 5.0 })
        recordBlockDuration (*ring, ms);
    // Only 2.5 and 5.0 count. A block of exactly 2.0 ms meets the budget, so the comparison is
    // strict.
    EXPECT_EQ (ring->computeStats().overBudgetCount, 2);

    ring->setBudget (0.0, 0); // an invalid rate or size keeps the budget
    EXPECT_DOUBLE_EQ (ring->budgetMs, 2.0);

    // A budget of zero switches the counting off. The 50 ms block below adds nothing, and the two
    // counted earlier stay.
    ring->budgetMs = 0.0;
    recordBlockDuration (*ring, 50.0);
    EXPECT_EQ (ring->computeStats().overBudgetCount, 2);
}

TEST (BlockTiming, ResetEmptiesTheRingButKeepsTheBudget)
{
    auto ring = std::make_unique<BlockTimingRing>();
    // 441 samples at 44100 Hz make a 10 ms budget, so each 20 ms block below is over it and
    // reset() has a count to clear.
    ring->setBudget (44100.0, 441);
    for (int i = 0; i < 50; ++i)
        recordBlockDuration (*ring, 20.0);

    ring->reset();
    const auto s = ring->computeStats();
    EXPECT_EQ (s.blockCount, 0);
    EXPECT_EQ (s.sampleCount, 0);
    EXPECT_EQ (s.overBudgetCount, 0);
    EXPECT_EQ (s.worstMs, 0.0);
    // An empty ring must report a mean of zero, not the NaN that dividing by zero samples would
    // give.
    EXPECT_EQ (s.meanMs, 0.0);
    EXPECT_DOUBLE_EQ (s.budgetMs, 10.0);
    EXPECT_EQ (ring->writeIndex.load(), 0);

    // The next block lands in slot 0 again.
    recordBlockDuration (*ring, 3.0);
    EXPECT_FLOAT_EQ (ring->durationsMs[0].load(), 3.0f);
}

TEST (BlockTiming, RecordBlockTimeMeasuresFromTheStartTicks)
{
    auto ring = std::make_unique<BlockTimingRing>();
    // A hundredth of the ticks per second is 10 ms.
    const auto tenMsAgo = juce::Time::getHighResolutionTicks() - juce::Time::getHighResolutionTicksPerSecond() / 100;

    recordBlockTime (*ring, tenMsAgo);

    const float ms = ring->durationsMs[0].load();
    // The lower bound leaves room for the integer division above and for rounding to float. The
    // upper one is loose because the test thread may be held up between the two clock readings.
    EXPECT_GE (ms, 9.99f);
    EXPECT_LT (ms, 1000.0f);
    EXPECT_EQ (ring->blockCount.load(), 1);
}

TEST (BlockTiming, WrappedCountersStillReportAFullRing)
{
    auto ring = std::make_unique<BlockTimingRing>();
    // INT_MAX - 1 is 2147483646, which is 1022 modulo 1024. Since 2^31 is a multiple of 1024, the
    // slot after 1023 is 0 even as the int overflows.
    ring->writeIndex.store (INT_MAX - 1);
    ring->blockCount.store (INT_MAX - 1);

    for (int i = 0; i < 4; ++i)
        recordBlockDuration (*ring, 1.0 + i);

    // The slots follow on across the wrap: INT_MAX - 1 and INT_MAX are the ring's last two.
    EXPECT_FLOAT_EQ (ring->durationsMs[1022].load(), 1.0f);
    EXPECT_FLOAT_EQ (ring->durationsMs[1023].load(), 2.0f);
    EXPECT_FLOAT_EQ (ring->durationsMs[0].load(), 3.0f);
    EXPECT_FLOAT_EQ (ring->durationsMs[1].load(), 4.0f);
    // Four more blocks take blockCount past INT_MAX to a negative value. Taking the smaller of it
    // and 1024 as the sample count would then report a negative number.
    EXPECT_EQ (ring->computeStats().sampleCount, 1024);
}

//==============================================================================
TEST (CaptureBuffer, PrepareSizesTenSecondsAtTheRate)
{
    struct Case { double rate; double expectedRate; int frames; };
    // A rate of zero or below falls back to 48000. A tiny positive rate is kept, and its 0.1
    // frames become 1, so the storage is not empty.
    for (const auto c : { Case { 48000.0, 48000.0, 480000 }, Case { 44100.0, 44100.0, 441000 },
                          Case { 0.0, 48000.0, 480000 }, Case { -1.0, 48000.0, 480000 }, Case { 0.01, 0.01, 1 } })
    {
        auto cap = std::make_unique<CaptureBuffer>();
        // Leftovers from an earlier take, to show that prepare() disarms and rewinds.
        cap->armed = true;
        cap->writePosition = 7;
        cap->prepare (c.rate);
        EXPECT_DOUBLE_EQ (cap->sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ (cap->audio.getNumChannels(), 2);
        EXPECT_EQ (cap->audio.getNumSamples(), c.frames) << c.rate;
        EXPECT_FALSE (cap->armed.load());
        EXPECT_EQ (cap->writePosition.load(), 0);
    }
}

TEST (CaptureBuffer, ArmedRecordingStopsByItselfAtTenSeconds)
{
    auto cap = std::make_unique<CaptureBuffer>();
    cap->prepare (48000.0);
    cap->arm();

    constexpr int blockLength = 441; // 480000 is not a multiple, so the last block is cut short
    int fed = 0;
    // The limit on fed ends the loop if capture() fails to disarm, so the test fails instead of
    // hanging.
    while (cap->armed.load() && fed < 600000)
    {
        const auto block = numberedBlock (2, fed, blockLength);
        cap->capture (block);
        fed += blockLength;
    }

    EXPECT_FALSE (cap->armed.load());
    EXPECT_EQ (cap->writePosition.load(), 480000);
    // 1088 × 441 = 479808, which leaves room for 192 frames; the last block gives only those and
    // the rest of it is dropped.
    EXPECT_EQ (fed, 1089 * blockLength); // 1088 blocks fall short of 480000, the 1089th completes it

    // Both sides of the first block boundary, a frame in the middle, and the two ends of the
    // storage.
    for (int f : { 0, 1, 440, 441, 240000, 479999 })
    {
        EXPECT_FLOAT_EQ (cap->audio.getSample (0, f), (float) (f + 1)) << f;
        EXPECT_FLOAT_EQ (cap->audio.getSample (1, f), -(float) (f + 1)) << f;
    }

    // Further blocks change nothing until the next arm.
    const auto more = numberedBlock (2, 0, 64);
    cap->capture (more);
    EXPECT_EQ (cap->writePosition.load(), 480000);
    // stop() still returns the length of a take that has already ended by itself.
    EXPECT_EQ (cap->stop(), 480000);
}

TEST (CaptureBuffer, MonoBlockFillsBothChannelsAndClearBlocksWriteSilence)
{
    auto cap = std::make_unique<CaptureBuffer>();
    cap->prepare (1000.0); // 10000 frames
    cap->arm();

    const auto mono = numberedBlock (1, 0, 100);
    cap->capture (mono);
    EXPECT_EQ (cap->writePosition.load(), 100);
    for (int f : { 0, 50, 99 })
    {
        EXPECT_FLOAT_EQ (cap->audio.getSample (0, f), (float) (f + 1));
        // Positive here, unlike in a stereo block: the right side is a copy of the single channel.
        EXPECT_FLOAT_EQ (cap->audio.getSample (1, f), (float) (f + 1));
    }

    // A second take over the first: a block marked clear must overwrite the old frames with zeros.
    cap->arm();
    juce::AudioBuffer<float> silent (2, 60);
    // clear() also flags the buffer as silent, which copying code may use as a shortcut. Skipping
    // the copy altogether would leave 1 to 60 from the first take in these frames.
    silent.clear();
    cap->capture (silent);
    EXPECT_EQ (cap->writePosition.load(), 60);
    EXPECT_EQ (cap->audio.getMagnitude (0, 0, 60), 0.0f);
    EXPECT_EQ (cap->audio.getMagnitude (1, 0, 60), 0.0f);
    EXPECT_FLOAT_EQ (cap->audio.getSample (0, 60), 61.0f); // beyond the take: left in place
}

TEST (CaptureBuffer, ArmClearAndStopKeepTheRecordedAudio)
{
    auto cap = std::make_unique<CaptureBuffer>();
    cap->prepare (1000.0);

    const auto block = numberedBlock (2, 0, 256);
    cap->capture (block); // not armed: nothing happens
    EXPECT_EQ (cap->writePosition.load(), 0);
    // Also shows that prepare() hands over zeroed storage.
    EXPECT_EQ (cap->audio.getMagnitude (0, 0, 256), 0.0f);

    cap->arm();
    cap->capture (block);
    EXPECT_EQ (cap->stop(), 256);
    EXPECT_FALSE (cap->armed.load());
    cap->capture (block);
    EXPECT_EQ (cap->writePosition.load(), 256);
    EXPECT_FLOAT_EQ (cap->audio.getSample (0, 255), 256.0f);

    // Only the position and the armed state are reset, so a reader has to go by writePosition, not
    // by the samples, to know what belongs to a take.
    cap->clear();
    EXPECT_EQ (cap->writePosition.load(), 0);
    EXPECT_FALSE (cap->armed.load());
    EXPECT_FLOAT_EQ (cap->audio.getSample (0, 255), 256.0f);
}

TEST (CaptureBuffer, NeverPreparedDisarmsAtOnceWithoutStorage)
{
    auto cap = std::make_unique<CaptureBuffer>();
    cap->arm();
    const auto block = numberedBlock (2, 0, 128);

    // Created after the block, so that the block's own storage is not counted.
    test::ScopedAllocationCounter allocations;
    cap->capture (block);
    EXPECT_EQ (allocations.count(), 0u);

    EXPECT_FALSE (cap->armed.load());
    EXPECT_EQ (cap->writePosition.load(), 0);
    EXPECT_EQ (cap->audio.getNumSamples(), 0);
}

//==============================================================================
TEST (OutputScope, RingKeepsTheLatestLeftSamplesAndTheCounterWraps)
{
    auto scope = std::make_unique<OutputScopeRing>();

    for (int start = 0; start < 5000; start += 500)
    {
        const auto block = numberedBlock (2, start, 500);
        scope->write (block);
    }

    EXPECT_EQ (scope->writeCounter.load(), 5000);
    // Sample 4096 went to slot 0 again, so the next one goes to 904.
    EXPECT_EQ (scope->nextWritePosition(), 5000 - 4096);
    EXPECT_FLOAT_EQ (scope->samples[903].load(), 5000.0f); // the newest sample: 4999 mod 4096
    EXPECT_FLOAT_EQ (scope->samples[904].load(), 905.0f);  // the oldest still kept: sample 904
    EXPECT_FLOAT_EQ (scope->samples[0].load(), 4097.0f);

    // INT_MAX - 1 is 4094 modulo 4096, so the four samples below cross the end of the ring and the
    // int overflow together.
    scope->writeCounter.store (INT_MAX - 1);
    const auto block = numberedBlock (1, 0, 4);
    scope->write (block);
    EXPECT_FLOAT_EQ (scope->samples[4094].load(), 1.0f);
    EXPECT_FLOAT_EQ (scope->samples[4095].load(), 2.0f);
    EXPECT_FLOAT_EQ (scope->samples[0].load(), 3.0f);
    EXPECT_FLOAT_EQ (scope->samples[1].load(), 4.0f);
    // The counter is negative by now, and a plain remainder by 4096 would give -4094; masking the
    // low bits gives 2.
    EXPECT_EQ (scope->nextWritePosition(), 2);
}

// Silent blocks may leave the ring's samples alone once it holds nothing but +0: every sample
// must still be what writing each block in full would have left, whatever came before the silence.
TEST (OutputScope, SilentBlocksLeaveTheRingAsWritingThemInFullWould)
{
    auto scope = std::make_unique<OutputScopeRing>();
    // A plain model of the ring, written in full for each block, to compare with.
    std::vector<float> expected ((size_t) OutputScopeRing::size, 0.0f);
    uint32_t counter = 0;

    struct Block
    {
        // zeroTail and last apply only to uncleared blocks, and last only when zeroTail is 0.
        int n;
        bool cleared;         // flagged as cleared, as an idle instance's output is
        int zeroTail = 0;     // the last samples +0 without the flag
        float last = 1.0f;    // the final sample of an uncleared block
    };
    // The run 200, 4000 matters too: neither silent block covers the 4096 slots alone, but
    // together they do, so the ring becomes all zero partway through the second. The 5000 block is
    // longer than the ring, and the 77 block is all zeros without the flag.
    const Block blocks[] {
        { 1000, false },
        { 512, true }, { 512, true }, { 512, true },             // part of the tone still shown
        { 700, false, 300 },                                     // ends in written zeros
        { 4096, true }, { 512, true },                           // all zeros now: nothing to store
        { 64, false, 0, -0.0f },                                 // a negative zero must not count as one
        { 4096, true }, { 333, true },
        { 100, false }, { 200, true }, { 4000, true }, { 5000, true }, { 77, false, 77 }, { 512, true },
    };
    int frame = 0;
    for (const auto& b : blocks)
    {
        auto block = numberedBlock (2, frame, b.n);
        frame += b.n;
        if (b.cleared)
            block.clear();
        else
        {
            // Zeros written by setSample leave the buffer unflagged, so write() cannot rely on the
            // flag to recognise them.
            for (int i = b.n - b.zeroTail; i < b.n; ++i)
                block.setSample (0, i, 0.0f);
            if (b.zeroTail == 0)
                block.setSample (0, b.n - 1, b.last);
        }
        scope->write (block);
        // In a block longer than the ring the later samples overwrite the earlier ones. The mask
        // works because the size is a power of two, and the unsigned counter wraps without
        // trouble.
        for (int i = 0; i < b.n; ++i)
            expected[(counter + (uint32_t) i) & (uint32_t) (OutputScopeRing::size - 1)] = b.cleared ? 0.0f : block.getSample (0, i);
        counter += (uint32_t) b.n;

        ASSERT_EQ ((uint32_t) scope->writeCounter.load(), counter);
        for (int i = 0; i < OutputScopeRing::size; ++i)
        {
            const float got = scope->samples[(size_t) i].load();
            // Compared by bytes, since == treats -0 and +0 as equal.
            ASSERT_EQ (std::memcmp (&got, &expected[(size_t) i], sizeof (float)), 0)
                << "sample " << i << " after " << frame << " frames: " << got << " instead of " << expected[(size_t) i];
        }
    }
}

TEST (OutputScope, PeaksFollowEachBlock)
{
    auto scope = std::make_unique<OutputScopeRing>();

    juce::AudioBuffer<float> stereo (2, 64);
    stereo.clear();
    // The peak is a magnitude: -0.5 wins over 0.25. The right channel's peak sits on the last
    // sample, which a loop ending too early would miss.
    stereo.setSample (0, 10, -0.5f);
    stereo.setSample (0, 11, 0.25f);
    stereo.setSample (1, 63, 0.75f);
    scope->measurePeaks (stereo);
    EXPECT_FLOAT_EQ (scope->peakL.load(), 0.5f);
    EXPECT_FLOAT_EQ (scope->peakR.load(), 0.75f);

    juce::AudioBuffer<float> mono (1, 32);
    mono.clear();
    mono.setSample (0, 3, -0.125f);
    scope->measurePeaks (mono);
    // Down from 0.5: each block replaces the peaks, with no hold from earlier ones. A mono block
    // sets both sides.
    EXPECT_FLOAT_EQ (scope->peakL.load(), 0.125f);
    EXPECT_FLOAT_EQ (scope->peakR.load(), 0.125f);

    // A default buffer has no channels and no samples; the peaks must drop to zero instead of
    // keeping the last block's.
    juce::AudioBuffer<float> none;
    scope->measurePeaks (none);
    EXPECT_EQ (scope->peakL.load(), 0.0f);
    EXPECT_EQ (scope->peakR.load(), 0.0f);

    scope->write (none); // nothing to write
    EXPECT_EQ (scope->writeCounter.load(), 0);
}

//==============================================================================
TEST (RecordersRealtime, AudioSideCallsDoNotAllocate)
{
    auto timing = std::make_unique<BlockTimingRing>();
    auto cap = std::make_unique<CaptureBuffer>();
    auto scope = std::make_unique<OutputScopeRing>();
    cap->prepare (48000.0);
    cap->arm();
    const auto stereo = numberedBlock (2, 0, 512);
    const auto mono = numberedBlock (1, 0, 512);

    // Starts once the recorders, the capture storage and both blocks exist, so only the calls in
    // the loop are counted.
    test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 2000; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        // Alternating the two covers the stereo and the mono path of each call.
        const auto& block = (i % 2) == 0 ? stereo : mono;
        scope->measurePeaks (block);
        cap->capture (block);
        scope->write (block);
        recordBlockTime (*timing, start);
    }
    EXPECT_EQ (allocations.count(), 0u);

    // 480000 / 512 = 937.5, so the capture fills in the 938th pass and the other 1062 run
    // disarmed; the count above covers both states.
    EXPECT_FALSE (cap->armed.load()); // 2000 × 512 frames passed the ten seconds
    EXPECT_EQ (timing->computeStats().blockCount, 2000);
}
} // namespace lumivarex
