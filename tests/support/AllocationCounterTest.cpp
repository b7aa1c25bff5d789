/*
 * Checks the counter against calls whose cost is known. Each case in the table runs a small piece
 * of work between the construction of a ScopedAllocationCounter and its readings, and the
 * allocations and releases must match exactly. The cases range from direct C calls through a C
 * library function and operator new to JUCE containers and a large engine buffer. A last test
 * shows that one thread's calls stay out of another's totals.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

#include "dsp/LargeBlocks.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using namespace lumivarex::test;

namespace
{
// Called through volatile pointers so the compiler cannot pair and drop a malloc with its free.
void* (*volatile cMalloc) (size_t) = std::malloc;
void* (*volatile cCalloc) (size_t, size_t) = std::calloc;
void* (*volatile cRealloc) (void*, size_t) = std::realloc;
void (*volatile cFree) (void*) = std::free;
int (*volatile cPosixMemalign) (void**, size_t, size_t) = ::posix_memalign;
void* (*volatile cAlignedAlloc) (size_t, size_t) = ::aligned_alloc;
char* (*volatile cStrdup) (const char*) = ::strdup;

// The compiler may drop an allocation whose memory nobody looks at; this looks at it.
void* volatile sink = nullptr;
template <typename T>
T* keep (T* p)
{
    // Storing to a volatile pointer is a visible effect, so the compiler has to produce the
    // address and cannot remove the allocation behind it.
    sink = p;
    return p;
}

// An alignment above what plain operator new promises makes new and delete choose their
// std::align_val_t forms.
struct alignas (64) Wide
{
    float v[16];
};

struct HeapCallCase
{
    const char* label;
    // True where the work reaches the heap through the C allocator, which a sanitizer build does
    // not count; such a case is skipped there instead of failing with zeros.
    bool needsMallocLevel;
    size_t allocations;
    size_t releases;
    std::function<void()> run;
};

class AllocationCounterSees : public ::testing::TestWithParam<HeapCallCase> {};

TEST_P (AllocationCounterSees, EveryKindOfHeapCall)
{
    const auto& c = GetParam();
    if (c.needsMallocLevel && ! countsMallocLevelCalls())
        GTEST_SKIP() << "malloc is the sanitizer's in this build";

    // Built right before the work, since whatever this thread allocates after this point enters
    // the result.
    ScopedAllocationCounter counter;
    c.run();
    EXPECT_EQ (counter.allocations(), c.allocations);
    EXPECT_EQ (counter.releases(), c.releases);
    EXPECT_EQ (counter.count(), c.allocations + c.releases);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, AllocationCounterSees,
    ::testing::Values (
        HeapCallCase { "Malloc", true, 1, 1, [] { cFree (cMalloc (100)); } },
        HeapCallCase { "Calloc", true, 1, 1, [] { cFree (cCalloc (10, 10)); } },
        HeapCallCase { "ReallocGrowsAndFrees", true, 3, 1,
                       [] { cFree (cRealloc (cRealloc (cMalloc (16), 64), 100000)); } },
        HeapCallCase { "PosixMemalign", true, 1, 1, []
                       {
                           void* p = nullptr;
                           ASSERT_EQ (cPosixMemalign (&p, 64, 256), 0);
                           cFree (p);
                       } },
        HeapCallCase { "AlignedAlloc", true, 1, 1, [] { cFree (cAlignedAlloc (64, 256)); } },
        HeapCallCase { "InsideTheCLibrary", true, 1, 1, [] { cFree (cStrdup ("a text for strdup")); } },
        HeapCallCase { "FreeOfNullIsNoCall", true, 0, 0, [] { cFree (nullptr); } },
        HeapCallCase { "OperatorNew", false, 1, 1, [] { delete keep (new int (3)); } },
        HeapCallCase { "OperatorNewArray", false, 1, 1, [] { delete[] keep (new float[33]); } },
        HeapCallCase { "AlignedNew", false, 1, 1, [] { delete keep (new Wide()); } },
        // JUCE's containers allocate with malloc / realloc, not operator new.
        HeapCallCase { "JuceHeapBlock", true, 1, 1, []
                       {
                           // The block is freed by its destructor at the end of the lambda, still
                           // inside the counted span; that is the one release expected.
                           juce::HeapBlock<float> block;
                           block.malloc (512);
                           keep (block.get());
                       } },
        HeapCallCase { "JuceAudioBufferResize", true, 2, 2, []
                       {
                           // The constructor takes one block, the growth from 64 to 4096 samples
                           // takes a second and drops the first, and the destructor drops the
                           // second: two of each.
                           juce::AudioBuffer<float> buffer (2, 64);
                           buffer.setSize (2, 4096, false, false, false);
                           keep (buffer.getWritePointer (1));
                       } },
        // An engine's large buffer lives on pages mapped for it alone (in a sanitizer's build, on its heap).
        HeapCallCase { "PagesOfTheirOwn", false, 1, 1, []
                       {
                           lumivarex::SampleVector lines (1 << 20);
                           keep (lines.data());
                       } }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (AllocationCounter, CountsOnlyTheCallingThread)
{
    size_t seenThere = 0;
    ScopedAllocationCounter here;
    std::thread other ([&seenThere]
    {
        // Must be built on the new thread, because its starting values are read from the totals of
        // the thread that constructs it.
        ScopedAllocationCounter there;
        for (int i = 0; i < 100; ++i)
            cFree (cMalloc (64));
        // 100 malloc calls and 100 free calls make 200. The join below has to come before
        // seenThere is read.
        seenThere = there.count();
    });
    other.join();

    EXPECT_EQ (seenThere, countsMallocLevelCalls() ? 200u : 0u);
    // Starting and joining the thread costs this thread a few calls at most.
    EXPECT_LT (here.count(), 20u);
}
} // namespace
