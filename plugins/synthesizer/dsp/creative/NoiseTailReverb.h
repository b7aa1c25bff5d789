#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Rovivivid - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class NoiseTailReverb
{
public:
    using Settings = NoiseTailReverbGBlock;

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Clears lines and running state; settings are kept. */
    void reset() noexcept;

    /** Applies the room row selected by the impulse category and selector. */
    void applyRoomPreset() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    // Control smoothers the applier starts at their first values.
    float wetCurrent = 0.0f, dryCurrent = 0.0f;
    bool wetDryStarted = false;
    float inverseSizeCurrent = 1.0f, decayCurrent = 1.0f;
    bool sizeDecayStarted = false;
    int roomPresetUpdates = 0;   // how often a room row was applied
};
} // namespace lumivarex
