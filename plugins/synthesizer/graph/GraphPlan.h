#pragma once

namespace lumivarex
{
// The compiled routing plan and the oscillator routing table; filled by the plan compiler.
struct GraphPlan
{
    static constexpr int maxSteps = 521;
    int numSteps = 0;
    int masterOutputStep = -1;
};

struct OscRoutingTable
{
};
} // namespace lumivarex
