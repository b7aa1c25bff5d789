/*
 * Maps the ports of a plan's master-rate steps to stereo buffers through two flat tables, one for
 * inputs and one for outputs. Building empties both tables, then walks the listed steps and claims
 * buffers, writing each buffer's index at step * numPorts + port; -1 means no buffer. Lookups
 * return null until a build has filled the tables. A later block size change reshapes the buffers
 * in place, so the tables stay valid.
 */
#include "graph/MasterRatePorts.h"

#include "graph/NodeType.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
// Fresh zeroed storage of 2 channels, unless the buffer already has that shape.
void shape (juce::AudioBuffer<float>& b, int blockSize)
{
    if (b.getNumChannels() == 2 && b.getNumSamples() == blockSize)
        return;
    b.setSize (2, blockSize, false, true, false);
    b.clear();
}
} // namespace

MasterRatePorts::MasterRatePorts()
{
    inputIndex.fill (-1);
    outputIndex.fill (-1);
}

// Each claim is its own heap array, so the pointers in buffers stay valid while storage grows.
// With 5 buffers present, claim (3) adds indices 5, 6 and 7 and returns 5.
int16_t MasterRatePorts::claim (int count)
{
    const auto first = static_cast<int16_t> (buffers.size());
    storage.push_back (std::make_unique<juce::AudioBuffer<float>[]> ((size_t) count));
    for (int i = 0; i < count; ++i)
    {
        auto& b = storage.back()[(size_t) i];
        shape (b, blockSize);
        buffers.push_back (&b);
    }
    return first;
}

void MasterRatePorts::build (const GraphPlan& plan, int newBlockSize)
{
    release();
    // Set before the first claim, which shapes its buffers with this size.
    blockSize = std::max (0, newBlockSize);

    const int stepCount = std::clamp (plan.stepCount, 0, numSteps);
    const int count = std::clamp (plan.masterRateStepCount, 0, numSteps);
    for (int m = 0; m < count; ++m)
    {
        const int s = plan.masterRateSteps[m];
        if (s < 0 || s >= stepCount)
            continue;
        const PlanStep& step = plan.steps[s];
        const auto use = [this, s] (int port)
        {
            if (port < 0 || port >= numPorts)
                return;
            // Inputs feeding the same port share one buffer, because only an entry still at -1
            // claims a new one.
            auto& slot = inputIndex[(size_t) (s * numPorts + port)];
            if (slot < 0)
                slot = claim (1);
        };

        use (0);
        for (int k = 0; k < std::clamp (step.inputCount, 0, PlanStep::maxInputs); ++k)
            use (step.inputs[k].toPort);
        if (step.kind == PlanStep::chainNode && step.nodeType == NodeType::FxJoin)
            for (int port = 1; port < 3; ++port)
                use (port);

        const int outputs = step.kind == PlanStep::chainNode ? std::clamp (step.outputCount, 1, numPorts) : 1;
        // Testing port 0 is enough, as outputs is at least 1.
        if (outputIndex[(size_t) (s * numPorts)] >= 0)
            continue;   // a step listed twice keeps its first ports
        const int16_t first = claim (outputs);
        for (int port = 0; port < outputs; ++port)
            outputIndex[(size_t) (s * numPorts + port)] = static_cast<int16_t> (first + port);
    }
}

void MasterRatePorts::setBlockSize (int newBlockSize)
{
    blockSize = std::max (0, newBlockSize);
    for (auto* b : buffers)
        shape (*b, blockSize);
}

void MasterRatePorts::release()
{
    inputIndex.fill (-1);
    outputIndex.fill (-1);
    buffers.clear();
    storage.clear();
}

void MasterRatePorts::clear (int blockLength) noexcept   // audio thread
{
    if (blockLength <= 0)
        return;
    for (auto* buffer : buffers)
    {
        auto& b = *buffer;
        if (b.hasBeenCleared())
            continue;
        // Limits the length to the buffer's own size, so a longer block cannot write past its end.
        const int n = std::min (b.getNumSamples(), blockLength);
        // Zero the samples only: the voices and the renderer rely on the marks as they are.
        for (int c = 0; c < b.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (b.getWritePointer (c), n);
    }
}
} // namespace lumivarex
