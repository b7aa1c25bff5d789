/*
 * Turns a voice's source values into one summed offset per target. evaluateMatrix resets the sums,
 * then maps each connection's source to -1..1, shapes it, scales it by its depth and adds it to
 * the target's entry, which get reads afterwards. Each evaluation starts afresh, so nothing
 * carries over from the previous one.
 */
#include "engine/ModulationMatrix.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
float shapeCurve (float x, int curve) noexcept   // audio thread
{
    switch (curve)
    {
        case 1:
            // Squares the size but keeps the sign: -0.5 becomes -0.25.
            return x * std::abs (x);
        case 2:
        {
            // m moves x into 0..1 for the smoothstep; x = 0.5 gives m = 0.75 and a result of
            // 0.6875.
            const float m = (x + 1.0f) * 0.5f;
            return 2.0f * (3.0f - 2.0f * m) * m * m - 1.0f;
        }
        case 3:
            return std::round (8.0f * x) / 8.0f;   // halves away from zero
        default:
            return x;
    }
}

void ModMatrixSums::clear() noexcept
{
    targets[0] = modTargets::ampLevel;
    targets[1] = modTargets::filterCutoff;
    targets[2] = modTargets::filterResonance;
    sums[0] = sums[1] = sums[2] = 0.0f;
    // Entries from index 3 on keep old values; count hides them until add overwrites them.
    count = 3;
}

void ModMatrixSums::add (int32_t target, float value) noexcept
{
    for (int i = 0; i < count; ++i)
        if (targets[(size_t) i] == target)
        {
            sums[(size_t) i] += value;
            return;
        }
    if (count < capacity)
    {
        targets[(size_t) count] = target;
        sums[(size_t) count] = value;
        ++count;
    }
}

float ModMatrixSums::get (int32_t target) const noexcept
{
    const int n = std::clamp (count, 0, capacity);
    for (int i = 0; i < n; ++i)
        if (targets[(size_t) i] == target)
            return sums[(size_t) i];
    return 0.0f;
}

void evaluateMatrix (const ModConnection* connections, int numConnections,
                     const ModSources& sources, ModMatrixSums& result) noexcept   // audio thread
{
    result.clear();
    if (connections == nullptr)
        return;
    for (int i = 0; i < numConnections; ++i)
    {
        const ModConnection& c = connections[i];
        // A source index from a stored state may be anything; outside the table it has no value.
        if (c.source < 0 || c.source >= numModSources)
            continue;
        float v = sources[(size_t) c.source];
        // Stretches 0..1 to -1..1: 0.25 becomes -0.5, and 0.5 contributes nothing.
        if (! c.bipolar)
            v = 2.0f * v - 1.0f;
        v = std::clamp (v, -1.0f, 1.0f);
        const float contribution = shapeCurve (v, c.curve) * c.amount;
        // A stored depth of NaN or infinity would otherwise reach the voice's gain and filter.
        if (std::isfinite (contribution))
            result.add (c.target, contribution);
    }
}

void ModMatrixList::assign (const std::vector<ModConnection>& list) noexcept
{
    // Entries past count may remain from a longer earlier list, so readers must stop at count.
    count = (int) std::min (list.size(), (size_t) maxConnections);
    std::copy (list.begin(), list.begin() + count, connections.begin());
}
} // namespace lumivarex
