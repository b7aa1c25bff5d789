#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** The engine of "Human Harmony" as the node processor sees it: its settings group (written
    only by the node processor's applier), rate, tail level and the operations the processor
    calls. The sound itself is still to come: the engine passes its input through and
    keeps no tail. */
class HumanHarmonyEngine
{
public:
    struct Settings
    {
        float hh_params[numNodeParams] { 0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f };
        bool hh_bypassed = false;
    };

    /** Stores the rate and sizes what depends on it. */
    void prepare (double newSampleRate) noexcept;

    /** One stereo sample with the current settings (for now the input). */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Voices whose note left the set release; new notes take free voices. */
    void setTargetNotes (const int32_t* notes, int count) noexcept;   // audio thread

    /** One sample; voiceLeft/voiceRight (16 entries) receive the first voiceCount voices'
        own outputs when given. */
    void processSample (float left, float right, float& outLeft, float& outRight, float* voiceLeft,
                        float* voiceRight, int voiceCount) noexcept;   // audio thread

    /** Frees every voice and clears the running state; settings are kept. */
    void reset() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    static constexpr int numVoices = 16;
    struct Voice
    {
        int32_t note = -1;   // -1 = free
        float level = 0.0f;
    };
    Voice voices[numVoices];
    int32_t inputHold = 0;          // samples left of the last audible input's hold
    int32_t analysisLength = 1248;  // samples
};
} // namespace lumivarex
