/*
 * Builds the payloads streamed to the page: modulation values, the output scope and spectrum,
 * dynamics meters, and the scopes and spectra of single nodes. Each method first copies what the
 * audio side is writing, or loads it value by value, and then encodes it. The copies live in
 * buffers that belong to the object and are overwritten by the next call, so calls on one object
 * must not overlap. Spectra and node lists come back as a void value when there is nothing to
 * show.
 */
#include "web/StreamPayloads.h"

#include "engine/SynthProcessor.h"
#include "graph/CountLimits.h"
#include "graph/NodeType.h"
#include "engine/ScopeRing.h"
#include "web/JsonValues.h"

#include <cmath>

namespace lumivarex
{
namespace
{
// The audio thread writes these while they are read: relaxed single loads, a display snapshot.
inline float load (const DisplayValue& v) noexcept
{
    return v.load (std::memory_order_relaxed);
}

template <size_t N>
float* copyRow (const std::array<DisplayValue, N>& row, float* out) noexcept
{
    for (const auto& v : row)
        *out++ = load (v);
    return out;
}

// Goes down one level per call until a row of DisplayValue selects the overload above. The
// returned pointer is the next free place, so grids copied one after another end up packed without
// gaps.
template <typename T, size_t N>
float* copyRow (const std::array<T, N>& grid, float* out) noexcept
{
    for (const auto& row : grid)
        out = copyRow (row, out);
    return out;
}

template <typename Grid>
constexpr int floatsIn() noexcept
{
    // A std::array of std::arrays holds nothing but its elements, so dividing the sizes counts the
    // floats: a grid of 4 rows of 3 gives 12.
    return (int) (sizeof (Grid) / sizeof (DisplayValue));
}

// The payload's eight arrays in their order, each with its part of the block.
struct ModPart
{
    const char* key;
    int count;
};

// The order must match the copyRow calls in modPhase. The payload is cut by these counts alone, so
// a swapped pair would put values under the wrong key.
constexpr ModPart modParts[] = {
    { "oscParam", floatsIn<decltype (ModulationDisplayBlock::oscPhase)>() },
    { "chain", floatsIn<decltype (ModulationDisplayBlock::chainPhase)>() },
    { "masterFxParam", floatsIn<decltype (ModulationDisplayBlock::masterFxPhase)>() },
    { "modNode", floatsIn<decltype (ModulationDisplayBlock::modNodePhase)>() },
    { "oscParamEffective", floatsIn<decltype (ModulationDisplayBlock::oscEffective)>() },
    { "chainEffective", floatsIn<decltype (ModulationDisplayBlock::chainEffective)>() },
    { "masterFxEffective", floatsIn<decltype (ModulationDisplayBlock::masterFxEffective)>() },
    { "modNodeEffective", floatsIn<decltype (ModulationDisplayBlock::modNodeEffective)>() },
};

constexpr int modulationFloats()
{
    int n = 0;
    for (const auto& part : modParts)
        n += part.count;
    return n;
}

// Must not exceed scopeRingSize, because the analysed stretch starts this many samples before the
// end of the copy.
constexpr int outputSpectrumSamples = 2048;

// Master slots pass -1 as the oscillator and carry their slot twice, as nodeIdx and as
// masterFxSlot; chain nodes have no masterFxSlot at all. The triplet is read in the order left,
// right, grDb.
juce::var meterEntry (int oscillator, int node, bool master, const std::array<DisplayValue, 3>& triplet)
{
    JsonObjectWriter entry;
    entry.add ("oscIdx", oscillator).add ("nodeIdx", node);
    if (master)
        entry.add ("masterFxSlot", node);
    return entry.add ("inDbL", load (triplet[0])).add ("inDbR", load (triplet[1])).add ("grDb", load (triplet[2])).toVar();
}

juce::var nodesPayload (juce::Array<juce::var>&& nodes)
{
    if (nodes.isEmpty())
        return {};
    return makeJsonObject ({ { "nodes", std::move (nodes) } });
}
} // namespace

// The buffers get their full size once, here, and the methods write into them without checking it.
StreamPayloads::StreamPayloads()
    : modulation ((size_t) modulationFloats()), outputCopy ((size_t) scopeRingSize), ringCopy ((size_t) NodeMeterRing::size)
{
}

float StreamPayloads::levelDb (float peak) noexcept
{
    // Written as a negated comparison so that a NaN also yields the floor, as do 0 and negative
    // peaks, which have no usable logarithm. Above the threshold, 1.0 gives 0 dB and 0.1 gives -20
    // dB, unless the floor is higher.
    if (! (peak > levelThreshold))
        return levelFloorDb;
    return std::max (levelFloorDb, 20.0f * std::log10 (peak));
}

juce::var StreamPayloads::modPhase (const ModulationDisplayBlock& display)
{
    // One short copy first, so the eight arrays come from (nearly) one moment.
    float* out = modulation.data();
    out = copyRow (display.oscPhase, out);
    out = copyRow (display.chainPhase, out);
    out = copyRow (display.masterFxPhase, out);
    out = copyRow (display.modNodePhase, out);
    out = copyRow (display.oscEffective, out);
    out = copyRow (display.chainEffective, out);
    out = copyRow (display.masterFxEffective, out);
    copyRow (display.modNodeEffective, out);

    // The object is reference counted; the var made at the end takes it over.
    auto* payload = new juce::DynamicObject();
    // Walks the packed copy part by part, each starting where the previous count ended.
    const float* part = modulation.data();
    for (const auto& p : modParts)
    {
        payload->setProperty (p.key, floatsToBase64 (part, p.count));
        part += p.count;
    }
    return juce::var (payload);
}

juce::var StreamPayloads::scope (const OutputScopeRing& ring)
{
    copyScopeRing (ring, outputCopy.data());
    // The division drops any remainder, so the last index stays inside the copy: 1000 samples and
    // 300 points would give a step of 3 and a last index of 897.
    constexpr int step = scopeRingSize / scopePoints;
    std::array<float, scopePoints> points;
    for (int i = 0; i < scopePoints; ++i)
        points[(size_t) i] = outputCopy[(size_t) (step * i)];

    // Each peak is loaded once, so its decibel value and the clip flag rest on the same number.
    const float peakL = ring.peakL.load (std::memory_order_relaxed);
    const float peakR = ring.peakR.load (std::memory_order_relaxed);
    auto level = JsonObjectWriter()
                     .add ("peakDbL", levelDb (peakL))
                     .add ("peakDbR", levelDb (peakR))
                     .add ("clip", peakL >= 1.0f || peakR >= 1.0f)
                     .toVar();
    return makeJsonObject ({ { "samples", floatsToBase64 (points.data(), scopePoints) }, { "outputLevel", level } });
}

juce::var StreamPayloads::outputSpectrum (const OutputScopeRing& ring, double sampleRate)
{
    copyScopeRing (ring, outputCopy.data());
    const float* newest = outputCopy.data() + (scopeRingSize - outputSpectrumSamples);

    float largest = 0.0f;
    for (int k = 0; k < outputSpectrumSamples; ++k)
        largest = std::max (largest, std::abs (newest[k]));
    // A silent output costs no FFT.
    if (largest < outputSpectrumGate)
        return {};

    // The analysis has to come first, since addTo writes out what it left in outputBands.
    outputBands.analyse (newest, sampleRate);
    auto* payload = new juce::DynamicObject();
    outputBands.addTo (*payload);
    return juce::var (payload);
}

juce::var StreamPayloads::dynamicsMeters (const SynthProcessor& processor, int nodeType) const
{
    const auto& display = processor.engine().display;
    // Any type other than VintageCompressorZ reads the vlim meters, so callers should pass only
    // one of the two dynamics types.
    const bool compressor = nodeType == NodeType::VintageCompressorZ;
    const auto& masterMeters = compressor ? display.vczMasterMeters : display.vlimMasterMeters;
    const auto& chainMeters = compressor ? display.vczChainMeters : display.vlimChainMeters;

    juce::Array<juce::var> nodes;
    const auto& rack = processor.model().masterFxSlots;
    // The stored count is limited to the number of slots before it is used as an index. Meters lie
    // at the same index as their slot.
    for (int s = 0; s < limitCount (rack.slotCount, MasterFxSlots::maxSlots); ++s)
        if (rack.slots[s].type == nodeType)
            nodes.add (meterEntry (-1, s, true, masterMeters[(size_t) s]));

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.model().chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (chain.nodes[j].type == nodeType)
                nodes.add (meterEntry (o, j, false, chainMeters[(size_t) o][(size_t) j]));
    }
    return nodesPayload (std::move (nodes));
}

// Calls visit once for each chain node of the given type whose peak reaches the gate, after
// copying its samples to ringCopy. The next node overwrites that copy, so the visitor must finish
// with it before returning.
template <typename Visit>
void StreamPayloads::forEachLiveTap (const SynthProcessor& processor, int nodeType, Visit&& visit)
{
    // Master slots have no ring: only the oscillator chains' nodes are tapped.
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.model().chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
        {
            if (chain.nodes[j].type != nodeType)
                continue;
            const auto& ring = processor.engine().display.nodeMeterRings[(size_t) o][(size_t) j];
            if (load (ring.peak) < nodeTapGate)
                continue;

            // Reading begins at the write position and goes once round, which puts the oldest
            // sample first: with size 8 and a count of 10, the indices are 2 to 7, then 0 and 1.
            const uint32_t start = ring.writeCount.load (std::memory_order_acquire);
            for (uint32_t k = 0; k < (uint32_t) NodeMeterRing::size; ++k)
                ringCopy[k] = load (ring.samples[(start + k) % (uint32_t) NodeMeterRing::size]);
            visit (o, j);
        }
    }
}

juce::var StreamPayloads::nodeScopes (const SynthProcessor& processor, int nodeType)
{
    juce::Array<juce::var> nodes;
    forEachLiveTap (processor, nodeType, [&] (int o, int j)
    {
        // The samples are encoded inside the visit, while ringCopy still holds this node.
        nodes.add (makeJsonObject ({ { "oscIdx", o },
                                     { "nodeIdx", j },
                                     { "samples", floatsToBase64 (ringCopy.data(), NodeMeterRing::size) } }));
    });
    return nodesPayload (std::move (nodes));
}

juce::var StreamPayloads::nodeSpectra (const SynthProcessor& processor, int nodeType)
{
    juce::Array<juce::var> nodes;
    const double rate = processor.preparedSampleRate();
    forEachLiveTap (processor, nodeType, [&] (int o, int j)
    {
        // One analyser serves every node, so its bands are written into the entry before the next
        // visit replaces them.
        nodeBands.analyse (ringCopy.data(), rate);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("oscIdx", o);
        entry->setProperty ("nodeIdx", j);
        nodeBands.addTo (*entry);
        nodes.add (juce::var (entry));
    });
    return nodesPayload (std::move (nodes));
}
} // namespace lumivarex
