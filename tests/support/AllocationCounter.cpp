/*
 * Counts heap calls per thread by standing in for the process's allocation functions. Each
 * replacement notes the call in thread-local totals, then gets its memory from glibc, the
 * sanitizer's allocator or a direct system call, not from another counted function here, so one
 * request is not counted twice. Some allocations can also set off the pause armed on their thread,
 * which runs on that thread before the memory is fetched. PeakWatch stands apart: it samples a
 * measure from a thread of its own and keeps the greatest growth.
 */
#include "support/AllocationCounter.h"

#include "dsp/HeapUse.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define LUMIVAREX_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define LUMIVAREX_COUNT_MALLOC 0
 #endif
#endif
#ifndef LUMIVAREX_COUNT_MALLOC
 #define LUMIVAREX_COUNT_MALLOC 1
#endif

// glibc's own allocator entry points: the replacements below count, then hand over to them.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Under a sanitizer operator new / delete go to the sanitizer's malloc, which tracks every block;
// bypassing it would hide overflows and make reused addresses look like races.
#if LUMIVAREX_COUNT_MALLOC
inline void* heapAllocate (size_t size) noexcept { return __libc_malloc (size); }
inline void* heapAllocateAligned (size_t alignment, size_t size) noexcept { return __libc_memalign (alignment, size); }
inline void heapFree (void* p) noexcept { __libc_free (p); }
#else
inline void* heapAllocate (size_t size) noexcept { return std::malloc (size); }
inline void* heapAllocateAligned (size_t alignment, size_t size) noexcept
{
    // posix_memalign reports failure through its return value, so that is turned into the null
    // pointer the callers test for.
    void* p = nullptr;
    return ::posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
}
inline void heapFree (void* p) noexcept { std::free (p); }
#endif
} // namespace

namespace
{
// Plain thread-locals of the executable live in static TLS: reading them never allocates.
thread_local size_t threadAllocations = 0;
thread_local size_t threadReleases = 0;
thread_local size_t threadBytes = 0;

// One pause per thread at most; cleared before it runs, so allocations inside it do not re-enter.
struct AllocationPause
{
    // The pause is armed while run is set. With bytes at 1000, a request for 999 passes by and one
    // for 1000 sets it off; ran then stays true until the slot is overwritten or cleared.
    size_t bytes = 0;
    void (*run) (void*) = nullptr;
    void* context = nullptr;
    bool ran = false;
};
thread_local AllocationPause allocationPause;

// Calls the pause does not wait for (the resizing and aligned forms): counted with their bytes.
inline void countUnpausedAllocation (size_t size) noexcept
{
    ++threadAllocations;
    threadBytes += size;
}
inline void countAllocation (size_t size) noexcept
{
    // Counting comes first, so the totals already include this call while the pause runs, and a
    // request that then fails is counted as well.
    countUnpausedAllocation (size);
    if (auto& p = allocationPause; p.run != nullptr && size >= p.bytes)
    {
        // The pointer is copied out because the slot must be cleared before the call: an
        // allocation made inside the pause then finds nothing armed.
        const auto run = p.run;
        p.run = nullptr;
        p.ran = true;
        run (p.context);
    }
}
inline void countRelease (const void* p) noexcept
{
    if (p != nullptr)
        ++threadReleases;
}

bool isValidAlignment (size_t alignment) noexcept
{
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32, so
    // 48 is refused. With 8-byte pointers 4 is refused too, being no multiple of 8.
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof (void*) == 0;
}

void* allocate (size_t size)
{
    countAllocation (size);
    // operator new must return a non-null pointer even for size 0, so one byte is fetched; the
    // totals still record the 0 that was asked for.
    if (void* p = heapAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    countAllocation (size);
    auto align = static_cast<size_t> (alignment);
    // The aligned allocator needs at least pointer alignment, so a smaller request is raised to
    // it; the result still satisfies what was asked.
    if (align < sizeof (void*))
        align = sizeof (void*);
    if (void* p = heapAllocateAligned (align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Freed through heapFree rather than free, because the replaced free would count the same
    // release a second time.
    countRelease (p);
    heapFree (p);
}
} // namespace

namespace lumivarex::test
{
size_t allocationsOnThisThread() noexcept { return threadAllocations; }
size_t releasesOnThisThread() noexcept { return threadReleases; }
size_t bytesAllocatedOnThisThread() noexcept { return threadBytes; }
bool countsMallocLevelCalls() noexcept { return LUMIVAREX_COUNT_MALLOC != 0; }

double heapBytesInUse() noexcept { return static_cast<double> (lumivarex::heapBytesInUse()); }

ScopedAllocationPause::ScopedAllocationPause (size_t bytes, void (*run) (void*), void* context) noexcept
{
    // The slot belongs to the constructing thread and holds one pause, so scopes must not overlap
    // on a thread, and paused() and the destructor must run on that same thread.
    allocationPause = { bytes, run, context, false };
}

ScopedAllocationPause::~ScopedAllocationPause() { allocationPause = {}; }

bool ScopedAllocationPause::paused() const noexcept { return allocationPause.ran; }

// The member measure is declared before start, so it is already filled when start calls it. The
// thread begins in the body, once the members it reads exist.
PeakWatch::PeakWatch (std::function<double()> m) : measure (std::move (m)), start (measure())
{
    watcher = std::thread ([this]
    {
        while (! stopped.load())
        {
            // Only the watcher writes most, so a separate load and store lose nothing. It starts
            // at 0, so a measure that only shrinks gives 0; a peak that comes and goes between two
            // samples can be missed.
            most.store (std::max (most.load(), measure() - start));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
}

PeakWatch::~PeakWatch() { stop(); }

void PeakWatch::stop()
{
    // The join makes the result final once stop returns, and the joinable test lets the destructor
    // call stop again after a test already has.
    stopped.store (true);
    if (watcher.joinable())
        watcher.join();
}
} // namespace lumivarex::test

#if LUMIVAREX_COUNT_MALLOC
// The C allocator, replaced as glibc allows: every library in the process, a dlopen'ed plug-in
// included, resolves these names to the executable's definitions.
extern "C"
{
void* malloc (size_t size) noexcept
{
    countAllocation (size);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    countAllocation (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    // A resize counts as one allocation and no release, whether or not the block moves, and it
    // does not set off a pause.
    countUnpausedAllocation (size);
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    countRelease (p);
    __libc_free (p);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    countUnpausedAllocation (size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    countUnpausedAllocation (size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size) noexcept
{
    // Errors come back as the return value, and the caller's pointer is written only on success. A
    // refused alignment is not counted, since no memory is asked for.
    if (! isValidAlignment (alignment))
        return EINVAL;
    countUnpausedAllocation (size);
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc (size_t size) noexcept
{
    countUnpausedAllocation (size);
    return __libc_memalign ((size_t) ::sysconf (_SC_PAGESIZE), size);
}

void* pvalloc (size_t size) noexcept
{
    countUnpausedAllocation (size);
    const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 = 2 pages,
    // or 8192 bytes. The totals hold the 5000 asked for.
    return __libc_memalign (page, (size + page - 1) / page * page);
}

// Pages mapped straight from the system (the engines' large buffers) are heap calls too. The C
// library's own allocator maps through its internal entry, so it is not counted twice.
void* mmap (void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    // The kernel is entered directly because calling mmap by name would come back here. On failure
    // syscall sets errno and returns -1, which as a pointer is MAP_FAILED, as callers expect.
    countAllocation (length);
    return reinterpret_cast<void*> (::syscall (SYS_mmap, address, length, protection, flags, fd, offset));
}

void* mmap64 (void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept
{
    countAllocation (length);
    return reinterpret_cast<void*> (::syscall (SYS_mmap, address, length, protection, flags, fd, offset));
}

int munmap (void* address, size_t length) noexcept
{
    countRelease (address);
    return static_cast<int> (::syscall (SYS_munmap, address, length));
}
}
#endif

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms share the throwing path and turn its bad_alloc into null, so counts and
    // pauses work alike in both.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// Size and alignment are not needed to free a block, so the sized and aligned forms all end in the
// same release.
void operator delete (void* p, size_t) noexcept { release (p); }
void operator delete[] (void* p, size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
