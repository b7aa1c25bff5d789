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
};

struct DisplayBlock
{
    ModulationDisplayBlock modulation;
    Grid3<DisplayValue, 8, 64, 3> vczChainMeters {};
    Grid2<DisplayValue, 8, 3> vczMasterMeters {};
    Grid3<DisplayValue, 8, 64, 3> vlimChainMeters {};
    Grid2<DisplayValue, 8, 3> vlimMasterMeters {};
    Grid2<NodeMeterRing, 8, 64> nodeMeterRings {};
};
} // namespace lumivarex
