#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Harmonic Synthesizer - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class PitchTrackingSynth
{
public:
    struct Settings
    {
        float hsg_trig = 0.5f;
        float hsg_subMix = 0.5f;
        float hsg_dryMix = 0.5f;
        float hsg_octMix = 0.5f;
        float hsg_sqrMix = 0.3f;
        float hsg_attMs = 5.0f;
        float hsg_res = 0.4f;
        float hsg_startHz = 200.0f;
        float hsg_stopHz = 10000.0f;
        float hsg_rateMs = 50.0f;
        bool hsg_mode = false;   // the record's mode 1
        bool hsg_bypassed = false;
        bool hsg_listen = false;
    };

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Clears lines and running state; settings are kept. */
    void reset() noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    static constexpr float startPitchHz = 110.0f;
    float trackedHz = startPitchHz;
    // One-pole coefficients with the rate and times they were computed for (none yet).
    float attackCoeff = 0.0f, rateCoeff = 0.0f, oneMsCoeff = 0.0f;
    double coeffSampleRate = 0.0;
    float coeffAttMs = -1.0f, coeffRateMs = -1.0f;
};
} // namespace lumivarex
