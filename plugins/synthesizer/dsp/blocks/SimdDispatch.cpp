/*
 * Picks the level the wide paths run at: the lower of what the processor offers, detected once and
 * kept, and a process-wide limit that ScopedLimit can change and put back.
 */
#include "dsp/blocks/SimdDispatch.h"

#include <algorithm>
#include <atomic>

namespace lumivarex::simd
{
namespace
{
Level detect() noexcept
{
    __builtin_cpu_init();
    // libgcc reports AVX features only when the operating system saves their registers.
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return Level::avx512;
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return Level::avx2;
    return Level::baseline;
}

std::atomic<int>& limitValue() noexcept
{
    // Starts at the highest level, so nothing is held back until limit is called.
    static std::atomic<int> value { static_cast<int> (Level::avx512) };
    return value;
}
} // namespace

Level supported() noexcept
{
    static const Level level = detect();
    return level;
}

Level active() noexcept
{
    // Relaxed order is enough, as the limit guards no other data.
    return static_cast<Level> (std::min (static_cast<int> (supported()), limitValue().load (std::memory_order_relaxed)));
}

void limit (Level level) noexcept
{
    limitValue().store (static_cast<int> (level), std::memory_order_relaxed);
}

// Keeps the limit itself, not active(), so a limit above supported() comes back unchanged.
ScopedLimit::ScopedLimit (Level level) noexcept
    : previous (static_cast<Level> (limitValue().load (std::memory_order_relaxed)))
{
    limit (level);
}

ScopedLimit::~ScopedLimit()
{
    limit (previous);
}
} // namespace lumivarex::simd
