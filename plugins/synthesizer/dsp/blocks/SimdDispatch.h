#pragma once

// The wide paths of the heaviest per-voice work (oscillators, the voice filter) are built for
// AVX2 and AVX-512 as well as for plain x86-64, and chosen at run time by what the processor
// has: the plug-in loads and runs anywhere, and uses the wider lanes where they exist.

namespace lumivarex::simd
{
/** Instruction sets the wide paths are built for, narrowest first. */
enum class Level : int
{
    baseline = 0,   // x86-64: SSE2, four lanes
    avx2 = 1,       // AVX2 with FMA, eight lanes
    avx512 = 2      // AVX-512 F/DQ/VL/BW, sixteen lanes
};

/** The widest level this processor (and its operating system) runs; checked once. */
Level supported() noexcept;

/** The level the wide paths take: supported(), or lower while limited. */
Level active() noexcept;

/** Holds every wide path at or below `level` (never above supported()), for the whole process:
    tests compare the paths on one machine. */
void limit (Level level) noexcept;

/** Limits the level for a scope and restores the previous one after it. */
class ScopedLimit
{
public:
    explicit ScopedLimit (Level level) noexcept;
    ~ScopedLimit();
    ScopedLimit (const ScopedLimit&) = delete;
    ScopedLimit& operator= (const ScopedLimit&) = delete;

private:
    Level previous;
};
} // namespace lumivarex::simd

/** Everything between LUMIVAREX_AVX2_BEGIN (or LUMIVAREX_AVX512_BEGIN) and LUMIVAREX_TARGET_END is
    compiled for that instruction set. Such a region holds a namespace of its own (avx2, avx512)
    with its own copies of the lane code it uses (the .inc files), so that no function compiled
    for AVX is ever shared with code that runs on a processor without it, and a comparison of wide
    values is never broken down into single values. Files with such regions are built without
    fused multiply-adds (-ffp-contract=off, set in the build), so that every path gives the plain
    path's bits. */
#define LUMIVAREX_AVX2_BEGIN _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2,fma\")")
#define LUMIVAREX_AVX512_BEGIN \
    _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx512f,avx512dq,avx512vl,avx512bw,avx2,fma\")")
#define LUMIVAREX_TARGET_END _Pragma ("GCC pop_options")

/** Calls `function<V> (arguments...)` from the namespace of the active instruction set (the
    copies WidePaths.inc builds), V being that set's widest lanes: Float4 of the plain path's
    `lanes`, avx2::WideFloat or avx512::WideFloat. */
#define LUMIVAREX_BY_LEVEL(function, ...)                                                                \
    switch (::lumivarex::simd::active())                                                                 \
    {                                                                                                    \
        case ::lumivarex::simd::Level::avx512: avx512::function<avx512::WideFloat> (__VA_ARGS__); break; \
        case ::lumivarex::simd::Level::avx2: avx2::function<avx2::WideFloat> (__VA_ARGS__); break;       \
        case ::lumivarex::simd::Level::baseline:                                                         \
        default: function<lanes::Float4> (__VA_ARGS__); break;                                           \
    }
