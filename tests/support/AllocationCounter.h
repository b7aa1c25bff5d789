#pragma once

// Counts heap calls made on the calling thread. The test executable replaces the C allocator
// (malloc, calloc, realloc, free and the aligned forms), mmap / munmap and the global operator new
// / delete (every form), so a call is seen whoever makes it: our code, JUCE's buffers or a loaded
// plug-in. A test can show that an audio-thread path neither allocates nor frees.
//
// Under a sanitizer, whose runtime owns malloc, only operator new / delete are counted.

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace lumivarex::test
{
/** Heap allocations made so far on this thread (malloc, calloc, realloc, aligned forms, new). */
size_t allocationsOnThisThread() noexcept;

/** Heap releases made so far on this thread (free and delete of a non-null pointer). */
size_t releasesOnThisThread() noexcept;

/** Bytes asked for by this thread's heap allocations so far (a resize counts its new size). */
size_t bytesAllocatedOnThisThread() noexcept;

/** Bytes the process's heap holds now (small blocks and mapped ones), whoever owns the heap. */
double heapBytesInUse() noexcept;

/** Whether malloc-level calls are counted in this build (false under a sanitizer). */
bool countsMallocLevelCalls() noexcept;

/** The most a measure (by default the bytes the process's heap holds) grew beyond its value at
    construction, watched every millisecond on a thread of its own until destruction (or stop). */
class PeakWatch
{
public:
    explicit PeakWatch (std::function<double()> measure = heapBytesInUse);
    ~PeakWatch();

    void stop();
    double grown() const noexcept { return most.load(); }

private:
    const std::function<double()> measure;
    const double start;
    std::atomic<double> most { 0.0 };
    std::atomic<bool> stopped { false };
    std::thread watcher;
};

/** While alive, the first allocation of at least `bytes` this thread makes (new, malloc or mmap)
    first runs `pause`: a test holds a long piece of work between two of its allocations until
    another thread has done what the test waits for. `pause` must not allocate. */
class ScopedAllocationPause
{
public:
    template <typename Pause>
    ScopedAllocationPause (size_t bytes, Pause& pause) noexcept
        : ScopedAllocationPause (bytes, [] (void* p) { (*static_cast<Pause*> (p))(); }, &pause) {}
    ~ScopedAllocationPause();

    /** Whether the pause has run. */
    bool paused() const noexcept;

private:
    ScopedAllocationPause (size_t bytes, void (*run) (void*), void* context) noexcept;
};

/** Heap calls on this thread since construction. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept
        : startAllocations (allocationsOnThisThread()), startReleases (releasesOnThisThread()),
          startBytes (bytesAllocatedOnThisThread()) {}

    size_t allocations() const noexcept { return allocationsOnThisThread() - startAllocations; }
    size_t releases() const noexcept { return releasesOnThisThread() - startReleases; }
    size_t bytes() const noexcept { return bytesAllocatedOnThisThread() - startBytes; }

    /** Every heap call: allocations and releases. An audio-thread path must make none. */
    size_t count() const noexcept { return allocations() + releases(); }

private:
    size_t startAllocations;
    size_t startReleases;
    size_t startBytes;
};
} // namespace lumivarex::test
