// The one way engines size and clear their lines: a line never written stays on the system's zero
// pages through any number of sizings and clears, a written one is all zeros after a clear, and a
// line shrunk and grown again within its storage brings back no old sample.

#include "dsp/LargeBlocks.h"
#include "platform/SystemPages.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <random>
#include <utility>

namespace lumivarex
{
namespace
{
bool allZeros (const SampleVector& line)
{
    return std::all_of (line.cbegin(), line.cend(), [] (float x) { return x == 0.0f; });
}

TEST (LargeBlocks, ALineNeverWrittenTakesNoMemoryThroughSizingsAndClears)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer every block comes from its heap, written through";
#endif
    constexpr size_t samples = size_t { 16 } << 20;   // 64 MB
    malloc_trim (0);
    const auto before = (double) platform::residentBytes();
    SampleVector line;
    zeroSamples (line, samples);
    for (int i = 0; i < 4; ++i)
    {
        clearSamples (line);
        zeroSamples (line, samples / 2);
        zeroSamples (line, samples);
    }
    const auto held = (double) platform::residentBytes() - before;
    EXPECT_LT (held, 2.0e6) << held / 1.0e6 << " MB resident for a line no one wrote";
    EXPECT_EQ (line.size(), samples);
    EXPECT_TRUE (allZeros (std::as_const (line)));
}

// A line the audio side reached (so it may have been written) is cleared without reading it: a
// line that took only silence takes no memory through the clear, and one written end to end gives
// its memory back, on a system where reading a fresh page makes it resident as much as elsewhere.
TEST (LargeBlocks, AClearReadsNoPageAndGivesBackWhatWasWritten)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer every block comes from its heap, written through";
#endif
    constexpr size_t samples = size_t { 16 } << 20;   // 64 MB
    for (const bool writeAll : { false, true })
    {
        malloc_trim (0);
        const auto before = (double) platform::residentBytes();
        SampleVector line;
        zeroSamples (line, samples);
        float* at = line.data();
        if (writeAll)
            std::fill (at, at + samples, 0.5f);
        clearSamples (line);
        const auto held = (double) platform::residentBytes() - before;
        EXPECT_LT (held, 2.0e6) << held / 1.0e6 << " MB resident after clearing a line "
                                << (writeAll ? "written end to end" : "reached but never written");
        const auto& cleared = std::as_const (line);
        EXPECT_TRUE (cleared[0] == 0.0f && cleared[samples / 2] == 0.0f && cleared[samples - 1] == 0.0f);
    }
}

// Seeded writes at random places, sizes and kinds of access, then a clear or a new size: every
// sample the line then holds is a zero, large lines and small (heap) ones alike.
TEST (LargeBlocks, AWrittenLineIsAllZerosAfterAClearOrANewSize)
{
    std::mt19937 random (20261218u);
    for (const size_t capacity : { size_t { 1000 }, size_t { 1 } << 18 })
        for (int round = 0; round < 40; ++round)
        {
            SampleVector line;
            zeroSamples (line, capacity);
            std::uniform_int_distribution<size_t> at (0, capacity - 1);
            const int way = round % 3;
            for (int k = 0; k < 16; ++k)
            {
                const size_t i = at (random);
                if (way == 0)
                    line[i] = 1.0f + (float) k;
                else if (way == 1)
                    line.data()[i] = -0.5f;
                else
                    *(line.begin() + (std::ptrdiff_t) i) = 0.25f;
            }
            const size_t shrunk = at (random) + 1;
            if (round % 2 == 0)
            {
                clearSamples (line);
                ASSERT_TRUE (allZeros (std::as_const (line))) << "capacity " << capacity << ", round " << round;
            }
            zeroSamples (line, shrunk);
            zeroSamples (line, capacity);   // grown back within its storage
            ASSERT_TRUE (allZeros (std::as_const (line))) << "capacity " << capacity << ", round " << round;
        }
}
} // namespace
} // namespace lumivarex
