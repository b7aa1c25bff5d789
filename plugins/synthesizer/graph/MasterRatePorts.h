#pragma once

#include "graph/GraphPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** The port buffers of one routing plan's master-rate steps: the voices sum into the input
    ports, the master-rate renderer reads them and fills the output ports. Only the ports the
    plan's master-rate steps use have a buffer (input port 0 and every port an input feeds, the
    three inputs of an FX Join, the step's output ports), so memory follows the plan rather
    than the 521 x 9 ports a plan could have. A step's output ports lie side by side in one
    array, as engines with several outputs (the drum kit's pieces) take them. Built on the
    message thread when the plan is compiled; the audio thread only clears and fills the
    buffers. */
class MasterRatePorts
{
public:
    static constexpr int numSteps = GraphPlan::maxSteps;
    static constexpr int numPorts = GraphPlan::numPorts;

    MasterRatePorts();

    // ---- message thread (allocates) -------------------------------------------------------

    /** Fresh buffers of 2 channels x blockSize, all zero, for the ports of the plan's
        master-rate steps. */
    void build (const GraphPlan& plan, int blockSize);

    /** Gives every buffer 2 channels x blockSize; buffers already of that shape keep their
        storage and contents. */
    void setBlockSize (int blockSize);

    /** Frees every buffer; the ports of every step read as absent until the next build. */
    void release();

    // ---- audio thread ---------------------------------------------------------------------

    /** The buffer of a step's input or output port, or null when the plan does not use it. */
    juce::AudioBuffer<float>* input (int step, int port) noexcept { return find (inputIndex, step, port); }
    juce::AudioBuffer<float>* output (int step, int port) noexcept { return find (outputIndex, step, port); }

    /** Zeroes the first blockLength samples of every buffer not marked clear; marks stay. */
    void clear (int blockLength) noexcept;   // audio thread

    int getBlockSize() const noexcept { return blockSize; }
    int getNumBuffers() const noexcept { return (int) buffers.size(); }

private:
    using IndexTable = std::array<int16_t, (size_t) numSteps * numPorts>;

    juce::AudioBuffer<float>* find (const IndexTable& table, int step, int port) noexcept
    {
        if (step < 0 || step >= numSteps || port < 0 || port >= numPorts)
            return nullptr;
        const int i = table[(size_t) (step * numPorts + port)];
        return i >= 0 ? buffers[(size_t) i] : nullptr;
    }

    /** count buffers side by side; the index of the first. */
    int16_t claim (int count);

    IndexTable inputIndex;
    IndexTable outputIndex;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>[]>> storage;   // one array per claim
    std::vector<juce::AudioBuffer<float>*> buffers;                      // every port buffer, by index
    int blockSize = 0;
};
} // namespace lumivarex
