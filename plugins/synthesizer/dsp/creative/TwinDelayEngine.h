#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
struct NodeMeterRing;
/** The engine of "Twin Delay - G" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class TwinDelayEngine
{
public:
    using Settings = TwinDelayGBlock;

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Clears lines and running state; settings are kept. */
    void reset() noexcept;

    /** Per-block recomputation from the current settings. */
    void updateBlock (int numSamples) noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    double tempo = 120.0;                  // beats per minute
    NodeMeterRing* meterRing = nullptr;    // the node's meter ring (not owned), set before every block
};
} // namespace lumivarex
