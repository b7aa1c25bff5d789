#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Ruvorir Reverb - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class CombReverb
{
public:
    using Settings = RuvorirReverbGBlock;

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Clears lines and running state; settings are kept. */
    void reset() noexcept;

    /** Recomputes comb lengths, filters and feedback from the settings. */
    void updateParameters() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    float mixCurrent = 0.0f;   // mix smoother, started at its first value
    bool mixStarted = false;
    int parameterUpdates = 0;  // how often comb lengths, filters and feedback were recomputed
};
} // namespace lumivarex
