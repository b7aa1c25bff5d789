#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Mulholland Drive - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class DriveTiltEngine
{
public:
    using Settings = MulhollandDriveGBlock;

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Recomputes the tone filters from the current tone. */
    void updateTone() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    struct Control
    {
        float current = 0.0f;
        float target = 0.0f;
    };
    Control drive, tone, feedback, mix;
    bool controlsStarted = false;
    float toneFor = -1.0f;    // tone the tone filters were computed for
    int toneUpdates = 0;      // how often the tone filters were recomputed
};
} // namespace lumivarex
