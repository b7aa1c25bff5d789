#pragma once

#include "graph/StateBounds.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lumivarex
{
/** One connection of the modulation matrix: a per-voice source through a curve and a depth to
    a target parameter named by the FNV-1a hash of its id. */
struct ModConnection
{
    int source = 0;          // source index 0..24; anything else contributes nothing
    int32_t target = 0;      // modTargetId of the target parameter id
    float amount = 0.0f;     // depth: scale of the shaped source
    uint8_t curve = 0;       // 0 linear, 1 signed square, 2 smoothstep, 3 eight steps; others linear
    bool bipolar = false;    // false: the source v is read as 2v - 1
};

/** 32-bit FNV-1a of a parameter id, as a signed integer. */
constexpr int32_t modTargetId (const char* id) noexcept
{
    uint32_t h = 2166136261u;
    for (; *id != 0; ++id)
    {
        h ^= static_cast<uint8_t> (*id);
        h = static_cast<uint32_t> (static_cast<uint64_t> (h) * 16777619u);
    }
    return static_cast<int32_t> (h);
}

namespace modTargets
{
constexpr int32_t ampLevel = modTargetId ("amp_level");
constexpr int32_t filterCutoff = modTargetId ("flt_1_cutoff");
constexpr int32_t filterResonance = modTargetId ("flt_1_res");
} // namespace modTargets

/** The 25 per-voice source values of one block. */
constexpr int numModSources = 25;
constexpr int modSourceEnvelope0 = 0;
constexpr int modSourceLfo0 = 6;
constexpr int modSourcePressure = 20;
constexpr int modSourcePitchBend = 21;
constexpr int modSourceTimbre = 22;
constexpr int modSourceVelocity = 23;
constexpr int modSourceNote = 24;
using ModSources = std::array<float, numModSources>;

/** The curve function alone; x is expected in -1..1. */
float shapeCurve (float x, int curve) noexcept;   // audio thread

/** The sum per target id of one evaluation. Fixed capacity, so evaluation never allocates; the
    three targets the voice applies always have a place, further distinct targets beyond the
    capacity are dropped (nothing reads them). */
struct ModMatrixSums
{
    static constexpr int capacity = 32;
    std::array<int32_t, capacity> targets {};
    std::array<float, capacity> sums {};
    int count = 0;

    void clear() noexcept;
    void add (int32_t target, float value) noexcept;
    /** 0 for a target without connections. */
    float get (int32_t target) const noexcept;
};

/** Sums every connection's shaped, scaled source per target. */
void evaluateMatrix (const ModConnection* connections, int numConnections,
                     const ModSources& sources, ModMatrixSums& result) noexcept;   // audio thread

/** The connection list as the audio thread reads it: a fixed-size copy published whole. */
struct ModMatrixList
{
    static constexpr int maxConnections = stateBounds::modConnections;
    std::array<ModConnection, maxConnections> connections {};
    int count = 0;

    /** Copies at most maxConnections of `list`. Message thread. */
    void assign (const std::vector<ModConnection>& list) noexcept;
};
} // namespace lumivarex
