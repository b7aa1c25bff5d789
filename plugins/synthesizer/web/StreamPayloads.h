#pragma once

// The payloads of the stream events that the bridge's timer sends every tick: display snapshots of
// what the audio thread (and the modulation tick) keep up to date, read without locks, reduced and
// encoded. The buffers are made once and reused, so a tick allocates only the payloads themselves.

#include "engine/Recorders.h"
#include "graph/DisplayBlock.h"
#include "web/ThirdOctaveBands.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

class StreamPayloads
{
public:
    static constexpr int scopePoints = 256;              // every 16th sample of the output ring
    static constexpr float levelFloorDb = -90.0f;
    static constexpr float levelThreshold = 1.0e-6f;     // at or below it a level reads the floor
    static constexpr float outputSpectrumGate = 1.78e-4f;
    static constexpr float nodeTapGate = 3.0e-4f;

    StreamPayloads();

    /** "stream/modPhase": the eight phase and value grids, base64, from one copy of the block. */
    juce::var modPhase (const ModulationDisplayBlock& display);

    /** "stream/scope": 256 points of the output ring, oldest first, and the output levels. */
    juce::var scope (const OutputScopeRing& ring);

    /** "stream/eqZSpectrum" of the newest 2048 output samples; void while they all stay below
        the gate. */
    juce::var outputSpectrum (const OutputScopeRing& ring, double sampleRate);

    /** "stream/vczMeters" (type 26) or "stream/vlimZMeters" (type 27): master slots first, then
        the chain positions holding that type; void when there is none. */
    juce::var dynamicsMeters (const SynthProcessor& processor, int nodeType) const;

    /** "stream/scopeNode" (type 5) or "stream/tdlyScope" (type 28): each chain node of the type
        whose ring passes the gate, with its last 1024 samples; void when none does. */
    juce::var nodeScopes (const SynthProcessor& processor, int nodeType);

    /** "stream/tdlySpectrum": the bands of those rings' 1024 samples; void when none passes. */
    juce::var nodeSpectra (const SynthProcessor& processor, int nodeType);

    /** 20·log10 of a linear peak, never below -90; -90 at or below 1e-6. */
    static float levelDb (float peak) noexcept;

private:
    std::vector<float> modulation;
    std::vector<float> outputCopy;
    std::vector<float> ringCopy;
    ThirdOctaveBands outputBands { 11 };
    ThirdOctaveBands nodeBands { 10 };

    // Calls visit (oscillator, node, ring) for each chain node of the type whose ring passes the
    // gate, after copying the ring into ringCopy oldest first.
    template <typename Visit>
    void forEachLiveTap (const SynthProcessor& processor, int nodeType, Visit&& visit);
};
} // namespace lumivarex
