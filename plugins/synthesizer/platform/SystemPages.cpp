#include "platform/SystemPages.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
std::atomic<size_t> mappedBytes { 0 };

size_t wholePages (size_t bytes) noexcept
{
    static const auto pageSize = static_cast<size_t> (::sysconf (_SC_PAGESIZE));
    return (bytes + pageSize - 1) / pageSize * pageSize;
}
} // namespace

void* mapPages (size_t bytes) noexcept
{
    if (bytes == 0)
        return nullptr;
    // Not populated: the system hands over each page (zeroed) when it is first written, so lines
    // made for 64 voices ahead cost what the voices that play write, not their whole length.
    void* block = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    mappedBytes.fetch_add (wholePages (bytes), std::memory_order_relaxed);
    return block;
}

void unmapPages (void* block, size_t bytes) noexcept
{
    if (block == nullptr || bytes == 0)
        return;
    ::munmap (block, bytes);
    mappedBytes.fetch_sub (wholePages (bytes), std::memory_order_relaxed);
}

void zeroPages (void* block, size_t bytes) noexcept
{
    if (block == nullptr || bytes == 0)
        return;
    // A private anonymous mapping reads as zeros after MADV_DONTNEED, however its pages were used.
    if (::madvise (block, bytes, MADV_DONTNEED) != 0)
        std::memset (block, 0, bytes);
}

size_t mappedPageBytes() noexcept
{
    return mappedBytes.load (std::memory_order_relaxed);
}

size_t residentBytes() noexcept
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return static_cast<size_t> (resident) * wholePages (1);
}
} // namespace lumivarex::platform
