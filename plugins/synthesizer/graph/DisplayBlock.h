#pragma once

// Values the audio thread writes once per block and the editors read without locks. Each value is
// one atomic float, so a reader may mix two blocks but never sees a torn value.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumivarex
{
using DisplayValue = std::atomic<float>;

template <typename T, std::size_t A, std::size_t B>
using Grid2 = std::array<std::array<T, B>, A>;

template <typename T, std::size_t A, std::size_t B, std::size_t C>
using Grid3 = std::array<std::array<std::array<T, C>, B>, A>;

struct ModulationDisplayBlock
{
    Grid2<DisplayValue, 8, 12> oscPhase {};
    Grid3<DisplayValue, 8, 64, 8> chainPhase {};
    Grid2<DisplayValue, 8, 12> oscEffective {};
    Grid3<DisplayValue, 8, 64, 8> chainEffective {};
    Grid2<DisplayValue, 8, 8> masterFxPhase {};
    Grid2<DisplayValue, 8, 8> masterFxEffective {};
    Grid2<DisplayValue, 32, 4> modNodePhase {};
    Grid2<DisplayValue, 32, 4> modNodeEffective {};
};

// Scope ring of one chain node, shared by all voices.
struct NodeMeterRing
{
    static constexpr int size = 1024;
    std::array<DisplayValue, size> samples {};
    std::atomic<uint32_t> writeCount { 0 };
    DisplayValue peak { 0.0f };

    /** Appends one sample; the peak follows |x| up at once and falls by 0.9999 a sample. */
    void push (float x) noexcept   // audio thread
    {
        const uint32_t count = writeCount.load (std::memory_order_relaxed);
        samples[count % static_cast<uint32_t> (size)].store (x, std::memory_order_relaxed);
        writeCount.store (count + 1, std::memory_order_release);
        const float level = x < 0.0f ? -x : x;
        const float previous = peak.load (std::memory_order_relaxed);
        const float fallen = previous * 0.9999f;
        peak.store (level > previous ? level : (fallen < 1.0e-20f ? 0.0f : fallen), std::memory_order_relaxed);
    }

    /** n pushes of +0 at once, the peak falling as they would make it. */
    void pushSilence (int n) noexcept   // audio thread
    {
        if (n <= 0)
            return;
        const uint32_t count = writeCount.load (std::memory_order_relaxed);
        for (int i = 0; i < n && i < size; ++i)
            samples[(count + static_cast<uint32_t> (i)) % static_cast<uint32_t> (size)].store (0.0f, std::memory_order_relaxed);
        writeCount.store (count + static_cast<uint32_t> (n), std::memory_order_release);
        float level = peak.load (std::memory_order_relaxed);
        for (int i = 0; i < n && level != 0.0f; ++i)
        {
            const float fallen = level * 0.9999f;
            level = fallen < 1.0e-20f ? 0.0f : fallen;
        }
        peak.store (level, std::memory_order_relaxed);
    }
};

struct DisplayBlock
{
    ModulationDisplayBlock modulation;
    Grid3<DisplayValue, 8, 64, 3> vczChainMeters {};
    Grid2<DisplayValue, 8, 3> vczMasterMeters {};
    Grid3<DisplayValue, 8, 64, 3> vlimChainMeters {};
    Grid2<DisplayValue, 8, 3> vlimMasterMeters {};
    /** Set by whatever raises one of the meters above; the audio thread puts them back at their
        floor at the next block's start only then, as the 3,000-odd values cost more to look at than
        the rest of an idle block. */
    std::atomic<bool> metersRaised { true };
    /** The master rack's rows alone: its slots write their rows' values every block they show
        them, and set this when a row is no longer shown. */
    std::atomic<bool> masterMetersRaised { true };
    Grid2<NodeMeterRing, 8, 64> nodeMeterRings {};
};
} // namespace lumivarex
