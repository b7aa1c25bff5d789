#pragma once

#include <cstdint>
#include <memory>

namespace lumivarex
{
class NodeProcessor;
struct NodeRecord;
struct NodeTypeHooks;
class ParametricEqualizer;
class LookaheadMaximizer;
class VintageCompressorEngine;
class VintageLimiterEngine;

/** The "- Z" engines of one NodeProcessor (Equalizer, Maximizer, Vintage Compressor, Vintage
    Limiter) with the equalizer's per-processor extras. The engines are large, so each lives on
    the heap, created when the processor is first prepared for its type on the message thread;
    moving the processor hands them over. */
struct ZFamilyEngines
{
    static constexpr int numBandModPhases = 32;
    static constexpr uint64_t noSignature = ~static_cast<uint64_t> (0);

    ZFamilyEngines() noexcept;
    ~ZFamilyEngines();
    ZFamilyEngines (ZFamilyEngines&&) noexcept;
    ZFamilyEngines& operator= (ZFamilyEngines&&) noexcept;

    std::unique_ptr<ParametricEqualizer> equalizer;
    uint64_t eqBandSignature = noSignature;        // hash of the last copied band settings
    float eqBandModPhases[numBandModPhases] {};    // never reset
    bool eqBandModPresent = false;

    std::unique_ptr<LookaheadMaximizer> maximizer;
    std::unique_ptr<VintageCompressorEngine> compressor;
    std::unique_ptr<VintageLimiterEngine> limiter;
};

/** Rows of the node-type table for types 24 to 27, and the per-type appliers that move a
    record's settings and the processor's parameter slots into the engines. */
struct ZFamilyHooks
{
    static void fillRows (NodeTypeHooks* table) noexcept;

    /** Once per block: settings, band modulations and the band copy (skipped while unchanged). */
    static void applyEqualizerZSettings (NodeProcessor&, double sampleRate, const NodeRecord&,
                                         int blockLength) noexcept;   // audio thread
    static void applyMaximizerZSettings (NodeProcessor&, double sampleRate, const NodeRecord&) noexcept;         // audio thread
    static void applyVintageCompressorZSettings (NodeProcessor&, double sampleRate, const NodeRecord&) noexcept;  // audio thread
    static void applyVintageLimiterZSettings (NodeProcessor&, double sampleRate, const NodeRecord&) noexcept;    // audio thread

    /** FNV-1a over the band count and the sounding fields of the first bandCount bands. */
    static uint64_t bandSignature (const NodeRecord&) noexcept;
};
} // namespace lumivarex
