#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Duzorirarove - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class ModulatedFdnReverb
{
public:
    /** The settings in the engine's own order (not the record block's). */
    struct Settings
    {
        float smg_delayMs = 300.0f;
        float smg_feedback = 50.0f;
        float smg_density = 0.0f;
        float smg_modRate = 0.5f;
        float smg_modDepth = 50.0f;
        float smg_width = 100.0f;
        float smg_highCut = 20000.0f;
        float smg_mix = 50.0f;
        float smg_lowCut = 10.0f;
        float smg_delayWarp = 0.0f;
        float smg_outGainDb = 0.0f;
        int32_t smg_mode = 0;
        bool smg_bypassed = false;
        bool smg_listen = false;
        bool smg_clearRequested = false;
    };

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Clears lines and running state; settings are kept. */
    void reset() noexcept;

    /** Recomputes mode tables and gain from the settings. */
    void updateParameters() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    float mixCurrent = 0.0f;   // mix smoother (0..1), started at its first value
    bool mixStarted = false;
    int parameterUpdates = 0;  // how often mode tables and gain were recomputed
    int clears = 0;            // how often the lines were cleared on request
};
} // namespace lumivarex
