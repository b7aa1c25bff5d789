#pragma once

#include "engine/Oscillator.h"
#include "engine/VoiceOutputStage.h"
#include "graph/GraphPlan.h"
#include "graph/NodeIds.h"

#include <array>
#include <memory>

namespace lumivarex
{
/** Working memory of the block render, shared by the voices of one VoiceManager that render one
    after another, or one per voice for voices rendered step by step side by side (with room for
    small plans only). Made once; its size depends neither on the block size nor on the plan. */
struct VoiceRenderScratch
{
    /** Samples rendered at a time. */
    static constexpr int chunk = VoiceOutputStage::maxSamplesAtOnce;
    static_assert (chunk <= Oscillator::maxPiece, "an oscillator renders a chunk in one piece");

    /** Output ports a per-voice step can have: an FX Split v2 has three. */
    static constexpr int portsPerStep = 3;

    struct Buffer
    {
        float left[chunk];
        float right[chunk];
    };

    /** Where a port's samples of the current chunk are: both null for silence, the same pointer
        for a mono port. Ports only ever point at buffers written earlier in the same chunk. */
    struct Port
    {
        const float* left = nullptr;
        const float* right = nullptr;
        bool silent() const noexcept { return left == nullptr; }
    };

    float envelope[chunk];
    float gain[chunk];
    float level[chunk];
    float amp[chunk];   // note gain x amp level x envelope
    float oscSamples[numOscillators][chunk];
    float silence[chunk] {};
    // Each oscillator's samples, and the same after the MIDI-source gate as warp inputs read
    // them: rows of oscSamples, or silence.
    const float* oscRaw[numOscillators] {};
    const float* oscGated[numOscillators] {};
    float modulator[2][chunk];

    Buffer inputBuffers[GraphPlan::numPorts];
    Port inputs[GraphPlan::numPorts];
    unsigned fedInputs = 0;   // bit p: inputs[p] may hold samples (every other input is silent)

    /** Where the voice rendering now keeps its output, or null: the master output's sum, or the
        samples of outputStep (an oscillator step, its only source; -1 for none), are written
        there directly instead of being copied there afterwards. */
    Buffer* outputRows = nullptr;
    int outputStep = -1;

    /** Room for the ports of the first stepCapacity steps of a plan (every step by default). */
    explicit VoiceRenderScratch (int capacity = GraphPlan::maxSteps)
        : stepCapacity (capacity),
          stepBuffers (new Buffer[(size_t) capacity * portsPerStep]),
          stepPorts (new Port[(size_t) capacity * portsPerStep])
    {
    }

    const int stepCapacity;
    std::unique_ptr<Buffer[]> stepBuffers;
    std::unique_ptr<Port[]> stepPorts;

    Buffer& stepBuffer (int step, int port) noexcept { return stepBuffers[(size_t) (step * portsPerStep + port)]; }
    Port& stepPort (int step, int port) noexcept { return stepPorts[(size_t) (step * portsPerStep + port)]; }
};
} // namespace lumivarex
