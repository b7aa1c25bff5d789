#pragma once

#include "graph/NodeRecord.h"

namespace lumivarex
{
/** The eight modulatable values of one node: loaded from its record by the type's slot map,
    moved by the node's knob modulations and followed by 5 ms smoothed copies. */
struct ParameterSlots
{
    static constexpr int numSlots = numNodeParams;

    float params[numSlots] {};     // as applied
    float smoothed[numSlots] {};   // 5 ms smoothed copies
    bool smoothedValid = false;
    bool loaded = false;           // params hold a setting of the node's (none since the reset: zeros)
    float phases[numSlots] {};     // own knob-modulation phases 0..1
    float smoothCoeff = 0.0f;      // 0 = not yet computed
    double smoothCoeffRate = 0.0;  // rate smoothCoeff was computed for

    /** Slot values of `record` by its type's slot map. */
    static void loadFromRecord (const NodeRecord& record, float* slots) noexcept;   // audio thread

    void load (const NodeRecord& record) noexcept   // audio thread
    {
        loadFromRecord (record, params);
        loaded = true;
    }

    /** Loads the slots, then lets every active knob modulation move its slot. Each own phase
        advances by samplesToAdvance samples at sampleRate. */
    void applyKnobModulations (const NodeRecord& record, float sampleRate, const float* externalPhases,
                               bool noteHeld, int samplesToAdvance = 1) noexcept;   // audio thread

    /** Whether every active knob modulation of the record holds its slot still from sample to
        sample: an envelope on its own phase that has reached its end. An LFO, a modulation on an
        outside phase and an envelope still on its way move. */
    bool modulationsHoldStill (const NodeRecord& record) const noexcept;

    /** Moves a global-mode knob modulation's shared phase on by numSamples samples at
        sampleRate: an LFO wraps, an envelope stops at its end. Anything else stays. */
    static void advanceGlobalPhase (const KnobModSettings& m, float& phase, int numSamples, double sampleRate) noexcept;   // audio thread

    /** One sample of the 5 ms one-pole smoothing; the first call after a reset copies. */
    void smooth (double sampleRate) noexcept;   // audio thread

    /** A smoothing step would leave every copy as it is. */
    bool isSmoothingSettled() const noexcept;

    /** The first smoothing step ahead of the first sample: the copies take the slots unless
        they already follow them. */
    void startSmoothing() noexcept   // audio thread
    {
        if (smoothedValid)
            return;
        for (int i = 0; i < numSlots; ++i)
            smoothed[i] = params[i];
        smoothedValid = true;
    }

    /** Slots and phases 0 (not loaded), smoothing restarts; the coefficient is kept. */
    void reset() noexcept;

    /** Computes the smoothing step for a rate ahead of use. */
    void prepareSmoothing (double sampleRate) noexcept;
};
} // namespace lumivarex
