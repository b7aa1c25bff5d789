/*
 * Registers the page's setters for the shimmer node. Most are table entries that give the argument
 * to read, the NodeRecord field to write and, for numbers, the range allowed. The interval needs a
 * handler of its own because it takes one of six fixed values, so what the page sends is snapped
 * to the nearest.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

#include <cstdlib>

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily rshim { findRshimNode, "Zadizad Shimmer - G node not found" };

/** The interval nearest to n semitones; a tie keeps the lower one. */
int32_t nearestShimmerInterval (int n)
{
    // The ascending order matters: the comparison below is strict, so the first of two equally
    // near values stays. 0 lies 7 away from both -7 and 7 and gives -7; 18 gives 12.
    constexpr int32_t intervals[] { -24, -12, -7, 7, 12, 24 };
    int32_t best = intervals[0];
    for (const auto c : intervals)
        if (std::abs (n - c) < std::abs (n - best))
            best = c;
    return best;
}

// When no integer can be read, the node keeps its interval and the call still answers ok.
NodeEditResult setInterval (NodeRecord& node, const juce::DynamicObject& args)
{
    // Limited before the distances are taken, which keeps them far from overflow and changes
    // no result: every value beyond ±48 snaps to ±24 either way.
    if (const auto n = readPageInteger (args.getProperty ("semitones"), -48, 48))
        node.rsg_intervalSt = nearestShimmerInterval (*n);
    return NodeEditResult::ok();
}
} // namespace

void addShimmerGFunctions (NativeFunctionRegistry& table)
{
    addNodeSetters (table, rshim,
                    { { "rshimSetTime", { "value", &NodeRecord::rsg_timeSec, 0.1f, 20.0f } },
                      { "rshimSetFeedback", { "value", &NodeRecord::rsg_feedback, 0.0f, 1.0f } },
                      { "rshimSetShimmer", { "value", &NodeRecord::rsg_shimmer, 0.0f, 1.0f } } });
    addNodeFunction (table, "rshimSetInterval", rshim, setInterval);
    addNodeSetters (table, rshim,
                    { { "rshimSetDiffusion", { "value", &NodeRecord::rsg_diffusion, 0.0f, 1.0f } },
                      { "rshimSetSize", { "value", &NodeRecord::rsg_size, 0.0f, 1.0f } },
                      { "rshimSetMovement", { "value", &NodeRecord::rsg_movement, 0.0f, 1.0f } },
                      { "rshimSetHiCut", { "value", &NodeRecord::rsg_hiCutHz, 200.0f, 18000.0f } },
                      { "rshimSetLoCut", { "value", &NodeRecord::rsg_loCutHz, 20.0f, 1000.0f } },
                      { "rshimSetMix", { "value", &NodeRecord::rsg_mix, 0.0f, 1.0f } },
                      { "rshimSetBypass", { "bypass", &NodeRecord::rsg_bypassed } },
                      { "rshimSetListen", { "enabled", &NodeRecord::rsg_listen } } });
    // The reset takes its values from the node factory, so no second set of defaults is kept here.
    addNodeFunction (table, "rshimReset", rshim, resetBlockFrom<ShimmerGBlock> (makeShimmerGNode));
}
} // namespace lumivarex
